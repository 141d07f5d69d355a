/*
 * Computes and checks a model of one's own. OwnModelIndex forms a pixel's index from grades given
 * in the order of the model's weights. OwnModelClasses gives the classes that index falls into:
 * the model's listed classes, or equal classes spanning the lowest to the highest reachable index.
 * OwnClassOf maps an index to a class number by binary search, which relies on the ascending,
 * non-overlapping order that CheckOwnClasses enforces. OwnMapClasses and OwnModelMetadata turn the
 * classes and weights into the map writer's classes and text metadata items.
 */
#include "OwnModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "HexColour.h"
#include "Messages.h"
#include "ModelCatalog.h"
#include "Reclass.h"
#include "StudyFile.h"
#include "TavError.h"

namespace {

// Numbers classes from 1 for messages, so n = 2 with bounds 1.3 and 1.4 reads "class 3 [1.3, 1.4)"
// before translation.
std::string ClassText(std::size_t n, const OwnClass& c) {
  return Format(Tr("class %1 [%2, %3)"), n + 1, ReclassNumber(c.from), ReclassNumber(c.to));
}

}  // namespace

const char* CombinationName(OwnModel::Combination combination) {
  return combination == OwnModel::Combination::WeightedMean ? "weighted mean" : "weighted sum";
}

// The index form, then the AHP form, take precedence over the combination. Only a model with
// neither is named by its combination.
std::string OwnModelForm(const OwnModel& model) {
  if (model.index) return "index";
  if (model.ahp) return "weighted mean by AHP";
  return CombinationName(model.combination);
}

// Pairs weights and grades by position and stops at the shorter list. Example: weights 2 and 3
// with grades 4 and 1 give a sum of 11; a weighted mean makes that 11/5 = 2.2. The offset is then
// added and the result rounded by RoundOwnIndex.
double OwnModelIndex(const OwnModel& model, const std::vector<double>& grades) {
  double sum = 0;
  double weights = 0;
  for (std::size_t i = 0; i < model.weights.size() && i < grades.size(); ++i) {
    sum += model.weights[i].second * grades[i];
    weights += model.weights[i].second;
  }
  if (model.combination == OwnModel::Combination::WeightedMean)
    sum = weights != 0 ? sum / weights : 0;
  return RoundOwnIndex(model.offset + sum);
}

std::vector<OwnClass> OwnModelClasses(const OwnModel& model,
                                      const std::vector<std::vector<double>>& gradesOfLayer) {
  // Classes the model lists are returned as they stand, without any check here.
  if (!model.classes.empty()) return model.classes;
  // The lowest and highest index: each layer at the grade that lowers or raises
  // its weighted grade most, taken the other way round where a mean divides by a
  // negative sum of weights. The index of those grades is formed as every pixel's is.
  std::vector<double> low, high;
  double weightSum = 0;
  for (std::size_t i = 0; i < model.weights.size(); ++i) {
    // A layer with no grade list counts as having least = most = 0.
    const std::vector<double>& grades =
        i < gradesOfLayer.size() ? gradesOfLayer[i] : std::vector<double>{};
    const double w = model.weights[i].second;
    weightSum += w;
    double least = 0, most = 0;
    if (!grades.empty()) {
      const auto [mn, mx] = std::minmax_element(grades.begin(), grades.end());
      least = *mn;
      most = *mx;
    }
    // A negative weight makes the largest grade give the lowest term, so least and most swap for
    // it. Example: weight -2 over grades 1..5 puts 5 in low (term -10) and 1 in high (term -2).
    low.push_back(w >= 0 ? least : most);
    high.push_back(w >= 0 ? most : least);
  }
  // A mean divides by the weight total, so a negative total reverses the order of every index; the
  // low and high grade vectors then trade places.
  if (model.combination == OwnModel::Combination::WeightedMean && weightSum < 0)
    std::swap(low, high);
  const double lowest = OwnModelIndex(model, low);
  const double highest = OwnModelIndex(model, high);
  // The span is cut into five equal steps. Example: lowest 1 and highest 5 give step 0.8 and inner
  // bounds 1.8, 2.6, 3.4 and 4.2.
  const double step = (highest - lowest) / 5;
  const std::span<const ModelClass> builtIn = FragilityClasses();
  std::vector<OwnClass> classes;
  for (std::size_t c = 0; c < builtIn.size(); ++c) {
    OwnClass own;
    // Bounds are held to nine decimals, as the index is, so that an index on a
    // bound on paper is on it here too.
    own.from = c == 0 ? -HUGE_VAL : RoundOwnIndex(lowest + step * static_cast<double>(c));
    // The first class reaches down to -inf and the last up to +inf, so an index outside the
    // computed span still falls in a class.
    own.to = c + 1 == builtIn.size() ? HUGE_VAL
                                     : RoundOwnIndex(lowest + step * static_cast<double>(c + 1));
    own.name = builtIn[c].name;
    own.red = RedOf(builtIn[c].colour);
    own.green = GreenOf(builtIn[c].colour);
    own.blue = BlueOf(builtIn[c].colour);
    classes.push_back(own);
  }
  if (!(step > 0)) classes.resize(1);  // every pixel has the same index
  // A single class, whether it comes from a zero or NaN step or from a single built-in class, is
  // stretched to cover every index.
  if (classes.size() == 1) {
    classes[0].from = -HUGE_VAL;
    classes[0].to = HUGE_VAL;
  }
  return classes;
}

