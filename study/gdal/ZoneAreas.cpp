#include "ZoneAreas.h"

#include <cpl_conv.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <unordered_map>

#include "Areas.h"
#include "GdalSupport.h"
#include "LayerFiles.h"
#include "TavError.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr double kSquareMetresPerHectare = 10000.0;
// Edges go to the temporary file in pieces of about this size.
constexpr std::size_t kEdgeWritePiece = std::size_t{1} << 20;
// The notes name at most this many zones.
constexpr std::size_t kNamesInNote = 10;

[[noreturn]] void Fail(const std::string& file, const std::string& what) {
  throw TavError(file + ": " + what, file);
}

// One edge of a zone's outline in pixel units (x to the right, y down), its lower
// end first: it crosses the centre line of every row r with y1 <= r + 0.5 < y2,
// rows [firstRow, endRow) within the grid. A pixel lies inside where an odd number
// of its row's crossings lie left of its centre: the crossing at x takes the
// pixels from floor(x + 0.5) on, as GDAL's rasteriser does without ALL_TOUCHED.
struct Edge {
  double x1, y1, x2, y2;
  std::int32_t firstRow, endRow;
};

// The polygons of one feature: their edges, kept in the temporary file from
// `offset` (counted in edges), sorted by first row.
struct Shape {
  std::uint32_t zone;
  std::int32_t firstRow, endRow;
  std::uint64_t offset, edgeCount;
};

// "A, B, C and 4 more".
std::string NameList(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kNamesInNote; ++i)
    text += (i ? ", " : "") + (names[i].empty() ? std::string("(no name)") : FitText(names[i]));
  if (names.size() > kNamesInNote)
    text += " and " + std::to_string(names.size() - kNamesInNote) + " more";
  return text;
}

// The first row whose centre line lies at or below `y`.
std::int32_t FirstRowAtOrBelow(double y, std::int32_t height) {
  if (y <= 0.5) return 0;
  if (y > static_cast<double>(height) + 0.5) return height;
  auto row = static_cast<std::int32_t>(std::ceil(y - 0.5));
  // The same comparison as the crossing test, so that rounding cannot split them.
  while (row > 0 && static_cast<double>(row - 1) + 0.5 >= y) --row;
  while (row < height && static_cast<double>(row) + 0.5 < y) ++row;
  return row;
}

// Writes edges to an unnamed file in the system's temporary folder and reads them back.
class EdgeFile {
 public:
  EdgeFile() {
    std::error_code code;
    fs::path folder = fs::temp_directory_path(code);
    if (code) folder = "/tmp";
    std::string name = (folder / "tav-zones-XXXXXX").string();
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) {
      const int error = errno;
      throw TavError(CannotCreateMessage(name, error), name, SystemReason(error));
    }
    // Unnamed from the start: the file goes with the process however it ends.
    ::unlink(name.c_str());
    name_ = name;
  }
  ~EdgeFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  EdgeFile(const EdgeFile&) = delete;
  EdgeFile& operator=(const EdgeFile&) = delete;

  std::uint64_t Size() const { return written_ + pending_.size(); }
  void Append(const std::vector<Edge>& edges) {
    pending_.insert(pending_.end(), edges.begin(), edges.end());
    if (pending_.size() * sizeof(Edge) >= kEdgeWritePiece) Flush();
  }
  void Flush() {
    const auto* bytes = reinterpret_cast<const char*>(pending_.data());
    std::size_t left = pending_.size() * sizeof(Edge);
    while (left > 0) {
      const ssize_t done = ::write(fd_, bytes, left);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) Failed(done < 0 ? errno : ENOSPC);
      bytes += done;
      left -= static_cast<std::size_t>(done);
    }
    written_ += pending_.size();
    pending_.clear();
  }
  void Read(std::uint64_t offset, std::uint64_t count, std::vector<Edge>& edges) const {
    edges.resize(static_cast<std::size_t>(count));
    auto* bytes = reinterpret_cast<char*>(edges.data());
    std::size_t left = edges.size() * sizeof(Edge);
    auto at = static_cast<off_t>(offset * sizeof(Edge));
    while (left > 0) {
      const ssize_t done = ::pread(fd_, bytes, left, at);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) Failed(done < 0 ? errno : EIO);
      bytes += done;
      at += done;
      left -= static_cast<std::size_t>(done);
    }
  }

 private:
  [[noreturn]] void Failed(int error) const {
    throw TavError("The zones' temporary file \"" + name_ + "\" failed: " + kStreamWriteError,
                   name_, SystemReason(error));
  }
  int fd_ = -1;
  std::string name_;
  std::uint64_t written_ = 0;  // in edges
  std::vector<Edge> pending_;
};

