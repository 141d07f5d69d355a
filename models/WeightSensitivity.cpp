#include "WeightSensitivity.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "Messages.h"
#include "ModelCatalog.h"
#include "TavError.h"

namespace {

std::string Percent(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.4g %%", fraction * 100);
  return text;
}

// The class value of a status: special statuses are no data in the map.
std::uint8_t ClassOfStatus(std::uint8_t status) {
  return status >= CombinationEvaluator::kUnclassed ? std::uint8_t{0} : status;
}

void CheckClass(std::uint8_t c, std::size_t classCount) {
  if (c > classCount) {
    throw TavError(Format(Tr("an index's classes gave class %1 of %2"), std::to_string(c),
                          std::to_string(classCount)));
  }
}

void Grow(SensitivityTally& tally, std::size_t classCount) {
  tally.pixels.assign(classCount + 1, 0);
  tally.squareMetres.assign(classCount + 1, 0);
}

// The weights of an affine formula of whole grades, read off the formula: the
// index of grade 1 in one layer and 0 in the others, less the index of all 0;
// and the grade the weights multiply from (ROSS counts each grade from 1).
struct Factors {
  std::vector<double> weights;
  double origin = 0;
};

template <typename Formula>
Factors FactorsOf(std::size_t layers, Formula formula) {
  Factors factors;
  std::vector<int> grades(layers, 0);
  const double zero = formula(grades);
  double total = 0;
  for (std::size_t i = 0; i < layers; ++i) {
    grades.assign(layers, 0);
    grades[i] = 1;
    factors.weights.push_back(formula(grades) - zero);
    total += factors.weights.back();
  }
  factors.origin = total != 0 ? -zero / total : 0;
  return factors;
}

}  // namespace

WeightedForm OwnWeightedForm(bool mean, double offset,
                             const std::vector<std::pair<std::string, double>>& weights) {
  WeightedForm form;
  form.definition = WeightedIndexDefinition(mean, offset, weights);
  form.weights.kind = mean ? WeightSet::Kind::Mean : WeightSet::Kind::Sum;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    form.layers.push_back(weights[i].first);
    form.weights.constants.push_back(form.definition.constants[i].first);
    form.weights.labels.push_back(weights[i].first);
  }
  return form;
}

WeightedForm BuiltInWeightedForm(FragilityModel model,
                                 const std::function<std::string(LayerKind)>& roleName) {
  std::vector<LayerKind> roles;
  Factors factors;
  WeightedForm form;
  switch (model) {
    case fmTav:
      roles = {lkDeclividade, lkSolo, lkCoberturaVegetal, lkClima, lkRocha, lkAntropica, lkAPP};
      factors = FactorsOf(roles.size(), [](const std::vector<int>& g) {
        return static_cast<double>(TavIndex(g[0], g[1], g[2], g[3], g[4], g[5], g[6]));
      });
      form.classOf = [](double index) {
        return static_cast<std::uint8_t>(StudyClassOf(fmTav, std::ceil(index)));
      };
      break;
    case fmRoss:
      roles = {lkDeclividade, lkSolo, lkCoberturaVegetal, lkClima};
      factors = FactorsOf(roles.size(), [](const std::vector<int>& g) {
        return static_cast<double>(RossIndex(g[0], g[1], g[2], g[3]));
      });
      form.classOf = [](double index) {
        return static_cast<std::uint8_t>(StudyClassOf(fmRoss, index));
      };
      break;
    case fmCrepani:
      throw TavError(
          Tr("sensitivity to the weights is for TAV, ROSS and models of one's own; CREPANI's index "
             "is summed exactly, not in plain arithmetic (write it as [model] combination = "
             "\"weighted mean\" for its sensitivity)"));
  }
  std::string sum;
  for (std::size_t i = 0; i < roles.size(); ++i) {
    const std::string layer = roleName(roles[i]);
    const std::string weight = "w_" + layer;
    form.layers.push_back(layer);
    form.definition.constants.emplace_back(weight, factors.weights[i]);
    form.weights.constants.push_back(weight);
    form.weights.labels.push_back(layer);
    const std::string factor =
        factors.origin != 0 ? "(" + layer + " - " + ExpressionNumber(factors.origin) + ")" : layer;
    sum += (sum.empty() ? "" : " + ") + weight + " * " + factor;
  }
  form.definition.index = sum;
  form.weights.kind = WeightSet::Kind::Sum;
  return form;
}

