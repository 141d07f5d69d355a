#include "CrepaniModel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "CrepaniCodes.h"
#include "ModelRules.h"
#include "ModelRun.h"

namespace {

bool AllFiveHoldData(Grade slope, Grade soil, Grade vegetation, Grade climate, Grade geology) {
  return slope != NoDataGrade && climate != NoDataGrade && geology != NoDataGrade &&
         soil != NoDataGrade && vegetation != NoDataGrade;
}

// The vegetation grade each pixel of a row uses: the grade of the last pixel
// at or before it where all five layers hold data, `last` before the row
// (updated to the row's last). The one carry from pixel to pixel, in a loop of its own.
void CarryVegetation(const std::uint8_t* __restrict fullVegetation, std::int32_t width,
                     std::int32_t& last, std::uint8_t* __restrict used) {
  auto grade = static_cast<std::uint8_t>(last);
  std::int32_t x = 0;
  // Eight pixels at a time where all of them hold data, or none does.
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kNone = kOnes * NoDataGrade;
  for (; x + 8 <= width; x += 8) {
    std::uint64_t eight = 0;
    std::memcpy(&eight, fullVegetation + x, sizeof eight);
    const std::uint64_t differ = eight ^ kNone;  // zero in the lanes without a grade
    if (((differ - kOnes) & ~differ & (kOnes << 7)) == 0) {
      std::memcpy(used + x, fullVegetation + x, sizeof eight);
      grade = fullVegetation[x + 7];
    } else if (eight == kNone) {
      const std::uint64_t same = kOnes * grade;
      std::memcpy(used + x, &same, sizeof same);
    } else {
      for (std::int32_t i = x; i < x + 8; ++i) {
        if (fullVegetation[i] != NoDataGrade) grade = fullVegetation[i];
        used[i] = grade;
      }
    }
  }
  for (; x < width; ++x) {
    if (fullVegetation[x] != NoDataGrade) grade = fullVegetation[x];
    used[x] = grade;
  }
  last = grade;
}

// The sums n of the five grades of a row's pixels and their codes; the largest
// n, and whether any code needs the exact sum.
struct RowSums {
  int largestN;
  bool anyExact;
};
TAV_ROW_LOOP RowSums RowCodes(const std::uint16_t* __restrict fourGrades,
                              const std::uint8_t* __restrict vegetationUsed, std::int32_t width,
                              std::uint16_t* __restrict gradeSums, std::uint8_t* __restrict codes) {
  int largestN = -1;
  std::uint8_t anyExact = 0;
  for (std::int32_t x = 0; x < width; ++x) {
    const auto n = static_cast<std::uint16_t>(fourGrades[x] + vegetationUsed[x]);
    gradeSums[x] = n;
    largestN = std::max(largestN, int{n});
    const std::uint8_t code =
        crepani::CodeOfN(n, std::make_index_sequence<crepani::kStretches - 1>());
    codes[x] = code;
    anyExact |= code == crepani::kExactSum;
  }
  return {largestN, anyExact != 0};
}

// Calls visit(x) for every x below `count` at which values[x] == value: few
// among many, so eight bytes are looked at together first.
template <class T, class Visit>
void ForEachEqual(const T* values, std::int32_t count, T value, Visit&& visit) {
  static_assert(std::is_unsigned_v<T> && sizeof(T) <= 2);
  std::int32_t x = 0;
  constexpr auto kLanes = static_cast<std::int32_t>(8 / sizeof(T));
  // 1 and the top bit in every lane: a lane of `word ^ same` is zero where the value is.
  constexpr std::uint64_t kOnes = sizeof(T) == 1 ? 0x0101010101010101u : 0x0001000100010001u;
  constexpr std::uint64_t kTops = kOnes << (8 * sizeof(T) - 1);
  const std::uint64_t same = kOnes * value;
  for (; x + kLanes <= count; x += kLanes) {
    std::uint64_t word = 0;
    std::memcpy(&word, values + x, sizeof word);
    const std::uint64_t differ = word ^ same;
    if (((differ - kOnes) & ~differ & kTops) == 0) continue;  // no lane holds the value
    for (std::int32_t i = x; i < x + kLanes; ++i) {
      if (values[i] == value) visit(i);
    }
  }
  for (; x < count; ++x) {
    if (values[x] == value) visit(x);
  }
}

// For each pixel of a row: the vegetation grade where all five layers hold
// data (NoDataGrade elsewhere) and the sum of the other four grades. One plain
// loop with no branch, so that the compiler makes it a vector loop.
TAV_ROW_LOOP void RowGrades(const std::uint8_t* __restrict slope,
                            const std::uint8_t* __restrict soil,
                            const std::uint8_t* __restrict vegetation,
                            const std::uint8_t* __restrict climate,
                            const std::uint8_t* __restrict geology, std::int32_t width,
                            std::uint8_t* __restrict fullVegetation,
                            std::uint16_t* __restrict fourGrades) {
  constexpr unsigned kNoData = NoDataGrade;
  for (std::int32_t x = 0; x < width; ++x) {
    const unsigned c1 = GradeAt(slope, x);
    const unsigned c2 = GradeAt(soil, x);
    const unsigned c3 = GradeAt(vegetation, x);
    const unsigned c4 = GradeAt(climate, x);
    const unsigned c5 = GradeAt(geology, x);
    const bool allFive = std::max(std::max(std::max(c1, c2), std::max(c3, c4)), c5) != kNoData;
    fullVegetation[x] = static_cast<std::uint8_t>(allFive ? c3 : kNoData);
    fourGrades[x] = static_cast<std::uint16_t>(c1 + c2 + c4 + c5);
  }
}

// The five layers the index reads.
struct CrepaniLayers {
  const RasterImage& vegetation;
  const RasterImage& climate;
  const RasterImage& slope;
  const RasterImage& geology;
  const RasterImage& soil;
};

// The grade each band starts with, published by the band as soon as it knows it.
constexpr std::int32_t kNotKnownYet = -1;
using StartGrades = std::vector<std::atomic<std::int32_t>>;

// The vegetation grade of the last pixel before the band at which all five
// layers held data; NoDataGrade when there is none. Past the rows of the band
// above, the grade that band started with says it, once it is known.
std::int32_t LastVegetationGradeBefore(const CrepaniLayers& layers, std::int32_t width,
                                       const PassBand& band, const StartGrades& startGrades) {
  for (std::int32_t y = band.FirstRow() - 1; y >= 0; --y) {
    if (y < band.PreviousFirstRow()) {
      const std::int32_t known =
          startGrades[static_cast<std::size_t>(band.Index()) - 1].load(std::memory_order_acquire);
      if (known != kNotKnownYet) return known;
    }
    const std::uint8_t* vegetationRow = layers.vegetation.ScanRow(y);
    const std::uint8_t* climateRow = layers.climate.ScanRow(y);
    const std::uint8_t* slopeRow = layers.slope.ScanRow(y);
    const std::uint8_t* geologyRow = layers.geology.ScanRow(y);
    const std::uint8_t* soilRow = layers.soil.ScanRow(y);
    for (std::int32_t x = width - 1; x >= 0; --x) {
      if (AllFiveHoldData(GradeAt(slopeRow, x), GradeAt(soilRow, x), GradeAt(vegetationRow, x),
                          GradeAt(climateRow, x), GradeAt(geologyRow, x))) {
        return GradeAt(vegetationRow, x);
      }
    }
  }
  return NoDataGrade;
}

// Paints the band's rows, the vegetation grade carried from `lastVegetationGrade`.
void PaintCrepaniBand(const CrepaniLayers& layers, std::int32_t width, PassBand& band,
                      std::int32_t lastVegetationGrade) {
  const auto size = static_cast<std::size_t>(width);
  std::vector<std::uint8_t> fullVegetation(size);
  std::vector<std::uint8_t> vegetationUsed(size);
  std::vector<std::uint16_t> fourGrades(size);
  std::vector<std::uint16_t> gradeSums(size);
  std::vector<std::uint8_t> codes(size);

  for (std::int32_t y = band.FirstRow(); y < band.RowsEnd(); ++y) {
    const std::uint8_t* vegetationRow = layers.vegetation.ScanRow(y);
    const std::uint8_t* climateRow = layers.climate.ScanRow(y);
    const std::uint8_t* slopeRow = layers.slope.ScanRow(y);
    const std::uint8_t* geologyRow = layers.geology.ScanRow(y);
    const std::uint8_t* soilRow = layers.soil.ScanRow(y);
    RowGrades(slopeRow, soilRow, vegetationRow, climateRow, geologyRow, width,
              fullVegetation.data(), fourGrades.data());
    auto exactSum = [&](std::int32_t x) {
      return crepani::Weighted(GradeAt(slopeRow, x)) + crepani::Weighted(GradeAt(soilRow, x)) +
             crepani::Weighted(vegetationUsed[static_cast<std::size_t>(x)]) +
             crepani::Weighted(GradeAt(climateRow, x)) + crepani::Weighted(GradeAt(geologyRow, x));
    };

    // Every pixel is computed; only the vegetation grade waits for a pixel with full data.
    CarryVegetation(fullVegetation.data(), width, lastVegetationGrade, vegetationUsed.data());
    const RowSums sums =
        RowCodes(fourGrades.data(), vegetationUsed.data(), width, gradeSums.data(), codes.data());
    if (sums.anyExact) {
      ForEachEqual(codes.data(), width, crepani::kExactSum, [&](std::int32_t x) {
        codes[static_cast<std::size_t>(x)] = crepani::CodeOfExactSum(exactSum(x));
      });
    }
    band.PaintRow(y, codes.data());

    // The index never falls as the exact sum grows, and a larger n always
    // has the larger sum: the row's largest sum, among the pixels of its
    // largest n, gives its largest index.
    if (width > 0) {
      CrepaniSum largestSum = 0;
      std::uint64_t lastKey = UINT64_MAX;  // the five grades of the sum last formed
      ForEachEqual(
          gradeSums.data(), width, static_cast<std::uint16_t>(sums.largestN), [&](std::int32_t x) {
            const std::uint64_t key =
                std::uint64_t{GradeAt(slopeRow, x)} | std::uint64_t{GradeAt(soilRow, x)} << 8 |
                std::uint64_t{vegetationUsed[static_cast<std::size_t>(x)]} << 16 |
                std::uint64_t{GradeAt(climateRow, x)} << 24 |
                std::uint64_t{GradeAt(geologyRow, x)} << 32;
            if (key == lastKey) return;
            lastKey = key;
            largestSum = std::max(largestSum, exactSum(x));
          });
      band.NoteIndex(CrepaniIndexOfSum(largestSum));
    }
  }
}

}  // namespace

void CrepaniIndexPass(ModelRun& run) {
  const CrepaniLayers layers{run.Layer(lkCoberturaVegetal), run.Layer(lkClima),
                             run.Layer(lkDeclividade), run.Layer(lkRocha), run.Layer(lkSolo)};
  const std::int32_t width = run.ResultMap().Width();
  StartGrades startGrades(static_cast<std::size_t>(run.IndexPassBands()));
  for (std::atomic<std::int32_t>& grade : startGrades) grade.store(kNotKnownYet);

  // Each band of rows, top to bottom; the run moves the progress bar after each row.
  run.RunIndexPass([&](PassBand& band) {
    // Until a pixel with all five grades is met the vegetation grade is unknown;
    // such a pixel counts as one without data and so comes out black. A band
    // takes the grade the rows above it left.
    const std::int32_t lastVegetationGrade =
        LastVegetationGradeBefore(layers, width, band, startGrades);
    startGrades[static_cast<std::size_t>(band.Index())].store(lastVegetationGrade,
                                                              std::memory_order_release);
    PaintCrepaniBand(layers, width, band, lastVegetationGrade);
  });
}