// Blends linearly between neighbouring built-in colours. t is clamped to [0, 1] and scaled to the
// class positions. With five classes, t = 0.6 gives at = 2.4, a blend of the third and fourth
// colours at weight 0.4.
std::array<std::uint8_t, 3> RampColour(double t) {
  const std::span<const ModelClass> builtIn = FragilityClasses();
  const double at = std::clamp(t, 0.0, 1.0) * static_cast<double>(builtIn.size() - 1);
  // Capping low at size - 2 keeps low + 1 in range when t is 1; the last pair is then blended at f
  // = 1, which gives the last colour.
  const std::size_t low = std::min(static_cast<std::size_t>(at), builtIn.size() - 2);
  const double f = at - static_cast<double>(low);
  const auto mix = [f](std::uint8_t a, std::uint8_t b) {
    // b - a is computed as an int, so a falling channel gives a negative difference; lround takes
    // the blend to the nearest whole value.
    return static_cast<std::uint8_t>(std::lround(a + (b - a) * f));
  };
  const Colour a = builtIn[low].colour;
  const Colour b = builtIn[low + 1].colour;
  return {mix(RedOf(a), RedOf(b)), mix(GreenOf(a), GreenOf(b)), mix(BlueOf(a), BlueOf(b))};
}

// upper_bound finds the first class starting above the index, and the class before it is the
// candidate. Example: with classes [0, 1) and [2, 3), 1.5 lands in the first class, fails 1.5 < 1
// and gives 0; 2 gives 2.
std::uint8_t OwnClassOf(const std::vector<OwnClass>& classes, double index) {
  if (std::isnan(index)) return 0;
  auto it = std::upper_bound(classes.begin(), classes.end(), index,
                             [](double v, const OwnClass& c) { return v < c.from; });
  if (it == classes.begin()) return 0;
  --it;
  if (!(index < it->to)) return 0;
  // The class number is 1-based, leaving 0 for no data.
  return static_cast<std::uint8_t>(it - classes.begin() + 1);
}

std::vector<MapClass> OwnMapClasses(const std::vector<OwnClass>& classes) {
  std::vector<MapClass> map;
  for (std::size_t c = 0; c < classes.size(); ++c) {
    // Map value c + 1 matches OwnClassOf's numbering.
    map.push_back({static_cast<std::uint8_t>(c + 1), classes[c].name, classes[c].red,
                   classes[c].green, classes[c].blue});
  }
  return map;
}

void CheckOwnClasses(const std::vector<OwnClass>& classes) {
  if (classes.empty())
    throw TavError(
        Tr("[model]: classes is empty; give at least one class, or leave classes out for five"));
  // The cap keeps every class number 1..N inside a uint8_t map value.
  if (classes.size() > kMostOwnClasses) {
    throw TavError(
        Format(Tr("[model]: %1 classes; a map holds at most 250"), std::to_string(classes.size())));
  }
  for (std::size_t n = 0; n < classes.size(); ++n) {
    const OwnClass& c = classes[n];
    // Comparisons with NaN are false, so NaN bounds fail here. from equal to to is rejected as an
    // empty class.
    if (std::isnan(c.from) || std::isnan(c.to) || !(c.from < c.to)) {
      throw TavError(Format(Tr("[model], %1: from must be below to (a class is [from, to))"),
                            ClassText(n, c)));
    }
    // Each class already has from < to, so comparing each from with the previous class's to is
    // enough to make the list ascending and disjoint. Touching classes such as [1, 2) followed by
    // [2, 3) pass.
    if (n > 0 && c.from < classes[n - 1].to) {
      throw TavError(Format(
          Tr("[model], %1: overlaps or comes before %2; list the classes from the lowest index up"),
          ClassText(n, c), ClassText(n - 1, classes[n - 1])));
    }
  }
}

// Each class's bounds are written as "1 name [from, to) #colour", joined by "; ", and always come
// last. An index model lists its index, terms and constants; any other model lists its
// combination, weights, offset and, for AHP, the AHP summary.
std::vector<std::pair<std::string, std::string>> OwnModelMetadata(
    const OwnModel& model, const std::vector<OwnClass>& classes) {
  std::string bounds;
  for (std::size_t n = 0; n < classes.size(); ++n) {
    const OwnClass& c = classes[n];
    bounds += (bounds.empty() ? "" : "; ") + std::to_string(n + 1) + " " + c.name + " [" +
              ReclassNumber(c.from) + ", " + ReclassNumber(c.to) + ") " +
              HexColour(c.red, c.green, c.blue);
  }
  std::vector<std::pair<std::string, std::string>> items;
  if (model.index) {
    const IndexDefinition& index = *model.index;
    items.emplace_back("TAV_MODEL_INDEX", index.index);
    std::string terms, constants;
    for (const auto& [name, text] : index.terms)
      terms += (terms.empty() ? "" : "; ") + name + " = " + text;
    for (const auto& [name, value] : index.constants)
      constants += (constants.empty() ? "" : "; ") + name + " = " + ReclassNumber(value);
    if (!terms.empty()) items.emplace_back("TAV_MODEL_TERMS", terms);
    if (!constants.empty()) items.emplace_back("TAV_MODEL_CONSTANTS", constants);
  } else {
    std::string weights;
    for (const auto& [layer, weight] : model.weights)
      weights += (weights.empty() ? "" : "; ") + layer + " = " + ReclassNumber(weight);
    items.emplace_back("TAV_MODEL_COMBINATION", CombinationName(model.combination));
    items.emplace_back("TAV_MODEL_WEIGHTS", weights);
    items.emplace_back("TAV_MODEL_OFFSET", ReclassNumber(model.offset));
    if (model.ahp)
      items.emplace_back("TAV_MODEL_AHP", AhpSummary(model.ahp->result, model.ahp->layers));
  }
  items.emplace_back("TAV_MODEL_CLASSES", bounds);
  return items;
}
