#pragma once

// Areas per zone: how much of each class of a map lies in each polygon of a zone
// file (municipalities, sub-basins), counted in one pass over the map's rows.
//
// A pixel belongs to every zone whose polygon holds its centre, so nested and
// overlapping zones each get their pixels; the features that share a name are one
// zone. Zones in another CRS are transformed to the map's; a zone file without a
// CRS is taken to be in the map's (with a note). Areas are those of the map's own
// table (CellArea): from the geotransform in a projected CRS, on the ellipsoid in a
// geographic one; without a CRS there are pixels only.
//
// PrepareZones reads every zone's outline once, before any pixel, and keeps its
// edges in pixel units in an unnamed temporary file. While the rows pass, only the
// zones that meet the current row hold their edges in memory, so thousands of
// detailed zones over a map of any size take little memory. Errors are TavErrors
// naming the zone file and what it lacks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ClassMapWriter.h"
#include "GridCheck.h"
#include "TableFormats.h"

struct ZoneSource {
  std::string path;   // a vector file GDAL reads
  std::string field;  // the attribute that names a zone; empty: each feature by its id
  std::string layer;  // empty: the file's first layer
  std::string where;  // an attribute filter (OGR SQL) choosing the zones; empty: all
};

// The zones of a source, checked and laid onto a map's grid. Move-only.
class PreparedZones {
 public:
  PreparedZones();
  ~PreparedZones();
  PreparedZones(PreparedZones&&) noexcept;
  PreparedZones& operator=(PreparedZones&&) noexcept;

  std::size_t ZoneCount() const;
  // Said once, for stderr: a file without a CRS, zones without polygons, features
  // that share a name.
  const std::vector<std::string>& Notes() const;

  // The zones' names, shapes and edges, laid out in ZoneShapes.h.
  struct Impl;

 private:
  friend class ZoneTally;
  friend PreparedZones PrepareZones(const ZoneSource& source, const LayerGrid& grid);
  std::unique_ptr<Impl> impl_;
};

// Opens the zone file, checks it and reads every zone's outline onto `grid`, which
// needs a geotransform; reads no pixel. Refused, naming the file: a file GDAL cannot
// read, a missing layer or field, a layer without polygons, a filter GDAL refuses
// or that matches nothing, a CRS that cannot be transformed to the grid's.
PreparedZones PrepareZones(const ZoneSource& source, const LayerGrid& grid);

// One row of the zone table. Per zone: a row per class, then `excluded` (with
// excluded classes), `nodata` and `outside` (in a run with a clip).
struct ZoneAreaRow {
  std::string zone;  // the zone's name
  std::string key;   // the class value "1".."N", or "excluded", "nodata", "outside"
  std::string name;  // the class's name; empty for the other rows
  std::uint64_t pixels = 0;
  std::optional<double> hectares;  // absent without a CRS
  // Of the zone's classed area (its class rows add up to 100); absent for the other
  // rows and where nothing of the zone is classed.
  std::optional<double> percent;
  // Of the zone's whole area on the map: every pixel whose centre it holds, no
  // data and outside the clip included; absent for a zone that covers no pixel.
  std::optional<double> percentOfZone;
};

struct ZoneAreaTable {
  std::vector<ZoneAreaRow> rows;  // zones in the order of the file
  bool withHectares = false;
  std::vector<std::string> notes;  // the zones' notes and those of the count
};

// The zone table (zone,class,name,pixels,hectares,percent,percent_of_zone) for the
// writers; it reads `table`, which must outlive it.
Table ZoneTableOf(const ZoneAreaTable& table);

struct ZoneTallyOptions {
  // Class values that are counted apart, in each zone's `excluded` row, and left
  // out of its percent. Their classes have no rows of their own.
  std::vector<std::uint8_t> excluded;
  // A run with a clip: AddRows takes the clip's mask and each zone gets an `outside` row.
  bool withOutside = false;
};

// Counts the zones over the class rows of a map as they pass, top to bottom. A
// run feeds it the rows it writes; CountZonesOnMap feeds it the rows of a map file.
class ZoneTally {
 public:
  // `layout` gives the grid, which must be the one the zones were prepared on, and
  // the classes: their values and names, in the order of the table.
  ZoneTally(PreparedZones zones, const ClassMapLayout& layout, ZoneTallyOptions options = {});
  ~ZoneTally();
  ZoneTally(const ZoneTally&) = delete;
  ZoneTally& operator=(const ZoneTally&) = delete;

  // Rows [firstRow, firstRow + rowCount) of class values, `layout.width` bytes a
  // row, each row once and in order from the top; 0 and any value that is no class
  // count as no data. `outside`, with withOutside, holds the same rows of the clip's
  // mask: nonzero where the pixel lies outside the clip.
  void AddRows(std::int32_t firstRow, std::int32_t rowCount, const std::uint8_t* classes,
               const std::uint8_t* outside = nullptr);

  // After the last row: the table. A zone that covers no pixel has its rows with
  // zeros and a note.
  ZoneAreaTable Finish();

  // The most bytes the tally has held at once beyond its table (the edges of the
  // zones in the current row).
  std::size_t PeakEdgeBytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A class map TAV wrote, as its file describes it: its grid, classes (the band's
// category names and colours) and metadata.
struct TavClassMap {
  std::string path;
  ClassMapLayout layout;
  std::int32_t blockWidth = 0, blockHeight = 0;
};

// Opens a map and checks that TAV wrote it (one Byte band, the TAV_MODEL metadata
// item, class names); reads no pixel. Anything else is a TavError naming the file.
TavClassMap OpenTavClassMap(const std::string& path);

// The zone table of a map file: the zones are prepared, then the map is read once,
// strip by strip within `memoryBudgetMiB`. `progress`, when given, gets rows done
// and all rows after each strip.
ZoneAreaTable CountZonesOnMap(const TavClassMap& map, const ZoneSource& zones,
                              std::size_t memoryBudgetMiB,
                              const std::function<void(std::int64_t, std::int64_t)>& progress = {});
