// Areas per zone against an independent count (each zone rasterised with GDAL's
// own rasteriser onto the map's grid, areas from the geotransform or from an
// equal-area projection of the ellipsoid), the zone file's refusals, the tables
// as CSV (plain and br), JSON and Excel workbooks read back, and the command line.

#include <gdal_alg.h>
#include <gdal_priv.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "StudyTestSupport.h"
#include "TestSupport.h"
#include "ZoneAreas.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// An odd-sized map whose classes encode the position: (3x + 7y) mod 5, 0 no data.
constexpr int kWidth = 41, kHeight = 29;
// Classes run 0 to 4, with 0 for no data. Because 3 and 7 share no factor with 5, every run of
// five pixels along a row holds each value once. For example, (2,0) gives 6 mod 5 = 1 and (1,1)
// gives 10 mod 5 = 0.
int ClassAt(int x, int y) { return (x * 3 + y * 7) % 5; }

// One parameter of the suite: the map's geotransform and CRS, plus otherEpsg, the CRS in which the
// "outra" layer is stored. Those zones must therefore be reprojected before they meet the grid.
struct Grid {
  const char* label;
  std::array<double, 6> gt;
  int epsg;
  int otherEpsg;  // the CRS of the zones in another CRS
};
// Lets gtest print the label in test names and failure messages instead of the raw bytes of the
// struct.
void PrintTo(const Grid& grid, std::ostream* out) { *out << grid.label; }

// 30-unit square pixels. gt[5] is negative, so rows go down from the top edge at gt[3]. Each
// grid's otherEpsg is the other grid's epsg, so in both runs of the suite the "outra" layer sits
// in a CRS different from the map's.
const Grid kUtm{"UTM 23S", {600000, 30, 0, 7200000, 0, -30}, 31983, 4674};
// Pixels of 0.0003 degrees. This is the grid whose cells change in ground area from row to row,
// which IndependentCellArea handles.
const Grid kGeographic{"SIRGAS 2000 degrees", {-46.9, 0.0003, 0, -23.3, 0, -0.0003}, 4674, 31983};

// The traditional GIS order keeps x as easting or longitude and y as northing or latitude,
// whatever the EPSG axis order. MapWkt writes x first, so every transform here depends on this.
OGRSpatialReference Srs(int epsg) {
  OGRSpatialReference srs;
  srs.importFromEPSG(epsg);
  srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return srs;
}

// exportToWkt allocates the text with CPL. It is copied into a std::string before CPLFree releases
// it.
std::string WktOf(int epsg) {
  char* wkt = nullptr;
  Srs(epsg).exportToWkt(&wkt);
  std::string text = wkt;
  CPLFree(wkt);
  return text;
}

// Values 1 to 4 match ClassAt's non-zero results, so every pixel is either one of these classes or
// no data. The second name holds a semicolon and quotes, which the CSV writers must quote and
// double.
const std::vector<MapClass> kClasses = {{1, "Muito Fraca", 10, 20, 30},
                                        {2, "Média; \"alta\"", 40, 50, 60},
                                        {3, "Forte", 70, 80, 90},
                                        {4, "Muito Forte", 100, 110, 120}};

// The TAV_MODEL entry is what OpenTavClassMap requires. The two input stamps differ, and the
// command-line workbook checks that the later one is reported.
ClassMapLayout Layout(const Grid& grid) {
  ClassMapLayout layout;
  layout.width = kWidth;
  layout.height = kHeight;
  layout.geoTransform = grid.gt;
  layout.crsWkt = WktOf(grid.epsg);
  layout.classes = kClasses;
  layout.metadata = {{"TAV_MODEL", "tav"},
                     {"TAV_STUDY_NAME", "Teste de zonas"},
                     {"TAV_INPUT_SOLO", "solo.tif; 10 bytes; modified 2021-03-04T05:06:07Z"},
                     {"TAV_INPUT_CLIMA", "clima.tif; 10 bytes; modified 2020-01-01T00:00:00Z"}};
  return layout;
}

// Row-major, index y * kWidth + x. This is the same indexing CountWithGdal uses for its masks, so
// the two counts line up pixel for pixel.
std::vector<std::uint8_t> ClassRows() {
  std::vector<std::uint8_t> rows;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) rows.push_back(static_cast<std::uint8_t>(ClassAt(x, y)));
  return rows;
}

// Every row is written in one call from row 0, then the writer is committed.
void WriteMap(const std::string& path, const Grid& grid) {
  ClassMapWriter writer(path, Layout(grid));
  const auto rows = ClassRows();
  writer.WriteRows(0, kHeight, rows.data());
  writer.Commit();
}

// A feature: its name and polygons, each a list of rings in pixel units of the grid.
using Ring = std::vector<std::pair<double, double>>;
// Each polygon is a list of rings. Following WKT, the first ring is the outer boundary and any
// further ring is a hole, as in zone A's triangle.
struct Feature {
  std::string name;
  std::vector<std::vector<Ring>> polygons;
};

// Vertices avoid the pixels' centre lines, where a centre would lie on an edge.
const std::vector<Feature> kMapCrsZones = {
    {"A",
     {{{{2.3, 1.7}, {25.6, 3.2}, {30.1, 20.4}, {12.2, 26.8}, {1.4, 15.1}},
       {{10.3, 8.6}, {16.7, 9.1}, {14.2, 14.9}}}}},
    {"B", {{{{20.2, 0.3}, {39.7, 10.6}, {18.9, 24.1}}}}},
    {"D",
     {{{{33.2, 14.3}, {39.8, 14.1}, {40.2, 27.6}, {33.6, 28.1}}},
      {{{3.3, 20.2}, {8.7, 20.4}, {8.1, 27.9}, {3.7, 27.3}}}}},
    {"F", {{{{5.2, 5.3}, {15.1, 5.6}, {14.8, 12.7}, {5.6, 12.2}}}}},
    {"E", {{{{-30.2, -20.3}, {-10.4, -20.6}, {-10.9, -5.2}}}}},
    {"F", {{{{11.3, 9.2}, {21.4, 9.6}, {20.7, 18.3}, {11.9, 18.1}}}}},
    {"H", {{{{35.3, -5.2}, {50.1, -4.8}, {49.6, 8.3}, {35.7, 8.9}}}}},
};
// A and B reuse the map-CRS polygons, so after reprojection they should cover nearly the same
// pixels. G is new. The list above is built so that A and B overlap, A has a hole, D has two
// parts, F appears twice, E lies wholly off the map and H partly off it.
const std::vector<Feature> kOtherCrsZones = {
    {"A", kMapCrsZones[0].polygons},
    {"B", kMapCrsZones[1].polygons},
    {"G", {{{{6.1, 3.3}, {36.2, 4.1}, {37.4, 25.3}, {7.2, 26.2}}}}},
};

// The feature as a MULTIPOLYGON in the grid's CRS.
std::string MapWkt(const Feature& feature, const Grid& grid) {
  // This builds a MULTIPOLYGON WKT string from pixel-unit rings by mapping each vertex through the
  // grid's geotransform.
  std::ostringstream wkt;
  // Seventeen significant digits make each double survive the round trip through text unchanged.
  wkt.precision(17);
  wkt << "MULTIPOLYGON(";
  // Commas go only between items, so the first polygon, ring and vertex are written without one.
  for (std::size_t p = 0; p < feature.polygons.size(); ++p) {
    wkt << (p ? "," : "") << "(";
    for (std::size_t r = 0; r < feature.polygons[p].size(); ++r) {
      wkt << (r ? "," : "") << "(";
      // The ring is copied and closed by repeating its first vertex, because WKT rings must end
      // where they start.
      Ring ring = feature.polygons[p][r];
      ring.push_back(ring.front());
      for (std::size_t i = 0; i < ring.size(); ++i) {
        const auto [px, py] = ring[i];
        // Pixel to map: x = gt[0] + px * gt[1], y = gt[3] + py * gt[5]; the rotation terms are
        // zero in every grid here. On kUtm, (2.3, 1.7) becomes 600000 + 69 = 600069 and 7200000 -
        // 51 = 7199949.
        wkt << (i ? "," : "") << grid.gt[0] + px * grid.gt[1] << " "
            << grid.gt[3] + py * grid.gt[5];
      }
      wkt << ")";
    }
    wkt << ")";
  }
  wkt << ")";
  return wkt.str();
}

// One layer to write. An epsg of 0 makes a layer without any CRS, whose coordinates stay in the
// grid's CRS.
struct LayerOfZones {
  std::string name;
  int epsg;  // 0: no CRS
  std::vector<Feature> features;
  OGRwkbGeometryType type = wkbMultiPolygon;
};

