#pragma once

// What --values shows: per layer, the values its source holds within the study's
// grid (and clip), and the grade each gets. No pixel is classed.
//
//   whole values of a raster   each value with its pixels and hectares, most first
//   a float raster or a DEM    the minimum, the maximum and ten bins between them
//   a polygon theme            each attribute value with its features and hectares
//
// Warped layers are counted on the study's grid, as a run reads them.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "LayerRoles.h"

struct StudyPlan;

struct LayerValueRow {
  std::string value;  // "24", "Granito", or a bin "[1150, 1220)"
  std::uint64_t count = 0;
  std::optional<double> hectares;
  std::string grade;  // "2.8", "1; 2" (a bin that meets several rules), "no rule", "excluded: Água"
};

struct LayerValueListing {
  LayerKind role = lkSolo;
  std::string source;  // "dados/uso.tif, band 1", as --check names the layer
  enum class Kind { Whole, Bins, Features } kind = Kind::Whole;
  std::optional<double> minimum, maximum;  // with Bins, where any value lies inside
  std::vector<LayerValueRow> rows;         // most first; bins in order
  std::uint64_t uncounted = 0;             // pixels of values beyond those kept apart
};

// The values of the plan's layers of `roles` (all of them when empty), in the plan's order.
std::vector<LayerValueListing> ReadLayerValues(StudyPlan& plan,
                                               const std::vector<LayerKind>& roles);

// As the terminal shows them: at most the 200 most frequent values a layer, then
// "… N more values".
void WriteLayerValuesText(std::ostream& out, const std::vector<LayerValueListing>& layers);
// layer,value,count,hectares,grade: every value kept.
void WriteLayerValuesCsv(std::ostream& out, const std::vector<LayerValueListing>& layers);
