#pragma once

#include <optional>
#include <string>

#include "LayerSet.h"
#include "ModelRun.h"
#include "Outlets.h"

struct RunResult {
  double runMaximum = kRunMaximumStart;
  std::string runMaximumText;
  PaintCounts counts{};
};

// One whole run of a model over a LayerSet: set-up, the model's passes,
// publication. `outputPath`, when given, replaces the automatic result file;
// `split` says how the index pass is split over the cores; `keeping` whether
// the ResultMap keeps the map painted (ModelRun::SetMapKeeping). With `mapFile`,
// the map for `outputPath` goes into that file and the caller puts it in place
// (ModelRun::SetMapFile).
RunResult RunModel(FragilityModel model, LayerSet& layers, const RunOutlets& outlets,
                   const std::optional<std::string>& outputPath = std::nullopt,
                   PassSplit split = {}, MapKeeping keeping = MapKeeping::Kept,
                   ReplacementFile* mapFile = nullptr);
