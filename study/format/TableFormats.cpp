/*
 * Writes a Table as CSV, JSON or an .xlsx workbook. The table's rows are fetched one at a time
 * through its cellsOf callback. CSV and JSON text goes to a sink in pieces of about kTextPiece
 * bytes, so a large table is never held whole. A workbook is built by libxlsxwriter in
 * constant-memory mode at the ReplacementFile's temporary path. String cells go through FitText
 * before reaching any output, and WriteTableFile picks the format from the file's extension and
 * commits the replacement file only after writing returns.
 */
#include "TableFormats.h"

#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include "FileLayer.h"
#include "FileNames.h"
#include "Messages.h"
#include "TavError.h"

namespace {

namespace fs = std::filesystem;

constexpr const char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
// The most characters a workbook's cell holds.
constexpr std::size_t kCellCharacters = 32767;
// The most rows a workbook's sheet holds.
constexpr std::size_t kSheetRows = 1048576;

// Fixed decimals, the same in every locale; with a decimal comma where asked.
std::string Fixed(double value, int decimals, char point) {
  // to_chars does not depend on the locale. Only the '.' it writes is swapped for the requested
  // point, so 2.5 with 2 decimals and ',' gives "2,50".
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  std::string text(buffer, result.ptr);
  if (point != '.') std::replace(text.begin(), text.end(), '.', point);
  return text;
}

// An empty cell gives empty text. A negative decimals value is treated as 0 here, while the
// workbook leaves such columns unformatted.
std::string CellText(const TableCell& cell, const TableColumn& column, char point) {
  if (const auto* text = std::get_if<std::string>(&cell)) return FitText(*text);
  if (const auto* count = std::get_if<std::uint64_t>(&cell)) return std::to_string(*count);
  if (const auto* number = std::get_if<double>(&cell))
    return Fixed(*number, std::max(column.decimals, 0), point);
  return {};
}

}  // namespace

// A field is quoted only when it holds the separator, a quote, CR or LF, and any quote inside is
// doubled. For example, a"b becomes "a""b".
std::string CsvField(const std::string& text, char separator) {
  if (text.find_first_of(std::string{separator, '"', '\r', '\n'}) == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string JsonString(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
        } else {
          out += c;  // UTF-8 passes through
        }
    }
  }
  return out + '"';
}

namespace {

// The first `characters` characters of valid UTF-8 text.
std::string FirstCharacters(const std::string& text, std::size_t characters) {
  // Counts lead bytes, that is, bytes that are not of the form 10xxxxxx, and cuts just before the
  // lead byte that would exceed the limit. With a limit of 2, "aéb" has lead bytes at offsets 0, 1
  // and 3, so it is cut at 3, giving "aé". Shorter text is returned whole.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == characters)
      return text.substr(0, i);
  }
  return text;
}

