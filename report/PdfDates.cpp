/*
 * Rewrites every /CreationDate and /ModDate value in an in-memory PDF to one given UTC time, then
 * repairs the byte offsets that the edits disturbed. SetPdfDates checks the date with PdfDigits,
 * collects the fields with FieldsOf and replaces them from last to first, recording each change in
 * length. MoveOffsets then walks the cross-reference table named by the last startxref in the
 * unedited text. It rewrites each in-use entry's offset, and the startxref number, in the edited
 * copy. Any part it cannot parse raises TavError.
 */
#include "PdfDates.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Messages.h"
#include "TavError.h"

namespace {

// A cross-reference entry: ten digits of offset, a blank, five of generation, a
// blank, `n` or `f`, and a two-byte line end.
constexpr std::size_t kXrefEntry = 20;
// The fixed width of an entry's offset: an entry whose digits end elsewhere is rejected, and a
// moved offset is written back zero-padded to this width.
constexpr std::size_t kXrefOffsetDigits = 10;

// "2026-12-15T09:00:00Z" as the PDF's "20261215090000"; empty when it is not of that form.
std::string PdfDigits(const std::string& iso) {
  static constexpr char kForm[] = "dddd-dd-ddTdd:dd:ddZ";
  // The input must match the form's length exactly, 20 characters, so a time without its trailing
  // Z gives empty.
  if (iso.size() != sizeof kForm - 1) return {};
  std::string digits;
  for (std::size_t i = 0; i < iso.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(iso[i])) != 0;
    if (kForm[i] == 'd') {
      if (!digit) return {};
      digits += iso[i];
    } else if (iso[i] != kForm[i]) {
      return {};
    }
  }
  return digits;
}

// The value of a date field, from `at` (just after "(D:") for `width` bytes.
struct DateField {
  std::size_t at;
  std::size_t width;
};

// Collects every occurrence of the key, not only the first, so all dictionaries carrying the date
// are set; a field with no closing ')' is an error.
std::vector<DateField> FieldsOf(const std::string& pdf, const std::string& key) {
  const std::string opening = key + " (D:";
  std::vector<DateField> fields;
  for (std::size_t at = pdf.find(opening); at != std::string::npos;
       at = pdf.find(opening, at + 1)) {
    const std::size_t start = at + opening.size();
    const std::size_t end = pdf.find(')', start);
    if (end == std::string::npos) throw TavError(Format(Tr("The PDF's %1 has no end"), key));
    fields.push_back({start, end - start});
  }
  return fields;
}

[[noreturn]] void UnreadableXref() {
  throw TavError(Tr("The PDF's cross-reference table cannot be read to set its dates"));
}

// The unsigned number at `at`, and where its digits end; none without a digit.
bool ReadNumber(const std::string& text, std::size_t& at, std::uint64_t& value) {
  const std::size_t start = at;
  value = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0 &&
         at - start < 19) {
    value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
    ++at;
  }
  return at > start;
}

void SkipBlanks(const std::string& text, std::size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\r' || text[at] == '\n')) ++at;
}

