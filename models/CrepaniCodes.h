#pragma once

// What a pixel of the CREPANI model gets from its five grades, as tables made
// when the program is built. For CrepaniModel.cpp only.

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "ModelRules.h"
#include "PassBand.h"

namespace crepani {

// The weighted factor of every grade, as exact sums of units.
inline constexpr auto kWeighted = [] {
  std::array<CrepaniSum, 256> table{};
  for (int g = 0; g < 256; ++g) table[static_cast<std::size_t>(g)] = CrepaniWeighted(g);
  return table;
}();

inline CrepaniSum Weighted(Grade grade) { return kWeighted[grade]; }

// What a pixel of the exact sum `sum` gets: the class tests, then the test for
// values above the scale; a value above 5 and at most 5.001 passes none and
// keeps the colour of the pixel before it.
constexpr std::uint8_t CodeOfSum(CrepaniSum sum) {
  std::uint8_t code = kKeepColour;
  if (const FragilityClass c = CrepaniClassOfSum(sum); c != kNoClass)
    code = static_cast<std::uint8_t>(c);
  if (CrepaniAboveScaleSum(sum)) code = ppBlack;
  return code;
}

// Each weighted factor is its grade times the weight give or take a rounding,
// so the exact sum lies within a few units of the plain sum of the five
// grades, n, times the weight. Over most values of n no class bound falls in
// that reach, and n alone gives the code: the table below, made once. Where a
// bound falls in it (n = 12 and 25) the table says so and the exact sum decides.
// The reach is the least and the largest sum of roundings that five grades
// adding up to n can have; above the last bound (n of 27 and more, black
// whatever the grades) the least and the largest rounding of any grade do.
constexpr std::int64_t Rounding(int grade) {
  return static_cast<std::int64_t>(CrepaniWeighted(grade)) -
         static_cast<std::int64_t>(static_cast<CrepaniSum>(grade) * kCrepaniWeightUnits);
}
inline constexpr std::int64_t kLeastRounding = [] {
  std::int64_t least = 0;
  for (int g = 0; g < 256; ++g) least = std::min(least, Rounding(g));
  return least;
}();
inline constexpr std::int64_t kMostRounding = [] {
  std::int64_t most = 0;
  for (int g = 0; g < 256; ++g) most = std::max(most, Rounding(g));
  return most;
}();
inline constexpr int kReachedN = 30;
struct RoundingReach {
  std::array<std::int64_t, kReachedN + 1> least;
  std::array<std::int64_t, kReachedN + 1> most;
};
inline constexpr RoundingReach kFiveGradeReach = [] {
  RoundingReach reach{};  // of one grade, then of two, ... of five
  for (int n = 0; n <= kReachedN; ++n)
    reach.least[static_cast<std::size_t>(n)] = reach.most[static_cast<std::size_t>(n)] =
        Rounding(n);
  for (int grades = 2; grades <= 5; ++grades) {
    RoundingReach more{};
    for (int n = 0; n <= kReachedN; ++n) {
      const auto i = static_cast<std::size_t>(n);
      more.least[i] = reach.least[i] + Rounding(0);
      more.most[i] = reach.most[i] + Rounding(0);
      for (int g = 1; g <= n; ++g) {
        const auto rest = static_cast<std::size_t>(n - g);
        more.least[i] = std::min(more.least[i], reach.least[rest] + Rounding(g));
        more.most[i] = std::max(more.most[i], reach.most[rest] + Rounding(g));
      }
    }
    reach = more;
  }
  return reach;
}();

// Sums of different n never meet: the larger n always has the larger exact sum.
static_assert(5 * (kMostRounding - kLeastRounding) <
              static_cast<std::int64_t>(kCrepaniWeightUnits));

// The code, as a sum of a pixel grows: classes 1 to 5, no class, black. So where
// the least and the largest sum n can give have one code, every sum between does.
static_assert([] {
  const CrepaniSumRanges& r = kCrepaniSumRanges;
  if (r.first[1] != 0) return false;
  for (int c = 1; c < kClassCount; ++c) {
    if (r.first[c + 1] <= r.first[c] || r.last[c + 1] <= r.last[c] ||
        r.first[c + 1] > r.last[c] + 1)
      return false;
  }
  return r.lastBelowBlack >= r.last[kClassCount];
}());

// The same codes as steps, for the pixels whose exact sum decides: the sum at
// which each step starts and what it adds to the code (in bytes, wrapping).
struct SumSteps {
  std::array<CrepaniSum, kClassCount + 2> start;
  std::array<std::uint8_t, kClassCount + 2> step;
};
inline constexpr SumSteps kSumSteps = [] {
  const CrepaniSumRanges& r = kCrepaniSumRanges;
  SumSteps steps{};
  steps.start[0] = 0;
  steps.step[0] = 1;
  for (int c = 2; c <= kClassCount; ++c) {
    steps.start[static_cast<std::size_t>(c) - 1] = r.first[c];
    steps.step[static_cast<std::size_t>(c) - 1] = 1;
  }
  steps.start[kClassCount] = r.last[kClassCount] + 1;
  steps.step[kClassCount] = static_cast<std::uint8_t>(kKeepColour - kClassCount);
  steps.start[kClassCount + 1] = r.lastBelowBlack + 1;
  steps.step[kClassCount + 1] = static_cast<std::uint8_t>(ppBlack - kKeepColour);
  return steps;
}();
constexpr std::uint8_t CodeOfExactSum(CrepaniSum sum) {
  std::uint8_t code = 0;
  for (std::size_t k = 0; k < kSumSteps.start.size(); ++k)
    code = static_cast<std::uint8_t>(code + (sum >= kSumSteps.start[k]) * kSumSteps.step[k]);
  return code;
}
static_assert([] {
  for (const CrepaniSum start : kSumSteps.start) {
    for (const CrepaniSum sum : {start - 1, start, start + 1}) {
      if (sum != ~CrepaniSum{0} && CodeOfExactSum(sum) != CodeOfSum(sum)) return false;
    }
  }
  return CodeOfExactSum(CrepaniSum{1} << 62) == CodeOfSum(CrepaniSum{1} << 62);
}());

inline constexpr int kLargestN = 5 * 255;
inline constexpr std::uint8_t kExactSum = 0xF2;  // n alone does not decide
inline constexpr auto kCodeOfN = [] {
  std::array<std::uint8_t, kLargestN + 1> codes{};
  for (int n = 0; n <= kLargestN; ++n) {
    const auto i = static_cast<std::size_t>(n);
    const std::int64_t least = n <= kReachedN ? kFiveGradeReach.least[i] : 5 * kLeastRounding;
    const std::int64_t most = n <= kReachedN ? kFiveGradeReach.most[i] : 5 * kMostRounding;
    const auto plain = static_cast<std::int64_t>(static_cast<CrepaniSum>(n) * kCrepaniWeightUnits);
    const std::uint8_t code =
        CodeOfSum(static_cast<CrepaniSum>(std::max<std::int64_t>(0, plain + least)));
    codes[i] = code == CodeOfSum(static_cast<CrepaniSum>(plain + most)) ? code : kExactSum;
  }
  return codes;
}();
// The black pixels start below the reach that is worked out grade by grade.
static_assert(kCodeOfN[kReachedN] == ppBlack);
// Every sum of five grades, and its rounding, stays within 63 bits.
static_assert(kLargestN * kCrepaniWeightUnits + 5 * kMostRounding < CrepaniSum{1} << 63);

// The same table as stretches of one code, for a vector loop: where each
// stretch starts, and how much its code differs from the one before (in bytes,
// wrapping), so that the code of n is the first code plus the steps of every
// stretch that starts at or below n.
inline constexpr std::size_t kStretches = [] {
  std::size_t count = 1;
  for (std::size_t n = 1; n < kCodeOfN.size(); ++n) count += kCodeOfN[n] != kCodeOfN[n - 1];
  return count;
}();
struct Stretches {
  std::array<std::uint16_t, kStretches> start;
  std::array<std::uint8_t, kStretches> step;
};
inline constexpr Stretches kStretchesOfN = [] {
  Stretches stretches{};
  std::size_t k = 0;
  stretches.step[0] = kCodeOfN[0];
  for (std::size_t n = 1; n < kCodeOfN.size(); ++n) {
    if (kCodeOfN[n] == kCodeOfN[n - 1]) continue;
    ++k;
    stretches.start[k] = static_cast<std::uint16_t>(n);
    stretches.step[k] = static_cast<std::uint8_t>(kCodeOfN[n] - kCodeOfN[n - 1]);
  }
  return stretches;
}();
template <std::size_t... K>
constexpr std::uint8_t CodeOfN(std::uint16_t n, std::index_sequence<K...>) {
  return static_cast<std::uint8_t>(
      kStretchesOfN.step[0] + (... + static_cast<std::uint8_t>((n >= kStretchesOfN.start[K + 1]) *
                                                               kStretchesOfN.step[K + 1])));
}
static_assert([] {
  for (std::size_t n = 0; n < kCodeOfN.size(); ++n) {
    if (CodeOfN(static_cast<std::uint16_t>(n), std::make_index_sequence<kStretches - 1>()) !=
        kCodeOfN[n])
      return false;
  }
  return true;
}());

}  // namespace crepani
