// Where a layer's source lies on the study's grid, and how --check says it.

#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "GdalSupport.h"
#include "Messages.h"
#include "StudyLayers.h"
#include "TavError.h"

namespace {

[[noreturn]] void Fail(const std::string& file, const std::string& what) {
  throw TavError(file + ": " + what, file);
}

bool NorthUp(const std::array<double, 6>& gt) { return gt[2] == 0 && gt[4] == 0; }

bool Near(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), 1.0); }

// The value within a hundredth of a whole number, as that number.
std::optional<std::int64_t> Whole(double value) {
  const double nearest = std::round(value);
  if (!(std::fabs(value - nearest) <= 0.01) || std::fabs(nearest) > 1e15) return std::nullopt;
  return static_cast<std::int64_t>(nearest);
}

std::unique_ptr<OGRSpatialReference> SrsOf(const std::string& wkt) {
  auto srs = std::make_unique<OGRSpatialReference>();
  if (srs->importFromWkt(wkt.c_str()) != OGRERR_NONE) return nullptr;
  srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return srs;
}

struct Box {
  double xmin, ymin, xmax, ymax;
};

Box BoxOf(const LayerGrid& grid) {
  const auto& gt = *grid.geoTransform;
  Box box{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (double col : {0.0, static_cast<double>(grid.width)}) {
    for (double row : {0.0, static_cast<double>(grid.height)}) {
      const double x = gt[0] + col * gt[1] + row * gt[2];
      const double y = gt[3] + col * gt[4] + row * gt[5];
      box = {std::min(box.xmin, x), std::min(box.ymin, y), std::max(box.xmax, x),
             std::max(box.ymax, y)};
    }
  }
  return box;
}

// The source pixel's side over the grid's and whether the source meets the grid,
// both measured in the grid's CRS.
void MeasureWarp(const LayerGrid& source, const LayerGrid& grid, LayerPlacement& placement) {
  QuietGdal quiet;
  const auto from = SrsOf(source.crsWkt), to = SrsOf(grid.crsWkt);
  std::unique_ptr<OGRCoordinateTransformation> toGrid, toSource;
  if (from && to) {
    toGrid.reset(OGRCreateCoordinateTransformation(from.get(), to.get()));
    toSource.reset(OGRCreateCoordinateTransformation(to.get(), from.get()));
  }
  const Box gridBox = BoxOf(grid);
  const Box sourceBox = BoxOf(source);
  Box met = sourceBox;
  if (toGrid) {
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    if (toGrid->TransformBounds(sourceBox.xmin, sourceBox.ymin, sourceBox.xmax, sourceBox.ymax,
                                &xmin, &ymin, &xmax, &ymax, 21)) {
      met = {xmin, ymin, xmax, ymax};
    }
  }
  placement.outside = !(met.xmin < gridBox.xmax && met.xmax > gridBox.xmin &&
                        met.ymin < gridBox.ymax && met.ymax > gridBox.ymin);
  // A source pixel at the grid's centre, its corners taken into the grid's CRS.
  const auto& gt = *grid.geoTransform;
  const auto& st = *source.geoTransform;
  double cx = gt[0] + gt[1] * grid.width / 2.0, cy = gt[3] + gt[5] * grid.height / 2.0;
  if (toSource && !toSource->Transform(1, &cx, &cy)) return;
  double xs[3] = {cx, cx + st[1], cx + st[2]};
  double ys[3] = {cy, cy + st[4], cy + st[5]};
  if (toGrid && !toGrid->Transform(3, xs, ys)) return;
  const double side =
      std::sqrt(std::fabs((xs[1] - xs[0]) * (ys[2] - ys[0]) - (xs[2] - xs[0]) * (ys[1] - ys[0])));
  const double gridSide = std::sqrt(std::fabs(gt[1] * gt[5] - gt[2] * gt[4]));
  if (side > 0 && std::isfinite(side) && gridSide > 0) placement.sideRatio = gridSide / side;
  const double across = std::hypot(xs[1] - xs[0], ys[1] - ys[0]);
  const double down = std::hypot(xs[2] - xs[0], ys[2] - ys[0]);
  if (across > 0 && down > 0 && std::isfinite(across) && std::isfinite(down)) {
    placement.xScale = across / std::fabs(gt[1]);
    placement.yScale = down / std::fabs(gt[5]);
  }
}

std::string Significant(double value) {
  char text[40];
  std::snprintf(text, sizeof text, std::fabs(value) >= 1 ? "%.6g" : "%.3g", value);
  return text;
}

// "30 m", "0.000269°", "30 x 25 m".
std::string PixelText(const LayerGrid& grid) {
  if (!grid.geoTransform) return Tr("no georeference");
  const auto& gt = *grid.geoTransform;
  const double width = std::hypot(gt[1], gt[4]), height = std::hypot(gt[2], gt[5]);
  std::string unit;
  if (const auto srs = grid.crsWkt.empty() ? nullptr : SrsOf(grid.crsWkt)) {
    if (srs->IsGeographic()) {
      unit = "\u00b0";
    } else {
      const char* name = nullptr;
      const double metres = srs->GetLinearUnits(&name);
      unit = metres == 1 ? " m" : std::string(" ") + (name ? name : Tr("units"));
    }
  }
  const std::string size =
      Near(width, height) ? Significant(width) : Significant(width) + " x " + Significant(height);
  return size + unit;
}

}  // namespace

