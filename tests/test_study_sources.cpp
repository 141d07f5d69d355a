// Layers made before a study run: a DEM's slope and rasterised polygon themes,
// an explicit [grid], and the check that runs nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "StudyCommand.h"
#include "StudyEngine.h"
#include "StudyFile.h"
#include "StudyLayers.h"
#include "StudyPrepare.h"
#include "StudyTestSupport.h"
#include "TemporaryFiles.h"
#include "TestSupport.h"

namespace {

using ::testing::HasSubstr;

// The band's values, rows top first.
ValueGrid ReadValues(const std::string& path) {
  GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  EXPECT_TRUE(dataset) << path;
  if (!dataset) return {};
  const int width = dataset->GetRasterXSize(), height = dataset->GetRasterYSize();
  ValueGrid values(static_cast<std::size_t>(height),
                   std::vector<double>(static_cast<std::size_t>(width)));
  for (int y = 0; y < height; ++y) {
    EXPECT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Read, 0, y, width, 1,
                                                  values[static_cast<std::size_t>(y)].data(), width,
                                                  1, GDT_Float64, 0, 0, nullptr),
              CE_None);
  }
  return values;
}

// A plane z = a x + b y over a grid, x and y in ground units from the origin.
ValueGrid Plane(int width, int height, double pixel, double a, double b) {
  ValueGrid z(static_cast<std::size_t>(height),
              std::vector<double>(static_cast<std::size_t>(width)));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      z[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] =
          500 + a * x * pixel + b * y * pixel;
    }
  }
  return z;
}

StudyLayer DemLayer(const std::string& path, std::optional<double> scale = std::nullopt) {
  StudyLayer layer;
  layer.role = lkDeclividade;
  layer.source = StudyLayer::Source::Dem;
  layer.file = std::filesystem::path(path).filename().string();
  layer.path = path;
  layer.scale = scale;
  layer.rules = Reclass::FromRanges("declividade", {{0, 6, 1}, {6, 12, 2}, {12, HUGE_VAL, 5}});
  return layer;
}

TEST(StudySlope, ATiltedPlaneGivesItsGradientInPercentInside) {
  TempDir dir;
  // A 30 m grid in UTM: z rises 3 m per 100 m eastwards and 4 m per 100 m southwards: 5 %.
  GeoTiffLayout dem = Tiff(Plane(8, 6, 30, 0.03, 0.04), GDT_Float32);
  WriteGeoTiff(dir / "dem.tif", dem);
  // The same plane on a grid of 0.0005 degrees, heights in metres: 10 % with scale 111120.
  GeoTiffLayout geographic = Tiff(Plane(8, 6, 0.0005 * 111120, 0.06, 0.08), GDT_Float32);
  geographic.geoTransform = std::array<double, 6>{-46.5, 0.0005, 0, -23.5, 0, -0.0005};
  geographic.epsg = 4674;
  WriteGeoTiff(dir / "dem_geo.tif", geographic);

  struct Case {
    const char* what;
    StudyLayer layer;
    double percent;
  };
  const Case cases[] = {{"projected", DemLayer(dir / "dem.tif"), 5},
                        {"geographic with a scale", DemLayer(dir / "dem_geo.tif", 111120), 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Grade 2 within a thousandth of the slope, 1 below and 3 above it.
    StudyLayer layer = c.layer;
    layer.rules = Reclass::FromRanges("declividade", {{0, c.percent - 1e-3, 1},
                                                      {c.percent - 1e-3, c.percent + 1e-3, 2},
                                                      {c.percent + 1e-3, HUGE_VAL, 3}});
    StudyLayerReader reader(layer);
    EXPECT_EQ(reader.Grid().width, 8);
    // Read in two windows of rows, which meet inside the DEM.
    std::vector<std::uint8_t> grades(8 * 6);
    reader.ReadGrades(0, 3, grades.data());
    reader.ReadGrades(3, 3, grades.data() + 8 * 3);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 8; ++x) {
        const bool edge = x == 0 || y == 0 || x == 7 || y == 5;
        EXPECT_EQ(grades[static_cast<std::size_t>(y * 8 + x)], edge ? 0 : 2) << x << ", " << y;
      }
    }
  }

  // Without a scale, a DEM in a geographic CRS as the study's grid is refused,
  // saying how to fix it.
  WriteText(dir / "geo.toml",
            "[model]\nweights = { declividade = 1 }\n[layers]\n"
            "declividade = { dem = \"dem_geo.tif\", reclass = [[0, inf, 1]] }\n");
  StudyRunRequest request;
  request.studyPath = dir / "geo.toml";
  const StudyPlanResult planned = PlanStudyRun(request);
  ASSERT_FALSE(planned.plan);
  ASSERT_FALSE(planned.problems.empty());
  EXPECT_THAT(planned.problems.front().message,
              HasSubstr("dem_geo.tif: the DEM is in a geographic CRS (EPSG:4674)"));
  EXPECT_THAT(planned.problems.front().message, HasSubstr("add scale = 111120"));
  EXPECT_THAT(planned.problems.front().message, HasSubstr("[grid] crs = \"EPSG:31983\""));
}