// The rings of the polygons in a geometry (of a collection's polygons too),
// points and lines left out.
void CollectRings(const OGRGeometry& geometry, std::vector<const OGRLinearRing*>& rings) {
  const OGRwkbGeometryType type = wkbFlatten(geometry.getGeometryType());
  if (OGR_GT_IsSubClassOf(type, wkbPolygon)) {
    const auto& polygon = *geometry.toPolygon();
    for (const OGRLinearRing* ring : polygon) rings.push_back(ring);
  } else if (OGR_GT_IsSubClassOf(type, wkbGeometryCollection)) {
    for (const OGRGeometry* part : *geometry.toGeometryCollection()) CollectRings(*part, rings);
  } else if (OGR_GT_IsSubClassOf(type, wkbPolyhedralSurface)) {
    for (const OGRPolygon* part : *geometry.toPolyhedralSurface()) CollectRings(*part, rings);
  }
}

bool IsPointOrLineType(OGRwkbGeometryType type) {
  const OGRwkbGeometryType flat = wkbFlatten(type);
  return flat == wkbPoint || flat == wkbMultiPoint || OGR_GT_IsCurve(flat) ||
         flat == wkbMultiLineString || flat == wkbMultiCurve;
}

// The values a span's pixels are counted by, at most this many, are compared with
// every 16 pixels at once; more go through a table of categories.
constexpr std::size_t kComparedValues = 8;

// How many of `count` bytes equal each of K values. Bytes are compared 16 at a
// time and counted in byte lanes, which are summed before they can overflow.
template <std::size_t K>
void CountValues(const std::uint8_t* bytes, std::size_t count, const std::uint8_t* values,
                 std::uint64_t* counts) {
  std::size_t x = 0;
#if defined(__SSE2__)
  __m128i wanted[K];
  for (std::size_t k = 0; k < K; ++k) wanted[k] = _mm_set1_epi8(static_cast<char>(values[k]));
  const __m128i zero = _mm_setzero_si128();
  while (x + 16 <= count) {
    const std::size_t blocks = std::min<std::size_t>((count - x) / 16, 255);
    __m128i lanes[K];
    for (std::size_t k = 0; k < K; ++k) lanes[k] = zero;
    for (std::size_t b = 0; b < blocks; ++b, x += 16) {
      const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + x));
      for (std::size_t k = 0; k < K; ++k)
        lanes[k] = _mm_sub_epi8(lanes[k], _mm_cmpeq_epi8(sixteen, wanted[k]));
    }
    for (std::size_t k = 0; k < K; ++k) {
      const __m128i sums = _mm_sad_epu8(lanes[k], zero);
      counts[k] += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
                   static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
  }
#endif
  for (; x < count; ++x)
    for (std::size_t k = 0; k < K; ++k) counts[k] += bytes[x] == values[k] ? 1 : 0;
}

using CountValuesFn = void (*)(const std::uint8_t*, std::size_t, const std::uint8_t*,
                               std::uint64_t*);
CountValuesFn CountValuesFor(std::size_t values) {
  static constexpr CountValuesFn kByCount[kComparedValues + 1] = {
      nullptr,        CountValues<1>, CountValues<2>, CountValues<3>, CountValues<4>,
      CountValues<5>, CountValues<6>, CountValues<7>, CountValues<8>};
  return values >= 1 && values <= kComparedValues ? kByCount[values] : nullptr;
}

// GDAL's stand-ins for a GeoPackage layer without a CRS (srs_id 0 and -1).
bool IsUndefinedSrs(const OGRSpatialReference* srs) {
  if (srs == nullptr || srs->GetAuthorityName(nullptr) != nullptr) return false;
  const char* name = srs->GetName();
  return name != nullptr && (std::strcmp(name, "Undefined geographic SRS") == 0 ||
                             std::strcmp(name, "Undefined Cartesian SRS") == 0);
}

}  // namespace

struct PreparedZones::Impl {
  std::vector<std::string> names;  // by zone, in the order of the file
  std::vector<Shape> shapes;       // by first row
  std::vector<std::string> notes;
  std::unique_ptr<EdgeFile> edges;
  std::int32_t width = 0, height = 0;
};

PreparedZones::PreparedZones() : impl_(std::make_unique<Impl>()) {}
PreparedZones::~PreparedZones() = default;
PreparedZones::PreparedZones(PreparedZones&&) noexcept = default;
PreparedZones& PreparedZones::operator=(PreparedZones&&) noexcept = default;
std::size_t PreparedZones::ZoneCount() const { return impl_ ? impl_->names.size() : 0; }
const std::vector<std::string>& PreparedZones::Notes() const {
  static const std::vector<std::string> kNone;
  return impl_ ? impl_->notes : kNone;
}

