/*
 * Builds, validates, queries and prints reclassification tables. FromRanges and FromCodes check
 * the rules, throwing a TavError that names the layer and the rule, and store them sorted;
 * RuleOf's binary searches depend on that order. A built table holds either ranges or codes, and
 * every query looks at ranges_ first. ParseReclassText reads the text form rule by rule and hands
 * the result to the same two builders, so text rules meet the study file's checks. ReclassNumber
 * and CodeAsNumber are the number writing and reading the rest shares.
 */
#include "Reclass.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "Messages.h"
#include "TavError.h"

namespace {

// [[noreturn]] lets callers use Fail in place of a return. Messages read "layer L, where: what".
[[noreturn]] void Fail(const std::string& layer, const std::string& rule, const std::string& what) {
  throw TavError(Format(Tr("layer %1, %2: %3"), layer, rule, what));
}

// Rules are numbered from 1 in their written order, so a second rule [6, 12, 2] reads "rule 2 [6,
// 12, 2]".
std::string RangeText(std::size_t n, const ReclassRange& r) {
  return Format(Tr("rule %1 [%2, %3, %4]"), n + 1, ReclassNumber(r.from), ReclassNumber(r.to),
                ReclassNumber(r.grade));
}

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A number of a written rule: as CodeAsNumber reads one, or inf, -inf.
std::optional<double> RuleNumber(std::string_view text) {
  text = Trimmed(text);
  if (text == "inf" || text == "+inf") return HUGE_VAL;
  if (text == "-inf") return -HUGE_VAL;
  return CodeAsNumber(text);
}

}  // namespace