// Two polygons with a text attribute "classe" in a GeoPackage, corners given in
// UTM 23S and written in `epsg`. A: x 599990-600085 (centres of columns 0-2 of
// a 30 m grid from 600000), "LVA"; B: x 600095-600140 (columns 3-4), "PVA"; both
// y 7199890-7200010 (rows 0-3 from 7200000 down). Column 5 is outside both.
void WritePolygons(const std::string& path, int epsg) {
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
  GDALDatasetUniquePtr dataset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  ASSERT_TRUE(dataset);
  OGRSpatialReference utm, target;
  utm.importFromEPSG(31983);
  target.importFromEPSG(epsg);
  utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> transform(
      OGRCreateCoordinateTransformation(&utm, &target));
  OGRLayer* layer = dataset->CreateLayer("solos", &target, wkbPolygon, nullptr);
  ASSERT_NE(layer, nullptr);
  OGRFieldDefn field("classe", OFTString);
  ASSERT_EQ(layer->CreateField(&field), OGRERR_NONE);
  OGRFieldDefn number("codigo", OFTInteger);
  ASSERT_EQ(layer->CreateField(&number), OGRERR_NONE);
  const struct {
    double x0, x1;
    const char* classe;
    int codigo;
  } polygons[] = {{599990, 600085, "LVA", 3}, {600095, 600140, "PVA", 4}};
  for (const auto& p : polygons) {
    OGRLinearRing ring;
    ring.addPoint(p.x0, 7199890);
    ring.addPoint(p.x1, 7199890);
    ring.addPoint(p.x1, 7200010);
    ring.addPoint(p.x0, 7200010);
    ring.closeRings();
    OGRPolygon polygon;
    polygon.addRing(&ring);
    ASSERT_EQ(polygon.transform(transform.get()), OGRERR_NONE);
    OGRFeature feature(layer->GetLayerDefn());
    feature.SetField("classe", p.classe);
    feature.SetField("codigo", p.codigo);
    feature.SetGeometry(&polygon);
    ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
  }
}

LayerGrid SixByFour() {
  ExplicitGrid table;
  table.xmin = 600000;
  table.xmax = 600180;
  table.ymin = 7199880;
  table.ymax = 7200000;
  table.pixel = 30;
  table.crs = "EPSG:31983";
  return GridOfExplicit(table, "estudo.toml");
}

