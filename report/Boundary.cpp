#include "Boundary.h"

#include <gdal_priv.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "GdalSupport.h"
#include "Messages.h"
#include "TavError.h"

namespace {

void AddLines(const OGRGeometry& geometry, std::vector<BoundaryLine>& lines) {
  const OGRwkbGeometryType type = wkbFlatten(geometry.getGeometryType());
  if (OGR_GT_IsSubClassOf(type, wkbGeometryCollection)) {
    for (const OGRGeometry* part : *geometry.toGeometryCollection())
      if (part) AddLines(*part, lines);
  } else if (OGR_GT_IsSubClassOf(type, wkbCurvePolygon)) {
    std::unique_ptr<OGRGeometry> linear(geometry.getLinearGeometry());
    if (!linear || wkbFlatten(linear->getGeometryType()) != wkbPolygon) return;
    for (const OGRLinearRing* ring : *linear->toPolygon())
      if (ring) AddLines(*ring, lines);
  } else if (OGR_GT_IsCurve(type)) {
    std::unique_ptr<OGRGeometry> linear(geometry.getLinearGeometry());
    if (!linear) return;
    const OGRSimpleCurve* curve = dynamic_cast<const OGRSimpleCurve*>(linear.get());
    if (!curve || curve->getNumPoints() < 2) return;
    BoundaryLine line;
    line.reserve(static_cast<std::size_t>(curve->getNumPoints()));
    for (const OGRPoint& point : *curve) line.emplace_back(point.getX(), point.getY());
    lines.push_back(std::move(line));
  }
}

}  // namespace

std::vector<BoundaryLine> ReadBoundary(const std::string& path, const std::string& mapCrsWkt) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    throw TavError(TrCannotOpenMessage(path, errno), path, TrSystemReason(errno));
  RegisterGdalDrivers();
  QuietGdal quiet;
  GDALDatasetUniquePtr dataset(
      GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR));
  if (!dataset) {
    const std::string reason = GdalReason(Tr("GDAL cannot read it as a vector file"));
    throw TavError(Format(Tr("Cannot open the boundary \"%1\". %2"), path, reason), path, reason);
  }
  OGRSpatialReference mapCrs;
  const bool mapHasCrs =
      !mapCrsWkt.empty() && mapCrs.importFromWkt(mapCrsWkt.c_str()) == OGRERR_NONE;
  mapCrs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);

  std::vector<BoundaryLine> lines;
  for (OGRLayer* layer : dataset->GetLayers()) {
    std::unique_ptr<OGRCoordinateTransformation> transform;
    const OGRSpatialReference* layerCrs = layer->GetSpatialRef();
    if (mapHasCrs && layerCrs && !layerCrs->IsSame(&mapCrs)) {
      OGRSpatialReference source(*layerCrs);
      source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
      transform.reset(OGRCreateCoordinateTransformation(&source, &mapCrs));
      if (!transform)
        throw TavError(Format(Tr("The boundary \"%1\" cannot be transformed into the map's CRS "
                                 "(%2); reproject it with ogr2ogr"),
                              path, GdalReason()),
                       path);
    }
    layer->ResetReading();
    for (const auto& feature : *layer) {
      const OGRGeometry* geometry = feature->GetGeometryRef();
      // Points have no outline; only what has one is transformed.
      if (!geometry || wkbFlatten(geometry->getGeometryType()) == wkbPoint ||
          wkbFlatten(geometry->getGeometryType()) == wkbMultiPoint)
        continue;
      std::unique_ptr<OGRGeometry> copy(geometry->clone());
      if (transform && copy->transform(transform.get()) != OGRERR_NONE)
        throw TavError(Format(Tr("The boundary \"%1\" cannot be transformed into the map's CRS "
                                 "(%2); reproject it with ogr2ogr"),
                              path, GdalReason()),
                       path);
      AddLines(*copy, lines);
    }
  }
  if (lines.empty())
    throw TavError(Format(Tr("The boundary \"%1\" holds no polygon or line to draw"), path), path);
  return lines;
}
