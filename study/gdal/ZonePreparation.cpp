/*
 * Turns a vector file of zone polygons into per-shape lists of edges in the map's pixel units,
 * ready for a count that goes row by row. PrepareZones checks and inverts the grid's geotransform.
 * OpenZoneLayer checks the file, layer, field, geometry type and filter, and ZoneTransform picks a
 * CRS transformation or notes a missing CRS. ZoneReader walks every feature once, names its zone,
 * turns its rings into edges that cross at least one row centre and appends them to the EdgeFile.
 * CheckAndNote then refuses an empty result and records notes, and the shapes are sorted by first
 * row.
 */
#include <cpl_conv.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "GdalSupport.h"
#include "LayerFiles.h"
#include "TavError.h"
#include "ZoneShapes.h"

namespace {

// The notes name at most this many zones.
constexpr std::size_t kNamesInNote = 10;

// Every refusal throws with the file first, so Fail("zones.gpkg", "holds no features") reads
// "zones.gpkg: holds no features".
[[noreturn]] void Fail(const std::string& file, const std::string& what) {
  throw TavError(file + ": " + what, file);
}

// The first row whose centre line lies at or below `y`.
std::int32_t FirstRowAtOrBelow(double y, std::int32_t height) {
  // Row r's centre line lies at r + 0.5, so the result is the smallest r with r + 0.5 >= y, kept
  // within [0, height]: y = 2.3 gives 2 (centre 2.5), y = 4.5 gives 4, and any y past the last
  // centre gives height.
  if (y <= 0.5) return 0;
  if (y > static_cast<double>(height) + 0.5) return height;
  auto row = static_cast<std::int32_t>(std::ceil(y - 0.5));
  // The same comparison as the crossing test, so that rounding cannot split them.
  while (row > 0 && static_cast<double>(row - 1) + 0.5 >= y) --row;
  while (row < height && static_cast<double>(row) + 0.5 < y) ++row;
  return row;
}

// The rings of the polygons in a geometry (of a collection's polygons too),
// points and lines left out.
void CollectRings(const OGRGeometry& geometry, std::vector<const OGRLinearRing*>& rings) {
  // Multipolygons are collections, so they and nested collections recurse; a polyhedral surface
  // gives the rings of its faces.
  const OGRwkbGeometryType type = wkbFlatten(geometry.getGeometryType());
  if (OGR_GT_IsSubClassOf(type, wkbPolygon)) {
    const auto& polygon = *geometry.toPolygon();
    // Outer and inner rings are taken alike, with nothing marking which one is a hole.
    for (const OGRLinearRing* ring : polygon) rings.push_back(ring);
  } else if (OGR_GT_IsSubClassOf(type, wkbGeometryCollection)) {
    for (const OGRGeometry* part : *geometry.toGeometryCollection()) CollectRings(*part, rings);
  } else if (OGR_GT_IsSubClassOf(type, wkbPolyhedralSurface)) {
    for (const OGRPolygon* part : *geometry.toPolyhedralSurface()) CollectRings(*part, rings);
  }
}

bool IsPointOrLineType(OGRwkbGeometryType type) {
  // This is used on the layer's declared type only: a generic or polygon layer passes, and
  // features without polygons are counted later in ReadAll.
  const OGRwkbGeometryType flat = wkbFlatten(type);
  return flat == wkbPoint || flat == wkbMultiPoint || OGR_GT_IsCurve(flat) ||
         flat == wkbMultiLineString || flat == wkbMultiCurve;
}

// GDAL's stand-ins for a GeoPackage layer without a CRS (srs_id 0 and -1).
bool IsUndefinedSrs(const OGRSpatialReference* srs) {
  // A CRS that carries an authority is a real one, whatever its name.
  if (srs == nullptr || srs->GetAuthorityName(nullptr) != nullptr) return false;
  const char* name = srs->GetName();
  return name != nullptr && (std::strcmp(name, "Undefined geographic SRS") == 0 ||
                             std::strcmp(name, "Undefined Cartesian SRS") == 0);
}

// The zone file's layer, checked: its field, its geometry type and its filter.
struct ZoneLayer {
  // Owns the open file; `layer` points into it and is valid only while this lives.
  GDALDatasetUniquePtr dataset;
  OGRLayer* layer = nullptr;
  std::string name;
  int field = -1;  // none: each feature by its id
};

// Checks run from the file down to its filter, and a missing layer or field is refused with a list
// of the names that do exist.
ZoneLayer OpenZoneLayer(const ZoneSource& source) {
  const std::string& file = source.path;
  std::error_code code;
  // With an error code, exists returns false instead of throwing, so a path that cannot be checked
  // counts as missing.
  if (!std::filesystem::exists(file, code)) Fail(file, "does not exist");
  // A FIFO, an unreadable file or one beside it GDAL would read: refused before GDAL opens it.
  CheckLayerFile(file);
  GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
      GDALOpenEx(file.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  if (!dataset) {
    Fail(file, "cannot be read as a vector (" + GdalReason("unknown format") +
                   "); give the zones as a GeoPackage, shapefile or another vector format GDAL "
                   "reads");
  }
  if (dataset->GetLayerCount() < 1) Fail(file, "holds no vector layer");
  OGRLayer* layer = nullptr;
  if (!source.layer.empty()) {
    layer = dataset->GetLayerByName(source.layer.c_str());
    if (!layer) {
      std::string names;
      for (int i = 0; i < dataset->GetLayerCount(); ++i)
        names += (names.empty() ? "" : ", ") + std::string(dataset->GetLayer(i)->GetName());
      Fail(file, "has no layer \"" + source.layer + "\"; its layers are " + names);
    }
  } else {
    // Without a layer name the first layer is taken; the count check above keeps index 0 valid.
    layer = dataset->GetLayer(0);
  }
  const std::string layerName = layer->GetName();
  int field = -1;
  if (!source.field.empty()) {
    OGRFeatureDefn* definition = layer->GetLayerDefn();
    field = definition->GetFieldIndex(source.field.c_str());
    if (field < 0) {
      std::string names;
      for (int i = 0; i < definition->GetFieldCount(); ++i)
        names +=
            (names.empty() ? "" : ", ") + std::string(definition->GetFieldDefn(i)->GetNameRef());
      Fail(file, "layer \"" + layerName + "\" has no field \"" + source.field +
                     "\"; its fields are " + (names.empty() ? std::string("none") : names));
    }
  }
  const OGRwkbGeometryType declared = layer->GetGeomType();
  // wkbNone is a layer without geometry, such as a plain attribute table.
  if (declared == wkbNone)
    Fail(file, "layer \"" + layerName + "\" holds no geometries; zones are polygons");
  if (IsPointOrLineType(declared)) {
    Fail(file, "layer \"" + layerName + "\" holds " + OGRGeometryTypeToName(declared) +
                   " geometries, not polygons; zones are polygons");
  }
  // A filter GDAL rejects at once is refused here; one that fails only when it runs is caught in
  // ReadAll.
  if (!source.where.empty() && layer->SetAttributeFilter(source.where.c_str()) != OGRERR_NONE) {
    Fail(file, "the filter \"" + source.where + "\" cannot be used (" +
                   GdalReason("not a valid attribute filter") + ")");
  }
  return {std::move(dataset), layer, layerName, field};
}

// The transformation from the zones' CRS to the grid's; none where they are the same
// or either lacks one, which is told in `notes`.
std::unique_ptr<OGRCoordinateTransformation> ZoneTransform(const std::string& file, OGRLayer& layer,
                                                           const LayerGrid& grid,
                                                           std::vector<std::string>& notes) {
  OGRSpatialReference gridSrs;
  // An empty or unreadable WKT counts as no CRS.
  const bool gridHasCrs =
      !grid.crsWkt.empty() && gridSrs.importFromWkt(grid.crsWkt.c_str()) == OGRERR_NONE;
  // Traditional order keeps longitude or easting as x, matching the geotransform's columns.
  gridSrs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> transform;
  const OGRSpatialReference* zoneSrs = layer.GetSpatialRef();
  // GeoPackage placeholders count as no CRS, so such a file gets the missing-CRS note rather than
  // a transformation.
  if (IsUndefinedSrs(zoneSrs)) zoneSrs = nullptr;
  // There is no transformation when the two CRSs match or when either side lacks one; the
  // coordinates are then used as they stand.
  if (zoneSrs && gridHasCrs && !zoneSrs->IsSame(&gridSrs)) {
    transform.reset(OGRCreateCoordinateTransformation(zoneSrs, &gridSrs));
    if (!transform) {
      Fail(file, "its CRS (" + CrsLabel(WktOf(zoneSrs)) + ") cannot be transformed to the map's (" +
                     CrsLabel(grid.crsWkt) + ")");
    }
  } else if (!zoneSrs && gridHasCrs) {
    notes.push_back(file + " has no CRS; its coordinates are taken as the map's (" +
                    CrsLabel(grid.crsWkt) + ")");
  } else if (zoneSrs && !gridHasCrs) {
    notes.push_back("the map has no CRS; the coordinates of " + file +
                    " are taken as the map's own");
  }
  return transform;
}

// What the features held beyond their polygons, for the notes.
struct FeatureCounts {
  // `features` counts every feature read; the others count features without a polygon or a name,
  // and rings dropped for non-finite coordinates.
  long long features = 0, withoutPolygon = 0, withoutName = 0, notNumbers = 0;
  // Features per zone, indexed like zones.names; a count above 1 means that features share a name.
  std::vector<std::uint32_t> featuresOfZone;
};

// Reads the zones' features: each one's name, zone and polygons as edges in pixel units.
class ZoneReader {
 public:
  ZoneReader(const ZoneSource& source, const ZoneLayer& zoneLayer, const LayerGrid& grid,
             const std::array<double, 6>& inverse, PreparedZones::Impl& zones,
             std::unique_ptr<OGRCoordinateTransformation> transform)
      : source_(source),
        zoneLayer_(zoneLayer),
        grid_(grid),
        inverse_(inverse),
        zones_(zones),
        transform_(std::move(transform)) {}

  FeatureCounts ReadAll();

 private:
  std::uint32_t ZoneOf(const OGRFeature& feature);
  void AddRingEdges(const OGRFeature& feature, const OGRLinearRing& ring);

  // These references are held across ReadAll; every referent lives in PrepareZones's frame and
  // outlives the reader.
  const ZoneSource& source_;
  const ZoneLayer& zoneLayer_;
  const LayerGrid& grid_;
  const std::array<double, 6>& inverse_;
  PreparedZones::Impl& zones_;
  std::unique_ptr<OGRCoordinateTransformation> transform_;
  FeatureCounts counts_;
  // Maps a name to its zone index, so each distinct name becomes one zone, in the order names are
  // first seen.
  std::unordered_map<std::string, std::uint32_t> zoneOf_;
  // Scratch buffers reused from feature to feature.
  std::vector<Edge> edges_;
  std::vector<const OGRLinearRing*> rings_;
  std::vector<double> xs_, ys_;
};

// The feature's zone, by its name: a new name is a new zone.
std::uint32_t ZoneReader::ZoneOf(const OGRFeature& feature) {
  const int field = zoneLayer_.field;
  std::string name;
  // Without a field the feature id is the name, so each feature is its own zone unless ids repeat.
  if (field < 0) {
    name = std::to_string(feature.GetFID());
  } else if (feature.IsFieldSetAndNotNull(field)) {
    name = feature.GetFieldAsString(field);
  } else {
    // The name stays empty, so all features without a name share one zone.
    ++counts_.withoutName;
  }
  // The index offered is the next free one and is used only for a new name; a name already seen
  // returns its old index and adds nothing.
  auto [at, added] = zoneOf_.emplace(name, static_cast<std::uint32_t>(zones_.names.size()));
  if (added) {
    zones_.names.push_back(name);
    counts_.featuresOfZone.push_back(0);
  }
  const std::uint32_t zone = at->second;
  ++counts_.featuresOfZone[zone];
  return zone;
}

// The ring's edges that cross a row's centre line, in pixel units, to `edges_`.
void ZoneReader::AddRingEdges(const OGRFeature& feature, const OGRLinearRing& ring) {
  const std::string& file = source_.path;
  std::vector<double>& xs = xs_;
  std::vector<double>& ys = ys_;
  const std::array<double, 6>& inverse = inverse_;
  const int points = ring.getNumPoints();
  // Fewer than three points bound no area.
  if (points < 3) return;
  xs.resize(static_cast<std::size_t>(points));
  ys.resize(static_cast<std::size_t>(points));
  ring.getPoints(xs.data(), sizeof(double), ys.data(), sizeof(double));
  // The transformation works in place on the whole ring; one point that fails refuses the file.
  if (transform_ &&
      !transform_->Transform(static_cast<std::size_t>(points), xs.data(), ys.data())) {
    Fail(file, "feature " + std::to_string(feature.GetFID()) +
                   " cannot be transformed to the map's CRS (" + CrsLabel(grid_.crsWkt) + ")");
  }
  bool finite = true;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double x = xs[i], y = ys[i];
    // The inverted geotransform maps map coordinates to a fractional column and row, so pixel
    // centres sit at .5 values.
    xs[i] = inverse[0] + x * inverse[1] + y * inverse[2];
    ys[i] = inverse[3] + x * inverse[4] + y * inverse[5];
    finite = finite && std::isfinite(xs[i]) && std::isfinite(ys[i]);
  }
  // A ring with any infinite or NaN point is dropped whole and counted for the notes.
  if (!finite) {
    ++counts_.notNumbers;
    return;
  }
  // Every pair of neighbours, and the last point back to the first.
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const std::size_t j = i + 1 < xs.size() ? i + 1 : 0;
    if (ys[i] == ys[j]) continue;  // a level edge crosses no centre line
    Edge edge{};
    // Edges are stored pointing downward in rows, with y1 < y2, so one range test fits every edge.
    if (ys[i] < ys[j])
      edge = {xs[i], ys[i], xs[j], ys[j], 0, 0};
    else
      edge = {xs[j], ys[j], xs[i], ys[i], 0, 0};
    // The range [firstRow, endRow) holds the rows whose centres satisfy y1 <= r + 0.5 < y2: an
    // edge from y 2.3 to 5.0 gets rows 2, 3 and 4. A vertex on a centre line belongs to the edge
    // that starts there, not to the one that ends there.
    edge.firstRow = FirstRowAtOrBelow(edge.y1, grid_.height);
    edge.endRow = FirstRowAtOrBelow(edge.y2, grid_.height);
    // An edge lying between two centre lines, or wholly above or below the grid's rows, crosses
    // nothing and is dropped.
    if (edge.firstRow < edge.endRow) edges_.push_back(edge);
  }
}

