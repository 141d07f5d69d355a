#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <map>
#include <memory>

#include "ClipBoundary.h"
#include "GdalSupport.h"
#include "PolygonTheme.h"
#include "StudyPrepare.h"
#include "TavError.h"

namespace {

[[noreturn]] void Fail(const std::string& file, const std::string& what) {
  throw TavError(file + ": " + what, file);
}

}  // namespace

std::vector<ValueEntry> PolygonValues(const StudyLayer& layer, const LayerGrid& grid,
                                      const ClipBoundary* clip) {
  QuietGdal quiet;
  RegisterGdalDrivers();
  VectorSource source = OpenVector(layer);
  OGRSpatialReference gridSrs;
  const bool gridHasCrs =
      !grid.crsWkt.empty() && gridSrs.importFromWkt(grid.crsWkt.c_str()) == OGRERR_NONE;
  gridSrs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> transform;
  if (const OGRSpatialReference* srs = CrsOfVector(*source.layer);
      srs && gridHasCrs && !srs->IsSame(&gridSrs)) {
    transform.reset(OGRCreateCoordinateTransformation(srs, &gridSrs));
    if (!transform)
      Fail(layer.file,
           "its CRS cannot be transformed to the grid's (" + CrsLabel(grid.crsWkt) + ")");
  }
  // The grid's area, cut by the clip: what a feature's part is counted in.
  std::unique_ptr<OGRGeometry> area;
  if (grid.geoTransform) {
    const auto& gt = *grid.geoTransform;
    OGRLinearRing ring;
    for (const auto& [col, row] :
         {std::pair{0.0, 0.0}, std::pair{1.0, 0.0}, std::pair{1.0, 1.0}, std::pair{0.0, 1.0}}) {
      const double c = col * grid.width, r = row * grid.height;
      ring.addPoint(gt[0] + c * gt[1] + r * gt[2], gt[3] + c * gt[4] + r * gt[5]);
    }
    ring.closeRings();
    auto box = std::make_unique<OGRPolygon>();
    box->addRing(&ring);
    area = std::move(box);
    if (clip) area.reset(area->Intersection(&clip->Polygons()));
  }
  const double metresPerUnit = gridHasCrs && gridSrs.IsProjected() ? gridSrs.GetLinearUnits() : 0;
  std::map<std::string, std::pair<std::uint64_t, double>> values;
  source.layer->ResetReading();
  for (auto& feature : *source.layer) {
    const OGRGeometry* geometry = feature->GetGeometryRef();
    if (!geometry || !area) continue;
    std::unique_ptr<OGRGeometry> copy(geometry->clone());
    if (transform && copy->transform(transform.get()) != OGRERR_NONE) continue;
    std::unique_ptr<OGRGeometry> part(copy->Intersection(area.get()));
    if (!part || part->IsEmpty()) continue;
    const std::string value = feature->IsFieldSetAndNotNull(source.field)
                                  ? ValueText(layer, source, *feature)
                                  : std::string("(empty)");
    auto& [features, squareUnits] = values[value];
    ++features;
    if (const auto* surface = dynamic_cast<const OGRSurface*>(part.get()))
      squareUnits += surface->get_Area();
    else if (const auto* multi = dynamic_cast<const OGRMultiSurface*>(part.get()))
      squareUnits += multi->get_Area();
    else if (const auto* collection = dynamic_cast<const OGRGeometryCollection*>(part.get()))
      squareUnits += collection->get_Area();
  }
  std::vector<ValueEntry> entries;
  for (const auto& [value, counted] : values) {
    ValueEntry entry{value, counted.first, {}};
    if (metresPerUnit > 0) entry.hectares = counted.second * metresPerUnit * metresPerUnit / 10000;
    entries.push_back(std::move(entry));
  }
  return MostFrequent(std::move(entries), entries.size());
}