// A GeoPackage of those layers with the field "nome"; polygons are given in the
// grid's CRS and stored in the layer's.
void WriteZones(const std::string& path, const Grid& grid,
                const std::vector<LayerOfZones>& layers) {
  // Registration is needed before the driver lookup. In the refusal test, this call also serves
  // WriteOtherLayer, which registers nothing itself.
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
  // A vector-only dataset: zero raster size and no band type.
  GDALDatasetUniquePtr dataset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  // An ASSERT in a void helper returns only from the helper. The calling test goes on, with the
  // fatal failure recorded.
  ASSERT_TRUE(dataset);
  OGRSpatialReference gridSrs = Srs(grid.epsg);
  for (const LayerOfZones& zoneLayer : layers) {
    // When epsg is 0, layerSrs falls back to the grid's CRS. It is then neither attached to the
    // layer nor used to transform, because of the two checks that follow.
    OGRSpatialReference layerSrs = Srs(zoneLayer.epsg == 0 ? grid.epsg : zoneLayer.epsg);
    OGRLayer* layer = dataset->CreateLayer(
        zoneLayer.name.c_str(), zoneLayer.epsg == 0 ? nullptr : &layerSrs, zoneLayer.type, nullptr);
    ASSERT_TRUE(layer);
    OGRFieldDefn field("nome", OFTString);
    ASSERT_EQ(layer->CreateField(&field), OGRERR_NONE);
    for (const Feature& f : zoneLayer.features) {
      OGRFeature feature(layer->GetLayerDefn());
      feature.SetField("nome", f.name.c_str());
      // A feature given no polygons is stored without a geometry.
      if (!f.polygons.empty()) {
        OGRGeometry* geometry = nullptr;
        ASSERT_EQ(OGRGeometryFactory::createFromWkt(MapWkt(f, grid).c_str(), nullptr, &geometry),
                  OGRERR_NONE);
        // The grid's CRS is attached only so that transformTo knows the source. Layers in the
        // grid's own CRS, or with no CRS, skip the transform and keep their coordinates.
        geometry->assignSpatialReference(&gridSrs);
        if (zoneLayer.epsg != 0 && zoneLayer.epsg != grid.epsg) {
          ASSERT_EQ(geometry->transformTo(&layerSrs), OGRERR_NONE);
        }
        // The CRS is detached before storing, so the feature relies on the layer's CRS alone.
        // SetGeometryDirectly then takes ownership of the geometry.
        geometry->assignSpatialReference(nullptr);
        feature.SetGeometryDirectly(geometry);
      }
      // The GeoPackage is finished when the dataset pointer goes out of scope at the end of the
      // function.
      ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
  }
}

// A layer of other geometries, from WKT in any coordinates.
void WriteOtherLayer(const std::string& path, OGRwkbGeometryType type,
                     const std::vector<std::string>& wkts) {
  // No GDALAllRegister here. The only caller first runs WriteMap and WriteZones, which leave the
  // drivers registered.
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
  GDALDatasetUniquePtr dataset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  ASSERT_TRUE(dataset);
  // The layer is always created in 31983, so the WKT passed in must use coordinates of that CRS.
  OGRSpatialReference srs = Srs(31983);
  // The layer name "outros" appears in the refusal messages the refusal test expects.
  OGRLayer* layer = dataset->CreateLayer("outros", &srs, type, nullptr);
  OGRFieldDefn field("nome", OFTString);
  ASSERT_EQ(layer->CreateField(&field), OGRERR_NONE);
  for (const std::string& wkt : wkts) {
    OGRFeature feature(layer->GetLayerDefn());
    // Every feature gets the same name, because these files are only for refusals.
    feature.SetField("nome", "x");
    OGRGeometry* geometry = nullptr;
    ASSERT_EQ(OGRGeometryFactory::createFromWkt(wkt.c_str(), nullptr, &geometry), OGRERR_NONE);
    feature.SetGeometryDirectly(geometry);
    ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
  }
}

// ---- The independent count ---------------------------------------------------

// The ground area of one cell of row `row`: in a projected CRS from the pixel
// size; in a geographic one the cell's corners in a cylindrical equal-area
// projection of the same ellipsoid, where a cell is a rectangle of its true area.
double IndependentCellArea(const Grid& grid, int row) {
  // Any grid other than 4674 counts as projected, and its cell area is |gt[1] * gt[5]|, the same
  // for every row: 30 * 30 = 900 square metres on kUtm.
  if (grid.epsg != 4674) return std::fabs(grid.gt[1] * grid.gt[5]);
  OGRSpatialReference equalArea;
  // A cylindrical equal-area projection on GRS80. A cell bounded by two meridians and two
  // parallels maps to an axis-aligned rectangle of its true area, and its longitude does not
  // change that area.
  equalArea.importFromProj4("+proj=cea +lon_0=0 +lat_ts=0 +ellps=GRS80 +units=m +no_defs");
  equalArea.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  const OGRSpatialReference geographic = Srs(4674);
  std::unique_ptr<OGRCoordinateTransformation> toEqualArea(
      OGRCreateCoordinateTransformation(&geographic, &equalArea));
  // The corners of the row's first cell. Each cell in a north-up row spans the same latitudes and
  // the same longitude width, so all cells in the row share this area.
  double x[2] = {grid.gt[0], grid.gt[0] + grid.gt[1]};
  double y[2] = {grid.gt[3] + row * grid.gt[5], grid.gt[3] + (row + 1) * grid.gt[5]};
  // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
  // returns a double.
  EXPECT_TRUE(toEqualArea->Transform(2, x, y));
  // Width times height of the projected rectangle, in square metres.
  return std::fabs((x[1] - x[0]) * (y[1] - y[0]));
}

// The independent result for one zone name. pixels and squareMetres are indexed by the class
// value, with 0 for no data. mask is 0 or 1 per pixel for the union of the name's features.
struct ExpectedZone {
  std::array<std::uint64_t, 5> pixels{};  // 0 no data, 1..4 the classes
  std::array<double, 5> squareMetres{};
  std::vector<std::uint8_t> mask;
  std::uint64_t featurePixels = 0;  // the features' pixels, each counted by itself
};

// Each feature rasterised by GDAL onto the map's grid (a pixel is in where its
// centre is), the features of one name joined, then the classes counted.
std::map<std::string, ExpectedZone> CountWithGdal(const std::string& path,
                                                  const std::string& layerName, const Grid& grid) {
  // The result is ordered by name. Only lookups by name use it, so file order does not matter
  // here.
  std::map<std::string, ExpectedZone> zones;
  GDALDatasetUniquePtr vector(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR));
  OGRLayer* layer = vector->GetLayerByName(layerName.c_str());
  OGRSpatialReference gridSrs = Srs(grid.epsg);
  GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
  for (auto& feature : *layer) {
    // operator[] creates the zone at a name's first feature. Later features of the same name, like
    // F's second, add to the same entry.
    ExpectedZone& zone = zones[feature->GetFieldAsString("nome")];
    // This has no effect after a name's first feature, so earlier burns in the mask are kept.
    zone.mask.resize(kWidth * kHeight);
    // The geometry is cloned so that the transform works on a copy, not on the feature's geometry.
    std::unique_ptr<OGRGeometry> geometry(feature->GetGeometryRef()->clone());
    // Only a layer with a CRS different from the map's is transformed. A layer without a CRS is
    // read in the map's coordinates, as the tool is expected to do.
    if (const OGRSpatialReference* srs = layer->GetSpatialRef(); srs && !srs->IsSame(&gridSrs)) {
      // assignSpatialReference takes a non-const pointer. The layer's CRS outlives the clone,
      // which only uses it as the source of the transform.
      geometry->assignSpatialReference(const_cast<OGRSpatialReference*>(srs));
      EXPECT_EQ(geometry->transformTo(&gridSrs), OGRERR_NONE);
    }
    // A fresh, zero-filled MEM raster for each feature, so the burnt buffer holds this feature
    // alone. That is what makes featurePixels a per-feature count.
    GDALDatasetUniquePtr raster(memory->Create("", kWidth, kHeight, 1, GDT_Byte, nullptr));
    std::array<double, 6> gt = grid.gt;
    // Only the geotransform is set. The geometry is already in the grid's CRS, so the raster needs
    // no CRS of its own.
    raster->SetGeoTransform(gt.data());
    int band = 1;
    double burn = 1;
    OGRGeometryH handle = OGRGeometry::ToHandle(geometry.get());
    // Without ALL_TOUCHED in the options, GDAL burns a pixel only when its centre lies inside the
    // geometry, and holes stay unburnt. The value 1 is burnt into band 1.
    EXPECT_EQ(GDALRasterizeGeometries(GDALDataset::ToHandle(raster.get()), 1, &band, 1, &handle,
                                      nullptr, nullptr, &burn, nullptr, nullptr, nullptr),
              CE_None);
    std::vector<std::uint8_t> burnt(kWidth * kHeight);
    EXPECT_EQ(raster->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, kWidth, kHeight, burnt.data(),
                                                 kWidth, kHeight, GDT_Byte, 0, 0, nullptr),
              CE_None);
    // OR builds the union of the name's features, while the sum counts shared pixels once per
    // feature. The gap between the two is what the overlap check on F measures.
    for (std::size_t i = 0; i < burnt.size(); ++i) {
      zone.mask[i] |= burnt[i];
      zone.featurePixels += burnt[i];
    }
  }
  for (auto& [name, zone] : zones) {
    for (int y = 0; y < kHeight; ++y) {
      // Computed once per row, since geographic cells shrink with latitude while the cells of a
      // projected grid do not.
      const double cell = IndependentCellArea(grid, y);
      for (int x = 0; x < kWidth; ++x) {
        if (!zone.mask[static_cast<std::size_t>(y * kWidth + x)]) continue;
        // The class is recomputed from the same formula WriteMap used, instead of being read back
        // from the map file.
        const auto c = static_cast<std::size_t>(ClassAt(x, y));
        ++zone.pixels[c];
        zone.squareMetres[c] += cell;
      }
    }
  }
  return zones;
}