PreparedZones PrepareZones(const ZoneSource& source, const LayerGrid& grid) {
  QuietGdal quiet;
  RegisterGdalDrivers();
  const std::string& file = source.path;
  if (!grid.geoTransform) Fail(grid.file, "has no geotransform, so no zone can be placed on it");
  std::array<double, 6> inverse{};
  std::array<double, 6> gt = *grid.geoTransform;
  if (!GDALInvGeoTransform(gt.data(), inverse.data()))
    Fail(grid.file, "its geotransform cannot be inverted, so no zone can be placed on it");

  std::error_code code;
  if (!fs::exists(file, code)) Fail(file, "does not exist");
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
  if (declared == wkbNone)
    Fail(file, "layer \"" + layerName + "\" holds no geometries; zones are polygons");
  if (IsPointOrLineType(declared)) {
    Fail(file, "layer \"" + layerName + "\" holds " + OGRGeometryTypeToName(declared) +
                   " geometries, not polygons; zones are polygons");
  }
  if (!source.where.empty() && layer->SetAttributeFilter(source.where.c_str()) != OGRERR_NONE) {
    Fail(file, "the filter \"" + source.where + "\" cannot be used (" +
                   GdalReason("not a valid attribute filter") + ")");
  }

  PreparedZones prepared;
  PreparedZones::Impl& zones = *prepared.impl_;
  zones.width = grid.width;
  zones.height = grid.height;
  zones.edges = std::make_unique<EdgeFile>();

  // Zones in another CRS are transformed to the grid's.
  OGRSpatialReference gridSrs;
  const bool gridHasCrs =
      !grid.crsWkt.empty() && gridSrs.importFromWkt(grid.crsWkt.c_str()) == OGRERR_NONE;
  gridSrs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> transform;
  const OGRSpatialReference* zoneSrs = layer->GetSpatialRef();
  if (IsUndefinedSrs(zoneSrs)) zoneSrs = nullptr;
  if (zoneSrs && gridHasCrs && !zoneSrs->IsSame(&gridSrs)) {
    transform.reset(OGRCreateCoordinateTransformation(zoneSrs, &gridSrs));
    if (!transform) {
      Fail(file, "its CRS (" + CrsLabel(WktOf(zoneSrs)) + ") cannot be transformed to the map's (" +
                     CrsLabel(grid.crsWkt) + ")");
    }
  } else if (!zoneSrs && gridHasCrs) {
    zones.notes.push_back(file + " has no CRS; its coordinates are taken as the map's (" +
                          CrsLabel(grid.crsWkt) + ")");
  } else if (zoneSrs && !gridHasCrs) {
    zones.notes.push_back("the map has no CRS; the coordinates of " + file +
                          " are taken as the map's own");
  }

  std::unordered_map<std::string, std::uint32_t> zoneOf;
  std::vector<std::uint32_t> featuresOfZone;
  long long features = 0, withoutPolygon = 0, withoutName = 0, notNumbers = 0;
  std::vector<Edge> edges;
  std::vector<const OGRLinearRing*> rings;
  std::vector<double> xs, ys;
  // A filter GDAL takes but its driver cannot run fails at the first read.
  layer->ResetReading();
  CPLErrorReset();
  OGRFeatureUniquePtr feature(layer->GetNextFeature());
  if (!feature && CPLGetLastErrorType() == CE_Failure) {
    if (!source.where.empty())
      Fail(file, "the filter \"" + source.where + "\" cannot be used (" + GdalReason() + ")");
    Fail(file, "cannot be read (" + GdalReason() + ")");
  }
  for (; feature; feature.reset(layer->GetNextFeature())) {
    ++features;
    std::string name;
    if (field < 0) {
      name = std::to_string(feature->GetFID());
    } else if (feature->IsFieldSetAndNotNull(field)) {
      name = feature->GetFieldAsString(field);
    } else {
      ++withoutName;
    }
    auto [at, added] = zoneOf.emplace(name, static_cast<std::uint32_t>(zones.names.size()));
    if (added) {
      zones.names.push_back(name);
      featuresOfZone.push_back(0);
    }
    const std::uint32_t zone = at->second;
    ++featuresOfZone[zone];

    const OGRGeometry* geometry = feature->GetGeometryRef();
    std::unique_ptr<OGRGeometry> linear;
    if (geometry && geometry->hasCurveGeometry()) {
      linear.reset(geometry->getLinearGeometry());
      geometry = linear.get();
    }
    rings.clear();
    if (geometry) CollectRings(*geometry, rings);
    if (rings.empty()) {
      ++withoutPolygon;
      continue;
    }

    edges.clear();
    for (const OGRLinearRing* ring : rings) {
      const int points = ring->getNumPoints();
      if (points < 3) continue;
      xs.resize(static_cast<std::size_t>(points));
      ys.resize(static_cast<std::size_t>(points));
      ring->getPoints(xs.data(), sizeof(double), ys.data(), sizeof(double));
      if (transform &&
          !transform->Transform(static_cast<std::size_t>(points), xs.data(), ys.data())) {
        Fail(file, "feature " + std::to_string(feature->GetFID()) +
                       " cannot be transformed to the map's CRS (" + CrsLabel(grid.crsWkt) + ")");
      }
      bool finite = true;
      for (std::size_t i = 0; i < xs.size(); ++i) {
        const double x = xs[i], y = ys[i];
        xs[i] = inverse[0] + x * inverse[1] + y * inverse[2];
        ys[i] = inverse[3] + x * inverse[4] + y * inverse[5];
        finite = finite && std::isfinite(xs[i]) && std::isfinite(ys[i]);
      }
      if (!finite) {
        ++notNumbers;
        continue;
      }
      // Every pair of neighbours, and the last point back to the first.
      for (std::size_t i = 0; i < xs.size(); ++i) {
        const std::size_t j = i + 1 < xs.size() ? i + 1 : 0;
        if (ys[i] == ys[j]) continue;  // a level edge crosses no centre line
        Edge edge{};
        if (ys[i] < ys[j])
          edge = {xs[i], ys[i], xs[j], ys[j], 0, 0};
        else
          edge = {xs[j], ys[j], xs[i], ys[i], 0, 0};
        edge.firstRow = FirstRowAtOrBelow(edge.y1, grid.height);
        edge.endRow = FirstRowAtOrBelow(edge.y2, grid.height);
        if (edge.firstRow < edge.endRow) edges.push_back(edge);
      }
    }
    if (edges.empty()) continue;  // outside the grid, or too thin to hold a centre
    std::stable_sort(edges.begin(), edges.end(),
                     [](const Edge& a, const Edge& b) { return a.firstRow < b.firstRow; });
    Shape shape{zone, edges.front().firstRow, 0, zones.edges->Size(), edges.size()};
    for (const Edge& edge : edges) shape.endRow = std::max(shape.endRow, edge.endRow);
    zones.shapes.push_back(shape);
    zones.edges->Append(edges);
  }
  if (CPLGetLastErrorType() == CE_Failure)
    Fail(file, "cannot be read to its end (" + GdalReason("read error") + ")");
  zones.edges->Flush();

  if (features == 0) {
    if (!source.where.empty())
      Fail(file,
           "the filter \"" + source.where + "\" matches no feature of layer \"" + layerName + "\"");
    Fail(file, "layer \"" + layerName + "\" holds no features");
  }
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
  if (withoutName > 0) {
    zones.notes.push_back(file + ": " + std::to_string(withoutName) + " features have no " +
                          source.field + "; they are counted as one zone without a name");
  }
  std::vector<std::string> shared;
  for (std::size_t z = 0; z < zones.names.size(); ++z)
    if (featuresOfZone[z] > 1) shared.push_back(zones.names[z]);
  if (!shared.empty()) {
    zones.notes.push_back(file + ": features that share a " + source.field +
                          " are counted as one zone: " + NameList(shared));
  }
  std::stable_sort(zones.shapes.begin(), zones.shapes.end(),
                   [](const Shape& a, const Shape& b) { return a.firstRow < b.firstRow; });
  return prepared;
}