void WriteBytes(ReplacementFile& file, const std::string& bytes) {
  file.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// The TavError carries the formatted message, the target and libxlsxwriter's reason.
[[noreturn]] void WorkbookFailed(const std::string& target, lxw_error error) {
  const std::string reason = lxw_strerror(error);
  throw TavError(Format(Tr("Cannot create file \"%1\". %2"), target, reason), target, reason);
}

void Check(const std::string& target, lxw_error error) {
  if (error != LXW_NO_ERROR) WorkbookFailed(target, error);
}

// The workbook, built in memory by libxlsxwriter and written at `path` on Close().
class Workbook {
 public:
  // Owns the lxw_workbook. Close writes it, and the destructor only frees a workbook that was
  // never closed.
  Workbook(const std::string& path, const std::string& target) : target_(target) {
    // Each row goes to a temporary file as soon as the next begins, so that a
    // table of many rows is not held in memory.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    workbook_ = workbook_new_opt(path.c_str(), &options);
    // A null result has no lxw_error of its own, so it is reported as a memory failure.
    if (workbook_ == nullptr) WorkbookFailed(target, LXW_ERROR_MEMORY_MALLOC_FAILED);
  }
  ~Workbook() {
    // A workbook left after an error is freed without writing it.
    if (workbook_ != nullptr) lxw_workbook_free(workbook_);
  }
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  lxw_workbook* Get() const { return workbook_; }
  void Close() {
    // The pointer is cleared before closing, so the destructor never frees it a second time, even
    // when Check throws.
    const lxw_error error = workbook_close(std::exchange(workbook_, nullptr));
    Check(target_, error);
  }

 private:
  lxw_workbook* workbook_ = nullptr;
  std::string target_;
};

void WriteWorkbook(const std::string& path, const std::string& target, const Table& table,
                   const TableAbout& about) {
  // The + 1 counts the header row, so 1048575 data rows fit and 1048576 do not.
  if (table.rowCount + 1 > kSheetRows) {
    throw TavError(Format(Tr("The table \"%1\" has %2 rows, more than a workbook's sheet holds; "
                             "write it as .csv"),
                          target, std::to_string(table.rowCount)),
                   target);
  }
  Workbook book(path, target);
  lxw_workbook* workbook = book.Get();

  lxw_doc_properties properties{};
  // properties.title points into this local string, which must outlive workbook_set_properties.
  std::string title = FitText(table.sheet);
  properties.title = title.data();
  if (about.inputsDate) properties.created = *about.inputsDate;
  Check(target, workbook_set_properties(workbook, &properties));

  lxw_format* header = workbook_add_format(workbook);
  format_set_bold(header);
  // Holds one entry per column in the same order. It is null for negative decimals, which leaves
  // the general format, so decimals 0 gives "0" and decimals 2 gives "0.00".
  std::vector<lxw_format*> numberFormats;
  for (const TableColumn& column : table.columns) {
    lxw_format* format = nullptr;
    if (column.decimals >= 0) {
      format = workbook_add_format(workbook);
      format_set_num_format(
          format,
          column.decimals == 0
              ? "0"
              : ("0." + std::string(static_cast<std::size_t>(column.decimals), '0')).c_str());
    }
    numberFormats.push_back(format);
  }

  const auto writeText = [&](lxw_worksheet* sheet, std::size_t row, std::size_t column,
                             const std::string& text, lxw_format* format) {
    // Cleans the text with FitText first, then cuts it to the cell's character limit.
    const std::string fit = FirstCharacters(FitText(text), kCellCharacters);
    Check(target, worksheet_write_string(sheet, static_cast<lxw_row_t>(row),
                                         static_cast<lxw_col_t>(column), fit.c_str(), format));
  };

  // The table sheet is filled in full, row by row in ascending order, before anything is written
  // to the "study" sheet.
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, FitText(table.sheet).c_str());
  lxw_worksheet* aboutSheet = workbook_add_worksheet(workbook, "study");
  if (sheet == nullptr || aboutSheet == nullptr)
    WorkbookFailed(target, LXW_ERROR_MEMORY_MALLOC_FAILED);
  for (std::size_t c = 0; c < table.columns.size(); ++c)
    writeText(sheet, 0, c, table.columns[c].name, header);
  // Freezes row 0, so the header stays in view.
  worksheet_freeze_panes(sheet, 1, 0);
  std::vector<TableCell> row(table.columns.size());
  for (std::size_t r = 0; r < table.rowCount; ++r) {
    // Every cell is reset to a default value, so a cell that cellsOf leaves untouched cannot keep
    // the previous row's value.
    std::fill(row.begin(), row.end(), TableCell{});
    table.cellsOf(r, row);
    for (std::size_t c = 0; c < row.size(); ++c) {
      const TableCell& cell = row[c];
      if (const auto* text = std::get_if<std::string>(&cell)) {
        writeText(sheet, r + 1, c, *text, nullptr);
      } else if (const auto* count = std::get_if<std::uint64_t>(&cell)) {
        Check(target, worksheet_write_number(sheet, static_cast<lxw_row_t>(r + 1),
                                             static_cast<lxw_col_t>(c), static_cast<double>(*count),
                                             nullptr));
      } else if (const auto* number = std::get_if<double>(&cell)) {
        Check(target, worksheet_write_number(sheet, static_cast<lxw_row_t>(r + 1),
                                             static_cast<lxw_col_t>(c), *number, numberFormats[c]));
      }
    }
  }

  // The "study" sheet holds the about lines as item and value pairs under a bold header.
  writeText(aboutSheet, 0, 0, "item", header);
  writeText(aboutSheet, 0, 1, "value", header);
  for (std::size_t i = 0; i < about.lines.size(); ++i) {
    writeText(aboutSheet, i + 1, 0, about.lines[i].first, nullptr);
    writeText(aboutSheet, i + 1, 1, about.lines[i].second, nullptr);
  }
  // Close is what writes the file, and its errors are raised as TavError.
  book.Close();
}

