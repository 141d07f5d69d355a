#include "PdfDates.h"

#include <cctype>
#include <cstddef>

#include "TavError.h"

namespace {

// "2026-12-15T09:00:00Z" as the PDF's "20261215090000"; empty when it is not of that form.
std::string PdfDigits(const std::string& iso) {
  static constexpr char kForm[] = "dddd-dd-ddTdd:dd:ddZ";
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

// Overwrites the value of every `key (D:...)` field; returns how many it found.
int SetField(std::string& pdf, const std::string& key, const std::string& digits) {
  const std::string opening = key + " (D:";
  int found = 0;
  for (std::size_t at = pdf.find(opening); at != std::string::npos;
       at = pdf.find(opening, at + 1)) {
    const std::size_t start = at + opening.size();
    const std::size_t end = pdf.find(')', start);
    if (end == std::string::npos) throw TavError("The PDF's " + key + " has no end");
    const std::size_t width = end - start;
    std::string value = digits;
    if (width == digits.size() + 1)
      value += "Z";
    else if (width == digits.size() + 7)
      value += "+00'00'";
    else
      throw TavError("The PDF's " + key + " \"" + pdf.substr(start, width) +
                     "\" has a width this program does not rewrite");
    pdf.replace(start, width, value);
    ++found;
  }
  return found;
}

}  // namespace

void SetPdfDates(std::string& pdf, const std::string& isoUtc) {
  const std::string digits = PdfDigits(isoUtc);
  if (digits.empty())
    throw TavError("\"" + isoUtc + "\" is not a date of the form 2026-12-15T09:00:00Z");
  if (SetField(pdf, "/CreationDate", digits) == 0)
    throw TavError("The PDF holds no /CreationDate to set");
  SetField(pdf, "/ModDate", digits);
}