// ---- The tally ---------------------------------------------------------------

struct ZoneTally::Impl {
  PreparedZones zones;
  ClassMapLayout layout;
  ZoneTallyOptions options;
  CellArea cellArea;

  // Pixels are counted by category: 0 no data, 1..N the classes in the layout's
  // order, then excluded and outside.
  std::size_t classCount = 0;
  std::size_t excludedCategory = 0, outsideCategory = 0, categories = 0;
  std::array<std::uint8_t, 256> categoryOf{};
  std::vector<std::uint64_t> pixels;      // zone * categories + category
  std::vector<long double> squareMetres;  // the same

  // A shape that meets the current row, with its edges.
  struct ActiveShape {
    std::uint32_t zone;
    std::int32_t endRow;
    std::vector<Edge> edges;              // by first row
    std::size_t next = 0;                 // edges[next..] lie below the current row
    std::vector<std::uint32_t> crossing;  // the edges that cross the current row
  };
  std::vector<ActiveShape> active;
  std::size_t nextShape = 0;
  std::size_t edgeBytes = 0, peakEdgeBytes = 0;
  std::int32_t nextRow = 0;
  bool finished = false;

  // Scratch of one row.
  struct Span {
    std::uint32_t zone;
    std::int32_t begin, end;
  };
  std::vector<Span> spans;
  std::vector<std::int32_t> xs;
  std::vector<std::uint32_t> spanCounts;  // four histograms of the categories
  // The pixel values that have a category, and theirs, when few enough to compare.
  std::vector<std::uint8_t> countedValues, countedCategories;
  std::vector<std::uint64_t> valueCounts;
  CountValuesFn countValues = nullptr;
  // In a geographic CRS each row's cells have their own area, added span by span;
  // in a projected one all cells have one, and areas are pixels times it at the end.
  bool areaByRow = false;
  // Active shapes per zone, and how many zones have more than one: only then may
  // spans of one zone overlap.
  std::vector<std::uint32_t> activeShapesOfZone;
  std::size_t zonesWithSeveralShapes = 0;

