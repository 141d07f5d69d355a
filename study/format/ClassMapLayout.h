#pragma once

// A classed map as a study run describes it to whatever writes it: its grid, its
// classes with their names and colours, and its metadata.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A map's classes take the values 1 to this.
inline constexpr std::size_t kMostMapClasses = 250;

struct MapClass {
  std::uint8_t value;  // the pixel value, 1 to 250
  std::string name;    // e.g. "Muito Fraca"
  std::uint8_t red, green, blue;
};

struct ClassMapLayout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  // GDAL's six geotransform coefficients, when the study has a georeference.
  std::optional<std::array<double, 6>> geoTransform;
  std::string crsWkt;  // empty without a CRS
  std::vector<MapClass> classes;
  // Metadata items written into the map (model, study text, inputs, largest index, version).
  std::vector<std::pair<std::string, std::string>> metadata;
  // A GeoTIFF gets internal overviews, made as its rows are written (ModeOverviews).
  bool overviews = false;
};