// Moves every offset of the cross-reference table of `original` by what the date
// edits before it added or took away, in `edited`.
void MoveOffsets(const std::string& original, std::string& edited,
                 const std::vector<std::pair<std::size_t, std::ptrdiff_t>>& edits) {
  // The total change in length from edits starting strictly before `offset`: with edits (100, +2)
  // and (300, -1), offset 200 moves by +2 and offset 400 by +1.
  auto shift = [&edits](std::size_t offset) {
    std::ptrdiff_t moved = 0;
    for (const auto& [at, delta] : edits)
      if (at < offset) moved += delta;
    return moved;
  };
  // The last startxref names the table in use; 9 is the keyword's length.
  const std::size_t keyword = original.rfind("startxref");
  if (keyword == std::string::npos) UnreadableXref();
  std::size_t numberAt = keyword + 9;
  SkipBlanks(original, numberAt);
  std::size_t numberEnd = numberAt;
  std::uint64_t xref = 0;
  if (!ReadNumber(original, numberEnd, xref) || xref >= keyword ||
      original.compare(static_cast<std::size_t>(xref), 4, "xref") != 0)
    UnreadableXref();

  std::size_t at = static_cast<std::size_t>(xref) + 4;
  for (;;) {
    SkipBlanks(original, at);
    if (original.compare(at, 7, "trailer") == 0) break;
    std::uint64_t first = 0, count = 0;
    if (!ReadNumber(original, at, first) || at >= original.size() || original[at] != ' ')
      UnreadableXref();
    ++at;
    if (!ReadNumber(original, at, count)) UnreadableXref();
    SkipBlanks(original, at);
    // Rejects a count whose entries would run past the startxref keyword, which keeps the read at
    // at + 17 inside the text.
    if (count > (keyword - at) / kXrefEntry) UnreadableXref();
    for (std::uint64_t n = 0; n < count; ++n, at += kXrefEntry) {
      // Only in-use entries, with 'n' at byte 17, hold object offsets; free entries are left as
      // they are.
      if (original[at + 17] != 'n') continue;
      std::size_t digitsEnd = at;
      std::uint64_t offset = 0;
      if (!ReadNumber(original, digitsEnd, offset) || digitsEnd != at + kXrefOffsetDigits)
        UnreadableXref();
      char digits[kXrefOffsetDigits + 1];
      const auto moved = static_cast<std::uint64_t>(static_cast<std::ptrdiff_t>(offset) +
                                                    shift(static_cast<std::size_t>(offset)));
      std::snprintf(digits, sizeof digits, "%010llu", static_cast<unsigned long long>(moved));
      // The entry itself sits later in `edited` when a date edit precedes it, so its own position
      // is shifted too.
      edited.replace(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + shift(at)),
                     kXrefOffsetDigits, digits);
    }
  }
  const std::string moved =
      std::to_string(static_cast<std::ptrdiff_t>(xref) + shift(static_cast<std::size_t>(xref)));
  // Unlike the fixed-width entries, the startxref number may gain or lose digits.
  edited.replace(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(numberAt) + shift(numberAt)),
                 numberEnd - numberAt, moved);
}

}  // namespace

void SetPdfDates(std::string& pdf, const std::string& isoUtc) {
  const std::string digits = PdfDigits(isoUtc);
  if (digits.empty())
    throw TavError(Format(Tr("\"%1\" is not a date of the form 2026-12-15T09:00:00Z"), isoUtc));
  std::vector<DateField> fields = FieldsOf(pdf, "/CreationDate");
  if (fields.empty()) throw TavError(Tr("The PDF holds no /CreationDate to set"));
  for (const DateField& field : FieldsOf(pdf, "/ModDate")) fields.push_back(field);
  std::sort(fields.begin(), fields.end(),
            [](const DateField& a, const DateField& b) { return a.at < b.at; });

  // For example, "2026-12-15T09:00:00Z" becomes "20261215090000Z", 15 bytes.
  const std::string value = digits + "Z";
  std::string edited = pdf;
  std::vector<std::pair<std::size_t, std::ptrdiff_t>> edits;
  // From the last field back, so that the positions of the others stay as found.
  for (auto field = fields.rbegin(); field != fields.rend(); ++field) {
    edited.replace(field->at, field->width, value);
    // Only changes of length are recorded; when every field already held 15 bytes, no offset needs
    // repair.
    if (field->width != value.size())
      edits.emplace_back(field->at, static_cast<std::ptrdiff_t>(value.size()) -
                                        static_cast<std::ptrdiff_t>(field->width));
  }
  if (!edits.empty()) MoveOffsets(pdf, edited, edits);
  // `pdf` changes only after every step has succeeded, so a throw leaves it as it was.
  pdf = std::move(edited);
}