FeatureCounts ZoneReader::ReadAll() {
  const std::string& file = source_.path;
  OGRLayer* layer = zoneLayer_.layer;
  // A filter GDAL takes but its driver cannot run fails at the first read.
  layer->ResetReading();
  // The error state is cleared first, so an earlier GDAL error cannot pass for a read failure.
  CPLErrorReset();
  OGRFeatureUniquePtr feature(layer->GetNextFeature());
  // A null first feature without an error is an empty result, left for CheckAndNote.
  if (!feature && CPLGetLastErrorType() == CE_Failure) {
    if (!source_.where.empty())
      Fail(file, "the filter \"" + source_.where + "\" cannot be used (" + GdalReason() + ")");
    Fail(file, "cannot be read (" + GdalReason() + ")");
  }
  for (; feature; feature.reset(layer->GetNextFeature())) {
    ++counts_.features;
    // The zone is named before the geometry is looked at, so a feature without polygons still
    // creates its zone.
    const std::uint32_t zone = ZoneOf(*feature);
    const OGRGeometry* geometry = feature->GetGeometryRef();
    std::unique_ptr<OGRGeometry> linear;
    if (geometry && geometry->hasCurveGeometry()) {
      // Curves are approximated by line segments, since edges are straight; the copy lives in
      // `linear` while this feature is handled.
      linear.reset(geometry->getLinearGeometry());
      geometry = linear.get();
    }
    rings_.clear();
    if (geometry) CollectRings(*geometry, rings_);
    if (rings_.empty()) {
      ++counts_.withoutPolygon;
      continue;
    }
    edges_.clear();
    for (const OGRLinearRing* ring : rings_) AddRingEdges(*feature, *ring);
    if (edges_.empty()) continue;  // outside the grid, or too thin to hold a centre
    // The sort is by first row, so a shape's edges come in the order the rows reach them.
    std::stable_sort(edges_.begin(), edges_.end(),
                     [](const Edge& a, const Edge& b) { return a.firstRow < b.firstRow; });
    // There is one Shape per feature, not per zone, so a zone with several features has several
    // shapes. The edge file's size before Append marks where this shape's edges begin, and endRow
    // is set from the edge that ends latest.
    Shape shape{zone, edges_.front().firstRow, 0, zones_.edges->Size(), edges_.size()};
    for (const Edge& edge : edges_) shape.endRow = std::max(shape.endRow, edge.endRow);
    zones_.shapes.push_back(shape);
    zones_.edges->Append(edges_);
  }
  // A failure during iteration ends the loop just as the last feature would, so it is checked
  // afterwards.
  if (CPLGetLastErrorType() == CE_Failure)
    Fail(file, "cannot be read to its end (" + GdalReason("read error") + ")");
  return std::move(counts_);
}

