#pragma once

// Tables as files a spreadsheet opens: the area table of a map and the zone table.
//
//   CSV, plain: `,` between fields and a decimal point, the same in every locale.
//   CSV, br:    `;` between fields and a decimal comma, UTF-8 with a byte-order mark,
//               so that a spreadsheet in a Brazilian locale splits the columns and
//               reads the numbers and the accents.
//   JSON:       an array of objects, one per row, null where a value is absent.
//   .xlsx:      an Excel workbook: a header row and numbers as numbers in the first
//               sheet, and in a second sheet what the table is of (study, model, the
//               date of the inputs).
//
// Text comes from data (zone names, class names): invalid UTF-8 and characters XML
// cannot hold are replaced or dropped (FitText), never refused. A file is written
// under a temporary name and renamed over its target only when it is whole.

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class ReplacementFile;

enum class CsvStyle { csPlain, csBr };

struct TableColumn {
  std::string name;
  // Numbers are written with this many decimals; -1 for text and counts.
  int decimals = -1;
};

// Empty, text, a count, or a number with its column's decimals.
using TableCell = std::variant<std::monostate, std::string, std::uint64_t, double>;

// A table's rows are made one at a time as they are written, so that a table of
// many rows is never held twice.
struct Table {
  std::string sheet;  // the workbook's first sheet
  std::vector<TableColumn> columns;
  std::size_t rowCount = 0;
  // Fills `cells`, as many as the columns, with row `row`. A table made from other
  // data reads that data when it is written; the data must outlive it.
  std::function<void(std::size_t row, std::vector<TableCell>& cells)> cellsOf;
};

// A table of rows already made.
Table TableOfRows(std::string sheet, std::vector<TableColumn> columns,
                  std::vector<std::vector<TableCell>> rows);

// What the workbook's second sheet says, one label and value a line, and the date
// the workbook's properties take (the inputs' date, not the run's, so that the same
// inputs give the same properties).
struct TableAbout {
  std::vector<std::pair<std::string, std::string>> lines;
  std::optional<std::time_t> inputsDate;
};

// The text as valid UTF-8 that XML can hold: each invalid byte becomes U+FFFD,
// control characters other than tab, line feed and carriage return are dropped,
// and so are U+FFFE and U+FFFF.
std::string FitText(const std::string& text);

// A field of a CSV table, quoted where it holds the separator, a quote or a line end.
std::string CsvField(const std::string& text, char separator = ',');

// Text as a JSON string, quotes included; UTF-8 passes through.
std::string JsonString(const std::string& text);

void WriteTableCsv(std::ostream& out, const Table& table, CsvStyle style);
void WriteTableJson(std::ostream& out, const Table& table);

// Whether the file's extension names a table format: .csv, .json or .xlsx.
bool IsTableFileName(const std::string& path);

// Writes the table in the format its extension names (.csv in `style`, .json,
// .xlsx), replacing `path` only when the whole file is written. Another extension,
// or a failed write, is a TavError naming the file.
void WriteTableFile(const std::string& path, const Table& table, CsvStyle style,
                    const TableAbout& about);

// The same into a file the caller commits, so that a run's outputs replace the
// files they had together or not at all.
void WriteTableInto(ReplacementFile& file, const Table& table, CsvStyle style,
                    const TableAbout& about);

// "2024-05-01T12:00:00Z": the newest modification time of the files that exist,
// and that time; nothing when none exists.
std::optional<std::time_t> NewestModification(const std::vector<std::string>& paths);
std::string IsoDate(std::time_t when);
