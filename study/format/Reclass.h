#pragma once

// Reclassification of a study layer: the values of a theme (slope in percent,
// soil codes, land-use codes) turned into grades by a table in the study file.
//
//   reclass = [[0, 6, 1], [6, 12, 2], [12, 20, 3], [20, 30, 4], [30, inf, 5]]
//   values  = { 3 = 1, 4 = 2, "2.5" = 3, LVA = 1 }
//
// A range is half-open, [from, to): 6 falls in the second range above. -inf and
// inf stand for open ends. A code is the value itself, written as a TOML key: a
// number for a raster, a number or a text for a polygon theme's attribute. A
// grade is any finite number (decimal grades for models of one's own). A value
// no rule covers has no grade: the pixel is no data, and the run counts it.
//
// These functions are pure; a defect in a table is a TavError naming the layer
// and the rule ("layer declividade, rule 3 [12, 6, 3]: from must be below to").

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ReclassRange {
  double from = 0;
  double to = 0;
  double grade = 0;
};

struct ReclassCode {
  std::string code;              // as written
  std::optional<double> number;  // the code as a number, where it is one
  double grade = 0;
};

class Reclass {
 public:
  // Validates the rules in their written order; `layer` names the layer in errors.
  static Reclass FromRanges(const std::string& layer, std::vector<ReclassRange> ranges);
  static Reclass FromCodes(const std::string& layer, std::vector<ReclassCode> codes);

  bool IsRanges() const { return !ranges_.empty(); }
  const std::vector<ReclassRange>& Ranges() const { return ranges_; }  // sorted by from
  const std::vector<ReclassCode>& Codes() const { return codes_; }  // sorted by number, then text

  // The grade of a value; none where no rule covers it (and for NaN).
  std::optional<double> GradeOf(double value) const;
  // The rule that covers a value: its place in Ranges() or Codes().
  std::optional<std::size_t> RuleOf(double value) const;
  // The grade of rule `n` (a place in Ranges() or Codes()).
  double GradeOfRule(std::size_t n) const {
    return ranges_.empty() ? codes_[n].grade : ranges_[n].grade;
  }
  std::size_t RuleCount() const { return ranges_.empty() ? codes_.size() : ranges_.size(); }
  // The grade of a text code (a polygon theme's text attribute): the code as
  // written, or, for ranges and numeric codes, the text read as a number.
  std::optional<double> GradeOfText(std::string_view text) const;
  // Every grade the rules give, ascending, each once.
  std::vector<double> Grades() const;
  // Whether every code is a number (a raster holds only numbers).
  bool AllCodesNumeric() const;
  // The same rules with every number a value meets (range bounds, numeric codes)
  // passed through `round`, a rounding that keeps their order, such as to a band's
  // own type. The rules keep their places, so RuleOf's answers keep their meaning.
  Reclass WithNumbersRounded(double (*round)(double)) const;
  // "[0, 6) → 1; [6, 12) → 2; ..." or "3 → 1; LVA → 1; ...", for messages and metadata.
  std::string Describe() const;

 private:
  std::vector<ReclassRange> ranges_;
  std::vector<ReclassCode> codes_;
};

// Rules written as Describe() writes them, e.g. "[0, 6) -> 1; [6, inf) -> 2" or
// "3 -> 1; LVA -> 1" ("→" may stand for "->"), checked as the study file's rules
// are; `layer` names the layer in errors. Codes hold neither ";" nor "->".
Reclass ParseReclassText(const std::string& layer, std::string_view text);

// A grade the built-in models take: a whole 1 to 5.
inline bool IsBuiltInGrade(double grade) {
  return grade == 1 || grade == 2 || grade == 3 || grade == 4 || grade == 5;
}

// A number as the study file would write it: "6", "2.5", "inf", "-inf".
std::string ReclassNumber(double value);
// A code key read as a number ("3", "2.5", "-1e3"); none for "LVA" or "".
std::optional<double> CodeAsNumber(std::string_view code);
