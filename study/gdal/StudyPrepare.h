#pragma once

// Layers that are made before a study run: the slope of a DEM, in percent, with
// GDAL's own DEM processing (the same algorithm as `gdaldem slope -p`), and a
// polygon theme rasterised with GDAL onto the study's grid (a pixel whose centre
// lies inside a polygon takes its attribute). Each goes to a temporary GeoTIFF in
// the process's private folder (TemporaryFile) that GDAL writes block by block, so
// memory stays within the run's budget; the file is removed when the run ends,
// however it ends.
//
// Errors are TavErrors naming the layer's file and saying what to do.

#include <string>
#include <vector>

#include "GridCheck.h"
#include "StudyFile.h"
#include "TemporaryFiles.h"

// The grid of a DEM layer, which its slope shares. A DEM in a geographic CRS
// without `scale` is refused with how to fix it.
LayerGrid DemGrid(const StudyLayer& layer);

// The grid an explicit [grid] of the study at `studyPath` describes ("[grid]" in
// messages), its CRS resolved; a CRS GDAL does not know is a TavError naming the study.
LayerGrid GridOfExplicit(const ExplicitGrid& given, const std::string& studyPath);

// Writes the slope of the layer's DEM, in percent, as a Float32 GeoTIFF at `target`.
void MakeSlope(const StudyLayer& layer, const std::string& target);

// What checking a polygon theme found: its fields and features.
struct VectorCheck {
  std::string layerName;
  std::string crsLabel;  // of the vector, empty without one
  long long features = 0;
  long long uncovered = 0;  // features whose attribute no rule covers
  std::vector<std::string> notes;
};

// Opens a polygon theme and checks its layer, attribute and CRS against the grid,
// and every feature as a run takes it: a polygon (a point or a line is refused,
// naming its type), in the grid's CRS, its attribute against the rules.
VectorCheck CheckVectorLayer(const StudyLayer& layer, const LayerGrid& grid);

// Rasterises the layer's polygons onto `grid` as codes (LayerGradeValues: code n
// is the n-th grade; 0 outside every polygon, 255 a polygon whose value no rule
// covers) in a Byte GeoTIFF at `target`. A vector in another CRS is transformed;
// where the vector or the grid has no CRS, the coordinates are taken as they are,
// and the notes returned say so. A GeoPackage's "Undefined" CRS is no CRS.
std::vector<std::string> RasterisePolygons(const StudyLayer& layer, const LayerGrid& grid,
                                           const std::string& target);
