#pragma once

// The boundary a study is clipped to ([grid] clip, clip_layer, clip_where): the
// polygons of a vector file, in the study grid's CRS. A pixel whose centre lies
// outside them is outside the study: 0 in the map like no data, counted apart.
//
// A boundary in another CRS is transformed; one without a CRS is taken to be in
// the grid's, with a note. A boundary with no polygon (an empty layer, a filter
// that matches nothing, points or lines) is a TavError naming the file and filter.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GridBox.h"
#include "GridCheck.h"
#include "StudyFile.h"
#include "Window.h"

class OGRGeometry;

class ClipBoundary {
 public:
  // Reads the boundary `grid` names into the CRS `crsWkt` (empty: none).
  ClipBoundary(const ExplicitGrid& grid, const std::string& crsWkt,
               std::vector<std::string>& notes);
  ~ClipBoundary();
  ClipBoundary(const ClipBoundary&) = delete;
  ClipBoundary& operator=(const ClipBoundary&) = delete;

  // The polygons' bounding box, in the grid's CRS.
  const GridBox& Box() const { return box_; }
  // "bacia.gpkg, layer bacias, where NOME = 'Rio Pardo'".
  const std::string& Description() const { return description_; }
  // The boundary's area in hectares; none where the CRS gives no metres.
  std::optional<double> Hectares() const { return hectares_; }
  // The polygons, in the grid's CRS.
  const OGRGeometry& Polygons() const { return *polygons_; }
  // 1 for each pixel of `window` (of `grid`) whose centre lies inside, else 0.
  void Mask(const LayerGrid& grid, const Window& window, std::uint8_t* inside) const;

 private:
  std::unique_ptr<OGRGeometry> polygons_;  // in the grid's CRS
  GridBox box_;
  std::string description_;
  std::optional<double> hectares_;
};