// Every row of the table against the independent count.
void ExpectTableMatches(const ZoneAreaTable& table,
                        const std::map<std::string, ExpectedZone>& expected) {
  // The table must hold exactly five rows per zone: one for no data and one for each of the four
  // classes. It must also report hectares.
  ASSERT_EQ(table.rows.size(), expected.size() * 5);
  ASSERT_TRUE(table.withHectares);
  for (const ZoneAreaRow& row : table.rows) {
    SCOPED_TRACE(row.zone + " " + row.key);
    ASSERT_EQ(expected.count(row.zone), 1u);
    const ExpectedZone& zone = expected.at(row.zone);
    // The key "nodata" maps to index 0; any other key must be a class number from 1 to 4.
    const std::size_t c = row.key == "nodata" ? 0 : static_cast<std::size_t>(std::stoi(row.key));
    if (c > 0) {
      EXPECT_EQ(row.name, kClasses[c - 1].name);
    }
    EXPECT_EQ(row.pixels, zone.pixels[c]);
    // classed sums classes 1 to 4, while whole also includes no data. These are the two
    // denominators of the percentages.
    double classed = 0, whole = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      whole += zone.squareMetres[k];
      if (k > 0) classed += zone.squareMetres[k];
    }
    ASSERT_TRUE(row.hectares);
    // The tolerance is roughly absolute for small areas and relative for large ones: 1e-9 times (1
    // + square metres).
    EXPECT_NEAR(*row.hectares, zone.squareMetres[c] / 10000, 1e-9 * (1 + zone.squareMetres[c]));
    // percent is a share of the classed area only. It is absent on the nodata row and when a zone
    // has no classed area.
    if (c > 0 && classed > 0) {
      ASSERT_TRUE(row.percent);
      EXPECT_NEAR(*row.percent, 100 * zone.squareMetres[c] / classed, 1e-9);
    } else {
      EXPECT_FALSE(row.percent);
    }
    // percentOfZone is a share of the whole zone, no data included. It is absent only for a zone
    // with no area at all, such as E.
    if (whole > 0) {
      ASSERT_TRUE(row.percentOfZone);
      EXPECT_NEAR(*row.percentOfZone, 100 * zone.squareMetres[c] / whole, 1e-9);
    } else {
      EXPECT_FALSE(row.percentOfZone);
    }
  }
}

// Counts the pixels set in both masks. Both masks come from CountWithGdal and so have the map's
// size.
std::uint64_t Overlap(const ExpectedZone& a, const ExpectedZone& b) {
  std::uint64_t both = 0;
  for (std::size_t i = 0; i < a.mask.size(); ++i) both += a.mask[i] && b.mask[i];
  return both;
}

// Each test runs once per Grid. SetUp writes the class map and one GeoPackage with "zonas" in the
// map's CRS and "outra" in the other CRS.
class ZoneAreasTest : public ::testing::TestWithParam<Grid> {
 protected:
  void SetUp() override {
    WriteMap(dir_ / "mapa.tif", GetParam());
    WriteZones(dir_ / "zonas.gpkg", GetParam(),
               {{"zonas", GetParam().epsg, kMapCrsZones},
                {"outra", GetParam().otherEpsg, kOtherCrsZones}});
  }
  // The map's grid, described directly for PrepareZones without opening the map file. It must
  // match what WriteMap produced.
  LayerGrid Grid() const {
    LayerGrid grid;
    grid.file = "mapa.tif";
    grid.width = kWidth;
    grid.height = kHeight;
    grid.geoTransform = GetParam().gt;
    grid.crsWkt = WktOf(GetParam().epsg);
    return grid;
  }
  TempDir dir_;
};

// Both layers are checked, so the count is exercised both with and without reprojecting the zones.
TEST_P(ZoneAreasTest, EachZoneCountedAsGdalRasterisesIt) {
  const TavClassMap map = OpenTavClassMap(dir_ / "mapa.tif");
  for (const char* layer : {"zonas", "outra"}) {
    SCOPED_TRACE(layer);
    // The independent count for this layer, done with GDAL's rasteriser on the same grid.
    const auto expected = CountWithGdal(dir_ / "zonas.gpkg", layer, GetParam());
    // The cases are there: A and B overlap, F's features overlap, G lies in another CRS.
    EXPECT_GT(Overlap(expected.at("A"), expected.at("B")), 10u);
    // The ZoneSource fields are the path, the name field, the layer and an attribute filter, here
    // empty.
    const ZoneAreaTable table = CountZonesOnMap(map, {dir_ / "zonas.gpkg", "nome", layer, ""}, 64);
    ExpectTableMatches(table, expected);
  }
  // F's two features overlap, and their common pixels count once; E lies outside the map.
  const auto expected = CountWithGdal(dir_ / "zonas.gpkg", "zonas", GetParam());
  std::uint64_t f = 0;
  // Summing pixels over all five keys gives F's union. Its per-feature sum must exceed that by
  // more than 5, so the two features share at least six pixels.
  for (std::uint64_t n : expected.at("F").pixels) f += n;
  EXPECT_LT(f + 5, expected.at("F").featurePixels);
  // E burns nothing, yet it must still have rows, as the next test checks.
  EXPECT_EQ(expected.at("E").featurePixels, 0u);
}

// The rows of a run arrive in strips of any height; the table is the same.
TEST_P(ZoneAreasTest, RowsFedInStripsGiveTheTableOfTheMapFile) {
  const TavClassMap map = OpenTavClassMap(dir_ / "mapa.tif");
  // The "outra" layer is used, so G and the reprojection path are part of the comparison.
  const ZoneSource source{dir_ / "zonas.gpkg", "nome", "outra", ""};
  const ZoneAreaTable fromFile = CountZonesOnMap(map, source, 64);
  const auto rows = ClassRows();
  // Strips of 1, 4 and the whole height. With 29 rows, height 4 leaves a last strip of one row,
  // which the std::min clamp handles.
  for (int strip : {1, 4, kHeight}) {
    SCOPED_TRACE(strip);
    // A new tally for each strip height, so no counts carry over between rounds.
    ZoneTally tally(PrepareZones(source, Grid()), map.layout);
    for (int y = 0; y < kHeight; y += strip) {
      const int count = std::min(strip, kHeight - y);
      // The strip's first byte is at y * kWidth in the row-major buffer.
      tally.AddRows(y, count, rows.data() + y * kWidth);
    }
    const ZoneAreaTable fed = tally.Finish();
    ASSERT_EQ(fed.rows.size(), fromFile.rows.size());
    for (std::size_t i = 0; i < fed.rows.size(); ++i) {
      EXPECT_EQ(fed.rows[i].zone, fromFile.rows[i].zone);
      EXPECT_EQ(fed.rows[i].pixels, fromFile.rows[i].pixels);
      // Hectares are compared exactly, so the tally's sums must come out bit for bit the same
      // whatever the strip height.
      EXPECT_EQ(fed.rows[i].hectares, fromFile.rows[i].hectares);
    }
  }
}

TEST_P(ZoneAreasTest, ZonesInTheFilesOrderAndAZoneWithoutPixelsHasZerosAndANote) {
  const TavClassMap map = OpenTavClassMap(dir_ / "mapa.tif");
  const ZoneAreaTable table = CountZonesOnMap(map, {dir_ / "zonas.gpkg", "nome", "zonas", ""}, 64);
  std::vector<std::string> order;
  for (const ZoneAreaRow& row : table.rows)
    if (order.empty() || order.back() != row.zone) order.push_back(row.zone);
  // Zones follow their first appearance in the file, not the alphabet. F takes its first feature's
  // place, so E comes after it.
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "D", "F", "E", "H"}));
  const auto e = std::find_if(table.rows.begin(), table.rows.end(),
                              [](const ZoneAreaRow& row) { return row.zone == "E"; });
  ASSERT_NE(e, table.rows.end());
  // E's five rows are taken to be contiguous, starting at its first row.
  for (auto row = e; row != e + 5; ++row) {
    EXPECT_EQ(row->pixels, 0u);
    // The optional must hold an actual 0.0. An absent value would fail this.
    EXPECT_EQ(row->hectares, 0.0);
    EXPECT_FALSE(row->percent);
    EXPECT_FALSE(row->percentOfZone);
  }
  EXPECT_THAT(table.notes, ::testing::Contains(HasSubstr("1 zone covers no pixel of the map; "
                                                         "its rows are zeros: E")));
  EXPECT_THAT(table.notes, ::testing::Contains(
                               HasSubstr("features that share a nome are counted as one zone: F")));
  // Without a field, each feature is a zone named by its id.
  const ZoneAreaTable byId = CountZonesOnMap(map, {dir_ / "zonas.gpkg", "", "zonas", ""}, 64);
  EXPECT_EQ(byId.rows.size(), kMapCrsZones.size() * 5);
  EXPECT_EQ(byId.rows.front().zone, "1");
  // A filter chooses zones.
  const ZoneAreaTable chosen =
      CountZonesOnMap(map, {dir_ / "zonas.gpkg", "nome", "zonas", "nome IN ('B', 'D')"}, 64);
  ASSERT_EQ(chosen.rows.size(), 10u);
  EXPECT_EQ(chosen.rows.front().zone, "B");
  EXPECT_EQ(chosen.rows.back().zone, "D");
}

