#pragma once

// The grid check of a study without a [grid], made before any pixel is read: every
// layer has the same width and height, the same geotransform (each corner of the
// grid within a hundredth of a pixel) and the same CRS, or all have none. Layers on
// other grids are warped only onto a grid the study chooses ([grid]); without one,
// a layer on another grid is refused with what to do about it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The grid of one layer as its file describes it.
struct LayerGrid {
  std::string file;  // names the layer in messages
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::optional<std::array<double, 6>> geoTransform;  // GDAL's six coefficients
  std::string crsWkt;                                 // empty without a CRS
};

// What makes a grid's geotransform unusable, or empty where it is usable: a
// coefficient that is not a finite number, a pixel without area, or corners
// beyond 1e12 map units (farther than any CRS of the Earth reaches), where areas
// would overflow or mean nothing.
std::string GeoTransformDefect(const LayerGrid& grid);
// "<file>: its georeference cannot be used (...): <defect>; ..." for a grid whose
// geotransform has a defect, naming `file`; empty otherwise.
std::string GeoTransformProblem(const LayerGrid& grid, const std::string& file);

// One line per difference from the first layer, each naming the layer's file and
// what differs ("solos.tif: CRS differs from declividade.tif (EPSG:4674 vs
// EPSG:31983); reproject it with gdalwarp -t_srs EPSG:31983"). Empty when all agree.
std::vector<std::string> CheckGrids(const std::vector<LayerGrid>& grids);

// Whether two CRSs (WKT) are the same CRS.
bool SameCrs(const std::string& a, const std::string& b);

// A short name of a CRS for messages: "EPSG:31983", else its name.
std::string CrsLabel(const std::string& crsWkt);
