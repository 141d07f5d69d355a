#pragma once

// What the study editor reads from the fields as typed. For StudyEditModel's
// own files only.

#include <cstddef>
#include <optional>
#include <string>

#include "StudyEditModel.h"
#include "StudyWriter.h"
#include "TavError.h"

namespace study_edit {

// The text without the blanks around it.
inline std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A number as typed: "1,5" is 1.5 where the text has no point; inf and -inf for open ends.
std::optional<double> TypedNumber(const std::string& typed);

// Whether a row of rules is written: it has a value and a grade.
inline bool Graded(const RuleRow& row) {
  return !Trimmed(row.grade).empty() && !Trimmed(row.value).empty();
}

// The reader's message without the study file's path before it, nor the lines of
// the text the model made to check it, which are not the file's.
std::string EditReason(const TavError& error, const std::string& path);

// The grid's and zones' fields as the writer lays them out.
StudyFileLayout::Grid GridLayout(const GridFields& grid);
StudyFileLayout::Zones ZonesLayout(const ZoneFields& zones);

}  // namespace study_edit