// Test-name suffix, chosen from the parameter's epsg alone.
std::string GridName(const ::testing::TestParamInfo<Grid>& grid) {
  return grid.param.epsg == 4674 ? "Geographic" : "Projected";
}
INSTANTIATE_TEST_SUITE_P(Grids, ZoneAreasTest, ::testing::Values(kUtm, kGeographic), GridName);

// ---- Refusals --------------------------------------------------------------------

TEST(ZoneRefusalsTest, BadZoneFilesAreRefusedBeforeAnyPixelIsRead) {
  // Every case must throw before any pixel is read. Removing the map file makes a pixel read fail,
  // so a late refusal would show up as the wrong error.
  TempDir dir;
  WriteMap(dir / "mapa.tif", kUtm);
  TavClassMap map = OpenTavClassMap(dir / "mapa.tif");
  // The map's pixels cannot be read any more: every refusal must come before them.
  std::filesystem::remove(dir / "mapa.tif");

  // "vazia" has no features and shares a file with "zonas", so the message for a missing layer can
  // list both layers.
  WriteZones(dir / "zonas.gpkg", kUtm, {{"zonas", 31983, kMapCrsZones}, {"vazia", 31983, {}}});
  WriteOtherLayer(dir / "pontos.gpkg", wkbPoint, {"POINT (600100 7199900)"});
  WriteOtherLayer(dir / "linhas.gpkg", wkbLineString,
                  {"LINESTRING (600100 7199900, 600500 7199500)"});
  WriteOtherLayer(dir / "mistura.gpkg", wkbUnknown,
                  {"POINT (600100 7199900)", "LINESTRING (600100 7199900, 600500 7199500)"});
  // The .gpkg name with plain text inside checks that the extension alone does not make a vector
  // file.
  WriteText(dir / "texto.gpkg", "not a GeoPackage");
  // GDAL would wait for a writer on a FIFO for ever.
  ASSERT_EQ(::mkfifo((dir / "fila.gpkg").c_str(), 0600), 0);

  // Each case gives a description, a source and a fragment the error message must contain.
  struct Case {
    const char* what;
    ZoneSource source;
    const char* message;
  };
  const std::string zones = dir / "zonas.gpkg";
  // The messages are matched as substrings. The FIFO fragment therefore starts inside a quoted
  // path, and the points fragment stops at the type name.
  const Case cases[] = {
      {"no file", {dir / "nada.gpkg", "nome", "", ""}, "nada.gpkg: does not exist"},
      {"a FIFO", {dir / "fila.gpkg", "nome", "", ""}, "fila.gpkg\". Not a regular file"},
      {"not a vector",
       {dir / "texto.gpkg", "nome", "", ""},
       "texto.gpkg: cannot be read as a vector"},
      {"no such layer",
       {zones, "nome", "municipios", ""},
       "zonas.gpkg: has no layer \"municipios\"; its layers are zonas, vazia"},
      {"no such field",
       {zones, "codigo", "zonas", ""},
       "zonas.gpkg: layer \"zonas\" has no field \"codigo\"; its fields are nome"},
      {"points",
       {dir / "pontos.gpkg", "nome", "", ""},
       "pontos.gpkg: layer \"outros\" holds Point"},
      {"lines",
       {dir / "linhas.gpkg", "nome", "", ""},
       "linhas.gpkg: layer \"outros\" holds Line String geometries, not polygons"},
      {"no polygon among the features",
       {dir / "mistura.gpkg", "nome", "", ""},
       "mistura.gpkg: layer \"outros\" holds no polygons"},
      {"no features",
       {zones, "nome", "vazia", ""},
       "zonas.gpkg: layer \"vazia\" holds no features"},
      {"filter matching nothing",
       {zones, "nome", "zonas", "nome = 'Z'"},
       "zonas.gpkg: the filter \"nome = 'Z'\" matches no feature of layer \"zonas\""},
      {"filter GDAL refuses",
       {zones, "nome", "zonas", "nome = = 'A'"},
       "zonas.gpkg: the filter \"nome = = 'A'\" cannot be used"},
  };
  // Each source must throw a TavError that names the source's own path. Returning normally is
  // reported as a failure, and an exception of any other type escapes and fails the test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      CountZonesOnMap(map, c.source, 64);
      ADD_FAILURE() << "not refused";
    } catch (const TavError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message));
      EXPECT_EQ(error.Path(), c.source.path);
    }
  }
}

// A GeoTIFF without TAV metadata must be refused by name. A map written by WriteMap must then give
// back every class.
TEST(ZoneRefusalsTest, AMapTavDidNotWriteIsRefusedNamingIt) {
  TempDir dir;
  WriteGeoTiff(dir / "alheio.tif", Tiff(Uniform(4, 3, 1)));
  try {
    OpenTavClassMap(dir / "alheio.tif");
    ADD_FAILURE() << "not refused";
  } catch (const TavError& error) {
    EXPECT_THAT(error.what(), HasSubstr("alheio.tif: has no TAV_MODEL in its metadata, so it is "
                                        "not a class map TAV wrote"));
  }
  WriteMap(dir / "mapa.tif", kUtm);
  const TavClassMap map = OpenTavClassMap(dir / "mapa.tif");
  ASSERT_EQ(map.layout.classes.size(), kClasses.size());
  // Each class is compared on its value, its name and its green field.
  for (std::size_t c = 0; c < kClasses.size(); ++c) {
    EXPECT_EQ(map.layout.classes[c].value, kClasses[c].value);
    EXPECT_EQ(map.layout.classes[c].name, kClasses[c].name);
    EXPECT_EQ(map.layout.classes[c].green, kClasses[c].green);
  }
}

// A zone file without a CRS is in the map's, with a note.
TEST(ZoneRefusalsTest, ZonesWithoutCrsAreTakenInTheMapsCrs) {
  // "zonas" has no CRS and "com" is in the map's CRS. Both hold the same untransformed
  // coordinates, so their counts must agree row for row.
  TempDir dir;
  WriteMap(dir / "mapa.tif", kUtm);
  WriteZones(dir / "zonas.gpkg", kUtm, {{"zonas", 0, kMapCrsZones}, {"com", 31983, kMapCrsZones}});
  const TavClassMap map = OpenTavClassMap(dir / "mapa.tif");
  const ZoneAreaTable without = CountZonesOnMap(map, {dir / "zonas.gpkg", "nome", "zonas", ""}, 64);
  const ZoneAreaTable with = CountZonesOnMap(map, {dir / "zonas.gpkg", "nome", "com", ""}, 64);
  EXPECT_THAT(without.notes,
              ::testing::Contains(HasSubstr("zonas.gpkg has no CRS; its coordinates are taken "
                                            "as the map's (EPSG:31983)")));
  ASSERT_EQ(without.rows.size(), with.rows.size());
  for (std::size_t i = 0; i < with.rows.size(); ++i)
    EXPECT_EQ(without.rows[i].pixels, with.rows[i].pixels);
}

// ---- Excluded classes and a clip -------------------------------------------------