// Refuses a layer whose features give no polygon, and notes what was left out.
void CheckAndNote(const ZoneSource& source, const std::string& layerName,
                  const FeatureCounts& counts, PreparedZones::Impl& zones) {
  const std::string& file = source.path;
  const long long features = counts.features, withoutPolygon = counts.withoutPolygon;
  const long long notNumbers = counts.notNumbers, withoutName = counts.withoutName;
  // A layer with no features is refused, and the filter is named when one was given.
  if (features == 0) {
    if (!source.where.empty())
      Fail(file,
           "the filter \"" + source.where + "\" matches no feature of layer \"" + layerName + "\"");
    Fail(file, "layer \"" + layerName + "\" holds no features");
  }
  // A layer whose features all lack polygons is refused; when only some lack them, a note is
  // added.
  if (withoutPolygon == features) {
    Fail(file, "layer \"" + layerName + "\" holds no polygons" +
                   (source.where.empty() ? "" : " among the features the filter chooses") +
                   "; zones are polygons");
  }
  if (withoutPolygon > 0) {
    zones.notes.push_back(file + ": " + std::to_string(withoutPolygon) + " of " +
                          std::to_string(features) +
                          " features hold no polygon; they cover no pixel");
  }
  if (notNumbers > 0) {
    zones.notes.push_back(file + ": " + std::to_string(notNumbers) +
                          " rings have coordinates that are not numbers; they are left out");
  }
  // Only a read by field can leave a feature without a name, since ids always give one.
  if (withoutName > 0) {
    zones.notes.push_back(file + ": " + std::to_string(withoutName) + " features have no " +
                          source.field + "; they are counted as one zone without a name");
  }
  std::vector<std::string> shared;
  // Lists each zone with more than one feature, whether from shared names or from several features
  // without a name.
  for (std::size_t z = 0; z < zones.names.size(); ++z)
    if (counts.featuresOfZone[z] > 1) shared.push_back(zones.names[z]);
  if (!shared.empty()) {
    zones.notes.push_back(file + ": features that share a " + source.field +
                          " are counted as one zone: " + NameList(shared));
  }
}

}  // namespace

