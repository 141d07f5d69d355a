#include "PreparedLayers.h"

#include <algorithm>

#include "Areas.h"
#include "FileLayer.h"
#include "GdalSupport.h"
#include "StudyEngine.h"
#include "ValueTally.h"
#include "WindowPlan.h"

namespace {

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// A layer that could not be made, as the user is told it: a temporary file's name
// is never shown, and a full temporary folder is said in plain words.
TavError PreparationError(const TavError& error, const StudyLayer& layer,
                          const std::string& temporary) {
  const std::string folder = FolderOf(temporary);
  const std::string base = FolderOf(folder);
  if (DeviceFull(folder)) {
    return TavError(layer.file +
                        ": its rasterised copy could not be written: no space left on the device "
                        "of the temporary "
                        "folder \"" +
                        base +
                        "\"; free some space there, or set TMPDIR to a folder "
                        "with room",
                    layer.path);
  }
  std::string message = error.what();
  std::string reason = error.Reason();
  for (std::string* text : {&message, &reason}) {
    ReplaceAll(*text, temporary, "a temporary file in \"" + base + "\"");
    ReplaceAll(*text, folder, base);
  }
  return TavError(message, error.Path(), reason);
}

// Why a layer gave no classed pixel, as the message of an empty map says it.
std::string WhyNothing(const StudyLayer& layer, const StudyLayerReader& reader,
                       const PolygonSummary& polygons, const LayerGrid& grid) {
  const std::string role = layer.Name();
  const LayerReadCounts& counts = reader.Counts();
  if (counts.graded > 0) return role + ": " + std::to_string(counts.graded) + " pixels with grades";
  const bool vector = layer.source == StudyLayer::Source::Vector;
  if (vector && polygons.features == 0)
    return role + ": no data in any pixel of the grid (" + layer.file + " holds no feature)";
  if ((vector && polygons.meetingGrid == 0) || (!vector && reader.Placement().outside)) {
    return role + ": outside the grid: " + layer.file +
           " and the study's grid share no pixel (check the CRS of both)";
  }
  if (counts.unmatched > 0) {
    return NoRuleMatchedText(
        layer, vector ? polygons.unmatched : MostFrequent(counts.unmatchedValues.Entries(), 1000),
        vector ? "feature" : "pixel");
  }
  std::string why = role + ": no data in any pixel of the grid";
  if (layer.source == StudyLayer::Source::Dem) {
    why += " (a slope needs a pixel's eight neighbours; the grid is " + std::to_string(grid.width) +
           " x " + std::to_string(grid.height) + ")";
  }
  return why;
}

}  // namespace

PreparedLayers PrepareLayers(const StudyPlan& plan) {
  PreparedLayers prepared;
  prepared.readers.resize(plan.layers.size());
  prepared.polygons.resize(plan.layers.size());
  const bool any = std::any_of(plan.layers.begin(), plan.layers.end(), [](const StudyLayer* l) {
    return l->source == StudyLayer::Source::Vector;
  });
  if (!any) return prepared;
  // GDAL writes them block by block through its cache, held to a part of the budget.
  GdalCacheCap cap(PreparationCacheBytes(plan.memoryBudgetMiB));
  for (std::size_t i = 0; i < plan.layers.size(); ++i) {
    const StudyLayer& layer = *plan.layers[i];
    if (layer.source != StudyLayer::Source::Vector) continue;
    prepared.files.push_back(std::make_unique<TemporaryFile>("-polygons.tif"));
    const std::string& path = prepared.files.back()->Path();
    try {
      prepared.polygons[i] = RasterisePolygons(layer, plan.grid, path);
    } catch (const TavError& error) {
      throw PreparationError(error, layer, path);
    }
    for (std::string& note : prepared.polygons[i].notes) prepared.notes.push_back(std::move(note));
    prepared.readers[i] = std::make_unique<StudyLayerReader>(layer, PreparedLayerFile{path, true});
    prepared.readers[i]->PlaceOn(plan.grid, LayerPlacement{}, 0, 1);
  }
  return prepared;
}

void AddNotGradeNotes(const StudyPlan& plan, const std::vector<StudyLayerReader*>& readers,
                      const PreparedLayers& prepared, std::vector<std::string>& notes) {
  for (std::size_t i = 0; i < readers.size(); ++i) {
    const LayerReadCounts& counts = readers[i]->Counts();
    if (counts.unmatched == 0) continue;
    const bool one = counts.unmatched == 1;
    const std::string what =
        plan.layers[i]->rules
            ? (one ? " pixel holds a value no rule covers" : " pixels hold values no rule covers")
            : (one ? " pixel holds a value that is not a grade 1–5"
                   : " pixels hold values that are not grades 1–5");
    const bool polygons = plan.layers[i]->source == StudyLayer::Source::Vector;
    const std::string values =
        polygons ? ValueList(MostFrequent(prepared.polygons[i].unmatched, 5), "feature")
                 : ValueList(MostFrequent(counts.unmatchedValues.Entries(), 5), "pixel");
    notes.push_back(plan.layers[i]->Name() + ": " + std::to_string(counts.unmatched) + what +
                    (values.empty() ? "" : ": " + values));
  }
}

void RefuseEmptyMap(const StudyPlan& plan, const std::vector<StudyLayerReader*>& readers,
                    const PreparedLayers& prepared, const AreaTally& tally,
                    std::size_t modelClasses) {
  std::uint64_t classed = 0;
  for (std::size_t value = 1; value <= modelClasses && value < tally.pixels.size(); ++value)
    classed += tally.pixels[value];
  if (classed > 0) return;
  std::string text = "The map would hold no classed pixel, so it was not written:";
  for (std::size_t i = 0; i < readers.size(); ++i)
    text += "\n  " + WhyNothing(*plan.layers[i], *readers[i], prepared.polygons[i], plan.grid);
  throw TavError(text, plan.study->path);
}