  Impl(PreparedZones zones_, const ClassMapLayout& layout_, ZoneTallyOptions options_)
      : zones(std::move(zones_)),
        layout(layout_),
        options(std::move(options_)),
        cellArea(layout_.geoTransform, layout_.crsWkt) {}

  void AddRow(std::int32_t row, const std::uint8_t* classes, const std::uint8_t* outside);
  void CountSpan(const Span& span, const std::uint8_t* classes, const std::uint8_t* outside,
                 long double cell);
};

ZoneTally::ZoneTally(PreparedZones zones, const ClassMapLayout& layout, ZoneTallyOptions options)
    : impl_(std::make_unique<Impl>(std::move(zones), layout, std::move(options))) {
  Impl& t = *impl_;
  if (!t.zones.impl_) throw TavError("The zones were already counted");
  if (t.zones.impl_->width != layout.width || t.zones.impl_->height != layout.height)
    throw TavError("The zones were laid onto another grid than the map's");
  t.classCount = layout.classes.size();
  t.excludedCategory = t.classCount + 1;
  t.outsideCategory = t.classCount + 2;
  t.categories = t.classCount + 3;
  for (std::size_t c = 0; c < layout.classes.size(); ++c)
    t.categoryOf[layout.classes[c].value] = static_cast<std::uint8_t>(c + 1);
  for (std::uint8_t value : t.options.excluded)
    t.categoryOf[value] = static_cast<std::uint8_t>(t.excludedCategory);
  t.categoryOf[0] = 0;
  const std::size_t cells = t.zones.ZoneCount() * t.categories;
  t.pixels.assign(cells, 0);
  t.squareMetres.assign(cells, 0);
  t.spanCounts.assign(4 * t.categories, 0);
  for (int value = 1; value < 256; ++value) {
    if (t.categoryOf[static_cast<std::size_t>(value)] == 0) continue;
    t.countedValues.push_back(static_cast<std::uint8_t>(value));
    t.countedCategories.push_back(t.categoryOf[static_cast<std::size_t>(value)]);
  }
  t.valueCounts.assign(t.countedValues.size(), 0);
  t.countValues = CountValuesFor(t.countedValues.size());
  t.activeShapesOfZone.assign(t.zones.ZoneCount(), 0);
  if (t.cellArea.Known()) {
    OGRSpatialReference srs;
    t.areaByRow =
        srs.importFromWkt(layout.crsWkt.c_str()) != OGRERR_NONE || srs.IsGeographic() != 0;
  }
}

ZoneTally::~ZoneTally() = default;

std::size_t ZoneTally::PeakEdgeBytes() const { return impl_->peakEdgeBytes; }

void ZoneTally::Impl::CountSpan(const Span& span, const std::uint8_t* classes,
                                const std::uint8_t* outside, long double cell) {
  const auto begin = static_cast<std::size_t>(span.begin);
  const auto end = static_cast<std::size_t>(span.end);
  std::uint64_t* zonePixels = pixels.data() + span.zone * categories;
  long double* zoneMetres = squareMetres.data() + span.zone * categories;
  const auto add = [&](std::size_t category, std::uint64_t n) {
    zonePixels[category] += n;
    if (areaByRow) zoneMetres[category] += cell * static_cast<long double>(n);
  };
  if (outside == nullptr && countValues != nullptr) {
    // Few values: each compared with 16 pixels at a time; no data is what they leave.
    std::fill(valueCounts.begin(), valueCounts.end(), 0);
    countValues(classes + begin, end - begin, countedValues.data(), valueCounts.data());
    std::uint64_t counted = 0;
    for (std::size_t k = 0; k < valueCounts.size(); ++k) {
      if (valueCounts[k] == 0) continue;
      add(countedCategories[k], valueCounts[k]);
      counted += valueCounts[k];
    }
    if (end - begin > counted) add(0, end - begin - counted);
    return;
  }
  // Four histograms in turn, so that a run of one class does not wait on one counter.
  std::uint32_t* counts[4];
  for (std::size_t k = 0; k < 4; ++k) counts[k] = spanCounts.data() + k * categories;
  std::size_t x = begin;
  if (outside == nullptr) {
    for (; x + 4 <= end; x += 4) {
      ++counts[0][categoryOf[classes[x]]];
      ++counts[1][categoryOf[classes[x + 1]]];
      ++counts[2][categoryOf[classes[x + 2]]];
      ++counts[3][categoryOf[classes[x + 3]]];
    }
    for (; x < end; ++x) ++counts[0][categoryOf[classes[x]]];
  } else {
    const auto out = static_cast<std::uint8_t>(outsideCategory);
    for (; x < end; ++x) ++counts[x & 3][outside[x] ? out : categoryOf[classes[x]]];
  }
  for (std::size_t c = 0; c < categories; ++c) {
    const std::uint64_t n =
        std::uint64_t{counts[0][c]} + counts[1][c] + counts[2][c] + counts[3][c];
    counts[0][c] = counts[1][c] = counts[2][c] = counts[3][c] = 0;
    if (n > 0) add(c, n);
  }
}