PreparedZones::PreparedZones() : impl_(std::make_unique<Impl>()) {}
PreparedZones::~PreparedZones() = default;
PreparedZones::PreparedZones(PreparedZones&&) noexcept = default;
PreparedZones& PreparedZones::operator=(PreparedZones&&) noexcept = default;
// A moved-from object has no impl_, so it reports no zones and no notes.
std::size_t PreparedZones::ZoneCount() const { return impl_ ? impl_->names.size() : 0; }
const std::vector<std::string>& PreparedZones::Notes() const {
  static const std::vector<std::string> kNone;
  return impl_ ? impl_->notes : kNone;
}

PreparedZones PrepareZones(const ZoneSource& source, const LayerGrid& grid) {
  QuietGdal quiet;
  RegisterGdalDrivers();
  const std::string& file = source.path;
  // The geotransform is checked before the zone file is opened, so a map without one is refused
  // first.
  if (!grid.geoTransform) Fail(grid.file, "has no geotransform, so no zone can be placed on it");
  std::array<double, 6> inverse{};
  std::array<double, 6> gt = *grid.geoTransform;
  // Inversion fails for a degenerate geotransform, one whose determinant is zero.
  if (!GDALInvGeoTransform(gt.data(), inverse.data()))
    Fail(grid.file, "its geotransform cannot be inverted, so no zone can be placed on it");

  ZoneLayer zoneLayer = OpenZoneLayer(source);
  PreparedZones prepared;
  PreparedZones::Impl& zones = *prepared.impl_;
  zones.width = grid.width;
  zones.height = grid.height;
  // The edge file is made before reading so ReadAll can append each shape's edges as it goes; it
  // belongs to `prepared` and closes with it if a later step throws.
  zones.edges = std::make_unique<EdgeFile>();
  auto transform = ZoneTransform(file, *zoneLayer.layer, grid, zones.notes);
  const FeatureCounts counts =
      ZoneReader(source, zoneLayer, grid, inverse, zones, std::move(transform)).ReadAll();
  // Flushed before anything reads the file, since Read sees only written edges.
  zones.edges->Flush();
  // The checks come after the read because they need its counts; a refusal here discards the edges
  // already written.
  CheckAndNote(source, zoneLayer.name, counts, zones);
  // The sort is stable, so shapes that start on the same row keep their file order, and shapes
  // come in the order the rows reach them.
  std::stable_sort(zones.shapes.begin(), zones.shapes.end(),
                   [](const Shape& a, const Shape& b) { return a.firstRow < b.firstRow; });
  return prepared;
}

// "A, B, C and 4 more".
std::string NameList(const std::vector<std::string>& names) {
  // Joins up to ten names with commas and shows an empty name as "(no name)"; thirteen names give
  // the first ten and " and 3 more".
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kNamesInNote; ++i)
    text += (i ? ", " : "") + (names[i].empty() ? std::string("(no name)") : FitText(names[i]));
  if (names.size() > kNamesInNote)
    text += " and " + std::to_string(names.size() - kNamesInNote) + " more";
  return text;
}