TEST(ZoneTallyTest, ExcludedClassesAndPixelsOutsideTheClipHaveRowsOfTheirOwn) {
  // A 6 by 4 map counted with one excluded value and an outside mask.
  TempDir dir;
  // A 6 x 4 grid of 30 m cells and one zone over all of it.
  const Grid grid{"small", {600000, 30, 0, 7200000, 0, -30}, 31983, 4674};
  WriteZones(dir / "zonas.gpkg", grid,
             {{"zonas", 31983, {{"Z", {{{{-0.3, -0.2}, {6.4, -0.1}, {6.2, 4.3}, {-0.1, 4.2}}}}}}}});
  // The LayerGrid fields are the name, width, height, geotransform and CRS WKT.
  LayerGrid layerGrid{"mapa", 6, 4, grid.gt, WktOf(31983)};
  ClassMapLayout layout = Layout(grid);
  layout.width = 6;
  layout.height = 4;
  // Only values 1 and 2 are classes. Value 9 is neither a class nor excluded, so it is counted as
  // no data together with 0.
  layout.classes = {{1, "Fraca", 0, 0, 0}, {2, "Forte", 0, 0, 0}};
  ZoneTallyOptions options;
  // Value 7 gets the "excluded" row. withOutside adds an "outside" row, which is fed by the mask
  // passed to AddRows.
  options.excluded = {7};
  options.withOutside = true;
  ZoneTally tally(PrepareZones({dir / "zonas.gpkg", "nome", "", ""}, layerGrid), layout, options);
  // Trace with column 0 outside: the first values 1, 1, 1, 0 give outside 4. The rest give class 1
  // = 1 + 1 + 3 = 5, class 2 = 1 + 2 + 2 + 3 = 8, excluded 1 + 2 + 1 = 4, and no data 2 + 1 = 3 (a
  // 0 and the 9 in row 0, and the 0 in row 3). That sums to 24.
  const std::vector<std::uint8_t> classes = {1, 1, 2, 7, 0, 9,  //
                                             1, 2, 2, 7, 7, 1,  //
                                             1, 1, 1, 1, 2, 2,  //
                                             0, 0, 7, 2, 2, 2};
  // The clip leaves out the first column.
  std::vector<std::uint8_t> outside(24, 0);
  // Marks the first pixel of each of the four rows as outside the clip.
  for (int y = 0; y < 4; ++y) outside[static_cast<std::size_t>(y * 6)] = 1;
  // withOutside is set, so rows without a mask are refused.
  EXPECT_THROW(tally.AddRows(0, 2, classes.data()), TavError);  // the clip's mask is missing
  tally.AddRows(0, 2, classes.data(), outside.data());
  // Row 3 after rows 0 and 1 skips row 2 and is refused. Finish before all rows arrive is refused
  // too. After both refusals, the tally still takes rows 2 and 3.
  EXPECT_THROW(tally.AddRows(3, 1, classes.data() + 18, outside.data() + 18), TavError);
  EXPECT_THROW(tally.Finish(), TavError);  // rows are missing
  tally.AddRows(2, 2, classes.data() + 12, outside.data() + 12);
  const ZoneAreaTable table = tally.Finish();
  // One zone gives five rows, in the order classes, excluded, no data, outside.
  ASSERT_EQ(table.rows.size(), 5u);
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {"1", 5}, {"2", 8}, {"excluded", 4}, {"nodata", 3}, {"outside", 4}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(table.rows[i].key, expected[i].first);
    EXPECT_EQ(table.rows[i].pixels, expected[i].second) << expected[i].first;
    // percentOfZone is over all 24 pixels, outside ones included.
    EXPECT_NEAR(*table.rows[i].percentOfZone, 100.0 * static_cast<double>(expected[i].second) / 24,
                1e-9);
  }
  // percent divides by the classed pixels only: 5 / (5 + 8). Excluded, no data and outside pixels
  // are left out of the denominator.
  EXPECT_NEAR(*table.rows[0].percent, 100.0 * 5 / 13, 1e-9);
  // Four excluded cells of 900 square metres each: 3600 m² = 0.36 ha.
  EXPECT_NEAR(*table.rows[2].hectares, 4 * 0.09, 1e-12);
  EXPECT_FALSE(table.rows[2].percent);
}

// Spans longer than the byte lanes hold (a run of 6000 pixels of one class), with few classes
// (compared 16 pixels at a time) and with many (counted through a table), against a plain count.
TEST(ZoneTallyTest, LongSpansWithFewAndManyClasses) {
  TempDir dir;
  // 9001 by 3 pixels. The first 6000 pixels of each row are one class.
  constexpr int kWide = 9001, kRows = 3;
  const Grid grid{"wide", {600000, 30, 0, 7200000, 0, -30}, 31983, 4674};
  WriteZones(
      dir / "zonas.gpkg", grid,
      {{"zonas",
        31983,
        {{"Z", {{{{0.2, 0.1}, {kWide - 0.3, 0.2}, {kWide - 0.2, kRows - 0.1}, {0.1, 2.9}}}}}}}});
  const LayerGrid layerGrid{"mapa", kWide, kRows, grid.gt, WktOf(31983)};
  std::vector<std::uint8_t> rows;
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kWide; ++x)
      rows.push_back(static_cast<std::uint8_t>(x < 6000 ? 1 + y : (x * 7 + y) % 13));
  // With 5 classes, values 6 to 12 and 0 have no class. With 12, only 0 has none.
  for (int classes : {5, 12}) {
    SCOPED_TRACE(classes);
    ClassMapLayout layout = Layout(grid);
    layout.width = kWide;
    layout.height = kRows;
    layout.classes.clear();
    for (int c = 1; c <= classes; ++c)
      layout.classes.push_back({static_cast<std::uint8_t>(c), std::to_string(c), 0, 0, 0});
    ZoneTally tally(PrepareZones({dir / "zonas.gpkg", "nome", "", ""}, layerGrid), layout);
    tally.AddRows(0, kRows, rows.data());
    const ZoneAreaTable table = tally.Finish();
    // The class rows plus one last row. No value is excluded and withOutside is off, so there are
    // no other rows.
    ASSERT_EQ(table.rows.size(), static_cast<std::size_t>(classes) + 1);
    std::uint64_t classed = 0;
    for (int c = 1; c <= classes; ++c) {
      // The zone covers every pixel, so a class's count is simply how many times its value appears
      // in the buffer.
      const auto n = static_cast<std::uint64_t>(std::count(rows.begin(), rows.end(), c));
      EXPECT_EQ(table.rows[static_cast<std::size_t>(c - 1)].pixels, n) << c;
      classed += n;
    }
    // The last row collects everything without a class: the total minus the classed pixels.
    EXPECT_EQ(table.rows.back().pixels, rows.size() - classed);  // 0 and the values no class has
  }
}

// Only the zones that meet the current row hold their edges: zones one below the
// other hold no more at once than the larger of them.
TEST(ZoneTallyTest, ZonesHoldTheirEdgesOnlyWhileTheRowsPassThem) {
  TempDir dir;
  const Grid grid{"tall", {600000, 30, 0, 7200000, 0, -30}, 31983, 4674};
  // top covers rows of about 1 to 7 and bottom rows of about 21 to 27. beside covers rows that top
  // also covers. top has five vertices against four for each of the others.
  const Feature top{"top", {{{{1.2, 1.3}, {8.7, 1.1}, {9.1, 6.8}, {2.4, 7.2}, {0.6, 4.4}}}}};
  const Feature bottom{"bottom", {{{{1.2, 21.3}, {8.7, 21.1}, {9.1, 26.8}, {2.4, 27.2}}}}};
  const Feature beside{"beside", {{{{1.2, 2.3}, {8.7, 2.1}, {9.1, 5.8}, {2.4, 6.2}}}}};
  WriteZones(
      dir / "zonas.gpkg", grid,
      {{"top", 31983, {top}}, {"apart", 31983, {top, bottom}}, {"beside", 31983, {top, beside}}});
  // A 10 by 30 grid, tall enough that top and bottom never meet the same row.
  const LayerGrid layerGrid{"mapa", 10, 30, grid.gt, WktOf(31983)};
  ClassMapLayout layout = Layout(grid);
  layout.width = 10;
  layout.height = 30;
  // Every pixel is class 1. Only the edge memory is of interest here.
  const std::vector<std::uint8_t> rows(300, 1);
  // The peak of the edge bytes over a whole run, read after Finish. The table is built only to
  // complete the run.
  const auto peak = [&](const char* layer) {
    ZoneTally tally(PrepareZones({dir / "zonas.gpkg", "nome", layer, ""}, layerGrid), layout);
    tally.AddRows(0, 30, rows.data());
    const ZoneAreaTable table = tally.Finish();
    return tally.PeakEdgeBytes();
  };
  EXPECT_GT(peak("top"), 0u);
  // top and bottom are never in the same rows, so the peak is that of the larger one, top, alone.
  // beside shares rows with top, so both are held together and the peak rises.
  EXPECT_EQ(peak("apart"), peak("top"));
  EXPECT_GT(peak("beside"), peak("top"));
}

// ---- The tables --------------------------------------------------------------------

