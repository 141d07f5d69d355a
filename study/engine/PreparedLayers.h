#pragma once

// The layers of a study run made before its pass (polygon themes rasterised onto
// the grid, in temporary files), and what the run tells of its layers after the
// pass: values that are not grades, and why a map would hold no classed pixel.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "StudyLayers.h"
#include "StudyPrepare.h"
#include "TemporaryFiles.h"

struct AreaTally;
struct StudyPlan;

// The layers made before the run (rasterised polygon themes), in temporary files
// that go with the object, and their readers.
struct PreparedLayers {
  std::vector<std::unique_ptr<TemporaryFile>> files;
  std::vector<std::unique_ptr<StudyLayerReader>> readers;  // per layer; none for a raster
  std::vector<PolygonSummary> polygons;                    // per layer, for polygon themes
  std::vector<std::string> notes;                          // e.g. a polygon theme without a CRS
};

// Rasterises the plan's polygon themes, within a part of its memory budget.
PreparedLayers PrepareLayers(const StudyPlan& plan);

// "solo: 1204 pixels hold values that are not grades 1–5", for each layer that has
// such inside the study's area, with the five most frequent of them.
void AddNotGradeNotes(const StudyPlan& plan, const std::vector<StudyLayerReader*>& readers,
                      const PreparedLayers& prepared, std::vector<std::string>& notes);

// A map without a classed pixel is no map: the run stops before writing it,
// saying why per layer.
void RefuseEmptyMap(const StudyPlan& plan, const std::vector<StudyLayerReader*>& readers,
                    const PreparedLayers& prepared, const AreaTally& tally,
                    std::size_t modelClasses);
