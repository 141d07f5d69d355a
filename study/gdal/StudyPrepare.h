#pragma once

// Layers that are made before a study run: a polygon theme rasterised with GDAL
// onto the study's grid (a pixel whose centre lies inside a polygon takes its
// attribute), into a temporary GeoTIFF in the process's private folder
// (TemporaryFile) that GDAL writes block by block, so memory stays within the run's
// budget; the file is removed when the run ends, however it ends. A polygon theme's
// texts are UTF-8, or recoded from the layer's `encoding`; a text that is neither is
// refused naming the key to add.
//
// Errors are TavErrors naming the layer's file and saying what to do.

#include <string>
#include <vector>

#include "GridCheck.h"
#include "StudyFile.h"
#include "TemporaryFiles.h"
#include "ValueTally.h"

// The grid an explicit [grid] of the study at `studyPath` describes ("[grid]" in
// messages), its CRS resolved; a CRS GDAL does not know is a TavError naming the study.
LayerGrid GridOfExplicit(const ExplicitGrid& given, const std::string& studyPath);

// What checking a polygon theme found: its fields and features.
struct VectorCheck {
  std::string layerName;
  std::string crsLabel;  // of the vector, empty without one
  long long features = 0;
  long long uncovered = 0;            // features whose attribute no rule covers
  std::vector<ValueEntry> unmatched;  // their values, with feature counts, most first
  std::vector<std::string> notes;
};

// What rasterising a polygon theme found.
struct PolygonSummary {
  long long features = 0;
  long long meetingGrid = 0;          // features whose box meets the grid's
  std::vector<ValueEntry> unmatched;  // values no rule covers of those, with feature counts
  std::vector<std::string> notes;     // e.g. a theme without a CRS, taken as it is
};

// Opens a polygon theme and checks its layer, attribute and CRS against the grid,
// and every feature as a run takes it: a polygon (a point or a line is refused,
// naming its type), in the grid's CRS, its attribute against the rules.
VectorCheck CheckVectorLayer(const StudyLayer& layer, const LayerGrid& grid);

// Each attribute value of a polygon theme with its features and hectares within
// `grid` (and `clip`, when given), most features first; for --values.
class ClipBoundary;
std::vector<ValueEntry> PolygonValues(const StudyLayer& layer, const LayerGrid& grid,
                                      const ClipBoundary* clip);

// Rasterises the layer's polygons onto `grid` as codes (LayerGradeValues: code n
// is the n-th grade, codes above the grades' its excluded values; 0 outside every
// polygon, 255 a polygon whose value no rule covers) in a Byte GeoTIFF at
// `target`. A vector in another CRS is transformed; where the vector or the grid
// has no CRS, the coordinates are taken as they are, and the summary's notes say
// so. A GeoPackage's "Undefined" CRS is no CRS.
PolygonSummary RasterisePolygons(const StudyLayer& layer, const LayerGrid& grid,
                                 const std::string& target);