TEST(TableFormatsTest, TextFromDataIsMadeFitForXml) {
  // Each case pairs raw bytes with FitText's expected result. Other control bytes are dropped,
  // while tab, newline and carriage return are kept. Each rejected byte of a bad sequence becomes
  // one replacement sequence: a cut lead byte gives one, the overlong pair two, the surrogate
  // three, and the four bytes past the top four.
  const std::pair<std::string, std::string> cases[] = {
      {"São Paulo", "São Paulo"},
      {"a\x01"
       "b\x1f",
       "ab"},
      {"a\tb\nc\rd", "a\tb\nc\rd"},
      {"\xff", "\xEF\xBF\xBD"},
      {"cut \xC3", "cut \xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // an overlong '/'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"x\xEF\xBF\xBEy\xEF\xBF\xBF", "xy"},                      // U+FFFE, U+FFFF
      {"\xF0\x9F\x8C\xB3", "\xF0\x9F\x8C\xB3"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
  };
  // The input is streamed as the failure message, so a mismatch shows which case failed.
  for (const auto& [text, fit] : cases) EXPECT_EQ(FitText(text), fit) << text;
}

// hectares keeps four decimals and percent two. The second row holds a control byte, an invalid
// byte and an absent percent.
Table SmallTable() {
  return TableOfRows("zones", {{"zone"}, {"pixels"}, {"hectares", 4}, {"percent", 2}},
                     {{std::string("Rio; \"Claro\""), std::uint64_t{1234567}, 1234.56789, 12.5},
                      {std::string("Zona\x01 \xff"), std::uint64_t{0}, 0.0, TableCell{}}});
}

TEST(TableFormatsTest, BrazilianCsvHasSemicolonsDecimalCommasAndAByteOrderMark) {
  std::ostringstream br, plain;
  WriteTableCsv(br, SmallTable(), CsvStyle::csBr);
  WriteTableCsv(plain, SmallTable(), CsvStyle::csPlain);
  EXPECT_EQ(br.str(),
            "\xEF\xBB\xBF"
            "zone;pixels;hectares;percent\n"
            "\"Rio; \"\"Claro\"\"\";1234567;1234,5679;12,50\n"
            "Zona \xEF\xBF\xBD;0;0,0000;\n");
  EXPECT_EQ(plain.str(),
            "zone,pixels,hectares,percent\n"
            "\"Rio; \"\"Claro\"\"\",1234567,1234.5679,12.50\n"
            "Zona \xEF\xBF\xBD,0,0.0000,\n");
}

// The map's area table through the new writers is byte for byte what it was.
TEST(TableFormatsTest, AreaTableAsBefore) {
  // A tally of two classes gets one row of three counts, with 30-unit square cells.
  AreaTally tally = MakeAreaTally(2);
  const CellArea area(std::array<double, 6>{0, 30, 0, 0, 0, -30}, WktOf(31983));
  const std::uint64_t counts[] = {8, 10, 7};
  tally.AddRow(area, 0, counts);
  // The general table writers must reproduce the older area-table writers' CSV and JSON byte for
  // byte.
  const auto rows =
      MakeAreaTable(tally, {{1, "Fraca", 0, 0, 0}, {2, "Média, \"alta\"", 0, 0, 0}}, true);
  std::ostringstream csv, json, oldCsv, oldJson;
  WriteTableCsv(csv, AreaTableOf(rows), CsvStyle::csPlain);
  WriteTableJson(json, AreaTableOf(rows));
  WriteAreaTableCsv(oldCsv, rows);
  WriteAreaTableJson(oldJson, rows);
  EXPECT_EQ(csv.str(), oldCsv.str());
  EXPECT_EQ(json.str(), oldJson.str());
}

// The cells of a workbook as Python's zipfile and XML parser read them:
// "sheet1!D2" -> {type ("s" text, "n" number), value}.
std::map<std::string, std::pair<std::string, std::string>> ReadWorkbook(const TempDir& dir,
                                                                        const std::string& path) {
  // A script reads the workbook's two sheets. It resolves shared strings, maps inline strings to
  // "s" and treats a cell without a type as "n". It writes one line per cell: reference, type and
  // value, separated by tabs.
  WriteText(
      dir / "cells.py",
      "import sys, zipfile, xml.etree.ElementTree as ET\n"
      "m = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "strings = []\n"
      "if 'xl/sharedStrings.xml' in z.namelist():\n"
      "    strings = [''.join(t.text or '' for t in si.iter(m + 't'))\n"
      "               for si in ET.fromstring(z.read('xl/sharedStrings.xml')).iter(m + 'si')]\n"
      "out = open(sys.argv[2], 'w', encoding='utf-8')\n"
      "for sheet in ('sheet1', 'sheet2'):\n"
      "    for c in ET.fromstring(z.read('xl/worksheets/' + sheet + '.xml')).iter(m + 'c'):\n"
      "        t = c.get('t', 'n')\n"
      "        if t == 'inlineStr':\n"
      "            t, v = 's', ''.join(x.text or '' for x in c.iter(m + 't'))\n"
      "        elif t == 's':\n"
      "            v = strings[int(c.find(m + 'v').text)]\n"
      "        else:\n"
      "            v = c.find(m + 'v').text\n"
      "        out.write(sheet + '!' + c.get('r') + '\\t' + t + '\\t' + v + '\\n')\n");
  // Paths are single-quoted for the shell. TAV_PYTHON3 comes from the build.
  const std::string command = std::string(TAV_PYTHON3) + " '" + (dir / "cells.py") + "' '" + path +
                              "' '" + (dir / "cells.txt") + "'";
  // The script reads both sheet1 and sheet2, so any workbook checked here must hold two sheets,
  // even one written with an empty TableAbout.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::map<std::string, std::pair<std::string, std::string>> cells;
  std::ifstream in(dir / "cells.txt");
  std::string line;
  // Cells absent from a sheet produce no line. This is what lets a missing key stand for an empty
  // cell.
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    const auto tab2 = line.find('\t', tab + 1);
    // The key is the text before the first tab, the type is between the tabs, and the value is the
    // rest of the line.
    cells[line.substr(0, tab)] = {line.substr(tab + 1, tab2 - tab - 1), line.substr(tab2 + 1)};
  }
  return cells;
}

TEST(TableFormatsTest, WorkbookHoldsNumbersAsNumbersAndWhatTheTableIsOf) {
  TempDir dir;
  // The about lines become rows of sheet2 from row 2, with the label in column A and the value in
  // column B.
  TableAbout about;
  about.lines = {{"study", "Teste de zonas"}, {"inputs modified", "2021-03-04T05:06:07Z"}};
  about.inputsDate = 1614834367;
  // A file already exists at the target, so WriteTableFile must replace it with a workbook.
  WriteText(dir / "t.xlsx", "the table the user had");
  WriteTableFile(dir / "t.xlsx", SmallTable(), CsvStyle::csBr, about);
  auto cells = ReadWorkbook(dir, dir / "t.xlsx");
  using Cell = std::pair<std::string, std::string>;
  EXPECT_EQ(cells["sheet1!A1"], Cell("s", "zone"));
  EXPECT_EQ(cells["sheet1!D1"], Cell("s", "percent"));
  EXPECT_EQ(cells["sheet1!A2"], Cell("s", "Rio; \"Claro\""));
  EXPECT_EQ(cells["sheet1!B2"], Cell("n", "1234567"));
  // C2 is compared as a number, so any text form that parses to 1234.56789 passes.
  EXPECT_EQ(cells["sheet1!C2"].first, "n");
  EXPECT_DOUBLE_EQ(std::stod(cells["sheet1!C2"].second), 1234.56789);
  EXPECT_EQ(cells["sheet1!D2"], Cell("n", "12.5"));
  EXPECT_EQ(cells["sheet1!A3"], Cell("s", "Zona \xEF\xBF\xBD"));
  EXPECT_EQ(cells.count("sheet1!D3"), 0u);  // an absent value is an empty cell
  EXPECT_EQ(cells["sheet2!A2"], Cell("s", "study"));
  EXPECT_EQ(cells["sheet2!B2"], Cell("s", "Teste de zonas"));
  EXPECT_EQ(cells["sheet2!B3"], Cell("s", "2021-03-04T05:06:07Z"));
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            3);  // t.xlsx, cells.py, cells.txt
}

// Where the folder takes no new files, a workbook is made in the system's temporary
// folder and its bytes written into the file the user had.
TEST(TableFormatsTest, WorkbookInAFolderThatTakesNoNewFiles) {
  TempDir dir;
  WriteText(dir / "t.xlsx", "the table the user had");
  // The file can be written by anyone, but the folder becomes read-only. A new file cannot be
  // created beside the workbook, though the existing file can still be overwritten.
  std::filesystem::permissions(dir / "t.xlsx", std::filesystem::perms(0666));
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
  // Root writes anywhere: then the write is made by an unprivileged user.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 0;
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    try {
      WriteTableFile(dir / "t.xlsx", SmallTable(), CsvStyle::csPlain, {});
    } catch (const TavError& error) {
      std::fprintf(stderr, "%s\n", error.what());
      status = 2;
    }
    // _exit skips destructors and gtest's handlers in the child, so the child's copy of dir is not
    // destroyed and no test results are reported twice.
    _exit(status);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The folder is made writable again before the checks, so ReadWorkbook can write its script and
  // output there.
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "2: a TavError, 3: no unprivileged user";
  // Counted before ReadWorkbook adds its two files: only t.xlsx, and no temporary file left in the
  // folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
  auto cells = ReadWorkbook(dir, dir / "t.xlsx");
  EXPECT_EQ(cells["sheet1!B2"], std::make_pair(std::string("n"), std::string("1234567")));
}

TEST(TableFormatsTest, AnotherExtensionIsRefusedAndTheFileStays) {
  TempDir dir;
  WriteText(dir / "t.txt", "mine");
  // Only the listed extensions are accepted. The refusal must leave the existing file's bytes
  // untouched.
  EXPECT_THROW(WriteTableFile(dir / "t.txt", SmallTable(), CsvStyle::csPlain, {}), TavError);
  EXPECT_EQ(ReadFileBytes(dir / "t.txt"), (Bytes{'m', 'i', 'n', 'e'}));
}

// ---- The command line --------------------------------------------------------------

struct Outcome {
  // status is -1 when the process did not exit normally, for example when it was killed by a
  // signal.
  int status;
  std::string out, err;
};

// Runs the batch program in the test folder with stdin from /dev/null. stdout and stderr go to
// files in that folder, which are then read back.
Outcome RunBatch(const TempDir& dir, const std::string& args) {
  const std::string command = "cd '" + dir.path() + "' && '" + TAV_BATCH_PATH + "' " + args +
                              " >stdout 2>stderr </dev/null";
  const int status = std::system(command.c_str());
  const Bytes out = ReadFileBytes(dir / "stdout");
  const Bytes err = ReadFileBytes(dir / "stderr");
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end()),
          std::string(err.begin(), err.end())};
}