TEST(StudyPolygons, TwoPolygonsLandOnThePixelsWhoseCentresTheyHoldAlsoFromAnotherCrs) {
  TempDir dir;
  const LayerGrid grid = SixByFour();
  ASSERT_EQ(grid.width, 6);
  ASSERT_EQ(grid.height, 4);
  struct Case {
    const char* what;
    int epsg;
    const char* attribute;
    std::optional<Reclass> rules;
    std::vector<double> row;  // codes of every row
  };
  const std::vector<Case> cases = {
      {"text codes, same CRS",
       31983,
       "classe",
       Reclass::FromCodes("solo", {{"LVA", {}, 2}, {"PVA", {}, 4}}),
       {2, 2, 2, 4, 4, 0}},
      {"text codes from SIRGAS 2000 geographic",
       4674,
       "classe",
       Reclass::FromCodes("solo", {{"LVA", {}, 2}, {"PVA", {}, 4}}),
       {2, 2, 2, 4, 4, 0}},
      {"from WGS 84 / UTM 22S",
       32722,
       "classe",
       Reclass::FromCodes("solo", {{"LVA", {}, 2}, {"PVA", {}, 4}}),
       {2, 2, 2, 4, 4, 0}},
      {"a value no rule covers",
       31983,
       "classe",
       Reclass::FromCodes("solo", {{"LVA", {}, 1.5}}),
       {1, 1, 1, 255, 255, 0}},
      {"numbers through ranges, decimal grades",
       31983,
       "codigo",
       Reclass::FromRanges("solo", {{0, 3.5, 1.2}, {3.5, 9, 2.7}}),
       {1, 1, 1, 2, 2, 0}},
      {"numbers as grades", 31983, "codigo", std::nullopt, {3, 3, 3, 4, 4, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string vector = dir / ("solos_" + std::to_string(c.epsg) + ".gpkg");
    if (!std::filesystem::exists(vector)) WritePolygons(vector, c.epsg);
    StudyLayer layer;
    layer.role = lkSolo;
    layer.source = StudyLayer::Source::Vector;
    layer.file = "solos.gpkg";
    layer.path = vector;
    layer.attribute = c.attribute;
    layer.rules = c.rules;
    const std::string target = dir / "codes.tif";
    std::filesystem::remove(target);
    RasterisePolygons(layer, grid, target);
    EXPECT_EQ(ReadValues(target), ValueGrid(4, c.row));
  }
}

TEST(StudyPolygons, AMissingAttributeListsTheFieldsThatExist) {
  TempDir dir;
  WritePolygons(dir / "solos.gpkg", 31983);
  StudyLayer layer;
  layer.role = lkSolo;
  layer.source = StudyLayer::Source::Vector;
  layer.file = "solos.gpkg";
  layer.path = dir / "solos.gpkg";
  layer.attribute = "tipo";
  for (bool rasterise : {false, true}) {
    SCOPED_TRACE(rasterise);
    try {
      if (rasterise)
        RasterisePolygons(layer, SixByFour(), dir / "x.tif");
      else
        CheckVectorLayer(layer, SixByFour());
      ADD_FAILURE() << "accepted";
    } catch (const TavError& error) {
      EXPECT_THAT(
          error.what(),
          HasSubstr("solos.gpkg: has no attribute \"tipo\"; its fields are classe, codigo"));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "x.tif.aux.xml"));
}

TEST(StudyPolygons, AStudyOfPolygonsAloneRunsOnItsExplicitGrid) {
  TempDir dir;
  WritePolygons(dir / "solos.gpkg", 4674);
  WriteText(dir / "study.toml", R"(
[grid]
extent = [600000, 7199880, 600180, 7200000]
pixel = 30
crs = "EPSG:31983"
[model]
weights = { solo = 1 }
classes = [{ from = 1, to = 3, name = "Baixa" }, { from = 3, to = 5, name = "Alta" }]
[layers]
solo = { vector = "solos.gpkg", attribute = "classe", values = { LVA = 1.5, PVA = 4 } }
)");
  StudyRunOptions options;
  options.studyPath = dir / "study.toml";
  std::ostringstream out, err;
  ASSERT_EQ(RunStudyCommand(options, out, err), 0) << err.str();
  EXPECT_EQ(ReadValues(dir / "study.tif"), ValueGrid(4, {1, 1, 1, 2, 2, 0}));
  // Without the grid nothing says where the pixels are.
  WriteText(dir / "study.toml",
            "[model]\nweights = { solo = 1 }\n[layers]\nsolo = { vector = \"solos.gpkg\", "
            "attribute = \"classe\" }\n");
  std::ostringstream out2, err2;
  EXPECT_EQ(RunStudyCommand(options, out2, err2), 1);
  EXPECT_THAT(err2.str(), HasSubstr("no raster layer gives the study's grid; add [grid]"));
}

// A study of a DEM, a polygon theme and a raster, run and checked by the command.
class StudyOfSources : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteGeoTiff(dir_ / "dem.tif", Tiff(Plane(6, 4, 30, 0.03, 0.04), GDT_Float32));
    WritePolygons(dir_ / "solos.gpkg", 4674);
    WriteGeoTiff(dir_ / "chuva.tif", Tiff({{1200, 1200, 1300, 1300, 1300, 1300},
                                           {1200, 1200, 1300, 1300, 1300, 1300},
                                           {1200, 1200, 1300, 1300, 1300, 1300},
                                           {1200, 1200, 1300, 1300, 1300, 1300}},
                                          GDT_Int16));
  }
  std::string Study(const std::string& soil) {
    return R"(
name = "Fontes"
[model]
combination = "weighted sum"
weights = { declividade = 10, solo = 1, clima = 100 }
classes = [{ from = 0, to = 150, name = "Baixa", colour = "#00ff00" }, { from = 150, to = inf, name = "Alta", colour = "#ff0000" }]
[layers]
declividade = { dem = "dem.tif", reclass = [[0, 4, 1], [4, 6, 3], [6, inf, 5]] }
clima = { file = "chuva.tif", values = { 1200 = 1, 1300 = 2 } }
solo = )" + soil +
           "\n";
  }
  TempDir dir_;
};

