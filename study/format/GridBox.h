#pragma once

// The arithmetic of a study's grid, without GDAL: a box snapped outward to
// multiples of a pixel (as gdalwarp -tap does), the grid of such a box, and a grid
// cut to a box (a clip boundary's bounding box) along its own pixels.
//
// A coordinate within a millionth of a pixel of a pixel's edge counts as on it, so
// that a box already on the pixels keeps its size despite rounding in the last digit.

#include <array>
#include <cstdint>
#include <optional>

// An extent in a CRS's units: xmin, ymin, xmax, ymax.
struct GridBox {
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  bool operator==(const GridBox&) const = default;
};

// A grid's size and geotransform (GDAL's six coefficients).
struct GridShape {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::array<double, 6> geoTransform{};
  bool operator==(const GridShape&) const = default;
};

// The box grown outward to the nearest multiples of `pixel` on each side.
GridBox SnapOutward(const GridBox& box, double pixel);

// A north-up grid of square pixels over `box` (whose sides are taken to be
// multiples of `pixel`): origin at the top-left corner.
GridShape ShapeOfBox(const GridBox& box, double pixel);

// The part of `grid` that covers `box`: whole pixels of the grid, from the one
// holding the box's lowest corner to the one holding its highest, within the grid.
// None when the box and the grid share no pixel. A rotated grid is cut along its
// own rows and columns (the box's corners taken into pixel space).
std::optional<GridShape> CutToBox(const GridShape& grid, const GridBox& box);
