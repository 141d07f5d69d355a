#pragma once

// The outline a sheet draws over its map: the rings of every polygon, and every
// line, of a vector file (any OGR format), in the map's CRS. A file whose CRS
// differs from the map's is transformed; one without a CRS is taken to be in the
// map's. Errors are raised as TavError naming the file: one OGR cannot open, one
// without any polygon or line, or one that cannot be transformed into the map's CRS.

#include <string>
#include <utility>
#include <vector>

using BoundaryLine = std::vector<std::pair<double, double>>;  // x, y in the map's CRS

std::vector<BoundaryLine> ReadBoundary(const std::string& path, const std::string& mapCrsWkt);
