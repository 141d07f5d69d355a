#pragma once

// The zones as ZonePreparation leaves them for the tally: each feature's polygons
// as edges in pixel units, kept in an unnamed temporary file, and the zones' names.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZoneAreas.h"

// One edge of a zone's outline in pixel units (x to the right, y down), its lower
// end first: it crosses the centre line of every row r with y1 <= r + 0.5 < y2,
// rows [firstRow, endRow) within the grid. A pixel lies inside where an odd number
// of its row's crossings lie left of its centre: the crossing at x takes the
// pixels from floor(x + 0.5) on, as GDAL's rasteriser does without ALL_TOUCHED.
struct Edge {
  double x1, y1, x2, y2;
  std::int32_t firstRow, endRow;
};

// The polygons of one feature: their edges, kept in the temporary file from
// `offset` (counted in edges), sorted by first row.
struct Shape {
  std::uint32_t zone;
  std::int32_t firstRow, endRow;
  std::uint64_t offset, edgeCount;
};

// Writes edges to an unnamed file in the system's temporary folder and reads them back.
class EdgeFile {
 public:
  EdgeFile();
  ~EdgeFile();
  EdgeFile(const EdgeFile&) = delete;
  EdgeFile& operator=(const EdgeFile&) = delete;

  std::uint64_t Size() const { return written_ + pending_.size(); }
  void Append(const std::vector<Edge>& edges);
  void Flush();
  void Read(std::uint64_t offset, std::uint64_t count, std::vector<Edge>& edges) const;

 private:
  [[noreturn]] void Failed(int error) const;
  int fd_ = -1;
  std::string name_;
  std::uint64_t written_ = 0;  // in edges
  std::vector<Edge> pending_;
};

struct PreparedZones::Impl {
  std::vector<std::string> names;  // by zone, in the order of the file
  std::vector<Shape> shapes;       // by first row
  std::vector<std::string> notes;
  std::unique_ptr<EdgeFile> edges;
  std::int32_t width = 0, height = 0;
};

// "A, B, C and 4 more".
std::string NameList(const std::vector<std::string>& names);