void ZoneTally::Impl::AddRow(std::int32_t row, const std::uint8_t* classes,
                             const std::uint8_t* outside) {
  const PreparedZones::Impl& prepared = *zones.impl_;
  // The shapes that begin in this row join.
  while (nextShape < prepared.shapes.size() && prepared.shapes[nextShape].firstRow <= row) {
    const Shape& shape = prepared.shapes[nextShape++];
    if (shape.endRow <= row) continue;
    ActiveShape joining{shape.zone, shape.endRow, {}, 0, {}};
    prepared.edges->Read(shape.offset, shape.edgeCount, joining.edges);
    edgeBytes += joining.edges.capacity() * sizeof(Edge);
    if (++activeShapesOfZone[shape.zone] == 2) ++zonesWithSeveralShapes;
    active.push_back(std::move(joining));
  }
  peakEdgeBytes = std::max(peakEdgeBytes, edgeBytes);

  const double centre = static_cast<double>(row) + 0.5;
  const std::int32_t width = layout.width;
  spans.clear();
  for (ActiveShape& shape : active) {
    while (shape.next < shape.edges.size() && shape.edges[shape.next].firstRow <= row)
      shape.crossing.push_back(static_cast<std::uint32_t>(shape.next++));
    std::erase_if(shape.crossing, [&](std::uint32_t e) { return shape.edges[e].endRow <= row; });
    xs.clear();
    for (std::uint32_t e : shape.crossing) {
      const Edge& edge = shape.edges[e];
      const double x = (centre - edge.y1) * (edge.x2 - edge.x1) / (edge.y2 - edge.y1) + edge.x1;
      const double bounded = std::clamp(x, -1.0, static_cast<double>(width) + 1.0);
      xs.push_back(static_cast<std::int32_t>(std::floor(bounded + 0.5)));
    }
    std::sort(xs.begin(), xs.end());
    for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
      const std::int32_t begin = std::clamp(xs[i], 0, width);
      const std::int32_t end = std::clamp(xs[i + 1], 0, width);
      if (begin < end) spans.push_back({shape.zone, begin, end});
    }
  }

  // The features of one zone are one zone: where their spans overlap, a pixel
  // counts once. The spans of one shape never overlap.
  const long double cell = areaByRow ? cellArea.SquareMetresInRow(row) : 0.0L;
  if (zonesWithSeveralShapes == 0) {
    for (const Span& span : spans) CountSpan(span, classes, outside, cell);
    spans.clear();
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.zone != b.zone ? a.zone < b.zone : a.begin < b.begin;
  });
  for (std::size_t i = 0; i < spans.size();) {
    Span merged = spans[i++];
    while (i < spans.size() && spans[i].zone == merged.zone && spans[i].begin <= merged.end)
      merged.end = std::max(merged.end, spans[i++].end);
    CountSpan(merged, classes, outside, cell);
  }

  // The shapes that end with this row leave.
  std::erase_if(active, [&](const ActiveShape& shape) {
    if (shape.endRow > row + 1) return false;
    edgeBytes -= shape.edges.capacity() * sizeof(Edge);
    if (activeShapesOfZone[shape.zone]-- == 2) --zonesWithSeveralShapes;
    return true;
  });
}

void ZoneTally::AddRows(std::int32_t firstRow, std::int32_t rowCount, const std::uint8_t* classes,
                        const std::uint8_t* outside) {
  Impl& t = *impl_;
  if (t.finished) throw TavError("The zone table is already made");
  if (firstRow != t.nextRow || rowCount < 0 || rowCount > t.layout.height - firstRow ||
      classes == nullptr) {
    throw TavError("Rows " + std::to_string(firstRow) + " to " +
                   std::to_string(firstRow + rowCount - 1) +
                   " do not follow the rows counted in the zones so far");
  }
  if (t.options.withOutside != (outside != nullptr))
    throw TavError("The zones are counted with a clip's mask exactly when the run has a clip");
  const auto width = static_cast<std::size_t>(t.layout.width);
  for (std::int32_t r = 0; r < rowCount; ++r) {
    const std::size_t at = static_cast<std::size_t>(r) * width;
    t.AddRow(firstRow + r, classes + at, outside ? outside + at : nullptr);
  }
  t.nextRow = firstRow + rowCount;
}

