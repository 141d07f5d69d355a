#include "TavModel.h"

#include "ModelRun.h"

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

      // Every weighted factor and every partial sum is a whole number well below
      // 2^53, so the integer sum is the exact value of GFTAV.
      const double gftav = 7 * c1 + c2 + 6 * c3 + c4 + c5 + 5 * c6 + 6 * c7;
      run.NoteIndex(gftav);

      // The class tests, one after the other; a value above 123 keeps the colour.
      if (gftav >= 0 && gftav <= 34) run.PickClass(1);
      if (gftav >= 34.1 && gftav <= 41) run.PickClass(2);
      if (gftav >= 41.1 && gftav <= 48) run.PickClass(3);
      if (gftav >= 48.1 && gftav <= 55) run.PickClass(4);
      if (gftav >= 55.1 && gftav <= 123) run.PickClass(5);
      run.PaintPixel(x, y);
    }
    run.EndRow();
  }
}
