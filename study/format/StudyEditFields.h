#pragma once

// What the study editor reads from the fields as typed. For StudyEditModel's
// own files only.

#include <cstddef>
#include <optional>
#include <string>

#include "StudyEditModel.h"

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

}  // namespace study_edit