void WriteXlsxInto(ReplacementFile& file, const Table& table, const TableAbout& about) {
  // libxlsxwriter writes a whole file by its name: the temporary file that replaces
  // the target when the run's files are put in place.
  WriteWorkbook(file.WritePath(), file.Target(), table, about);
}

// Text goes to the sink in pieces of about this size.
constexpr std::size_t kTextPiece = std::size_t{1} << 20;
using Sink = std::function<void(const std::string&)>;

// The br style uses a semicolon separator and a decimal comma, and puts the byte-order mark first.
// The header row is written, then each row. A piece is handed over once the text reaches
// kTextPiece, and the sink is always called once more at the end, possibly with a short or empty
// piece.
void CsvPieces(const Table& table, CsvStyle style, const Sink& sink) {
  const bool br = style == CsvStyle::csBr;
  const char separator = br ? ';' : ',';
  const char point = br ? ',' : '.';
  std::string text;
  if (br) text += kByteOrderMark;
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    if (c) text += separator;
    text += CsvField(table.columns[c].name, separator);
  }
  text += '\n';
  std::vector<TableCell> cells(table.columns.size());
  for (std::size_t r = 0; r < table.rowCount; ++r) {
    std::fill(cells.begin(), cells.end(), TableCell{});
    table.cellsOf(r, cells);
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      if (c) text += separator;
      text += CsvField(CellText(cells[c], table.columns[c], point), separator);
    }
    text += '\n';
    // exchange hands over the collected text and leaves text empty for the next rows.
    if (text.size() >= kTextPiece) sink(std::exchange(text, {}));
  }
  sink(text);
}

// Writes an array of objects keyed by column name. Empty cells become null, strings are quoted,
// and numbers are bare with a '.' point. Every row but the last ends with a comma, and a table
// with no rows gives "[\n]\n".
void JsonPieces(const Table& table, const Sink& sink) {
  std::string text = "[\n";
  std::vector<TableCell> cells(table.columns.size());
  for (std::size_t r = 0; r < table.rowCount; ++r) {
    std::fill(cells.begin(), cells.end(), TableCell{});
    table.cellsOf(r, cells);
    text += "  {";
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      if (c) text += ", ";
      text += JsonString(table.columns[c].name) + ": ";
      const TableCell& cell = cells[c];
      if (std::holds_alternative<std::monostate>(cell))
        text += "null";
      else if (std::holds_alternative<std::string>(cell))
        text += JsonString(CellText(cell, table.columns[c], '.'));
      else
        text += CellText(cell, table.columns[c], '.');
    }
    text += '}';
    if (r + 1 < table.rowCount) text += ',';
    text += '\n';
    if (text.size() >= kTextPiece) sink(std::exchange(text, {}));
  }
  text += "]\n";
  sink(text);
}

}  // namespace

