#pragma once

// The slope of a DEM in percent, taken window by window on the study's grid, so
// that no slope file is ever made: a window's heights are read with a margin of one
// pixel around it, and each pixel's slope comes from its eight neighbours by Horn's
// method, in the arithmetic GDAL's `gdaldem slope -p` uses (heights summed in their
// own type, whole numbers for integer DEMs, the rest in double, the result a float).
// A pixel whose neighbourhood holds any no data, or reaches beyond the DEM, has no
// slope (NaN), as gdaldem leaves the DEM's edge.

#include <cstdint>

// Ground units per pixel: the grid's pixel width and height (gdaldem's ewres and
// nsres), each times the DEM's scale (ground units per CRS unit; 1 in a projected CRS).
struct SlopeSpacing {
  double east = 1;
  double north = 1;
};

// `heights` and `valid` hold (columns + 2) x (rows + 2) values, top row first: the
// window and its margin. `slope` gets columns x rows floats.
void SlopePercent(const float* heights, const std::uint8_t* valid, std::int32_t columns,
                  std::int32_t rows, const SlopeSpacing& spacing, float* slope);
void SlopePercent(const std::int32_t* heights, const std::uint8_t* valid, std::int32_t columns,
                  std::int32_t rows, const SlopeSpacing& spacing, float* slope);
