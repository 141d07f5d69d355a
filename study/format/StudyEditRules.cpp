// A layer's rules as the study editor edits them, a row each.

#include <algorithm>
#include <map>

#include "Messages.h"
#include "StudyEditFields.h"
#include "StudyEditModel.h"
#include "StudyWriter.h"
#include "TavError.h"

using namespace study_edit;

namespace {

// Numbers first, by value; then texts; rows with nothing in them last.
bool RowBefore(const RuleRow& a, const RuleRow& b) {
  const auto x = TypedNumber(a.value), y = TypedNumber(b.value);
  if (x.has_value() != y.has_value()) return x.has_value();
  if (x) return *x < *y;
  const std::string s = Trimmed(a.value), t = Trimmed(b.value);
  if (s.empty() != t.empty()) return t.empty();
  return s < t;
}

}  // namespace

void StudyEditModel::SetRulesAreRanges(const LayerKey& key, bool ranges) {
  LayerFields& layer = Edit(key);
  if (layer.ranges == ranges) return;
  layer.ranges = ranges;
  // A code keeps its value as a range's start; a range's end goes.
  for (RuleRow& row : layer.rules) row.to.clear();
}

std::string StudyEditModel::SetRule(const LayerKey& key, std::size_t row, const RuleRow& rule) {
  LayerFields candidate = Layer(key);
  if (row >= candidate.rules.size()) candidate.rules.resize(row + 1);
  candidate.rules[row] = rule;
  if (candidate.ranges && Graded(rule) && Trimmed(rule.to).empty())
    return Tr("the range needs its end (inf for none)");
  if (std::string reason = CheckLayerValues(key, candidate); !reason.empty()) return reason;
  Edit(key).rules = std::move(candidate.rules);
  return {};
}

void StudyEditModel::AddRule(const LayerKey& key) { Edit(key).rules.emplace_back(); }

void StudyEditModel::RemoveRule(const LayerKey& key, std::size_t row) {
  auto& rules = Edit(key).rules;
  if (row < rules.size()) rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(row));
}

void StudyEditModel::SortRules(const LayerKey& key) {
  auto& rules = Edit(key).rules;
  std::stable_sort(rules.begin(), rules.end(), RowBefore);
}

void StudyEditModel::FillRulesWithValues(const LayerKey& key,
                                         const std::vector<FoundValue>& values) {
  LayerFields& layer = Edit(key);
  // The grade the rules as they stand give each value.
  std::optional<Reclass> rules;
  try {
    const Study study = ParseStudy(MiniText(key, layer, true, std::nullopt), path_);
    if (const StudyLayer* read = study.LayerNamed(key.Name())) rules = read->rules;
  } catch (const TavError&) {
    // Rules that cannot be read give no grades.
  }
  std::vector<RuleRow> rows;
  std::map<std::string, bool> found;
  for (const FoundValue& value : values) {
    RuleRow row{value.value, {}, {}, value.count};
    if (rules) {
      if (const auto grade = rules->GradeOfText(value.value)) row.grade = TomlNumber(*grade);
    }
    found[value.value] = true;
    rows.push_back(row);
  }
  if (!layer.ranges) {
    for (const RuleRow& old : layer.rules) {
      if (Graded(old) && !found.count(Trimmed(old.value)))
        rows.push_back({Trimmed(old.value), {}, old.grade, 0});
    }
  }
  layer.ranges = false;
  layer.rules = std::move(rows);
  SortRules(key);
}
