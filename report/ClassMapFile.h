#pragma once

// A class map TAV wrote (a GeoTIFF, or a PNG with its `.aux.xml`), read for its
// sheet: its grid, classes and metadata when it is opened, then in one pass
// strip by strip the area of every class and a picture of the map at the size
// the sheet draws it. Memory holds one strip of the map and the picture, never
// the map, so a map of any size is read in bounded memory. Errors are raised as
// TavError naming the file.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Areas.h"
#include "ClassMapWriter.h"
#include "SheetTexts.h"
#include "TavError.h"

// Rows done out of all rows; returns false to cancel.
using MapSheetProgressFn = std::function<bool(std::int64_t rowsDone, std::int64_t rowsTotal)>;

class MapSheetCancelled : public TavError {
 public:
  MapSheetCancelled() : TavError("the map sheet was cancelled") {}
};

struct ClassMapFacts {
  std::string path;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::optional<std::array<double, 6>> geoTransform;
  std::string crsWkt;             // empty without a CRS
  std::vector<MapClass> classes;  // the values the colour table gives a colour, with their names
  MapMetadata metadata;
};

struct ClassMapScan {
  std::vector<AreaRow> areas;  // MakeAreaTable of the map's classes, then nodata
  bool withHectares = false;
  // Class values, row by row: each picture pixel takes the map pixel under its centre.
  std::int32_t pictureWidth = 0;
  std::int32_t pictureHeight = 0;
  std::vector<std::uint8_t> picture;
};

class ClassMapFile {
 public:
  // Opens the map and reads its grid, colour table, category names and metadata.
  // A file GDAL cannot open, a raster that is not one band of bytes with a colour
  // table, or one without TAV's metadata is refused, naming the file.
  explicit ClassMapFile(const std::string& path);
  ~ClassMapFile();
  ClassMapFile(const ClassMapFile&) = delete;
  ClassMapFile& operator=(const ClassMapFile&) = delete;

  const ClassMapFacts& Facts() const { return facts_; }

  // One pass over the map: the area table, counted with the rules of Areas.h, and
  // the picture, `pictureWidth` x `pictureHeight` (each 1 to 20000).
  ClassMapScan Scan(std::int32_t pictureWidth, std::int32_t pictureHeight,
                    const MapSheetProgressFn& progress = {}) const;

 private:
  struct Dataset;
  std::unique_ptr<Dataset> dataset_;
  ClassMapFacts facts_;
};