ZoneAreaTable ZoneTally::Finish() {
  Impl& t = *impl_;
  if (t.finished) throw TavError("The zone table is already made");
  if (t.nextRow != t.layout.height)
    throw TavError("The zones lack the map's rows from " + std::to_string(t.nextRow) + " on");
  t.finished = true;

  ZoneAreaTable table;
  table.withHectares = t.cellArea.Known();
  table.notes = t.zones.Notes();
  const auto& names = t.zones.impl_->names;
  table.rows.reserve(names.size() * (t.classCount + 1 + (t.options.excluded.empty() ? 0 : 1) +
                                     (t.options.withOutside ? 1 : 0)));
  std::vector<std::string> empty;
  if (!t.areaByRow && table.withHectares) {
    const long double cell = t.cellArea.SquareMetresInRow(0);
    for (std::size_t i = 0; i < t.pixels.size(); ++i)
      t.squareMetres[i] = cell * static_cast<long double>(t.pixels[i]);
  }
  for (std::size_t z = 0; z < names.size(); ++z) {
    const std::uint64_t* pixels = t.pixels.data() + z * t.categories;
    const long double* metres = t.squareMetres.data() + z * t.categories;
    long double classedArea = 0, classedPixels = 0, wholeArea = 0, wholePixels = 0;
    for (std::size_t c = 0; c < t.categories; ++c) {
      wholeArea += metres[c];
      wholePixels += static_cast<long double>(pixels[c]);
      if (c >= 1 && c <= t.classCount) {
        classedArea += metres[c];
        classedPixels += static_cast<long double>(pixels[c]);
      }
    }
    if (wholePixels == 0) empty.push_back(names[z]);
    // Shares by area where the map has one, else by pixels, as in the map's table.
    const bool byArea = table.withHectares && wholeArea > 0;
    const long double classed = byArea ? classedArea : classedPixels;
    const long double whole = byArea ? wholeArea : wholePixels;

    const auto row = [&](std::size_t c, std::string key, std::string name, bool classRow) {
      ZoneAreaRow r;
      r.zone = names[z];
      r.key = std::move(key);
      r.name = std::move(name);
      r.pixels = pixels[c];
      if (table.withHectares) r.hectares = static_cast<double>(metres[c] / kSquareMetresPerHectare);
      const long double part = byArea ? metres[c] : static_cast<long double>(pixels[c]);
      if (classRow && classed > 0) r.percent = static_cast<double>(100 * part / classed);
      if (whole > 0) r.percentOfZone = static_cast<double>(100 * part / whole);
      table.rows.push_back(std::move(r));
    };
    for (std::size_t c = 0; c < t.classCount; ++c) {
      const MapClass& mapClass = t.layout.classes[c];
      row(c + 1, std::to_string(mapClass.value), mapClass.name, true);
    }
    if (!t.options.excluded.empty()) row(t.excludedCategory, "excluded", "", false);
    row(0, "nodata", "", false);
    if (t.options.withOutside) row(t.outsideCategory, "outside", "", false);
  }
  if (!empty.empty()) {
    table.notes.push_back(
        empty.size() == 1
            ? "1 zone covers no pixel of the map; its rows are zeros: " + NameList(empty)
            : std::to_string(empty.size()) +
                  " zones cover no pixel of the map; their rows are zeros: " + NameList(empty));
  }
  if (!table.withHectares)
    table.notes.push_back("the map has no CRS: the zones' areas are given in pixels only");
  return table;
}

Table ZoneTableOf(const ZoneAreaTable& zones) {
  Table table;
  table.sheet = "zones";
  table.columns = {{"zone"},
                   {"class"},
                   {"name"},
                   {"pixels"},
                   {"hectares", 4},
                   {"percent", 2},
                   {"percent_of_zone", 2}};
  table.rowCount = zones.rows.size();
  table.cellsOf = [&zones](std::size_t r, std::vector<TableCell>& cells) {
    const ZoneAreaRow& row = zones.rows[r];
    cells[0] = row.zone;
    cells[1] = row.key;
    cells[2] = row.name;
    cells[3] = row.pixels;
    if (row.hectares) cells[4] = *row.hectares;
    if (row.percent) cells[5] = *row.percent;
    if (row.percentOfZone) cells[6] = *row.percentOfZone;
  };
  return table;
}

// ---- A map TAV wrote -----------------------------------------------------------

