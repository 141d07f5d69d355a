#include "RossModel.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ModelRules.h"
#include "ModelRun.h"

// The painting order is column by column, top to bottom, and a negative index
// takes the colour painted just before it: the colour of the last cell above it
// in its column that picked one, or, where there is none, the colour the column
// to its left ended with. Every other cell picks its own colour.
//
// So the pass paints as it computes, row by row in bands like the other
// models, and keeps for each column the pick last made in it. The few negative
// cells with nothing above them in their band wait until the bands are joined,
// when the picks of every column from top to bottom are known. Nothing is kept
// per pixel, and a layer found short ends the run before anything is painted
// (the run frame checks the rows first), as a separate painting pass would.

namespace {

// What one band leaves for the join.
struct BandColumns {
  std::vector<std::uint8_t> lastPick;    // per column, kNoPickYet where the band made none
  std::vector<PassBand::Pixel> waiting;  // negative cells with no pick above them in the band
};

// The least index of each class; class 5 holds every index from its start up.
constexpr auto kClassStart = [] {
  std::array<std::int32_t, kClassCount + 1> start{};
  for (std::int32_t v = 301; v >= 1; --v) start[static_cast<std::size_t>(RossClassOf(v))] = v;
  return start;
}();
static_assert([] {
  for (std::int32_t v : {RossIndex(254, 254, 254, 254), 1000}) {
    if (RossClassOf(v) != kClassCount) return false;
  }
  for (std::int32_t v = 1; v <= kClassStart[kClassCount] + 1; ++v) {
    const int byStarts = 1 + (v >= kClassStart[2]) + (v >= kClassStart[3]) + (v >= kClassStart[4]) +
                         (v >= kClassStart[5]);
    if (byStarts != RossClassOf(v)) return false;
  }
  return RossClassOf(0) == kNoClass && RossClassOf(-1) == kNoClass;
}());

// A cell whose colour comes from the cell above it in its column.
constexpr std::uint8_t kFromAbove = kKeepColour;

// The picks of one row, kFromAbove for a negative index, and whether any pixel
// holds data in every layer, with the largest index of those. One plain loop
// over the pixels, with no branch and no carry from one pixel to the next, so
// that the compiler makes it a vector loop.
struct RowIndices {
  bool computed;
  std::int32_t largest;
};
TAV_ROW_LOOP RowIndices RowPicks(
    const std::uint8_t* __restrict slope, const std::uint8_t* __restrict app,
    const std::uint8_t* __restrict occupation, const std::uint8_t* __restrict climate,
    const std::uint8_t* __restrict geology, const std::uint8_t* __restrict soil,
    const std::uint8_t* __restrict vegetation, std::int32_t width, std::uint8_t* __restrict picks) {
  constexpr unsigned kNoData = NoDataGrade;
  constexpr std::int32_t kNone = RossIndex(0, 0, 0, 0) - 1;  // below every index
  std::int32_t largest = kNone;
  for (std::int32_t x = 0; x < width; ++x) {
    const unsigned c1 = GradeAt(slope, x);
    const unsigned c2 = GradeAt(soil, x);
    const unsigned c3 = GradeAt(vegetation, x);
    const unsigned c4 = GradeAt(climate, x);
    // The cell: 0 for a pixel without data in any layer; geology, human
    // occupation and APP count here although they carry no weight.
    const unsigned others =
        std::max(std::max(unsigned{GradeAt(app, x)}, unsigned{GradeAt(occupation, x)}),
                 unsigned{GradeAt(geology, x)});
    const bool noData = std::max(std::max(std::max(c1, c2), std::max(c3, c4)), others) == kNoData;
    const std::int32_t index = RossIndex(static_cast<int>(c1), static_cast<int>(c2),
                                         static_cast<int>(c3), static_cast<int>(c4));
    const std::int32_t v = noData ? 0 : index;
    // The painting rule: 0 is white, a positive index its class, a negative
    // one the colour painted before it.
    const int fragilityClass = 1 + (v >= kClassStart[2]) + (v >= kClassStart[3]) +
                               (v >= kClassStart[4]) + (v >= kClassStart[5]);
    const int pick = v > 0 ? fragilityClass : (v == 0 ? int{ppWhite} : int{kFromAbove});
    picks[x] = static_cast<std::uint8_t>(pick);
    largest = std::max(largest, noData ? kNone : index);
  }
  return {largest != kNone, largest};
}

// Each cell of a row takes its own pick or the last one above it in its
// column, and becomes the last pick of its column; a cell with none above it in
// the band is left to the join. Whether any is.
TAV_ROW_LOOP bool TakePicksFromAbove(std::uint8_t* __restrict above, std::int32_t width,
                                     std::uint8_t* __restrict codes) {
  std::uint8_t anyWaiting = 0;
  for (std::int32_t x = 0; x < width; ++x) {
    const std::uint8_t pick = codes[x] == kFromAbove ? above[x] : codes[x];
    above[x] = pick;
    anyWaiting |= pick == kNoPickYet;
    codes[x] = pick == kNoPickYet ? kLeavePixel : pick;
  }
  return anyWaiting != 0;
}

// Index pass, row by row in bands; the run moves the progress bar after each
// row. Each band leaves its columns' last picks and its waiting cells in `bands`.
void RossIndexPass(ModelRun& run, std::vector<BandColumns>& bands) {
  const RasterImage& slope = run.Layer(lkDeclividade);
  const RasterImage& app = run.Layer(lkAPP);
  const RasterImage& occupation = run.Layer(lkAntropica);
  const RasterImage& climate = run.Layer(lkClima);
  const RasterImage& geology = run.Layer(lkRocha);
  const RasterImage& soil = run.Layer(lkSolo);
  const RasterImage& vegetation = run.Layer(lkCoberturaVegetal);
  const std::int32_t width = run.ResultMap().Width();

  run.RunIndexPass([&](PassBand& band) {
    BandColumns& columns = bands[static_cast<std::size_t>(band.Index())];
    columns.lastPick.assign(static_cast<std::size_t>(width), kNoPickYet);
    std::uint8_t* const above = columns.lastPick.data();
    std::vector<std::uint8_t> codes(static_cast<std::size_t>(width));
    for (std::int32_t y = band.FirstRow(); y < band.RowsEnd(); ++y) {
      const RowIndices row =
          RowPicks(slope.ScanRow(y), app.ScanRow(y), occupation.ScanRow(y), climate.ScanRow(y),
                   geology.ScanRow(y), soil.ScanRow(y), vegetation.ScanRow(y), width, codes.data());
      if (TakePicksFromAbove(above, width, codes.data())) {
        band.ExpectLatePixels();
        for (std::int32_t x = 0; x < width; ++x) {
          if (above[static_cast<std::size_t>(x)] == kNoPickYet) columns.waiting.push_back({x, y});
        }
      }
      band.PaintRow(y, codes.data());
      // The row's largest index, offered once the row is done: the same maximum.
      if (row.computed) band.NoteIndex(row.largest);
    }
  });
}

// Paints the waiting cells of the bands, once the picks of every column from
// top to bottom are known.
void PaintWaitingCells(ModelRun& run, const std::vector<BandColumns>& bands) {
  const std::int32_t height = run.ResultMap().Height();
  const std::int32_t width = run.ResultMap().Width();
  // Band by band from the top: `above` holds each column's last pick in the
  // rows before the band.
  std::vector<std::uint8_t> above(static_cast<std::size_t>(width), kNoPickYet);
  std::vector<PassBand::Pixel> columnTops;  // negative cells with no pick above them at all
  for (const BandColumns& band : bands) {
    for (const PassBand::Pixel& p : band.waiting) {
      const std::uint8_t pick = above[static_cast<std::size_t>(p.x)];
      if (pick != kNoPickYet)
        run.PaintPixelWith(p.x, p.y, static_cast<PaintPick>(pick));
      else
        columnTops.push_back(p);
    }
    for (std::size_t x = 0; x < band.lastPick.size(); ++x) {
      if (band.lastPick[x] != kNoPickYet) above[x] = band.lastPick[x];
    }
  }
  // The colour each column starts with is the one the column to its left ended
  // with; before the first column, the run's start colour.
  std::vector<PaintPick> entering(static_cast<std::size_t>(width), ppNone);
  PaintPick current = ppNone;
  for (std::size_t x = 0; x < above.size(); ++x) {
    entering[x] = current;
    if (above[x] != kNoPickYet) current = static_cast<PaintPick>(above[x]);
  }
  for (const PassBand::Pixel& p : columnTops)
    run.PaintPixelWith(p.x, p.y, entering[static_cast<std::size_t>(p.x)]);
  if (height > 0) run.SetCurrentPick(current);
}

}  // namespace

void RossPasses(ModelRun& run) {
  std::vector<BandColumns> bands(static_cast<std::size_t>(run.IndexPassBands()));
  RossIndexPass(run, bands);
  // The painting pass reports no progress: the bar stays empty.
  run.ResetProgress();
  PaintWaitingCells(run, bands);
}
