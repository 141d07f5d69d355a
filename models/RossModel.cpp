#include "RossModel.h"

#include <cstddef>
#include <vector>

#include "ModelRules.h"
#include "ModelRun.h"

namespace {

// The index of every pixel of the run, 0 where a layer lacked data. Cells are
// stored column after column, matching the order of the painting pass.
class IndexGrid {
 public:
  IndexGrid(std::int32_t width, std::int32_t height)
      : height_(static_cast<std::size_t>(height)),
        cells_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0) {}

  std::int32_t& Cell(std::int32_t x, std::int32_t y) {
    return cells_[static_cast<std::size_t>(x) * height_ + static_cast<std::size_t>(y)];
  }

 private:
  std::size_t height_;
  std::vector<std::int32_t> cells_;
};

}  // namespace

void RossPasses(ModelRun& run) {
  const RasterImage& slope = run.Layer(lkDeclividade);
  const RasterImage& app = run.Layer(lkAPP);
  const RasterImage& occupation = run.Layer(lkAntropica);
  const RasterImage& climate = run.Layer(lkClima);
  const RasterImage& geology = run.Layer(lkRocha);
  const RasterImage& soil = run.Layer(lkSolo);
  const RasterImage& vegetation = run.Layer(lkCoberturaVegetal);
  const std::int32_t height = run.ResultMap().Height();
  const std::int32_t width = run.ResultMap().Width();

  // Released when the run ends, also when a row access fails.
  IndexGrid grid(width, height);

  // Index pass, row by row.
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* slopeRow = slope.ScanRow(y);
    const std::uint8_t* appRow = app.ScanRow(y);
    const std::uint8_t* occupationRow = occupation.ScanRow(y);
    const std::uint8_t* climateRow = climate.ScanRow(y);
    const std::uint8_t* geologyRow = geology.ScanRow(y);
    const std::uint8_t* soilRow = soil.ScanRow(y);
    const std::uint8_t* vegetationRow = vegetation.ScanRow(y);

    for (std::int32_t x = 0; x < width; ++x) {
      // A pixel without data in any layer keeps the cell's 0; geology, human
      // occupation and APP count here although they carry no weight.
      const Grade c1 = GradeAt(slopeRow, x);
      if (c1 == NoDataGrade) continue;
      if (GradeAt(appRow, x) == NoDataGrade) continue;
      if (GradeAt(occupationRow, x) == NoDataGrade) continue;
      const Grade c4 = GradeAt(climateRow, x);
      if (c4 == NoDataGrade) continue;
      if (GradeAt(geologyRow, x) == NoDataGrade) continue;
      const Grade c2 = GradeAt(soilRow, x);
      if (c2 == NoDataGrade) continue;
      const Grade c3 = GradeAt(vegetationRow, x);
      if (c3 == NoDataGrade) continue;

      const std::int32_t index = RossIndex(c1, c2, c3, c4);
      grid.Cell(x, y) = index;
      run.NoteIndex(index);
    }
    run.EndRow();
  }

  // The painting pass reports no progress: the bar stays empty.
  run.ResetProgress();

  // Painting pass, column by column, top to bottom; a negative cell takes the
  // colour of the pixel painted just before it.
  for (std::int32_t x = 0; x < width; ++x) {
    for (std::int32_t y = 0; y < height; ++y) {
      const std::int32_t v = grid.Cell(x, y);
      if (v == 0) {
        run.PickWhite();
      } else if (const FragilityClass c = RossClassOf(v); c != kNoClass) {
        run.PickClass(c);
      }
      run.PaintPixel(x, y);
    }
  }
}