std::vector<double> ParseSensitivitySteps(std::string_view text) {
  std::vector<double> steps;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    std::string_view item =
        text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    double step = 0;
    const auto result = std::from_chars(item.data(), item.data() + item.size(), step);
    if (item.empty() || result.ec != std::errc() || result.ptr != item.data() + item.size() ||
        !(step > 0 && step < 100)) {
      throw TavError(Format(Tr("--step %1: \"%2\" is not a step; give percentages above 0 and "
                               "below 100, e.g. --step 10 or --step 5,10,20"),
                            std::string(text), std::string(item)));
    }
    if (std::find(steps.begin(), steps.end(), step) == steps.end()) steps.push_back(step);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::sort(steps.begin(), steps.end());
  return steps;
}

std::vector<WeightVariant> MakeWeightVariants(const IndexExpression& expression,
                                              const WeightSet& weights,
                                              const std::vector<double>& stepsPercent,
                                              std::vector<std::string>* notes) {
  const auto& constants = expression.Definition().constants;
  const std::vector<double> base = expression.ConstantValues();
  std::vector<std::size_t> place;
  for (const std::string& name : weights.constants) {
    const auto at = std::find_if(constants.begin(), constants.end(),
                                 [&](const auto& c) { return c.first == name; });
    if (at == constants.end())
      throw TavError(Format(Tr("[model.weights]: %1 is not a constant of the index"), name));
    place.push_back(static_cast<std::size_t>(at - constants.begin()));
  }
  double total = 0;
  for (std::size_t p : place) total += base[p];
  std::vector<WeightVariant> variants;
  for (std::size_t k = 0; k < place.size(); ++k) {
    const std::string label = k < weights.labels.size() ? weights.labels[k] : weights.constants[k];
    for (double percent : stepsPercent) {
      for (double sign : {1.0, -1.0}) {
        WeightVariant variant;
        variant.weight = k;
        variant.step = sign * percent / 100;
        variant.label = label + " " + Percent(variant.step);
        variant.constants = base;
        const double moved = base[place[k]] * (1 + variant.step);
        variant.constants[place[k]] = moved;
        if (weights.kind == WeightSet::Kind::Mean) {
          const double others = total - base[place[k]];
          const double scale = others != 0 ? (total - moved) / others : 1;
          if (scale < 0) {
            if (notes)
              notes->push_back(
                  Format(Tr("%1: the other weights would fall below 0; left out"), variant.label));
            continue;
          }
          for (std::size_t j = 0; j < place.size(); ++j)
            if (j != k) variant.constants[place[j]] = base[place[j]] * scale;
        }
        variants.push_back(std::move(variant));
      }
    }
  }
  return variants;
}

// ---- SensitivityPass ------------------------------------------------------------

