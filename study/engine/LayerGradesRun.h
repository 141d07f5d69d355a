#pragma once

// A layer's grades as a map of their own, to see what a layer's rules did: a run
// of the study whose model weighs that layer alone, with one class per grade the
// layer can hold (its rules' grades, or 1 to 5), coloured green to red. The run
// reads the layer through the study's own reader and rules, as a map run does, and
// its rows go to a reduced picture in memory rather than to a file.

#include <cstdint>
#include <vector>

#include "MapPreview.h"
#include "StudyEngine.h"

// The request of a run showing `role`'s grades on `grid`, the grid of the study's
// map; a TavError where the study has no such layer, or where a polygon theme's
// grades cannot be placed on a grid of square pixels that are not turned.
StudyRunRequest LayerGradesRequest(const Study& study, LayerKind role, const LayerGrid& grid);

// Keeps a reduced picture of a run's class rows, at most `maxSide` pixels on its
// longer side, as ReadMapPreview reads a map file.
class PreviewOutput final : public ClassRowsOutput {
 public:
  explicit PreviewOutput(std::int32_t maxSide = 2048) : maxSide_(maxSide) {}
  void Begin(const ClassMapLayout& layout) override;
  void WriteRows(std::int32_t firstRow, std::int32_t rowCount,
                 const std::uint8_t* classes) override;
  void Finish(const std::vector<std::pair<std::string, std::string>>&) override {}
  const MapPreview& Preview() const { return preview_; }

 private:
  std::int32_t maxSide_;
  MapPreview preview_;
  std::vector<std::int32_t> sourceRow_;     // of each preview row
  std::vector<std::int32_t> sourceColumn_;  // of each preview column
};