LayerPlacement PlaceOnGrid(const StudyLayer& layer, const LayerGrid& source,
                           const LayerGrid& grid) {
  LayerPlacement placement;
  if (CheckGrids({grid, source}).empty()) return placement;
  if (!source.geoTransform || !grid.geoTransform) {
    Fail(layer.file,
         source.geoTransform
             ? Tr("the study's grid has no georeference, so the layer cannot be put on the "
                  "study's grid; give it one (gdal_edit.py -a_ullr ... -a_srs ...)")
             : Tr("has no georeference, so the layer cannot be put on the study's grid; give it "
                  "one (gdal_edit.py -a_ullr ... -a_srs ...)"));
  }
  if (source.crsWkt.empty() != grid.crsWkt.empty()) {
    Fail(layer.file,
         source.crsWkt.empty()
             ? Format(Tr("has no CRS and the study's grid has %1; assign it with gdal_edit.py "
                         "-a_srs %1"),
                      CrsLabel(grid.crsWkt))
             : Format(Tr("has %1 and the study's grid has no CRS; give the grid a crs"),
                      CrsLabel(source.crsWkt)));
  }
  const auto& gt = *grid.geoTransform;
  const auto& st = *source.geoTransform;
  if (SameCrs(source.crsWkt, grid.crsWkt) && NorthUp(gt) && NorthUp(st) && Near(gt[1], st[1]) &&
      Near(gt[5], st[5])) {
    const auto columns = Whole((gt[0] - st[0]) / st[1]);
    const auto rows = Whole((gt[3] - st[3]) / st[5]);
    if (columns && rows && std::llabs(*columns) < (1LL << 31) && std::llabs(*rows) < (1LL << 31)) {
      placement.kind = LayerPlacement::Kind::Offset;
      placement.columnOffset = static_cast<std::int32_t>(*columns);
      placement.rowOffset = static_cast<std::int32_t>(*rows);
      placement.outside = *columns >= source.width || *columns + grid.width <= 0 ||
                          *rows >= source.height || *rows + grid.height <= 0;
      return placement;
    }
  }
  if (IsBmpLayer(layer.path))
    Fail(layer.file, Tr("a BMP layer has no georeference, so it must be on the study's grid"));
  placement.kind = LayerPlacement::Kind::Warp;
  MeasureWarp(source, grid, placement);
  placement.methodGiven = layer.resample.has_value();
  placement.method =
      layer.resample ? *layer.resample : DefaultResampling(layer.Content(), placement.sideRatio);
  return placement;
}

std::string PlacementText(const LayerPlacement& placement, const LayerGrid& source,
                          const LayerGrid& grid) {
  switch (placement.kind) {
    case LayerPlacement::Kind::Same:
      return Tr("on the grid");
    case LayerPlacement::Kind::Offset:
      return Format(Tr("on the grid's pixels from column %1, row %2 of the file"),
                    placement.columnOffset, placement.rowOffset);
    case LayerPlacement::Kind::Warp:
      break;
  }
  return CrsLabel(source.crsWkt) + " " + PixelText(source) + " \u2192 " + CrsLabel(grid.crsWkt) +
         " " + PixelText(grid) + ", " + std::string(ResamplingName(placement.method)) +
         (placement.methodGiven ? "" : Tr(" (default)"));
}