// Decodes UTF-8 and replaces each byte that does not start a valid sequence with U+FFFD, then goes
// on at the next byte. Control characters other than tab, LF and CR are dropped, as are U+FFFE and
// U+FFFF. For example, "a\x80b" becomes a, U+FFFD, b.
std::string FitText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    std::size_t length = 0;
    std::uint32_t code = 0;
    // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF match no branch and keep length 0, which makes them
    // invalid.
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07u;
    }
    // A sequence cut off by the end of the text is invalid, so each of its bytes is replaced in
    // turn.
    bool valid = length > 0 && i + length <= size;
    for (std::size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = bytes[i + k];
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if (valid && ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
                  (length == 4 && (code < 0x10000 || code > 0x10FFFF)))) {
      valid = false;
    }
    if (!valid) {
      out += kReplacement;
      ++i;
      continue;
    }
    // These are characters that XML 1.0 text cannot hold, and a workbook is stored as XML.
    const bool control = code < 0x20 && code != '\t' && code != '\n' && code != '\r';
    if (!control && code != 0xFFFE && code != 0xFFFF) out.append(text, i, length);
    i += length;
  }
  return out;
}

void WriteTableCsv(std::ostream& out, const Table& table, CsvStyle style) {
  CsvPieces(table, style, [&out](const std::string& piece) { out << piece; });
}

void WriteTableJson(std::ostream& out, const Table& table) {
  JsonPieces(table, [&out](const std::string& piece) { out << piece; });
}

// Accepts a name when LowerExtension gives ".csv", ".json" or ".xlsx".
bool IsTableFileName(const std::string& path) {
  const std::string ext = LowerExtension(path);
  return ext == ".csv" || ext == ".json" || ext == ".xlsx";
}

// Writes through the replacement file but does not commit it, which is left to the caller. An
// unknown extension throws before anything is written.
void WriteTableInto(ReplacementFile& file, const Table& table, CsvStyle style,
                    const TableAbout& about) {
  const std::string& path = file.Target();
  const std::string ext = LowerExtension(path);
  if (ext == ".xlsx") {
    WriteXlsxInto(file, table, about);
    return;
  }
  if (ext != ".csv" && ext != ".json")
    throw TavError(
        Format(Tr("%1: a table is written as .csv, .json or .xlsx; name the file so"), path), path);
  const auto write = [&file](const std::string& piece) { WriteBytes(file, piece); };
  if (ext == ".csv")
    CsvPieces(table, style, write);
  else
    JsonPieces(table, write);
}

// The extension is checked before the ReplacementFile is made. Commit is reached only when writing
// did not throw.
void WriteTableFile(const std::string& path, const Table& table, CsvStyle style,
                    const TableAbout& about) {
  if (!IsTableFileName(path))
    throw TavError(
        Format(Tr("%1: a table is written as .csv, .json or .xlsx; name the file so"), path), path);
  ReplacementFile file(path);
  WriteTableInto(file, table, style, about);
  file.Commit();
}

// The rows are moved into a shared vector owned by the callback, so copies of the Table share
// them. Each call copies at most as many cells as both the stored row and the target have, so a
// short row leaves the remaining cells as they were reset.
Table TableOfRows(std::string sheet, std::vector<TableColumn> columns,
                  std::vector<std::vector<TableCell>> rows) {
  Table table;
  table.sheet = std::move(sheet);
  table.columns = std::move(columns);
  table.rowCount = rows.size();
  auto held = std::make_shared<const std::vector<std::vector<TableCell>>>(std::move(rows));
  table.cellsOf = [held](std::size_t row, std::vector<TableCell>& cells) {
    const auto& given = (*held)[row];
    std::copy_n(given.begin(), std::min(given.size(), cells.size()), cells.begin());
  };
  return table;
}

// Paths that stat cannot read are skipped, and with none readable the result is empty. Times are
// in whole seconds.
std::optional<std::time_t> NewestModification(const std::vector<std::string>& paths) {
  std::optional<std::time_t> newest;
  for (const std::string& path : paths) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) continue;
    const std::time_t when = info.st_mtim.tv_sec;
    if (!newest || when > *newest) newest = when;
  }
  return newest;
}

// Formats the time as ISO 8601 in UTC. If gmtime_r fails, the buffer stays empty and an empty
// string is returned.
std::string IsoDate(std::time_t when) {
  char text[32] = "";
  std::tm utc{};
  if (::gmtime_r(&when, &utc)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}