TavClassMap OpenTavClassMap(const std::string& path) {
  QuietGdal quiet;
  RegisterGdalDrivers();
  std::error_code code;
  if (!fs::exists(path, code)) Fail(path, "does not exist");
  CheckLayerFile(path);
  GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
      GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  if (!dataset) Fail(path, "cannot be read as a raster (" + GdalReason("unknown format") + ")");
  const std::string notOurs =
      " so it is not a class map TAV wrote; give a map written by tav-batch or tav-study";
  if (dataset->GetRasterCount() != 1 ||
      dataset->GetRasterBand(1)->GetRasterDataType() != GDT_Byte) {
    Fail(path, "has " + std::to_string(dataset->GetRasterCount()) +
                   " bands or values other than bytes," + notOurs);
  }
  const char* model = dataset->GetMetadataItem("TAV_MODEL");
  if (model == nullptr) Fail(path, "has no TAV_MODEL in its metadata," + notOurs);
  GDALRasterBand* band = dataset->GetRasterBand(1);

  TavClassMap map;
  map.path = path;
  ClassMapLayout& layout = map.layout;
  layout.width = dataset->GetRasterXSize();
  layout.height = dataset->GetRasterYSize();
  std::array<double, 6> gt{};
  if (dataset->GetGeoTransform(gt.data()) == CE_None) layout.geoTransform = gt;
  layout.crsWkt = WktOf(dataset->GetSpatialRef());
  char** names = band->GetCategoryNames();
  const GDALColorTable* colours = band->GetColorTable();
  const int named = std::min(CSLCount(names), 251);
  for (int value = 1; value < named; ++value) {
    const std::string name = names[value];
    if (name.empty()) continue;
    MapClass c{static_cast<std::uint8_t>(value), name, 0, 0, 0};
    if (colours && value < colours->GetColorEntryCount()) {
      const GDALColorEntry* entry = colours->GetColorEntry(value);
      c.red = static_cast<std::uint8_t>(entry->c1);
      c.green = static_cast<std::uint8_t>(entry->c2);
      c.blue = static_cast<std::uint8_t>(entry->c3);
    }
    layout.classes.push_back(std::move(c));
  }
  if (layout.classes.empty()) Fail(path, "has no class names," + notOurs);
  if (char** items = dataset->GetMetadata()) {
    for (int i = 0; items[i] != nullptr; ++i) {
      char* key = nullptr;
      const char* value = CPLParseNameValue(items[i], &key);
      if (key != nullptr && value != nullptr) layout.metadata.emplace_back(key, value);
      CPLFree(key);
    }
  }
  int blockWidth = 0, blockHeight = 0;
  band->GetBlockSize(&blockWidth, &blockHeight);
  map.blockWidth = std::max(blockWidth, 1);
  map.blockHeight = std::max(blockHeight, 1);
  return map;
}

ZoneAreaTable CountZonesOnMap(const TavClassMap& map, const ZoneSource& source,
                              std::size_t memoryBudgetMiB,
                              const std::function<void(std::int64_t, std::int64_t)>& progress) {
  LayerGrid grid;
  grid.file = map.path;
  grid.width = map.layout.width;
  grid.height = map.layout.height;
  grid.geoTransform = map.layout.geoTransform;
  grid.crsWkt = map.layout.crsWkt;
  ZoneTally tally(PrepareZones(source, grid), map.layout);

  QuietGdal quiet;
  GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
      GDALOpenEx(map.path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  if (!dataset) Fail(map.path, "cannot be read as a raster (" + GdalReason("unknown format") + ")");
  GDALRasterBand* band = dataset->GetRasterBand(1);

  // Strips of whole rows of the map's blocks: each block is decoded once and copied
  // out of GDAL's block cache at once, so the cache needs to hold few blocks. Where a
  // row of blocks is more than a quarter of the budget, strips are thinner and the
  // cache holds the row of blocks they are read from.
  const std::size_t budget = std::max<std::size_t>(memoryBudgetMiB, 16) * kMiB;
  const auto width = static_cast<std::size_t>(std::max(map.layout.width, 1));
  const std::int32_t height = map.layout.height;
  const std::size_t blockRowBytes = static_cast<std::size_t>(map.blockHeight) * width;
  std::size_t rows = static_cast<std::size_t>(map.blockHeight);
  std::size_t cacheBytes = kMiB;
  if (blockRowBytes > budget / 4) {
    rows = std::max<std::size_t>(1, budget / 4 / width);
    cacheBytes = std::min(blockRowBytes + kMiB, budget / 2);
  }
  rows = std::min(rows, static_cast<std::size_t>(std::max(height, 1)));
  GdalCacheCap cap(cacheBytes);
  std::vector<std::uint8_t> strip(rows * width);
  for (std::int32_t y = 0; y < height;) {
    const std::int32_t count = std::min(static_cast<std::int32_t>(rows), height - y);
    if (band->RasterIO(GF_Read, 0, y, map.layout.width, count, strip.data(), map.layout.width,
                       count, GDT_Byte, 0, 0, nullptr) != CE_None) {
      Fail(map.path, "cannot be read at rows " + std::to_string(y) + " to " +
                         std::to_string(y + count - 1) + " (" + GdalReason("read error") + ")");
    }
    tally.AddRows(y, count, strip.data());
    y += count;
    if (progress) progress(y, height);
  }
  return tally.Finish();
}
