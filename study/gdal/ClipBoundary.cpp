#include "ClipBoundary.h"

#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <filesystem>

#include "GdalSupport.h"
#include "Messages.h"
#include "TavError.h"

namespace {

constexpr double kSquareMetresPerHectare = 10000;

[[noreturn]] void Fail(const std::string& file, const std::string& what) {
  throw TavError(file + ": " + what, file);
}

// The polygons of a feature's geometry, curves made linear; none for points and lines.
void AddPolygons(const OGRGeometry* geometry, OGRMultiPolygon& into) {
  if (!geometry) return;
  const OGRwkbGeometryType type = wkbFlatten(geometry->getGeometryType());
  if (type == wkbPolygon || type == wkbCurvePolygon) {
    std::unique_ptr<OGRGeometry> linear(geometry->getLinearGeometry());
    if (linear && wkbFlatten(linear->getGeometryType()) == wkbPolygon)
      into.addGeometryDirectly(linear.release());
  } else if (type == wkbMultiPolygon || type == wkbMultiSurface || type == wkbGeometryCollection) {
    for (const OGRGeometry* part : *geometry->toGeometryCollection()) AddPolygons(part, into);
  }
}

// The area of `polygons` in square metres: the CRS's units squared where it is
// projected, an equal-area projection around them where it is geographic.
std::optional<double> SquareMetres(const OGRGeometry& polygons, const OGRSpatialReference* srs) {
  const auto* surface = dynamic_cast<const OGRMultiPolygon*>(&polygons);
  if (!srs || !surface) return std::nullopt;
  if (srs->IsProjected()) return surface->get_Area() * std::pow(srs->GetLinearUnits(), 2);
  if (!srs->IsGeographic()) return std::nullopt;
  OGREnvelope box;
  polygons.getEnvelope(&box);
  OGRSpatialReference equalArea;
  const std::string proj = "+proj=laea +lat_0=" + std::to_string((box.MinY + box.MaxY) / 2) +
                           " +lon_0=" + std::to_string((box.MinX + box.MaxX) / 2) +
                           " +ellps=GRS80 +units=m +no_defs";
  if (equalArea.importFromProj4(proj.c_str()) != OGRERR_NONE) return std::nullopt;
  OGRSpatialReference source(*srs);
  source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> transform(
      OGRCreateCoordinateTransformation(&source, &equalArea));
  std::unique_ptr<OGRGeometry> copy(polygons.clone());
  if (!transform || copy->transform(transform.get()) != OGRERR_NONE) return std::nullopt;
  return copy->toMultiPolygon()->get_Area();
}

}  // namespace

