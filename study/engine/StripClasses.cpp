#include "StripClasses.h"

#include <algorithm>
#include <string>

#include "Areas.h"
#include "HexColour.h"
#include "LayerRoles.h"
#include "Messages.h"
#include "PassBand.h"
#include "PixelClassifier.h"
#include "SensitivityRun.h"
#include "StudyEngine.h"
#include "StudyLayers.h"

namespace {

// Pixels per class value of one row: a pass per class that the compiler turns
// into vector compares, no data being what the classes leave. The row is counted
// in pieces short enough for a count to fit a byte, which keeps byte-wide lanes.
TAV_ROW_LOOP void CountClasses(const std::uint8_t* classes, std::size_t count,
                               std::vector<std::uint64_t>& counts) {
  constexpr std::size_t kPiece = 255;
  std::fill(counts.begin(), counts.end(), 0);
  for (std::size_t start = 0; start < count; start += kPiece) {
    const std::size_t n = std::min(kPiece, count - start);
    const std::uint8_t* piece = classes + start;
    for (std::size_t c = 1; c < counts.size(); ++c) {
      const std::uint8_t value = static_cast<std::uint8_t>(c);
      std::uint8_t pieceCount = 0;
      for (std::size_t x = 0; x < n; ++x)
        pieceCount = static_cast<std::uint8_t>(pieceCount + (piece[x] == value));
      counts[c] += pieceCount;
    }
  }
  std::uint64_t classed = 0;
  for (std::size_t c = 1; c < counts.size(); ++c) classed += counts[c];
  counts[0] = count - classed;
}

}  // namespace

StripClasses::StripClasses(PixelClassifier& classifier, const WindowPlan& plan,
                           std::size_t layerCount, std::size_t classValues,
                           const Exclusions& exclusions, bool keepOutside)
    : classifier_(classifier),
      exclusions_(exclusions),
      width_(static_cast<std::size_t>(plan.width)),
      rows_(width_ * static_cast<std::size_t>(plan.stripRows)),
      layerRows_(layerCount),
      rowCounts_(classValues),
      counts_(static_cast<std::size_t>(plan.stripRows) * classValues),
      outside_(static_cast<std::size_t>(plan.stripRows)),
      excluded_(static_cast<std::size_t>(plan.windowColumns)),
      outsideMask_(keepOutside ? rows_.size() : 0),
      notGrades_(layerCount, 0) {}

void StripClasses::AlsoTally(SensitivityPass& pass, const std::vector<std::size_t>& rowOf,
                             const CellArea& cellArea) {
  pass_ = &pass;
  rowOf_ = rowOf;
  passRows_.resize(rowOf.size());
  passScratch_.resize(rowOf.size() * excluded_.size());
  cellArea_ = &cellArea;
}

void StripClasses::Take(const WindowGrades& w) {
  const std::size_t columns = static_cast<std::size_t>(w.window.columnCount);
  if (w.window.firstColumn == 0) {
    std::fill(counts_.begin(), counts_.end(), 0);
    std::fill(outside_.begin(), outside_.end(), 0);
  }
  for (std::int32_t r = 0; r < w.window.rowCount; ++r) {
    const std::size_t rowStart = static_cast<std::size_t>(r) * columns;
    for (std::size_t i = 0; i < layerRows_.size(); ++i)
      layerRows_[i] = w.grades + i * w.window.Pixels() + rowStart;
    const bool anyExcluded = TakeExcluded(columns);
    std::uint8_t* out = rows_.data() + static_cast<std::size_t>(r) * width_ +
                        static_cast<std::size_t>(w.window.firstColumn);
    classifier_.ClassifyRow(constRows_, columns, out);
    if (anyExcluded) {
      for (std::size_t x = 0; x < columns; ++x) out[x] = excluded_[x] ? excluded_[x] : out[x];
    }
    const std::uint8_t* inside = w.inside ? w.inside + rowStart : nullptr;
    if (pass_) TallyVariants(w.window.firstRow + r, columns, inside);
    std::uint64_t outside = 0;
    if (inside) {
      for (std::size_t x = 0; x < columns; ++x) {
        outside += inside[x] == 0 ? 1u : 0u;
        out[x] = inside[x] != 0 ? out[x] : std::uint8_t{0};
      }
    }
    if (!outsideMask_.empty()) {
      std::uint8_t* mask = outsideMask_.data() + (out - rows_.data());
      if (inside) {
        for (std::size_t x = 0; x < columns; ++x) mask[x] = inside[x] == 0 ? 1 : 0;
      } else {
        std::fill(mask, mask + columns, std::uint8_t{0});
      }
    }
    CountClasses(out, columns, rowCounts_);
    rowCounts_[0] -= outside;
    outside_[static_cast<std::size_t>(r)] += outside;
    std::uint64_t* counts = counts_.data() + static_cast<std::size_t>(r) * rowCounts_.size();
    for (std::size_t c = 0; c < rowCounts_.size(); ++c) counts[c] += rowCounts_[c];
  }
  for (std::size_t i = 0; i < notGrades_.size(); ++i) notGrades_[i] += w.notGrades[i];
}

// The excluded codes of the row's layers into excluded_ (the first layer in the
// roles' order wins), each taken out of its layer's grades; false when none.
bool StripClasses::TakeExcluded(std::size_t columns) {
  constRows_.assign(layerRows_.begin(), layerRows_.end());
  if (exclusions_.order.empty()) return false;
  std::fill(excluded_.begin(), excluded_.begin() + static_cast<std::ptrdiff_t>(columns), 0);
  bool any = false;
  for (std::size_t i : exclusions_.order) {
    std::uint8_t* row = layerRows_[i];
    const std::uint8_t grades = exclusions_.gradeCodes[i];
    const int first = exclusions_.firstValue[i];
    for (std::size_t x = 0; x < columns; ++x) {
      const std::uint8_t code = row[x];
      if (code <= grades) continue;
      if (excluded_[x] == 0) excluded_[x] = static_cast<std::uint8_t>(first + code - grades - 1);
      row[x] = kNoGrade;
      any = true;
    }
  }
  return any;
}

// The row's grades to the sensitivity pass: an excluded code is no data already,
// and a pixel outside the clip (`inside` 0) is made so, as the map has none there.
void StripClasses::TallyVariants(std::int32_t row, std::size_t columns,
                                 const std::uint8_t* inside) {
  for (std::size_t i = 0; i < rowOf_.size(); ++i) {
    const std::uint8_t* grades = constRows_[rowOf_[i]];
    if (inside) {
      std::uint8_t* masked = passScratch_.data() + i * excluded_.size();
      for (std::size_t x = 0; x < columns; ++x) masked[x] = inside[x] != 0 ? grades[x] : kNoGrade;
      grades = masked;
    }
    passRows_[i] = grades;
  }
  pass_->AddRow(passRows_, columns, cellArea_->Known() ? cellArea_->SquareMetresInRow(row) : 0.0);
}