std::string Text(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

class ZoneCommandTest : public ::testing::Test {
 protected:
  // "outra" is stored in 4674 while the map is in 31983. estudo.toml is a minimal study for the
  // usage cases.
  void SetUp() override {
    WriteMap(dir_ / "mapa.tif", kUtm);
    WriteZones(dir_ / "zonas.gpkg", kUtm,
               {{"zonas", 31983, kMapCrsZones}, {"outra", 4674, kOtherCrsZones}});
    WriteText(dir_ / "estudo.toml", "name = \"x\"\n");
  }
  TempDir dir_;
};

TEST_F(ZoneCommandTest, TablesOfAMapInEveryFormat) {
  // -q must leave stdout empty. The output is given as --zone-stats=FILE here and as two words
  // later.
  Outcome outcome = RunBatch(dir_,
                             "-q --zones zonas.gpkg --zone-field nome --zone-layer outra "
                             "--zone-stats=t.csv mapa.tif");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  const std::string csv = Text(dir_ / "t.csv");
  EXPECT_THAT(csv, StartsWith("zone,class,name,pixels,hectares,percent,percent_of_zone\nA,1,Muito "
                              "Fraca,"));
  // A header plus five rows for each of A, B and G. G's nodata row has an empty name column.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 3 * 5);
  EXPECT_THAT(csv, HasSubstr("\nG,nodata,,"));

  // The filter keeps only A, so there is one header and five rows. The br style quotes the class
  // name with a semicolon, doubling its quotes.
  outcome = RunBatch(dir_,
                     "--zones zonas.gpkg --zone-field nome --zone-where \"nome = 'A'\" "
                     "--zone-stats t-br.csv --csv-style=br mapa.tif");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::string br = Text(dir_ / "t-br.csv");
  EXPECT_THAT(br, StartsWith("\xEF\xBB\xBFzone;class;name;pixels;hectares;percent;percent_of_zone\n"
                             "A;1;Muito Fraca;"));
  EXPECT_THAT(br, HasSubstr("A;2;\"Média; \"\"alta\"\"\";"));
  EXPECT_EQ(std::count(br.begin(), br.end(), '\n'), 1 + 5);

  // E covers nothing on the map, so its note goes to stderr. Sheet2 carries the study name and the
  // later input stamp from the map's metadata.
  outcome = RunBatch(dir_, "--zones zonas.gpkg --zone-field nome --zone-stats=t.xlsx mapa.tif");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_THAT(outcome.err, HasSubstr("note: 1 zone covers no pixel of the map"));
  auto cells = ReadWorkbook(dir_, dir_ / "t.xlsx");
  EXPECT_EQ(cells["sheet1!A2"].second, "A");
  EXPECT_EQ(cells["sheet1!D2"].first, "n");
  EXPECT_EQ(cells["sheet1!E2"].first, "n");
  EXPECT_EQ(cells["sheet2!B2"].second, "Teste de zonas");
  EXPECT_EQ(cells["sheet2!B3"].second, "TAV");
  EXPECT_EQ(cells["sheet2!B4"].second, "2021-03-04T05:06:07Z");  // the newer input

  outcome = RunBatch(dir_, "--zones zonas.gpkg --zone-field nome --zone-stats=t.json mapa.tif");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // JSON is an array of objects, one per row, starting with zone A and class 1.
  EXPECT_THAT(Text(dir_ / "t.json"), StartsWith("[\n  {\"zone\": \"A\", \"class\": \"1\""));
}

TEST_F(ZoneCommandTest, ErrorsLeaveTheTableTheUserHad) {
  // A foreign GeoTIFF, for the case of a map TAV did not write.
  WriteGeoTiff(dir_ / "alheio.tif", Tiff(Uniform(4, 3, 1)));
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"--zones zonas.gpkg --zone-field codigo --zone-stats=t.csv mapa.tif",
       "zonas.gpkg: layer \"zonas\" has no field \"codigo\""},
      {"--zones zonas.gpkg --zone-field nome --zone-stats=t.csv alheio.tif",
       "alheio.tif: has no TAV_MODEL in its metadata"},
      {"--zones zonas.gpkg --zone-field nome --zone-stats=t.csv nada.tif",
       "Cannot open file \"nada.tif\""},
      {"--zones zonas.gpkg --zone-stats=t.txt mapa.tif",
       "t.txt: the zone table is written as .csv, .json or .xlsx"},
      {"--zones zonas.json --zone-stats=zonas.json mapa.tif", "choose another output file"},
  };
  // These files exist before every case, and each failing run must leave them byte for byte.
  WriteText(dir_ / "t.csv", "mine");
  WriteText(dir_ / "t.txt", "mine");
  // A GeoJSON zone file, for the case where input and output are the same path.
  const std::string geoJson =
      "{\"type\": \"FeatureCollection\", \"features\": [{\"type\": \"Feature\", "
      "\"properties\": {\"nome\": \"J\"}, \"geometry\": {\"type\": \"Polygon\", "
      "\"coordinates\": [[[600100, 7199900], [600500, 7199900], [600300, 7199500], "
      "[600100, 7199900]]]}}]}\n";
  WriteText(dir_ / "zonas.json", geoJson);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome outcome = RunBatch(dir_, c.args);
    // Errors in the run exit with 1, unlike usage errors, which exit with 2.
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, HasSubstr(c.message));
    EXPECT_EQ(Text(dir_ / "t.csv"), "mine");
    EXPECT_EQ(Text(dir_ / "t.txt"), "mine");
    EXPECT_EQ(Text(dir_ / "zonas.json"), geoJson);
  }
}

TEST_F(ZoneCommandTest, UsageErrorsExit2) {
  // Each case lacks --zone-stats or --zones, gives one an empty or unknown value, combines a map
  // input with options the cases treat as study-only, names a folder as the input, or combines a
  // study with a zone option but no table.
  const char* cases[] = {
      "--zones zonas.gpkg mapa.tif",
      "--zone-field nome --zone-stats=t.csv mapa.tif",
      "--zone-stats=t.csv mapa.tif",
      "--zones= --zone-stats=t.csv mapa.tif",
      "--zones zonas.gpkg --zone-stats=t.csv --csv-style=de mapa.tif",
      "--zones zonas.gpkg --zone-stats=t.csv --model tav mapa.tif",
      "--zones zonas.gpkg --zone-stats=t.csv --check mapa.tif",
      "--zones zonas.gpkg --zone-stats=t.csv --report folha.pdf mapa.tif",
      "--zones zonas.gpkg --zone-stats=t.csv --no-overviews mapa.tif",
      "--zones zonas.gpkg --zone-stats=t.csv .",
      "--zones zonas.gpkg estudo.toml",
      "--check --zone-stats=t.csv estudo.toml",
      "--zone-layer outra --check estudo.toml",
  };
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    const Outcome outcome = RunBatch(dir_, args);
    // Every usage error must exit with 2, explain itself on stderr and create no table.
    EXPECT_EQ(outcome.status, 2) << outcome.err;
    EXPECT_FALSE(outcome.err.empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "t.csv"));
  }
}

// ---- Zones in a study's own run ---------------------------------------------------

// A study whose map holds the classes of ClassAt on the grid of kUtm: one layer of
// grades 1 to 4 (0 no data) and a model of its own that gives grade g class g.
class StudyZonesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A grade raster whose values follow ClassAt on the 41 by 29 grid. The study built on it
    // should give back a map of the same classes.
    ValueGrid grades(kHeight, std::vector<double>(kWidth));
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        grades[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = ClassAt(x, y);
    WriteGeoTiff(dir_ / "clima.tif", Tiff(grades, GDT_Byte, 0.0));
    WriteZones(dir_ / "zonas.gpkg", kUtm,
               {{"zonas", 31983, kMapCrsZones}, {"outra", 4674, kOtherCrsZones}});
  }
  // The zones text is appended after [layers], so it can add a [zones] table or nothing.
  void WriteStudy(const std::string& zones) {
    WriteText(dir_ / "estudo.toml",
              "name = \"Zonas\"\n[model]\nweights = { clima = 1 }\n"
              "[layers]\nclima = \"clima.tif\"\n" +
                  zones);
  }
  TempDir dir_;
};