// %.15g keeps up to 15 significant digits and drops trailing zeros, so 6.0 gives "6" and 2.5 gives
// "2.5". Infinities are spelled inf and -inf.
std::string ReclassNumber(double value) {
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// from_chars rejects a leading plus, so one is skipped here. The whole text must be consumed and
// the value must be finite, so "3abc", "nan", "inf" and out-of-range input all give none.
std::optional<double> CodeAsNumber(std::string_view code) {
  if (code.empty()) return std::nullopt;
  const char* begin = code.data();
  if (*begin == '+') ++begin;
  double value = 0;
  const auto [end, error] = std::from_chars(begin, code.data() + code.size(), value);
  if (error != std::errc() || end != code.data() + code.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// Each rule is checked in written order before the overlap check, so a message names the first
// faulty rule by its written number.
Reclass Reclass::FromRanges(const std::string& layer, std::vector<ReclassRange> ranges) {
  if (ranges.empty())
    Fail(layer, "reclass", Tr("no rules; write reclass = [[from, to, grade], ...]"));
  for (std::size_t n = 0; n < ranges.size(); ++n) {
    const ReclassRange& r = ranges[n];
    if (std::isnan(r.from) || std::isnan(r.to))
      Fail(layer, RangeText(n, r), Tr("from and to must be numbers"));
    // !(from < to) also rejects from == to, which would be an empty range.
    if (!(r.from < r.to))
      Fail(layer, RangeText(n, r), Tr("from must be below to (a range is [from, to))"));
    if (!std::isfinite(r.grade))
      Fail(layer, RangeText(n, r), Tr("the grade must be a finite number"));
  }
  // Overlaps: sorted by from, each range must end at or before the next begins.
  std::vector<std::size_t> order(ranges.size());
  for (std::size_t n = 0; n < order.size(); ++n) order[n] = n;
  // stable_sort keeps written order among equal from values. Ranges sharing a from always overlap,
  // and the later-written one is the one named.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return ranges[a].from < ranges[b].from; });
  for (std::size_t k = 1; k < order.size(); ++k) {
    const ReclassRange& before = ranges[order[k - 1]];
    const ReclassRange& after = ranges[order[k]];
    // Touching ranges such as [0, 6) and [6, 12) pass, since 6 < 6 is false.
    if (after.from < before.to) {
      Fail(layer, RangeText(order[k], after),
           Format(Tr("overlaps %1"), RangeText(order[k - 1], before)));
    }
  }
  Reclass reclass;
  // Stored sorted by from, as RuleOf's upper_bound requires.
  for (std::size_t n : order) reclass.ranges_.push_back(ranges[n]);
  return reclass;
}

Reclass Reclass::FromCodes(const std::string& layer, std::vector<ReclassCode> codes) {
  if (codes.empty()) Fail(layer, "values", Tr("no codes; write values = { code = grade, ... }"));
  for (ReclassCode& c : codes) {
    const std::string rule = Format(Tr("code %1"), c.code);
    if (c.code.empty()) Fail(layer, Tr("code \"\""), Tr("an empty code"));
    if (!std::isfinite(c.grade)) Fail(layer, rule, Tr("the grade must be a finite number"));
    // The number is filled in here, so whatever number the caller gave is replaced.
    c.number = CodeAsNumber(c.code);
  }
  // Numeric codes come first in ascending value, then text codes in byte order. RuleOf's
  // lower_bound relies on this order, treating every text code as not below any value.
  std::stable_sort(codes.begin(), codes.end(), [](const ReclassCode& a, const ReclassCode& b) {
    if (a.number.has_value() != b.number.has_value()) return a.number.has_value();
    if (a.number) return *a.number < *b.number;
    return a.code < b.code;
  });
  // "3" and "3.0" are one code for a raster.
  for (std::size_t n = 1; n < codes.size(); ++n) {
    // After sorting, equal numbers are neighbours, so comparing neighbours finds every clash. Only
    // codes that are both numeric are compared.
    if (codes[n].number && codes[n - 1].number && *codes[n].number == *codes[n - 1].number) {
      Fail(layer, Format(Tr("code %1"), codes[n].code),
           Format(Tr("the same value as code %1"), codes[n - 1].code));
    }
  }
  Reclass reclass;
  reclass.codes_ = std::move(codes);
  return reclass;
}

// NaN matches no rule. Example with ranges [0, 6) and [6, 12): 6 finds no range starting above it,
// steps back to [6, 12) and gives 1; 12 steps back to the same range but fails 12 < 12 and gives
// none.
std::optional<std::size_t> Reclass::RuleOf(double value) const {
  if (std::isnan(value)) return std::nullopt;
  if (!ranges_.empty()) {
    // The last range whose from is at or below the value.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), value,
                               [](double v, const ReclassRange& r) { return v < r.from; });
    if (it == ranges_.begin()) return std::nullopt;
    --it;
    if (value < it->to) return static_cast<std::size_t>(it - ranges_.begin());
    return std::nullopt;
  }
  // lower_bound finds the first code whose number is not below the value. Only an exactly equal
  // number matches, so 3.5 against codes 3 and 4 gives none.
  auto it = std::lower_bound(
      codes_.begin(), codes_.end(), value,
      [](const ReclassCode& c, double v) { return c.number.has_value() && *c.number < v; });
  if (it != codes_.end() && it->number && *it->number == value)
    return static_cast<std::size_t>(it - codes_.begin());
  return std::nullopt;
}

std::optional<double> Reclass::GradeOf(double value) const {
  const auto rule = RuleOf(value);
  if (!rule) return std::nullopt;
  return GradeOfRule(*rule);
}

// An exact text match wins first, so "LVA" or a written "2.5" matches as spelled. Otherwise the
// text is read as a number and graded like a raster value: "3.0" finds code 3, and a range table
// grades "7" by its ranges.
std::optional<double> Reclass::GradeOfText(std::string_view text) const {
  for (const ReclassCode& c : codes_) {
    if (c.code == text) return c.grade;
  }
  if (const auto number = CodeAsNumber(text)) return GradeOf(*number);
  return std::nullopt;
}

// A built table fills only one of ranges_ and codes_, so this lists one kind's grades. Sorting
// then unique leaves each grade once.
std::vector<double> Reclass::Grades() const {
  std::vector<double> grades;
  for (const ReclassRange& r : ranges_) grades.push_back(r.grade);
  for (const ReclassCode& c : codes_) grades.push_back(c.grade);
  std::sort(grades.begin(), grades.end());
  grades.erase(std::unique(grades.begin(), grades.end()), grades.end());
  return grades;
}

// A range table has no codes, and all_of over nothing is true, so it counts as numeric.
bool Reclass::AllCodesNumeric() const {
  return std::all_of(codes_.begin(), codes_.end(),
                     [](const ReclassCode& c) { return c.number.has_value(); });
}

// Only a copy is rounded, and grades are not touched. Nothing is re-sorted or rechecked, so the
// order the rounding keeps is the order RuleOf searches. Text codes have no number and stay as
// they are.
Reclass Reclass::WithNumbersRounded(double (*round)(double)) const {
  Reclass rounded = *this;
  for (ReclassRange& r : rounded.ranges_) {
    r.from = round(r.from);
    r.to = round(r.to);
  }
  for (ReclassCode& c : rounded.codes_) {
    if (c.number) c.number = round(*c.number);
  }
  return rounded;
}

// Example output: "[0, 6) -> 1; [6, inf) -> 2" for ranges, or "3 -> 1; LVA -> 1" for codes, with
// "; " only between rules.
std::string Reclass::Describe() const {
  std::string text;
  for (const ReclassRange& r : ranges_) {
    text += (text.empty() ? "" : "; ") + std::string("[") + ReclassNumber(r.from) + ", " +
            ReclassNumber(r.to) + ") -> " + ReclassNumber(r.grade);
  }
  for (const ReclassCode& c : codes_)
    text += (text.empty() ? "" : "; ") + c.code + " -> " + ReclassNumber(c.grade);
  return text;
}

// Splits on ';', trims each rule and skips empty ones, so "a -> 1;; b -> 2;" is two rules,
// numbered 1 and 2.
Reclass ParseReclassText(const std::string& layer, std::string_view text) {
  std::vector<ReclassRange> ranges;
  std::vector<ReclassCode> codes;
  std::size_t n = 0;
  while (!text.empty()) {
    const std::size_t end = text.find(';');
    const std::string_view rule = Trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (rule.empty()) continue;
    ++n;
    const std::string where = Format(Tr("rule %1 \"%2\""), n, rule);
    // The last arrow wins, whether ASCII or Unicode, whichever comes later. Everything after it is
    // the grade, so "[0, 6) -> 1" splits into "[0, 6)" and "1".
    std::size_t arrow = rule.rfind("->");
    std::size_t arrowSize = 2;
    if (const std::size_t unicode = rule.rfind("\u2192");
        unicode != std::string_view::npos && (arrow == std::string_view::npos || unicode > arrow)) {
      arrow = unicode;
      // The Unicode arrow takes several bytes in UTF-8, so its size comes from the literal rather
      // than being taken as 2.
      arrowSize = std::string_view("\u2192").size();
    }
    if (arrow == std::string_view::npos)
      Fail(layer, where, Tr("write [from, to) -> grade or code -> grade"));
    const std::string_view left = Trimmed(rule.substr(0, arrow));
    const std::optional<double> grade = RuleNumber(rule.substr(arrow + arrowSize));
    if (!grade || !std::isfinite(*grade))
      Fail(layer, where, Tr("the grade after -> must be a finite number"));
    // A rule is a range only when its left side starts with '['. from is the text between '[' and
    // the first comma; to is the text between that comma and the closing ')'. Example: "[6, inf)"
    // gives from 6 and to +inf.
    if (!left.empty() && left.front() == '[') {
      const std::size_t comma = left.find(',');
      if (left.back() != ')' || comma == std::string_view::npos) {
        Fail(layer, where, Tr("a range is written [from, to), e.g. [0, 6) -> 1"));
      }
      const auto from = RuleNumber(left.substr(1, comma - 1));
      const auto to = RuleNumber(left.substr(comma + 1, left.size() - comma - 2));
      if (!from || !to)
        Fail(layer, where, Tr("from and to must be numbers (inf and -inf for open ends)"));
      ranges.push_back({*from, *to, *grade});
    } else {
      if (left.empty()) Fail(layer, where, Tr("no code before ->"));
      codes.push_back({std::string(left), std::nullopt, *grade});
    }
    // This is checked after every rule, so the first rule of the other kind is the one named.
    if (!ranges.empty() && !codes.empty())
      Fail(layer, where, Tr("the rules are either all ranges or all codes"));
  }
  // Overlaps and duplicate numbers are left to the builders. Text with no rules at all takes the
  // codes path and is reported as having no codes.
  if (!ranges.empty()) return Reclass::FromRanges(layer, std::move(ranges));
  return Reclass::FromCodes(layer, std::move(codes));
}
