#pragma once

// A polygon theme as a study reads it: its layer and attribute opened and checked,
// each feature's value and code, and its geometry in the grid's CRS. For the
// preparation of a study's layers (StudyPrepare.h) and their --values.

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GridCheck.h"
#include "StudyFile.h"
#include "ValueTally.h"

struct VectorSource {
  GDALDatasetUniquePtr dataset;
  OGRLayer* layer = nullptr;
  int field = -1;
  bool numeric = false;
  // The encoding the texts are recoded from here, where the driver does not do it itself.
  std::string recodeFrom;
};

// Opens the layer's polygon theme and checks its layer, geometry type, attribute
// and encoding; refused naming the file and the fix.
VectorSource OpenVector(const StudyLayer& layer);

// A feature's value as the rules and messages see it: its text, or its number.
std::string ValueText(const StudyLayer& layer, const VectorSource& source, OGRFeature& feature);

// The code (LayerGradeValues) of a feature's attribute: a grade's, an excluded
// code's (above the grades'), or kUncoveredCode where no rule covers it or the
// attribute is empty.
std::uint8_t CodeOf(const StudyLayer& layer, const std::vector<double>& gradeValues,
                    const VectorSource& source, OGRFeature& feature);

// Values no rule covers, with their feature counts, most first.
std::vector<ValueEntry> UnmatchedEntries(const std::map<std::string, std::uint64_t>& counts);

// How a polygon theme's coordinates reach the grid: transformed from the
// theme's CRS to the grid's, or as they are where either has none (with a note).
struct VectorToGrid {
  OGRSpatialReference gridSrs;
  bool gridHasCrs = false;
  std::string vectorCrsLabel;                              // empty without a CRS
  std::unique_ptr<OGRCoordinateTransformation> transform;  // none: as they are
  std::vector<std::string> notes;
};
// The theme's CRS; GDAL's GeoPackage driver names a layer's missing CRS
// "Undefined geographic SRS" (srs_id 0) or "Undefined Cartesian SRS" (-1): none.
const OGRSpatialReference* CrsOfVector(OGRLayer& layer);

// How the theme's coordinates reach `grid`; a CRS that cannot be transformed to
// the grid's is refused naming the file.
VectorToGrid PlanVectorToGrid(const StudyLayer& layer, OGRLayer& source, const LayerGrid& grid);

// A feature's geometry in the grid's CRS; none for a feature without one. A
// feature that is not a polygon is refused, naming its type.
std::unique_ptr<OGRGeometry> GeometryOnGrid(const StudyLayer& layer, const OGRFeature& feature,
                                            const VectorToGrid& toGrid);
