#include <algorithm>
#include <cmath>
#include <limits>

#include "Combinations.h"
#include "IndexEvaluator.h"
#include "IndexProgram.h"
#include "TavError.h"

namespace {

// A lookup key that is a sum of whole multiples of the codes is held in 16 bits.
constexpr std::uint32_t kMostSlots = 65535;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool SameIndex(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

IndexEvaluator::IndexEvaluator(const IndexExpression& expression,
                               std::vector<std::vector<double>> gradeValues, IndexClassOf classOf,
                               const std::vector<double>& constants, std::size_t mostCombinations)
    : gradeValues_(std::move(gradeValues)), classOf_(std::move(classOf)) {
  if (gradeValues_.size() != expression.Layers().size()) {
    throw TavError("an index reads " + std::to_string(expression.Layers().size()) +
                   " layers; grades were given for " + std::to_string(gradeValues_.size()));
  }
  std::uint64_t combinations = 1;
  for (std::size_t i = 0; i < gradeValues_.size(); ++i) {
    const std::size_t size = gradeValues_[i].size();
    if (size < 1 || size > 256) {
      throw TavError("layer " + expression.Layers()[i] + ": " + std::to_string(size) +
                     " codes; a layer holds code 0 (no data) and at most 255 grades");
    }
    radix_.push_back(size);
    combinations = std::min<std::uint64_t>(combinations * size, std::uint64_t{1} << 40);
  }
  stride_ = StridesOf(radix_);
  combinations_ = static_cast<std::size_t>(combinations);
  tabled_ = combinations <= mostCombinations && combinations <= UINT32_MAX;
  if (!tabled_) {
    program_ = std::make_unique<IndexProgram>(
        expression, constants.empty() ? expression.ConstantValues() : constants, kRowChunk);
    return;
  }
  MakeTables(expression, constants);
}

// The index and status of every combination, by key and, where the index goes by a
// sum of the codes, by slot.
void IndexEvaluator::MakeTables(const IndexExpression& expression,
                                const std::vector<double>& constants) {
  indexOf_.assign(combinations_, kNaN);
  statusOf_.assign(combinations_, 0);
  CombinationEvaluator evaluator(expression, gradeValues_, classOf_, constants);
  std::vector<std::uint32_t> keys;
  std::vector<double> index(kTableChunk);
  std::vector<std::uint8_t> status(kTableChunk);
  keys.reserve(kTableChunk);
  const auto flush = [&] {
    evaluator.Evaluate(keys.data(), keys.size(), index.data(), status.data());
    for (std::size_t j = 0; j < keys.size(); ++j) {
      indexOf_[keys[j]] = index[j];
      statusOf_[keys[j]] = status[j];
    }
    keys.clear();
  };
  ForEachCombination(radix_, stride_, [&](std::uint32_t key, const std::vector<std::size_t>&) {
    keys.push_back(key);
    if (keys.size() == kTableChunk) flush();
  });
  flush();
  summed_ = FindSumKey();
  const auto& status0 = summed_ ? statusOfSlot_ : statusOf_;
  specials_ = std::any_of(status0.begin(), status0.end(), [](std::uint8_t s) {
    return s == CombinationEvaluator::kUnclassed || s == CombinationEvaluator::kNotFinite;
  });
  seen_.assign(status0.size(), 0);
  // Where the index never falls as the slot grows and every slot met is classed,
  // the largest index is that of the largest slot met: no slot is marked seen.
  if (summed_) {
    monotone_ = true;
    double last = -HUGE_VAL;
    for (std::size_t slot = 1; slot < statusOfSlot_.size() && monotone_; ++slot) {
      const std::uint8_t s = statusOfSlot_[slot];
      if (s == 0) continue;  // no combination sums to it
      monotone_ = s <= kMostIndexClasses && indexOfSlot_[slot] >= last;
      last = indexOfSlot_[slot];
    }
  }
}

IndexEvaluator::~IndexEvaluator() = default;

std::size_t IndexEvaluator::HeldBytes() const {
  // A row's buffers are a few chunks of kRowChunk pixels; muParser's bulk mode
  // holds a chunk of doubles per layer and piece.
  constexpr std::size_t kRowBuffers = kRowChunk * (4 + 2 + 1 + 1);
  const std::size_t perPixel = program_ ? kRowChunk * 8 * (radix_.size() + 8) : 0;
  return indexOf_.capacity() * sizeof(double) + statusOf_.capacity() + seen_.capacity() +
         indexOfSlot_.capacity() * sizeof(double) + statusOfSlot_.capacity() + kRowBuffers +
         perPixel;
}

// Whole multipliers m such that every combination's status and index depend on
// sum(m x code) alone, found from the steps of the index between codes 1 and 2
// and then checked on every combination.
bool IndexEvaluator::FindSumKey() {
  const std::size_t n = radix_.size();
  if (n == 0) return false;
  for (std::size_t r : radix_)
    if (r < 2) return false;
  std::uint32_t ones = 0;
  for (std::size_t i = 0; i < n; ++i) ones += stride_[i];
  const double base = indexOf_[ones];
  if (std::isnan(base)) return false;
  std::vector<double> step(n, 0);
  double smallest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (radix_[i] < 3) continue;  // one grade: the layer only tells data from no data
    const double next = indexOf_[ones + stride_[i]];
    if (std::isnan(next) || next < base) return false;
    step[i] = next - base;
    if (step[i] > 0 && (smallest == 0 || step[i] < smallest)) smallest = step[i];
  }
  std::uint64_t total = 0, sumOfOnes = 0;
  multiplier_.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const double ratio = smallest > 0 ? step[i] / smallest : 0;
    const double whole = std::round(ratio);
    if (std::fabs(ratio - whole) > 1e-6 * std::max(1.0, whole) || whole > kMostSlots) return false;
    multiplier_[i] = static_cast<std::uint16_t>(whole);
    total += multiplier_[i] * (radix_[i] - 1);
    sumOfOnes += multiplier_[i];
  }
  if (sumOfOnes == 0 || total > kMostSlots) return false;
  slotBase_ = static_cast<std::uint32_t>(sumOfOnes) - 1;  // codes all 1 are slot 1
  const std::size_t slots = static_cast<std::size_t>(total - slotBase_ + 1);
  indexOfSlot_.assign(slots, kNaN);
  statusOfSlot_.assign(slots, 0);
  std::vector<bool> filled(slots, false);
  bool consistent = true;
  ForEachCombination(radix_, stride_, [&](std::uint32_t key, const std::vector<std::size_t>& d) {
    if (!consistent) return;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += multiplier_[i] * static_cast<std::uint32_t>(d[i]);
    const std::size_t slot = sum - slotBase_;
    if (filled[slot]) {
      consistent =
          statusOfSlot_[slot] == statusOf_[key] && SameIndex(indexOfSlot_[slot], indexOf_[key]);
    } else {
      filled[slot] = true;
      statusOfSlot_[slot] = statusOf_[key];
      indexOfSlot_[slot] = indexOf_[key];
    }
  });
  if (!consistent) {
    indexOfSlot_.clear();
    statusOfSlot_.clear();
    multiplier_.clear();
  }
  return consistent;
}

std::optional<double> IndexEvaluator::LargestIndex() const {
  if (!tabled_) return largestPerPixel_;
  if (summed_ && monotone_) {
    return highestSlot_ > 0 ? std::optional<double>(indexOfSlot_[highestSlot_]) : std::nullopt;
  }
  const auto& status = summed_ ? statusOfSlot_ : statusOf_;
  const auto& index = summed_ ? indexOfSlot_ : indexOf_;
  std::optional<double> largest;
  for (std::size_t k = 0; k < seen_.size(); ++k) {
    if (seen_[k] && status[k] >= 1 && status[k] <= kMostIndexClasses &&
        (!largest || index[k] > *largest))
      largest = index[k];
  }
  return largest;
}