SensitivityPass::SensitivityPass(const IndexExpression& expression,
                                 std::vector<std::vector<double>> gradeValues, IndexClassOf classOf,
                                 std::size_t classCount, std::vector<WeightVariant> variants,
                                 std::size_t mostCombinations)
    : expression_(expression),
      gradeValues_(std::move(gradeValues)),
      classOf_(std::move(classOf)),
      classCount_(classCount),
      variants_(std::move(variants)) {
  if (classCount_ < 1 || classCount_ > kMostIndexClasses)
    throw TavError(Tr("a sensitivity pass needs 1 to 250 classes"));
  base_ = std::make_unique<IndexEvaluator>(expression_, gradeValues_, classOf_,
                                           expression_.ConstantValues(), mostCombinations);
  if (base_->Tabled()) {
    counts_.assign(base_->CombinationCount(), 0);
    folded_.assign(base_->CombinationCount(), 0);
    return;
  }
  for (const WeightVariant& variant : variants_) {
    perVariant_.push_back(std::make_unique<IndexEvaluator>(expression_, gradeValues_, classOf_,
                                                           variant.constants, mostCombinations));
  }
  Grow(perPixel_.base, classCount_);
  perPixel_.variants.resize(variants_.size());
  for (auto& tally : perPixel_.variants) Grow(tally, classCount_);
}

SensitivityPass::~SensitivityPass() = default;

std::size_t SensitivityPass::HeldBytes() const {
  std::size_t bytes = base_->HeldBytes();
  if (base_->Tabled()) {
    const std::size_t n = base_->CombinationCount();
    // Per combination: its pixels (32 and 64 bits) and its area. Finish holds about
    // as much again per combination met, when a run's windows are gone.
    bytes += n * (sizeof(std::uint32_t) + sizeof(std::uint64_t) + sizeof(double));
  }
  for (const auto& evaluator : perVariant_) bytes += evaluator->HeldBytes();
  return bytes;
}

void SensitivityPass::CountKeys(const std::uint32_t* keys, std::size_t count,
                                double squareMetresPerPixel) {
  if (sinceFold_ + count > UINT32_MAX) {
    for (std::size_t k = 0; k < counts_.size(); ++k) folded_[k] += counts_[k];
    std::fill(counts_.begin(), counts_.end(), 0);
    sinceFold_ = 0;
  }
  sinceFold_ += count;
  if (!areaSeen_) {
    areaSeen_ = true;
    uniformArea_ = squareMetresPerPixel;
  } else if (!areaVaries_ && squareMetresPerPixel != uniformArea_) {
    // Rows of different areas (a geographic CRS): from here on, area per combination.
    areaVaries_ = true;
    areaOfKey_.resize(counts_.size());
    for (std::size_t k = 0; k < counts_.size(); ++k)
      areaOfKey_[k] = static_cast<double>(folded_[k] + counts_[k]) * uniformArea_;
  }
  std::uint32_t* counts = counts_.data();
  for (std::size_t x = 0; x < count; ++x) ++counts[keys[x]];
  if (areaVaries_) {
    double* area = areaOfKey_.data();
    for (std::size_t x = 0; x < count; ++x) area[keys[x]] += squareMetresPerPixel;
  }
}

void SensitivityPass::ClassRow(CodeRows codes, std::size_t count, std::uint8_t* classes,
                               double squareMetresPerPixel) {
  if (!base_->Tabled()) {
    TallyPerPixel(codes, count, classes, squareMetresPerPixel);
    return;
  }
  if (keys_.size() < count) keys_.resize(count);
  base_->KeyRow(codes, count, keys_.data());
  CountKeys(keys_.data(), count, squareMetresPerPixel);
  const std::uint32_t* keys = keys_.data();
  const std::uint8_t* status = base_->StatusTable();
  for (std::size_t x = 0; x < count; ++x) classes[x] = status[keys[x]];
  for (std::size_t x = 0; x < count; ++x) classes[x] = ClassOfStatus(classes[x]);
}

void SensitivityPass::AddRow(CodeRows codes, std::size_t count, double squareMetresPerPixel) {
  if (!base_->Tabled()) {
    TallyPerPixel(codes, count, nullptr, squareMetresPerPixel);
    return;
  }
  if (keys_.size() < count) keys_.resize(count);
  base_->KeyRow(codes, count, keys_.data());
  CountKeys(keys_.data(), count, squareMetresPerPixel);
}

