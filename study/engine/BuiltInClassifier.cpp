#include "BuiltInClassifier.h"

#include <algorithm>
#include <cmath>

#include "PassBand.h"
#include "StudyLayers.h"

namespace {

// A grade is 1 to 5 and kNoGrade 0: the grades of a pixel, one base-6 digit per
// layer, make a key into the model's table of classes.
constexpr std::uint32_t kKeyBase = 6;

}  // namespace

BuiltInClassifier::BuiltInClassifier(FragilityModel model, std::size_t maxColumns)
    : layerCount_(ModelOf(model).layers.size()), table_(MakeTable(ModelOf(model))) {
  linear_ = FindWeights();
  seen_.assign(linear_ ? classBySlot_.size() : table_.classOf.size(), 0);
  if (linear_) {
    sums_.resize(maxColumns);
    lowest_.resize(maxColumns);
  } else {
    keys_.resize(maxColumns);
  }
}

std::size_t BuiltInClassifier::FixedBytes(FragilityModel model) {
  std::size_t combinations = 1;
  for (std::size_t i = 0; i < ModelOf(model).layers.size(); ++i) combinations *= kKeyBase;
  // A class, an index and a mark of having been seen per combination of grades.
  return combinations * (sizeof(std::uint8_t) + sizeof(double) + sizeof(std::uint8_t));
}

BuiltInClassifier::Table BuiltInClassifier::MakeTable(const BuiltInModel& model) {
  const std::size_t layers = model.layers.size();
  std::size_t size = 1;
  for (std::size_t i = 0; i < layers; ++i) size *= kKeyBase;
  Table table;
  table.classOf.assign(size, 0);
  table.indexOf.assign(size, 0);
  std::vector<int> grades(layers);
  for (std::size_t key = 0; key < size; ++key) {
    bool valid = true;
    std::size_t rest = key;
    for (std::size_t i = layers; i-- > 0;) {
      const int digit = static_cast<int>(rest % kKeyBase);
      rest /= kKeyBase;
      valid = valid && digit != kNoGrade;
      grades[i] = digit;
    }
    if (!valid) continue;
    const double index = model.index(grades.data());
    table.indexOf[key] = index;
    table.classOf[key] = static_cast<std::uint8_t>(model.studyClassOf(index));
  }
  return table;
}

std::size_t BuiltInClassifier::KeyOf(const std::vector<int>& grades) const {
  std::size_t key = 0;
  for (int g : grades) key = key * kKeyBase + static_cast<std::size_t>(g);
  return key;
}

void BuiltInClassifier::ClassifyRow(const std::vector<const std::uint8_t*>& grades,
                                    std::size_t count, std::uint8_t* classes) {
  if (linear_)
    ClassifyBySums(grades, count, classes);
  else
    ClassifyByKeys(grades, count, classes);
}

TAV_ROW_LOOP void BuiltInClassifier::ClassifyBySums(const std::vector<const std::uint8_t*>& grades,
                                                    std::size_t count, std::uint8_t* classes) {
  std::uint16_t* sum = sums_.data();
  std::uint8_t* lowest = lowest_.data();
  const std::uint8_t* first = grades[0];
  const std::uint16_t w0 = weights_[0];
  for (std::size_t x = 0; x < count; ++x) {
    sum[x] = static_cast<std::uint16_t>(w0 * first[x]);
    lowest[x] = first[x];
  }
  for (std::size_t i = 1; i < layerCount_; ++i) {
    const std::uint8_t* g = grades[i];
    const std::uint16_t w = weights_[i];
    for (std::size_t x = 0; x < count; ++x) {
      sum[x] = static_cast<std::uint16_t>(sum[x] + w * g[x]);
      lowest[x] = std::min(lowest[x], g[x]);
    }
  }
  // Slot 0 is no data; slot 1 the sum of grades all 1.
  const std::uint16_t base = static_cast<std::uint16_t>(weightSum_ - 1);
  for (std::size_t x = 0; x < count; ++x) {
    sum[x] = lowest[x] != kNoGrade ? static_cast<std::uint16_t>(sum[x] - base) : std::uint16_t{0};
  }
  if (monotone_) {
    // The class is how many classes' first slots the slot has reached.
    const std::uint16_t t1 = firstSlot_[0], t2 = firstSlot_[1], t3 = firstSlot_[2],
                        t4 = firstSlot_[3], t5 = firstSlot_[4];
    std::uint16_t largest = largestSlot_;
    for (std::size_t x = 0; x < count; ++x) {
      const std::uint16_t slot = sum[x];
      classes[x] = static_cast<std::uint8_t>((slot >= t1) + (slot >= t2) + (slot >= t3) +
                                             (slot >= t4) + (slot >= t5));
      largest = std::max(largest, slot);
    }
    largestSlot_ = largest;
    return;
  }
  std::uint8_t* seen = seen_.data();
  const std::uint8_t* classOf = classBySlot_.data();
  for (std::size_t x = 0; x < count; ++x) {
    const std::uint16_t slot = sum[x];
    classes[x] = classOf[slot];
    seen[slot] = 1;
  }
}

