#include "GridBox.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kOnEdge = 1e-6;  // of a pixel

double FloorNear(double value) {
  const double nearest = std::round(value);
  return std::fabs(value - nearest) < kOnEdge ? nearest : std::floor(value);
}

double CeilNear(double value) {
  const double nearest = std::round(value);
  return std::fabs(value - nearest) < kOnEdge ? nearest : std::ceil(value);
}

}  // namespace

GridBox SnapOutward(const GridBox& box, double pixel) {
  return {FloorNear(box.xmin / pixel) * pixel, FloorNear(box.ymin / pixel) * pixel,
          CeilNear(box.xmax / pixel) * pixel, CeilNear(box.ymax / pixel) * pixel};
}

GridShape ShapeOfBox(const GridBox& box, double pixel) {
  GridShape shape;
  shape.width = static_cast<std::int64_t>(std::llround((box.xmax - box.xmin) / pixel));
  shape.height = static_cast<std::int64_t>(std::llround((box.ymax - box.ymin) / pixel));
  shape.geoTransform = {box.xmin, pixel, 0, box.ymax, 0, -pixel};
  return shape;
}

std::optional<GridShape> CutToBox(const GridShape& grid, const GridBox& box) {
  const auto& gt = grid.geoTransform;
  const double det = gt[1] * gt[5] - gt[2] * gt[4];
  if (det == 0 || !(box.xmin <= box.xmax) || !(box.ymin <= box.ymax)) return std::nullopt;
  double colMin = HUGE_VAL, colMax = -HUGE_VAL, rowMin = HUGE_VAL, rowMax = -HUGE_VAL;
  for (double x : {box.xmin, box.xmax}) {
    for (double y : {box.ymin, box.ymax}) {
      const double dx = x - gt[0], dy = y - gt[3];
      const double col = (gt[5] * dx - gt[2] * dy) / det;
      const double row = (-gt[4] * dx + gt[1] * dy) / det;
      colMin = std::min(colMin, col);
      colMax = std::max(colMax, col);
      rowMin = std::min(rowMin, row);
      rowMax = std::max(rowMax, row);
    }
  }
  if (!std::isfinite(colMin) || !std::isfinite(colMax) || !std::isfinite(rowMin) ||
      !std::isfinite(rowMax))
    return std::nullopt;
  const double width = static_cast<double>(grid.width);
  const double height = static_cast<double>(grid.height);
  const double firstCol = std::clamp(FloorNear(colMin), 0.0, width);
  const double endCol = std::clamp(CeilNear(colMax), 0.0, width);
  const double firstRow = std::clamp(FloorNear(rowMin), 0.0, height);
  const double endRow = std::clamp(CeilNear(rowMax), 0.0, height);
  if (!(endCol > firstCol) || !(endRow > firstRow)) return std::nullopt;
  GridShape cut;
  cut.width = static_cast<std::int64_t>(endCol - firstCol);
  cut.height = static_cast<std::int64_t>(endRow - firstRow);
  cut.geoTransform = gt;
  cut.geoTransform[0] = gt[0] + firstCol * gt[1] + firstRow * gt[2];
  cut.geoTransform[3] = gt[3] + firstCol * gt[4] + firstRow * gt[5];
  return cut;
}
