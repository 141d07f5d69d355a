#include "GridCheck.h"

#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Messages.h"

namespace {

constexpr double kTolerancePixels = 0.01;

std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

std::string TransformText(const std::array<double, 6>& gt) {
  return "origin " + Number(gt[0]) + ", " + Number(gt[3]) + ", pixel " + Number(gt[1]) + " x " +
         Number(gt[5]) +
         (gt[2] != 0 || gt[4] != 0 ? ", rotation " + Number(gt[2]) + ", " + Number(gt[4]) : "");
}

// The largest distance, in pixels of `reference`, between the corners of the two grids.
double CornerOffsetInPixels(const LayerGrid& reference, const std::array<double, 6>& other) {
  const auto& gt = *reference.geoTransform;
  const double det = gt[1] * gt[5] - gt[2] * gt[4];
  if (det == 0) return HUGE_VAL;
  double worst = 0;
  for (double col : {0.0, static_cast<double>(reference.width)}) {
    for (double row : {0.0, static_cast<double>(reference.height)}) {
      const double dx =
          (other[0] + col * other[1] + row * other[2]) - (gt[0] + col * gt[1] + row * gt[2]);
      const double dy =
          (other[3] + col * other[4] + row * other[5]) - (gt[3] + col * gt[4] + row * gt[5]);
      // The offset expressed in the reference's pixel axes.
      const double dcol = (gt[5] * dx - gt[2] * dy) / det;
      const double drow = (-gt[4] * dx + gt[1] * dy) / det;
      worst = std::max({worst, std::fabs(dcol), std::fabs(drow)});
    }
  }
  return worst;
}

}  // namespace

bool SameCrs(const std::string& a, const std::string& b) {
  if (a == b) return true;
  OGRSpatialReference left, right;
  if (left.importFromWkt(a.c_str()) != OGRERR_NONE || right.importFromWkt(b.c_str()) != OGRERR_NONE)
    return false;
  return left.IsSame(&right);
}

std::string GeoTransformDefect(const LayerGrid& grid) {
  if (!grid.geoTransform) return {};
  const std::array<double, 6>& gt = *grid.geoTransform;
  constexpr double kFarthest = 1e12;
  if (!std::all_of(gt.begin(), gt.end(), [](double v) { return std::isfinite(v); }))
    return Tr("a coefficient is not a finite number");
  const double area = std::fabs(gt[1] * gt[5] - gt[2] * gt[4]);
  if (!(area > 0)) return Tr("its pixels have no area");
  for (double col : {0.0, static_cast<double>(grid.width)}) {
    for (double row : {0.0, static_cast<double>(grid.height)}) {
      const double x = gt[0] + col * gt[1] + row * gt[2];
      const double y = gt[3] + col * gt[4] + row * gt[5];
      if (!(std::fabs(x) <= kFarthest && std::fabs(y) <= kFarthest))
        return Tr("its corners lie beyond 1e12 map units, farther than any map reaches");
    }
  }
  if (!std::isfinite(area)) return Tr("its pixels' area is not a finite number");
  return {};
}

std::string GeoTransformProblem(const LayerGrid& grid, const std::string& file) {
  const std::string defect = GeoTransformDefect(grid);
  if (defect.empty()) return {};
  return Format(Tr("%1: its georeference cannot be used (%2): %3; set it with gdal_edit.py "
                   "-a_ullr ulx uly lrx lry, or remove it with gdal_edit.py -unsetgt"),
                file, TransformText(*grid.geoTransform), defect);
}

std::string CrsLabel(const std::string& crsWkt) {
  if (crsWkt.empty()) return Tr("no CRS");
  OGRSpatialReference srs;
  if (srs.importFromWkt(crsWkt.c_str()) != OGRERR_NONE) return Tr("an unreadable CRS");
  const char* authority = srs.GetAuthorityName(nullptr);
  const char* code = srs.GetAuthorityCode(nullptr);
  if (authority && code) return std::string(authority) + ":" + code;
  const char* name = srs.GetName();
  if (!name) return Tr("an unnamed CRS");
  std::string label = "\"";
  label += name;
  label += '"';
  return label;
}

std::vector<std::string> CheckGrids(const std::vector<LayerGrid>& grids) {
  std::vector<std::string> lines;
  if (grids.empty()) return lines;
  const LayerGrid& first = grids.front();
  for (std::size_t i = 1; i < grids.size(); ++i) {
    const LayerGrid& layer = grids[i];
    const std::string& who = layer.file;
    const std::string& ref = first.file;
    if (layer.width != first.width || layer.height != first.height) {
      lines.push_back(Format(Tr("%1: size %2 x %3 differs from %4 (%5 x %6); resample it onto %4's "
                                "grid, e.g. with gdalwarp -te and -ts"),
                             who, std::to_string(layer.width), std::to_string(layer.height), ref,
                             std::to_string(first.width), std::to_string(first.height)));
    }
    if (layer.geoTransform.has_value() != first.geoTransform.has_value()) {
      lines.push_back(
          layer.geoTransform
              ? Format(Tr("%1: has a georeference and %2 has none; give every layer the same "
                          "georeference"),
                       who, ref)
              : Format(Tr("%1: has no georeference and %2 has one; give every layer the same "
                          "georeference"),
                       who, ref));
    } else if (layer.geoTransform) {
      const double offset = CornerOffsetInPixels(first, *layer.geoTransform);
      if (!(offset <= kTolerancePixels)) {
        lines.push_back(Format(Tr("%1: geotransform differs from %2 (%3 vs %4, up to %5 pixels "
                                  "apart); align it with gdalwarp -te and -tr"),
                               who, ref, TransformText(*layer.geoTransform),
                               TransformText(*first.geoTransform), Number(offset)));
      }
    }
    if (layer.crsWkt.empty() != first.crsWkt.empty()) {
      lines.push_back(
          layer.crsWkt.empty()
              ? Format(Tr("%1: has no CRS and %2 has %3; assign it with gdal_edit.py -a_srs %3"),
                       who, ref, CrsLabel(first.crsWkt))
              : Format(Tr("%1: has %2 and %3 has no CRS; give every layer the same CRS"), who,
                       CrsLabel(layer.crsWkt), ref));
    } else if (!layer.crsWkt.empty() && !SameCrs(layer.crsWkt, first.crsWkt)) {
      lines.push_back(
          Format(Tr("%1: CRS differs from %2 (%3 vs %4); reproject it with gdalwarp -t_srs %4"),
                 who, ref, CrsLabel(layer.crsWkt), CrsLabel(first.crsWkt)));
    }
  }
  return lines;
}
