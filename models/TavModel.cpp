#include "TavModel.h"

#include <array>

#include "ModelRun.h"

namespace {

// The class tests, made one after the other; a test that holds overrides the
// ones before it. 0 where none holds.
constexpr FragilityClass TavClassOf(double gftav) {
  FragilityClass picked = 0;
  if (gftav >= 0 && gftav <= 34) picked = 1;
  if (gftav >= 34.1 && gftav <= 41) picked = 2;
  if (gftav >= 41.1 && gftav <= 48) picked = 3;
  if (gftav >= 48.1 && gftav <= 55) picked = 4;
  if (gftav >= 55.1 && gftav <= 123) picked = 5;
  return picked;
}

// GFTAV is always a whole number from 0 up, and every whole number up to 123
// falls in a class, so the tests are made once per value, ahead of the pass.
constexpr int kHighestClassified = 123;
constexpr auto kClassOfValue = [] {
  std::array<std::uint8_t, kHighestClassified + 1> table{};
  for (int v = 0; v <= kHighestClassified; ++v) table[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(TavClassOf(v));
  return table;
}();
static_assert(TavClassOf(kHighestClassified + 1) == 0);

}  // namespace

void TavIndexPass(ModelRun& run) {
  const RasterImage& slope = run.Layer(lkDeclividade);
  const RasterImage& soil = run.Layer(lkSolo);
  const RasterImage& vegetation = run.Layer(lkCoberturaVegetal);
  const RasterImage& climate = run.Layer(lkClima);
  const RasterImage& geology = run.Layer(lkRocha);
  const RasterImage& occupation = run.Layer(lkAntropica);
  const RasterImage& app = run.Layer(lkAPP);
  const std::int32_t height = run.ResultMap().Height();
  const std::int32_t width = run.ResultMap().Width();

  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* vegetationRow = vegetation.ScanRow(y);
    const std::uint8_t* occupationRow = occupation.ScanRow(y);
    const std::uint8_t* climateRow = climate.ScanRow(y);
    const std::uint8_t* geologyRow = geology.ScanRow(y);
    const std::uint8_t* appRow = app.ScanRow(y);
    const std::uint8_t* slopeRow = slope.ScanRow(y);
    const std::uint8_t* soilRow = soil.ScanRow(y);

    for (std::int32_t x = 0; x < width; ++x) {
      // A pixel without data in any layer is left as it is.
      const Grade c3 = GradeAt(vegetationRow, x);
      if (c3 == NoDataGrade) continue;
      const Grade c1 = GradeAt(slopeRow, x);
      if (c1 == NoDataGrade) continue;
      const Grade c2 = GradeAt(soilRow, x);
      if (c2 == NoDataGrade) continue;
      const Grade c4 = GradeAt(climateRow, x);
      if (c4 == NoDataGrade) continue;
      const Grade c5 = GradeAt(geologyRow, x);
      if (c5 == NoDataGrade) continue;
      const Grade c6 = GradeAt(occupationRow, x);
      if (c6 == NoDataGrade) continue;
      const Grade c7 = GradeAt(appRow, x);
      if (c7 == NoDataGrade) continue;

      // GFTAV = C1 + ... + C7 with C1 = 7 slope, C2 = soil, C3 = 6 vegetation,
      // C4 = climate, C5 = geology, C6 = 5 human occupation, C7 = 6 APP. Every
      // factor and partial sum is a whole number far below 2^53, so the integer
      // sum is exactly the floating-point one.
      const int gftav = 7 * c1 + c2 + 6 * c3 + c4 + c5 + 5 * c6 + 6 * c7;
      run.NoteIndex(gftav);
      // A value above every class keeps the colour last picked.
      if (gftav <= kHighestClassified) run.PickClass(kClassOfValue[static_cast<std::size_t>(gftav)]);
      run.PaintPixel(x, y);
    }
    run.EndRow();
  }
}