TAV_ROW_LOOP void BuiltInClassifier::ClassifyByKeys(const std::vector<const std::uint8_t*>& grades,
                                                    std::size_t count, std::uint8_t* classes) {
  std::uint32_t* keys = keys_.data();
  for (std::size_t x = 0; x < count; ++x) keys[x] = grades[0][x];
  for (std::size_t i = 1; i < layerCount_; ++i) {
    const std::uint8_t* g = grades[i];
    for (std::size_t x = 0; x < count; ++x) keys[x] = keys[x] * kKeyBase + g[x];
  }
  std::uint8_t* seen = seen_.data();
  const std::uint8_t* classOf = table_.classOf.data();
  for (std::size_t x = 0; x < count; ++x) {
    const std::uint32_t key = keys[x];
    classes[x] = classOf[key];
    seen[key] = 1;
  }
}

std::optional<double> BuiltInClassifier::LargestIndex() const {
  std::optional<double> largest;
  if (linear_ && monotone_) {
    if (largestSlot_ > 0) largest = indexBySlot_[largestSlot_];
    return largest;
  }
  const std::vector<std::uint8_t>& classOf = linear_ ? classBySlot_ : table_.classOf;
  const std::vector<double>& indexOf = linear_ ? indexBySlot_ : table_.indexOf;
  for (std::size_t k = 0; k < seen_.size(); ++k) {
    if (seen_[k] && classOf[k] != 0 && (!largest || indexOf[k] > *largest)) largest = indexOf[k];
  }
  return largest;
}

bool BuiltInClassifier::FindWeights() {
  const std::size_t n = layerCount_;
  std::vector<int> grades(n, 1);
  const double base = table_.indexOf[KeyOf(grades)];
  for (std::size_t i = 0; i < n; ++i) {
    grades.assign(n, 1);
    grades[i] = 2;
    const double step = table_.indexOf[KeyOf(grades)] - base;
    if (!(step >= 0 && step <= 1000 && step == std::floor(step))) return false;
    weights_.push_back(static_cast<std::uint16_t>(step));
    weightSum_ += static_cast<int>(step);
  }
  if (weightSum_ < 1 || 5 * weightSum_ > 60000) return false;
  const std::size_t slots = static_cast<std::size_t>(4 * weightSum_ + 2);
  classBySlot_.assign(slots, 0);
  indexBySlot_.assign(slots, 0);
  std::vector<bool> filled(slots, false);
  // Every combination of grades 1 to 5.
  grades.assign(n, 1);
  while (true) {
    int sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += weights_[i] * grades[i];
    const std::size_t slot = static_cast<std::size_t>(sum - weightSum_ + 1);
    const std::size_t key = KeyOf(grades);
    if (filled[slot]) {
      if (classBySlot_[slot] != table_.classOf[key] || indexBySlot_[slot] != table_.indexOf[key])
        return false;
    } else {
      filled[slot] = true;
      classBySlot_[slot] = table_.classOf[key];
      indexBySlot_[slot] = table_.indexOf[key];
    }
    std::size_t i = 0;
    while (i < n && grades[i] == 5) grades[i++] = 1;
    if (i == n) break;
    ++grades[i];
  }
  monotone_ = FindClassThresholds(filled);
  return true;
}

bool BuiltInClassifier::FindClassThresholds(const std::vector<bool>& filled) {
  const std::size_t slots = filled.size();
  std::uint8_t lastClass = 0;
  double lastIndex = 0;
  bool first = true;
  firstSlot_.fill(static_cast<std::uint16_t>(slots));
  for (std::size_t slot = 1; slot < slots; ++slot) {
    if (!filled[slot]) continue;
    const std::uint8_t c = classBySlot_[slot];
    if (c < 1 || c > kClassCount ||
        (!first && (c < lastClass || indexBySlot_[slot] <= lastIndex))) {
      return false;
    }
    for (std::uint8_t k = static_cast<std::uint8_t>(first ? 1 : lastClass + 1); k <= c; ++k) {
      firstSlot_[static_cast<std::size_t>(k - 1)] = static_cast<std::uint16_t>(slot);
    }
    lastClass = c;
    lastIndex = indexBySlot_[slot];
    first = false;
  }
  return true;
}
