#include "CrepaniModel.h"

#include <limits>

#include "ModelRules.h"
#include "ModelRun.h"

// The sum is formed in the 80-bit extended format: rounding at every addition
// to a 64-bit significand is what decides the class of some whole-number sums
// (at 12 and 25). A build whose long double is not that format must not pass.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the 80-bit extended format with a 64-bit significand");

namespace {

// The weight: the double nearest to 0.2.
constexpr double kWeight = 0.2;

// The class bounds, each the extended value nearest to its decimal; 0 and 5 are exact.
constexpr long double kBound0 = 0.0L;
constexpr long double kBound06 = 0.6L;
constexpr long double kBound16 = 1.6L;
constexpr long double kBound24 = 2.4L;
constexpr long double kBound32 = 3.2L;
constexpr long double kBound5 = 5.0L;
constexpr long double kAboveScale = 5.001L;

// The weighted factor: the exact product rounded once to a double.
double Weighted(std::int32_t grade) { return static_cast<double>(grade) * kWeight; }

}  // namespace

FragilityClass CrepaniClassOf(double gfCrepani) {
  const long double v = gfCrepani;
  FragilityClass picked = kNoClass;
  if (v >= kBound0 && v <= kBound06) picked = 1;
  if (v >= kBound06 && v <= kBound16) picked = 2;
  if (v >= kBound16 && v <= kBound24) picked = 3;
  if (v >= kBound24 && v <= kBound32) picked = 4;
  if (v >= kBound32 && v <= kBound5) picked = 5;
  return picked;
}

bool CrepaniAboveScale(double gfCrepani) { return static_cast<long double>(gfCrepani) > kAboveScale; }

double CrepaniIndex(std::int32_t slope, std::int32_t soil, std::int32_t vegetation,
                    std::int32_t climate, std::int32_t geology) {
  const double c1 = Weighted(slope);
  const double c2 = Weighted(soil);
  const double c3 = Weighted(vegetation);
  const double c4 = Weighted(climate);
  const double c5 = Weighted(geology);
  long double sum = c1;
  sum += c2;
  sum += c3;
  sum += c4;
  sum += c5;
  return static_cast<double>(sum);
}

void CrepaniIndexPass(ModelRun& run) {
  const RasterImage& vegetation = run.Layer(lkCoberturaVegetal);
  const RasterImage& climate = run.Layer(lkClima);
  const RasterImage& slope = run.Layer(lkDeclividade);
  const RasterImage& geology = run.Layer(lkRocha);
  const RasterImage& soil = run.Layer(lkSolo);
  const std::int32_t height = run.ResultMap().Height();
  const std::int32_t width = run.ResultMap().Width();

  // Until a pixel with all five grades is met the vegetation grade is unknown;
  // such a pixel counts as one without data and so comes out black.
  std::int32_t lastVegetationGrade = NoDataGrade;

  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* vegetationRow = vegetation.ScanRow(y);
    const std::uint8_t* climateRow = climate.ScanRow(y);
    const std::uint8_t* slopeRow = slope.ScanRow(y);
    const std::uint8_t* geologyRow = geology.ScanRow(y);
    const std::uint8_t* soilRow = soil.ScanRow(y);

    for (std::int32_t x = 0; x < width; ++x) {
      const Grade c1 = GradeAt(slopeRow, x);
      const Grade c2 = GradeAt(soilRow, x);
      const Grade c3 = GradeAt(vegetationRow, x);
      const Grade c4 = GradeAt(climateRow, x);
      const Grade c5 = GradeAt(geologyRow, x);
      // Every pixel is computed; only the vegetation grade waits for a pixel with full data.
      if (c1 != NoDataGrade && c4 != NoDataGrade && c5 != NoDataGrade && c2 != NoDataGrade &&
          c3 != NoDataGrade) {
        lastVegetationGrade = c3;
      }

      const double gfCrepani = CrepaniIndex(c1, c2, lastVegetationGrade, c4, c5);
      run.NoteIndex(gfCrepani);

      // The class tests, then the test for values above the scale; a value above
      // 5 and at most 5.001 passes none and keeps the colour of the pixel before it.
      if (const FragilityClass c = CrepaniClassOf(gfCrepani); c != kNoClass) run.PickClass(c);
      if (CrepaniAboveScale(gfCrepani)) run.PickBlack();
      run.PaintPixel(x, y);
    }
    run.EndRow();
  }
}