void SensitivityPass::TallyPerPixel(CodeRows codes, std::size_t count, std::uint8_t* classes,
                                    double squareMetresPerPixel) {
  if (baseRow_.size() < count) {
    baseRow_.resize(count);
    variantRow_.resize(count);
  }
  base_->ClassRow(codes, count, baseRow_.data());
  if (classes) std::copy(baseRow_.begin(), baseRow_.begin() + static_cast<long>(count), classes);
  const long double area = squareMetresPerPixel;
  for (std::size_t x = 0; x < count; ++x) {
    CheckClass(baseRow_[x], classCount_);
    ++perPixel_.base.pixels[baseRow_[x]];
    perPixel_.base.squareMetres[baseRow_[x]] += area;
  }
  for (std::size_t v = 0; v < perVariant_.size(); ++v) {
    perVariant_[v]->ClassRow(codes, count, variantRow_.data());
    SensitivityTally& tally = perPixel_.variants[v];
    for (std::size_t x = 0; x < count; ++x) {
      const std::uint8_t c = variantRow_[x];
      CheckClass(c, classCount_);
      ++tally.pixels[c];
      tally.squareMetres[c] += area;
      if (c != baseRow_[x]) {
        ++tally.changed;
        tally.changedSquareMetres += area;
      }
    }
  }
}

SensitivityResult SensitivityPass::Finish() {
  if (!base_->Tabled()) {
    perPixel_.notFinite = base_->NotFinite();
    perPixel_.unclassed = base_->Unclassed();
    perPixel_.largestIndex = base_->LargestIndex();
    return std::move(perPixel_);
  }
  SensitivityResult result;
  Grow(result.base, classCount_);
  result.variants.resize(variants_.size());
  for (auto& tally : result.variants) Grow(tally, classCount_);

  // The combinations met, their pixels and area; those with no data are no data
  // in every variant.
  std::vector<std::uint32_t> met;
  std::vector<std::uint64_t> pixels;
  std::vector<long double> area;
  std::vector<std::uint8_t> baseClass;
  for (std::size_t k = 0; k < counts_.size(); ++k) {
    const std::uint64_t n = folded_[k] + counts_[k];
    if (n == 0) continue;
    const long double a = areaVaries_ ? static_cast<long double>(areaOfKey_[k])
                                      : static_cast<long double>(n) * uniformArea_;
    const auto key = static_cast<std::uint32_t>(k);
    const std::uint8_t status = base_->StatusOfKey(key);
    const std::uint8_t c = ClassOfStatus(status);
    CheckClass(c, classCount_);
    if (c != 0 && (!result.largestIndex || base_->IndexOfKey(key) > *result.largestIndex))
      result.largestIndex = base_->IndexOfKey(key);
    result.base.pixels[c] += n;
    result.base.squareMetres[c] += a;
    if (status == CombinationEvaluator::kNotFinite) result.notFinite += n;
    if (status == CombinationEvaluator::kUnclassed) result.unclassed += n;
    if (status == 0) {
      for (auto& tally : result.variants) {
        tally.pixels[0] += n;
        tally.squareMetres[0] += a;
      }
      continue;
    }
    met.push_back(key);
    pixels.push_back(n);
    area.push_back(a);
    baseClass.push_back(c);
  }
  std::vector<double> index(met.size());
  std::vector<std::uint8_t> status(met.size());
  for (std::size_t v = 0; v < variants_.size(); ++v) {
    CombinationEvaluator evaluator(expression_, gradeValues_, classOf_, variants_[v].constants);
    evaluator.Evaluate(met.data(), met.size(), index.data(), status.data());
    SensitivityTally& tally = result.variants[v];
    for (std::size_t j = 0; j < met.size(); ++j) {
      const std::uint8_t c = ClassOfStatus(status[j]);
      CheckClass(c, classCount_);
      tally.pixels[c] += pixels[j];
      tally.squareMetres[c] += area[j];
      if (c != baseClass[j]) {
        tally.changed += pixels[j];
        tally.changedSquareMetres += area[j];
      }
    }
  }
  return result;
}