// The zones are counted in the run's own pass, as the map they give is counted
// afterwards (itself checked against GDAL's rasteriser above): from the study's
// [zones], in another CRS, and from --zones, which the study's give way to.
TEST_F(StudyZonesTest, RunCountsTheZonesAsTheMapIsCountedAfterwards) {
  // The study's [zones] reads "outra", so the run reprojects the zones from 4674.
  WriteStudy("[zones]\nfile = \"zonas.gpkg\"\nattribute = \"nome\"\nlayer = \"outra\"\n");
  Outcome outcome = RunBatch(dir_, "-q --zone-stats=run.csv --stats=areas.csv estudo.toml");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // The map the run wrote, estudo.tif, is counted again from the command line. Both tables must
  // match byte for byte.
  outcome = RunBatch(dir_,
                     "-q --zones zonas.gpkg --zone-field nome --zone-layer outra "
                     "--zone-stats=map.csv estudo.tif");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(Text(dir_ / "run.csv"), Text(dir_ / "map.csv"));
  EXPECT_THAT(Text(dir_ / "run.csv"), HasSubstr("\nG,4,Forte,133,"));
  EXPECT_THAT(Text(dir_ / "areas.csv"),
              StartsWith("class,name,pixels,hectares,percent,percent_of_area,kind\n"));

  // --zones overrides the study's [zones]. Without --zone-layer it reads the "zonas" layer, so F
  // appears and G does not.
  outcome = RunBatch(dir_,
                     "-q --zones zonas.gpkg --zone-field nome --zone-stats=run-br.csv "
                     "--csv-style=br estudo.toml");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  outcome = RunBatch(
      dir_,
      "-q --zones zonas.gpkg --zone-field nome --zone-stats=map-br.csv --csv-style=br estudo.tif");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(Text(dir_ / "run-br.csv"), Text(dir_ / "map-br.csv"));
  EXPECT_THAT(Text(dir_ / "run-br.csv"), HasSubstr("\nF;1;Muito Fraca;"));
  EXPECT_THAT(Text(dir_ / "run-br.csv"), Not(HasSubstr("\nG;")));

  // A workbook of the run's zones, whose second sheet names them.
  outcome = RunBatch(dir_, "-q --zone-stats=run.xlsx estudo.toml");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  auto cells = ReadWorkbook(dir_, dir_ / "run.xlsx");
  EXPECT_EQ(cells["sheet1!A2"].second, "A");
  EXPECT_EQ(cells["sheet1!D2"].first, "n");
  bool named = false;
  for (const auto& [cell, value] : cells)
    named = named || value.second.find("zonas.gpkg, layer outra, field nome") != std::string::npos;
  EXPECT_TRUE(named);

  // Without a table the study's zones are not counted, and a note says how.
  outcome = RunBatch(dir_, "-q estudo.toml");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_THAT(outcome.err, HasSubstr("note: the study's [zones] are counted when --zone-stats"));
}

// Per zone and row key, the pixels of a zone table written as CSV.
std::map<std::pair<std::string, std::string>, std::uint64_t> PixelsByZone(const std::string& csv) {
  // Splits on plain commas. Fields 0, 1 and 3 are the zone, the key and the pixels. Lines with
  // fewer than four fields are skipped.
  std::map<std::pair<std::string, std::string>, std::uint64_t> pixels;
  std::istringstream lines(csv);
  std::string line;
  // The header line is read and discarded.
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, ',');) fields.push_back(field);
    if (fields.size() < 4) continue;
    pixels[{fields[0], fields[1]}] = std::stoull(fields[3]);
  }
  return pixels;
}

// In a run with a clip, each zone's pixels outside the boundary have a row of their
// own: the map holds them as no data, so its table has them in its nodata rows,
// and the classes agree.
TEST_F(StudyZonesTest, RunWithAClipCountsEachZonesPixelsOutsideIt) {
  // The clip is G itself, taken from "outra" with a filter.
  WriteText(dir_ / "estudo.toml",
            "name = \"Zonas\"\n[model]\nweights = { clima = 1 }\n"
            "[grid]\nclip = \"zonas.gpkg\"\nclip_layer = \"outra\"\nclip_where = \"nome = 'G'\"\n"
            "[layers]\nclima = \"clima.tif\"\n");
  const std::string zones = "--zones zonas.gpkg --zone-field nome --zone-layer outra ";
  Outcome outcome = RunBatch(dir_, "-q " + zones + "--zone-stats=run.csv estudo.toml");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  outcome = RunBatch(dir_, "-q " + zones + "--zone-stats=map.csv estudo.tif");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto run = PixelsByZone(Text(dir_ / "run.csv"));
  const auto map = PixelsByZone(Text(dir_ / "map.csv"));
  ASSERT_FALSE(map.empty());
  std::set<std::string> names;
  for (const auto& [key, pixels] : map) names.insert(key.first);
  // The clipped map's table holds A, B and G, the zones of "outra".
  EXPECT_EQ(names, (std::set<std::string>{"A", "B", "G"}));
  std::uint64_t outside = 0;
  for (const std::string& zone : names) {
    SCOPED_TRACE(zone);
    // at() throws if the run's or the map's table lacks any of these keys, which fails the test.
    for (const char* c : {"1", "2", "3", "4", "5"})
      EXPECT_EQ(run.at({zone, c}), map.at({zone, c})) << c;
    ASSERT_EQ(run.count({zone, "outside"}), 1u);
    // The clipped map stores pixels outside the boundary as no data. The run's nodata plus outside
    // must therefore equal the map's nodata.
    EXPECT_EQ(run.at({zone, "nodata"}) + run.at({zone, "outside"}), map.at({zone, "nodata"}));
    EXPECT_EQ(map.count({zone, "outside"}), 0u);
    outside += run.at({zone, "outside"});
  }
  EXPECT_GT(outside, 0u);
  // A zone that is the boundary itself has nothing outside it.
  EXPECT_EQ(run.at({"G", "outside"}), 0u);

  // The run's map sheet draws the boundary's outline over the map: it is not the
  // sheet of the same map without one.
  const std::string report = std::filesystem::path(TAV_BATCH_PATH).parent_path() / "tav-report";
  if (!std::filesystem::exists(report)) GTEST_SKIP() << "no tav-report in this build";
  outcome = RunBatch(dir_, "-q --report folha.pdf estudo.toml");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // The report is run with DISPLAY unset, directly on the run's map, to give the sheet drawn
  // without the boundary.
  const std::string direct = "cd '" + dir_.path() + "' && env -u DISPLAY '" + report +
                             "' estudo.tif direta.pdf >/dev/null 2>&1";
  ASSERT_EQ(std::system(direct.c_str()), 0);
  EXPECT_GT(ReadFileBytes(dir_ / "folha.pdf").size(), 0u);
  EXPECT_FALSE(ReadFileBytes(dir_ / "folha.pdf") == ReadFileBytes(dir_ / "direta.pdf"));
}

// The check reads the zones onto the grid; a zone file that cannot serve stops a
// run before any pixel is read, and nothing of the run is written.
TEST_F(StudyZonesTest, CheckReadsTheZonesAndBadZonesStopTheRunFirst) {
  // [zones] has no layer, so "zonas" is read. Its distinct names A, B, D, F, E and H make six
  // zones.
  WriteStudy("[zones]\nfile = \"zonas.gpkg\"\nattribute = \"nome\"\n");
  Outcome outcome = RunBatch(dir_, "--check estudo.toml");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("\nzones: zonas.gpkg, named by nome (6 zones)\n"));
  // No field, so zones are feature ids. "outra" minus B leaves A and G: two zones.
  outcome = RunBatch(dir_,
                     "--check --zones zonas.gpkg --zone-layer outra --zone-where \"nome <> 'B'\" "
                     "estudo.toml");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("zones: zonas.gpkg, layer outra, each feature by its id, "
                                     "where nome <> 'B' (2 zones)"));

  // zonas.csv must survive every failing case. The relative symlink makes the output path resolve
  // to the zone input itself.
  WriteText(dir_ / "zonas.csv", "mine");
  std::filesystem::create_symlink("zonas.gpkg", dir_ / "zonas-link.csv");
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"--check --zones zonas.gpkg --zone-field codigo estudo.toml",
       "zonas.gpkg: layer \"zonas\" has no field \"codigo\""},
      {"-q --zones zonas.gpkg --zone-field codigo --zone-stats=zonas.csv estudo.toml",
       "has no field \"codigo\""},
      {"-q --zones zonas.gpkg --zone-where \"nome = 'Z'\" --zone-stats=zonas.csv estudo.toml",
       "the filter \"nome = 'Z'\" matches no feature"},
      {"-q --zones clima.tif --zone-stats=zonas.csv estudo.toml",
       "clima.tif: cannot be read as a vector"},
      {"-q --zones zonas.gpkg --zone-stats=zonas-link.csv estudo.toml",
       "is the input \"zonas.gpkg\"; choose another output file"},
      {"-q --zones zonas.gpkg --stats=zonas.csv --zone-stats=zonas.csv estudo.toml",
       "\"zonas.csv\" and \"zonas.csv\" are the same file"},
      {"-q --zones zonas.gpkg --zone-stats=zonas.ods estudo.toml",
       "zonas.ods: the zone table is written as .csv, .json or .xlsx"},
      {"-q --zones zonas.gpkg --zone-stats=nada/zonas.csv estudo.toml", "nada/zonas.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    outcome = RunBatch(dir_, c.args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, HasSubstr(c.message));
    // No map may be written when the zones or the outputs are refused.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "estudo.tif")) << "a map was written";
    EXPECT_EQ(Text(dir_ / "zonas.csv"), "mine");
  }
  // A study without zones of its own asked for their table.
  WriteStudy("");
  outcome = RunBatch(dir_, "-q --zone-stats=zonas.csv estudo.toml");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.err, HasSubstr("no zones to count; give --zones FILE, or a [zones] table"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "estudo.tif"));
}

}  // namespace