TEST_F(StudyOfSources, RunsEndToEndAndLeavesNoTemporaryFile) {
  WriteText(
      dir_ / "study.toml",
      Study(R"({ vector = "solos.gpkg", attribute = "classe", values = { LVA = 2, PVA = 4 } })"));
  StudyRunOptions options;
  options.studyPath = dir_ / "study.toml";
  options.out = dir_ / "map.tif";
  std::ostringstream out, err;
  ASSERT_EQ(RunStudyCommand(options, out, err), 0) << err.str();
  // Slope 5 % inside (grade 3), no data on the edges; index 30 + soil + 100 rain:
  // columns 0-1: 30 + 2 + 100 = 132 (Baixa); 2: 30 + 2 + 200 = 232; 3-4: 234 (Alta); 5: no soil.
  EXPECT_EQ(
      ReadValues(dir_ / "map.tif"),
      (ValueGrid{{0, 0, 0, 0, 0, 0}, {0, 1, 2, 2, 2, 0}, {0, 1, 2, 2, 2, 0}, {0, 0, 0, 0, 0, 0}}));
  EXPECT_EQ(out.str(), "234\n");
  // The slope and the rasterised polygons went to temporary files in this process's
  // private folder, now gone; the folder itself goes when the process ends.
  const std::string folder = PrivateTemporaryFolder();
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
  const std::string ours = "tav-" + std::to_string(::getpid()) + "-";
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    if (entry.path() == folder) continue;
    EXPECT_NE(entry.path().filename().string().rfind(ours, 0), 0u) << entry.path();
  }
}

TEST_F(StudyOfSources, TheCheckPrintsWhatARunWouldDoOrEveryDefect) {
  WriteText(dir_ / "study.toml",
            Study(R"({ vector = "solos.gpkg", attribute = "classe", values = { LVA = 2 } })"));
  StudyRunOptions options;
  options.studyPath = dir_ / "study.toml";
  std::ostringstream out, err;
  ASSERT_EQ(CheckStudyCommand(options, out, err), 0) << err.str();
  const std::string text = out.str();
  EXPECT_THAT(text, HasSubstr("declividade: slope in percent of the DEM dem.tif"));
  EXPECT_THAT(
      text,
      HasSubstr(
          "solo: polygons of solos.gpkg, layer solos, attribute classe (2 features, EPSG:4674)"));
  EXPECT_THAT(text, HasSubstr("clima: chuva.tif, band 1\n    rules: 1200 -> 1; 1300 -> 2"));
  EXPECT_THAT(text, HasSubstr("grid: 6 x 4 pixels, pixel 30 x 30"));
  EXPECT_THAT(text, HasSubstr("crs: EPSG:31983"));
  EXPECT_THAT(
      text,
      HasSubstr(
          "model: of its own, weighted sum, offset 0; weights declividade 10 solo 1 clima 100"));
  EXPECT_THAT(text, HasSubstr("classes:\n  1 Baixa [0, 150)\n  2 Alta [150, inf)"));
  EXPECT_THAT(err.str(), HasSubstr("solo: 1 of 2 features hold a value no rule covers"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "study.tif"));

  struct Case {
    const char* what;
    std::string soil;
    const char* message;
  };
  const Case cases[] = {
      {"missing attribute", R"({ vector = "solos.gpkg", attribute = "tipo" })",
       "has no attribute \"tipo\"; its fields are classe, codigo"},
      {"missing vector", R"({ vector = "nada.gpkg", attribute = "classe" })",
       "nada.gpkg: does not exist"},
      {"raster on another grid", R"("outro.tif")", "outro.tif: size 2 x 1 differs"},
  };
  WriteGeoTiff(dir_ / "outro.tif", Tiff({{1, 1}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(dir_ / "study.toml", Study(c.soil));
    std::ostringstream o, e;
    EXPECT_EQ(CheckStudyCommand(options, o, e), 1);
    EXPECT_THAT(e.str(), HasSubstr(c.message));
    EXPECT_EQ(o.str(), "");
  }
}

}  // namespace
