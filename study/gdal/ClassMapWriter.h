#pragma once

// Writing a classed map of a study: one Byte band, 1 to N the class, 0 no-data,
// written strip by strip so that memory never holds the whole raster.
//
// The map and every file written beside it (GDAL's `.aux.xml`, the QGIS style
// `.qml`, a PNG's world file) are outputs of one OutputSet: they go to temporary
// files and replace the user's files only when the set commits, all together, the
// map last; a failed or abandoned write leaves every file the user had exactly as
// it was. A stale sidecar of an earlier map is retired with them. Where the folder
// takes no new files but the files in it may be written, they are rewritten in
// place by the commit (GDAL's work files then go to the private temporary folder).
// Errors are raised as TavError naming the file.
//
// A PNG holds no CRS, metadata or category names: GDAL keeps them in
// `MAP.png.aux.xml`, which is written beside it like the GeoTIFF's sidecar.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ClassMapLayout.h"

class OutputSet;

// The GeoTIFF's tiles are this many pixels square. The writer keeps one row of
// tiles (this many rows of the map) in memory, and GDAL's block cache briefly
// holds as much again while the row is compressed. With overviews it holds a row
// of tiles of each level as well: together less than a row of the map's tiles.
inline constexpr std::int32_t kClassMapTileSize = 256;

// The rows of the map the writer holds at a time (see above).
inline constexpr std::int32_t ClassMapWriterRows(bool overviews) {
  return overviews ? 2 * kClassMapTileSize : kClassMapTileSize;
}

class ClassMapWriter {
 public:
  // The format follows the target's extension: ".tif"/".tiff" a tiled,
  // DEFLATE-compressed GeoTIFF (BigTIFF when needed) with a colour table,
  // category names and no-data 0, plus `MAP.qml`, and with `layout.overviews`
  // internal overviews at 2, 4, 8, ... down to a level of one tile, made from the
  // rows as they come (ModeOverviews); ".png" a PNG of the same classes with a
  // world file (`.pgw`) and `MAP.qml`. Any other extension is an error.
  // GDAL's own GDAL_NUM_THREADS setting, when made before, lets GDAL compress
  // the GeoTIFF's tiles on that many threads; the file's bytes stay the same.
  // The files are added to `outputs`, which the caller commits after Finish().
  ClassMapWriter(OutputSet& outputs, const std::string& target, const ClassMapLayout& layout);
  // The same with a set of the writer's own, committed by Commit().
  ClassMapWriter(const std::string& target, const ClassMapLayout& layout);
  ~ClassMapWriter();  // unfinished, or its set uncommitted: every temporary file is removed
  ClassMapWriter(const ClassMapWriter&) = delete;
  ClassMapWriter& operator=(const ClassMapWriter&) = delete;

  // Rows [firstRow, firstRow + rowCount) of class values, `width` bytes a row,
  // top row first. Strips come in order, each starting where the one before ended.
  void WriteRows(std::int32_t firstRow, std::int32_t rowCount, const std::uint8_t* rows);

  // The largest index is known only at the end; it joins the metadata here.
  void AddMetadata(const std::string& key, const std::string& value);

  // Finishes the map and every file beside it, ready for the set's commit. The map
  // then lies whole at FinishedPath(), with GDAL's sidecar (`.aux.xml`) beside it
  // until the writer goes, for whatever must read it before it replaces the user's
  // file (a map sheet drawn from it).
  void Finish();
  const std::string& FinishedPath() const;
  // Finish() when it was not called, then the writer's own set puts every file in
  // place (with a set given to the constructor, its owner commits it).
  void Commit();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The files written beside a map, which must pass the same checks as the map:
// GDAL's "MAP.aux.xml", the style "MAP.qml", and a PNG's world file "MAP.pgw".
std::vector<std::string> ClassMapSidecars(const std::string& target);