ClipBoundary::ClipBoundary(const ExplicitGrid& grid, const std::string& crsWkt,
                           std::vector<std::string>& notes) {
  QuietGdal quiet;
  RegisterGdalDrivers();
  const std::string& file = grid.clip;
  description_ = file;
  if (!grid.clipLayer.empty()) description_ += ", layer " + grid.clipLayer;
  if (!grid.clipWhere.empty()) description_ += ", where " + grid.clipWhere;
  std::error_code code;
  if (!std::filesystem::exists(grid.clipPath, code))
    Fail(file, Format(Tr("does not exist (looked for %1); clip names the boundary's file"),
                      grid.clipPath));
  GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(GDALOpenEx(
      grid.clipPath.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  if (!dataset || dataset->GetLayerCount() < 1) {
    Fail(file, Format(Tr("cannot be read as a vector (%1); clip names a GeoPackage, shapefile or "
                         "another vector file of polygons"),
                      GdalReason(Tr("no vector layer"))));
  }
  OGRLayer* layer = grid.clipLayer.empty() ? dataset->GetLayer(0)
                                           : dataset->GetLayerByName(grid.clipLayer.c_str());
  if (!layer) {
    std::string names;
    for (int i = 0; i < dataset->GetLayerCount(); ++i)
      names += (names.empty() ? "" : ", ") + std::string(dataset->GetLayer(i)->GetName());
    Fail(file, Format(Tr("has no layer \"%1\"; its layers are %2"), grid.clipLayer, names));
  }
  if (!grid.clipWhere.empty() && layer->SetAttributeFilter(grid.clipWhere.c_str()) != OGRERR_NONE) {
    Fail(file, Format(Tr("clip_where \"%1\" cannot be applied (%2); write an OGR filter such as "
                         "NOME = 'Rio Pardo'"),
                      grid.clipWhere, GdalReason(Tr("not a filter"))));
  }
  auto polygons = std::make_unique<OGRMultiPolygon>();
  layer->ResetReading();
  for (auto& feature : *layer) AddPolygons(feature->GetGeometryRef(), *polygons);
  if (CPLGetLastErrorType() == CE_Failure && polygons->IsEmpty()) {
    if (!grid.clipWhere.empty()) {
      Fail(file, Format(Tr("clip_where \"%1\" cannot be applied (%2); write an OGR filter such as "
                           "NOME = 'Rio Pardo'"),
                        grid.clipWhere, GdalReason(Tr("not a filter"))));
    }
    Fail(file, Format(Tr("its boundary cannot be read (%1)"), GdalReason(Tr("read error"))));
  }
  if (polygons->IsEmpty()) {
    Fail(file, Format(Tr("the boundary (%1) holds no polygon: the layer is empty, the filter "
                         "matches no feature, or its features are points or lines; clip takes the "
                         "polygons of a boundary"),
                      description_));
  }

  OGRSpatialReference target;
  const bool gridHasCrs = !crsWkt.empty() && target.importFromWkt(crsWkt.c_str()) == OGRERR_NONE;
  target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  const OGRSpatialReference* srs = layer->GetSpatialRef();
  if (srs && gridHasCrs && !srs->IsSame(&target)) {
    std::unique_ptr<OGRCoordinateTransformation> transform(
        OGRCreateCoordinateTransformation(srs, &target));
    if (!transform || polygons->transform(transform.get()) != OGRERR_NONE)
      Fail(file, Format(Tr("the boundary cannot be transformed to the grid's CRS (%1)"),
                        CrsLabel(crsWkt)));
  } else if (!srs && gridHasCrs) {
    notes.push_back(Format(Tr("clip: %1 has no CRS; its coordinates are taken as the grid's (%2)"),
                           file, CrsLabel(crsWkt)));
  }
  // Overlapping polygons count once in the area.
  std::unique_ptr<OGRGeometry> merged(polygons->UnionCascaded());
  if (merged && !merged->IsEmpty()) {
    auto multi = std::make_unique<OGRMultiPolygon>();
    AddPolygons(merged.get(), *multi);
    if (!multi->IsEmpty()) polygons = std::move(multi);
  }
  OGREnvelope envelope;
  polygons->getEnvelope(&envelope);
  box_ = {envelope.MinX, envelope.MinY, envelope.MaxX, envelope.MaxY};
  if (const auto area = SquareMetres(*polygons, gridHasCrs ? &target : nullptr))
    hectares_ = *area / kSquareMetresPerHectare;
  polygons_ = std::move(polygons);
}

ClipBoundary::~ClipBoundary() = default;

void ClipBoundary::Mask(const LayerGrid& grid, const Window& window, std::uint8_t* inside) const {
  const std::size_t count = window.Pixels();
  std::fill(inside, inside + count, std::uint8_t{0});
  if (count == 0 || !grid.geoTransform) return;
  QuietGdal quiet;
  GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
  if (!memory) throw TavError(Tr("the clip cannot be drawn: GDAL has no memory driver"));
  GDALDatasetUniquePtr target(
      memory->Create("", window.columnCount, window.rowCount, 1, GDT_Byte, nullptr));
  if (!target)
    throw TavError(Format(Tr("the clip cannot be drawn (%1)"), GdalReason(Tr("memory dataset"))));
  std::array<double, 6> gt = *grid.geoTransform;
  gt[0] += window.firstColumn * gt[1] + window.firstRow * gt[2];
  gt[3] += window.firstColumn * gt[4] + window.firstRow * gt[5];
  target->SetGeoTransform(gt.data());
  int band = 1;
  double burn = 1;
  OGRGeometryH geometry = OGRGeometry::ToHandle(polygons_.get());
  if (GDALRasterizeGeometries(GDALDataset::ToHandle(target.get()), 1, &band, 1, &geometry, nullptr,
                              nullptr, &burn, nullptr, nullptr, nullptr) != CE_None) {
    throw TavError(
        Format(Tr("the clip cannot be drawn (%1)"), GdalReason(Tr("rasterising failed"))));
  }
  if (target->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, window.columnCount, window.rowCount, inside,
                                         window.columnCount, window.rowCount, GDT_Byte, 0, 0,
                                         nullptr) != CE_None) {
    throw TavError(Format(Tr("the clip cannot be drawn (%1)"), GdalReason(Tr("read error"))));
  }
}
