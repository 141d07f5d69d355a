#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "RasterImage.h"

// The grade of a layer pixel is its red byte: byte 3x + 2 of the row.
using Grade = std::uint8_t;
inline constexpr Grade NoDataGrade = 255;

inline Grade GradeAt(const std::uint8_t* row, std::int32_t x) {
  return row[3 * static_cast<std::size_t>(x) + 2];
}

enum LayerKind {
  lkCoberturaVegetal,
  lkAntropica,
  lkClima,
  lkRocha,
  lkAPP,
  lkDeclividade,
  lkSolo,
};
inline constexpr int kLayerKindCount = 7;

// The file of a layer inside a basin folder, letter case exact.
const char* LayerFileName(LayerKind kind);
inline constexpr const char* kBaseMapFileName = "Vazio.bmp";

// The eight raster slots: one per LayerKind and the ResultMap.
//
// The slots are created once (CreateSlots) and keep their identity until the
// process ends: loading a basin replaces their content in place, so a reference
// taken earlier still reaches the current content.
class LayerSet {
 public:
  // Creates the eight empty rasters, in the order the window has always used;
  // a second call changes nothing.
  void CreateSlots();
  bool SlotsCreated() const { return result_ != nullptr; }

  RasterImage& Layer(LayerKind kind);
  RasterImage& ResultMap();

 private:
  std::array<std::unique_ptr<RasterImage>, kLayerKindCount> layers_;
  std::unique_ptr<RasterImage> result_;
};

// The program's one LayerSet.
LayerSet& TheLayerSet();
