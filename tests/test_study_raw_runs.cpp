// Studies that take raw data as it comes: layers in another CRS, on other grids,
// a DEM in degrees, a boundary to clip to, codes kept out of the index, rules
// checked against the data. Each is held against the work a user would otherwise
// do by hand (gdalwarp onto the grid, then the study on the aligned layers), or
// against counts made by hand on small grids.

#include <gdal_priv.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "StudyCommand.h"
#include "StudyLayers.h"
#include "StudyTestSupport.h"
#include "TestSupport.h"

namespace {

using ::testing::HasSubstr;

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Exact(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A raster in WGS 84 whose values are `value(x, y)`.
void WriteWgs84(const std::string& path, int width, int height, double west, double north,
                double pixel, GDALDataType type, std::optional<double> noData,
                const std::function<double(int, int)>& value) {
  GeoTiffLayout layout;
  layout.values.assign(static_cast<std::size_t>(height), {});
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      layout.values[static_cast<std::size_t>(y)].push_back(value(x, y));
  layout.type = type;
  layout.geoTransform = std::array<double, 6>{west, pixel, 0, north, 0, -pixel};
  layout.epsg = 4326;
  layout.noData = noData;
  layout.creationOptions = {"TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64"};
  WriteGeoTiff(path, layout);
}

// The study's grid: 30 m in UTM 23S, 210 x 170 pixels, inside the rasters below.
constexpr double kXmin = 328000, kYmax = 7528000, kPixel = 30;
constexpr int kWidth = 210, kHeight = 170;

std::string GridArguments(double pad = 0) {
  return "-te " + Exact(kXmin - pad * kPixel) + " " + Exact(kYmax - (kHeight + pad) * kPixel) +
         " " + Exact(kXmin + (kWidth + pad) * kPixel) + " " + Exact(kYmax + pad * kPixel) +
         " -ts " + std::to_string(kWidth + 2 * static_cast<int>(pad)) + " " +
         std::to_string(kHeight + 2 * static_cast<int>(pad)) + " -t_srs EPSG:31983";
}

class RawData : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three code layers on one grid of their own (warped together), rainfall on a
    // coarser grid, and a DEM of 1 arc-second, all in degrees around 22.4° S, 46.6° W.
    const double west = -46.675, north = -22.34, fine = 0.00027;
    auto code = [](int k) {
      return [k](int x, int y) -> double {
        if ((x - 40) * (x - 40) + (y - 50) * (y - 50) < 60) return 0;  // a hole of no data
        return static_cast<double>(1 + (x / (5 + k) + y / (7 + k) + k) % 6);
      };
    };
    WriteWgs84(dir_ / "solo.tif", 260, 230, west, north, fine, GDT_Byte, 0, code(0));
    WriteWgs84(dir_ / "uso.tif", 260, 230, west, north, fine, GDT_Byte, 0, code(1));
    WriteWgs84(dir_ / "rocha.tif", 260, 230, west, north, fine, GDT_Byte, 0, code(2));
    WriteWgs84(dir_ / "chuva.tif", 12, 10, west - 0.001, north + 0.001, 0.0083333333333, GDT_Int16,
               -32768, [](int x, int y) { return 1300 + 37.0 * x - 21.0 * y; });
    WriteWgs84(dir_ / "dem.tif", 240, 220, west + 0.0001, north - 0.0001, 1.0 / 3600, GDT_Int16,
               -32768, [](int x, int y) {
                 return std::round(800 + 40 * std::sin(x / 9.0) * std::cos(y / 11.0) + 0.8 * x);
               });
  }

  // The layers of both studies, with rules that grade every value of the data.
  static std::string Layers(const std::string& folder) {
    return "[layers]\n"
           "solo = { file = \"" +
           folder +
           "solo.tif\", values = { 1 = 1, 2 = 2, 3 = 3, 4 = 4, 5 = 5, 6 = 5 } }\n"
           "cobertura_vegetal = { file = \"" +
           folder +
           "uso.tif\", values = { 1 = 1, 2 = 2, 3 = 3, 4 = 4, 5 = 5, 6 = 1 } }\n"
           "rocha = { file = \"" +
           folder +
           "rocha.tif\", values = { 1 = 1, 2 = 2, 3 = 3, 4 = 4, 5 = 5, 6 = 2 } }\n"
           "clima = { file = \"" +
           folder +
           "chuva.tif\", reclass = [[0, 1400, 1], [1400, 1500, 2], [1500, 1600, 3], [1600, 1700, "
           "4], [1700, inf, 5]] }\n"
           "declividade = { dem = \"" +
           folder +
           "dem.tif\", reclass = [[0, 3, 1], [3, 6, 2], [6, 9, 3], [9, 12, 4], [12, inf, 5]] }\n";
  }

  static std::string Model() {
    return "[model]\nweights = { declividade = 1, solo = 1, cobertura_vegetal = 1, clima = 1, "
           "rocha = 1 }\n";
  }

  // Every layer's grades over the whole grid, as the plan's readers give them.
  static std::map<std::string, std::vector<std::uint8_t>> Grades(StudyPlan& plan) {
    std::map<std::string, std::vector<std::uint8_t>> grades;
    for (std::size_t i = 0; i < plan.layers.size(); ++i) {
      std::vector<std::uint8_t> all(static_cast<std::size_t>(kWidth) * kHeight);
      // Windows of 50 x 40, which cut across the warped blocks.
      for (int y0 = 0; y0 < kHeight; y0 += 40) {
        for (int x0 = 0; x0 < kWidth; x0 += 50) {
          const Window w{x0, std::min(50, kWidth - x0), y0, std::min(40, kHeight - y0)};
          std::vector<std::uint8_t> window(w.Pixels());
          plan.readers[i]->ReadGrades(w, window.data());
          for (int y = 0; y < w.rowCount; ++y)
            for (int x = 0; x < w.columnCount; ++x)
              all[static_cast<std::size_t>((y0 + y) * kWidth + x0 + x)] =
                  window[static_cast<std::size_t>(y * w.columnCount + x)];
        }
      }
      grades[StudyRoleName(plan.layers[i]->role)] = std::move(all);
    }
    return grades;
  }

  TempDir dir_;
};

// The study warps its layers as it reads them: each layer's grades equal those of
// the layer gdalwarp puts on the grid with the same method (the DEM onto the grid
// and one pixel around it, its slope then taken on the grid), and so does the map.
TEST_F(RawData, WarpedLayersEqualGdalwarpThenTheStudy) {
  WriteText(dir_ / "bruto.toml", "name = \"Bruto\"\n" + Model() +
                                     "[grid]\ncrs = \"EPSG:31983\"\npixel = 30\nextent = [" +
                                     Exact(kXmin) + ", " + Exact(kYmax - kHeight * kPixel) + ", " +
                                     Exact(kXmin + kWidth * kPixel) + ", " + Exact(kYmax) + "]\n" +
                                     Layers(""));
  StudyRunRequest raw;
  raw.studyPath = dir_ / "bruto.toml";
  StudyPlanResult rawPlan = PlanStudyRun(raw);
  ASSERT_TRUE(rawPlan.plan) << ProblemText(rawPlan.problems.front());
  // By hand: nearest for the codes, bilinear for rainfall (1 km onto 30 m) and for the
  // DEM, in Float32, on the grid padded by a pixel; each with the grid pixels a source
  // pixel spans, as the run gives the warper.
  std::map<std::string, std::string> scales;
  for (const auto& reader : rawPlan.plan->readers) {
    EXPECT_EQ(reader->Placement().kind, LayerPlacement::Kind::Warp) << reader->Layer().file;
    ASSERT_TRUE(reader->Placement().xScale && reader->Placement().yScale);
    scales[reader->Layer().file] = " -wo XSCALE=" + Exact(*reader->Placement().xScale) +
                                   " -wo YSCALE=" + Exact(*reader->Placement().yScale) + " ";
  }
  std::filesystem::create_directories(dir_ / "alinhado");
  const std::string warp = std::string(TAV_GDALWARP) + " -q -et 0 -ovr NONE ";
  for (const char* file : {"solo", "uso", "rocha"}) {
    ASSERT_EQ(Shell(warp + "-r near " + GridArguments() + scales[std::string(file) + ".tif"] +
                    Quote(dir_ / (std::string(file) + ".tif")) + " " +
                    Quote(dir_ / ("alinhado/" + std::string(file) + ".tif"))),
              0);
  }
  ASSERT_EQ(Shell(warp + "-r bilinear " + GridArguments() + scales["chuva.tif"] +
                  Quote(dir_ / "chuva.tif") + " " + Quote(dir_ / "alinhado/chuva.tif")),
            0);
  ASSERT_EQ(Shell(warp + "-r bilinear -ot Float32 " + GridArguments(1) + scales["dem.tif"] +
                  Quote(dir_ / "dem.tif") + " " + Quote(dir_ / "alinhado/dem.tif")),
            0);
  // The padded DEM lies on the grid's pixels, one pixel out: read with an offset.
  WriteText(dir_ / "alinhado.toml", "name = \"Alinhado\"\n" + Model() +
                                        "[grid]\ncrs = \"EPSG:31983\"\npixel = 30\nextent = [" +
                                        Exact(kXmin) + ", " + Exact(kYmax - kHeight * kPixel) +
                                        ", " + Exact(kXmin + kWidth * kPixel) + ", " +
                                        Exact(kYmax) + "]\n" + Layers("alinhado/"));

  // The three code layers on one grid are warped together, the others alone.
  std::map<std::string, const WarpedRaster*> warps;
  for (const auto& reader : rawPlan.plan->readers) warps[reader->Layer().file] = reader->Warp();
  EXPECT_EQ(warps["solo.tif"], warps["uso.tif"]);
  EXPECT_EQ(warps["solo.tif"], warps["rocha.tif"]);
  EXPECT_NE(warps["solo.tif"], warps["chuva.tif"]);
  EXPECT_NE(warps["chuva.tif"], warps["dem.tif"]);

  StudyRunRequest aligned;
  aligned.studyPath = dir_ / "alinhado.toml";
  StudyPlanResult alignedPlan = PlanStudyRun(aligned);
  ASSERT_TRUE(alignedPlan.plan) << ProblemText(alignedPlan.problems.front());
  const auto rawGrades = Grades(*rawPlan.plan);
  const auto alignedGrades = Grades(*alignedPlan.plan);
  for (const auto& [role, grades] : alignedGrades) {
    SCOPED_TRACE(role);
    const std::vector<std::uint8_t>& ours = rawGrades.at(role);
    std::size_t differ = 0, graded = 0, empty = 0;
    for (std::size_t i = 0; i < grades.size(); ++i) {
      differ += ours[i] != grades[i];
      graded += grades[i] != 0;
      empty += grades[i] == 0;
    }
    EXPECT_EQ(differ, 0u);

    EXPECT_GT(graded, grades.size() / 2);  // the data reach most of the grid
  }
  // The codes' hole reaches the grid as no data.
  EXPECT_GT(std::count(alignedGrades.at("solo").begin(), alignedGrades.at("solo").end(), 0), 20);

  // The maps, pixel for pixel.
  CapturedRows rawRows, alignedRows;
  RunStudy(*rawPlan.plan, rawRows);
  RunStudy(*alignedPlan.plan, alignedRows);
  EXPECT_TRUE(rawRows.classes == alignedRows.classes);
}

// The band's values, rows top first.
ValueGrid ReadMap(const std::string& path) {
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

std::string ReadText(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// A 10 x 8 grid of 30 m from (600000, 7200000): soil grades by column (5 is kept out
// as "Afloramento"), land use 24 (urban) in columns 0-2, 15 in 3-7, 33 (water) in
// 8-9; the grid like the soil, cut to basin A, whose polygon holds the centres of
// columns 1-6 of rows 1-4. Basin B lies elsewhere in the same file.
class ClippedStudy : public ::testing::Test {
 protected:
  void SetUp() override {
    const int soil[10] = {1, 5, 2, 3, 4, 5, 1, 2, 3, 4};
    ValueGrid solo(8), uso(8);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 10; ++x) {
        solo[static_cast<std::size_t>(y)].push_back(soil[x]);
        uso[static_cast<std::size_t>(y)].push_back(x < 3 ? 24 : x < 8 ? 15 : 33);
      }
    }
    WriteGeoTiff(dir_ / "solo.tif", Tiff(solo, GDT_Byte, 0));
    WriteGeoTiff(dir_ / "uso.tif", Tiff(uso, GDT_Byte, 0));
    WritePolygonFile(dir_ / "bacias.gpkg", "GPKG", "bacias", 31983, "NOME",
                     {{"A", Rectangle(600025, 7199840, 600205, 7199975)},
                      {"B", Rectangle(600400, 7199500, 600500, 7199600)}});
  }

  std::string Study(const std::string& grid) const {
    return "name = \"Recorte\"\n[model]\nweights = { solo = 1, cobertura_vegetal = 1 }\n"
           "classes = [{ from = 0, to = 4, name = \"Baixa\" }, { from = 4, to = 5.5, name = "
           "\"Média\" }, { from = 5.5, to = inf, name = \"Alta\" }]\n[grid]\n" +
           grid +
           "\n[layers]\n"
           "solo = { file = \"solo.tif\", exclude = { 5 = \"Afloramento\" } }\n"
           "cobertura_vegetal = { file = \"uso.tif\", values = { 15 = 2 }, exclude = { 24 = "
           "\"Área urbana\", 33 = \"Corpos d'água\" }, colours = { 24 = \"#9e9e9e\" } }\n";
  }

  TempDir dir_;
};

TEST_F(ClippedStudy, OutsideIsZeroAndCountedApartExcludedCodesAreClassesOfTheirOwn) {
  WriteText(dir_ / "recorte.toml",
            Study("like = \"solo\"\nclip = \"bacias.gpkg\"\nclip_where = \"NOME = 'A'\""));
  StudyRunOptions options;
  options.studyPath = dir_ / "recorte.toml";
  options.stats = StudyRunOptions::Stats::File;
  options.statsFile = dir_ / "areas.csv";
  std::ostringstream out, err;
  ASSERT_EQ(RunStudyCommand(options, out, err), 0) << err.str();
  // The grid: the soil's, cut to the box of A (columns 0-6, rows 0-5). Outside A: 0.
  // Inside, the soil's "Afloramento" (4) wins over the urban area (5), coming first
  // in the roles' order; else the index, soil + 2, in the three classes.
  const std::vector<double> inside = {4, 5, 2, 3, 4, 1};
  ValueGrid expected(6, std::vector<double>(7, 0));
  for (std::size_t y = 1; y <= 4; ++y)
    for (std::size_t x = 1; x <= 6; ++x) expected[y][x] = inside[x - 1];
  EXPECT_EQ(ReadMap(dir_ / "recorte.tif"), expected);
  // Percent is of the 12 classed pixels; percent_of_area of the 24 inside A.
  EXPECT_EQ(ReadText(dir_ / "areas.csv"),
            "class,name,pixels,hectares,percent,percent_of_area,kind\n"
            "1,Baixa,4,0.3600,33.33,16.67,class\n"
            "2,Média,4,0.3600,33.33,16.67,class\n"
            "3,Alta,4,0.3600,33.33,16.67,class\n"
            "4,Afloramento,8,0.7200,,33.33,excluded\n"
            "5,Área urbana,4,0.3600,,16.67,excluded\n"
            "6,Corpos d'água,0,0.0000,,0.00,excluded\n"
            "nodata,,0,0.0000,,0.00,nodata\n"
            "outside,,18,1.6200,,,outside\n");
  // The excluded classes' names and colours in the map and its QGIS style (the
  // urban area's own grey, the others' greys of the map's own, none the same), and
  // how the grid was made and cut.
  GDALDatasetUniquePtr map(GDALDataset::Open((dir_ / "recorte.tif").c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(map);
  EXPECT_STREQ(map->GetMetadataItem("TAV_GRID"), "like solo (solo.tif)");
  EXPECT_STREQ(map->GetMetadataItem("TAV_CLIP"), "bacias.gpkg, where NOME = 'A'");
  EXPECT_EQ(map->GetMetadataItem("TAV_RESAMPLE_SOLO"), nullptr);  // read as it is
  // (GDAL reads the names of a GeoTIFF's .aux.xml once the dataset's metadata is read.)
  GDALRasterBand* band = map->GetRasterBand(1);
  char** names = band->GetCategoryNames();
  ASSERT_NE(names, nullptr);
  ASSERT_GE(CSLCount(names), 7);
  EXPECT_STREQ(names[4], "Afloramento");
  EXPECT_STREQ(names[5], "Área urbana");
  EXPECT_STREQ(names[6], "Corpos d'água");
  const GDALColorEntry* urban = band->GetColorTable()->GetColorEntry(5);
  EXPECT_EQ((std::array<int, 3>{urban->c1, urban->c2, urban->c3}),
            (std::array<int, 3>{0x9e, 0x9e, 0x9e}));
  const GDALColorEntry* outcrop = band->GetColorTable()->GetColorEntry(4);
  EXPECT_NE((std::array<int, 3>{outcrop->c1, outcrop->c2, outcrop->c3}),
            (std::array<int, 3>{0x9e, 0x9e, 0x9e}));
  const std::string qml = ReadText(dir_ / "recorte.qml");
  for (const char* label :
       {"label=\"Afloramento\"", "color=\"#9e9e9e\" alpha=\"255\" label=\"Área urbana\"",
        "label=\"Corpos d&apos;água\""})
    EXPECT_THAT(qml, HasSubstr(label)) << label;
}

// A CRS and a pixel with a clip give the clip's box snapped to the pixel: here the
// same grid as the soil's cut to it, so the same map; --check says so, with the
// clip's area.
TEST_F(ClippedStudy, ACrsAndPixelWithAClipTakeTheClipsBoxSnappedToThePixel) {
  WriteText(dir_ / "like.toml",
            Study("like = \"solo\"\nclip = \"bacias.gpkg\"\nclip_where = \"NOME = 'A'\""));
  WriteText(dir_ / "crs.toml", Study("crs = \"EPSG:31983\"\npixel = 30\nclip = \"bacias.gpkg\"\n"
                                     "clip_where = \"NOME = 'A'\""));
  for (const char* name : {"like", "crs"}) {
    StudyRunOptions options;
    options.studyPath = dir_ / (std::string(name) + ".toml");
    std::ostringstream out, err;
    ASSERT_EQ(RunStudyCommand(options, out, err), 0) << err.str();
  }
  EXPECT_EQ(ReadMap(dir_ / "crs.tif"), ReadMap(dir_ / "like.tif"));
  GDALDatasetUniquePtr map(GDALDataset::Open((dir_ / "crs.tif").c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(map);
  double gt[6];
  ASSERT_EQ(map->GetGeoTransform(gt), CE_None);
  EXPECT_EQ((std::array<double, 6>{gt[0], gt[1], gt[2], gt[3], gt[4], gt[5]}),
            (std::array<double, 6>{600000, 30, 0, 7200000, 0, -30}));
  EXPECT_STREQ(map->GetMetadataItem("TAV_GRID"), "crs EPSG:31983, pixel 30, the clip's box");

  StudyRunOptions options;
  options.studyPath = dir_ / "crs.toml";
  std::ostringstream out, err;
  ASSERT_EQ(CheckStudyCommand(options, out, err), 0) << err.str();
  EXPECT_THAT(out.str(), HasSubstr("grid: 7 x 6 pixels, pixel 30 x 30, origin 600000, 7200000 "
                                   "(crs EPSG:31983, pixel 30, the clip's box)"));
  // Basin A: 180 m x 135 m.
  EXPECT_THAT(out.str(), HasSubstr("clip: bacias.gpkg, where NOME = 'A' (2.43 ha)"));
  EXPECT_THAT(out.str(), HasSubstr("solo: solo.tif, band 1\n    read on the grid's pixels from "
                                   "column 0, row 0 of the file\n"));
  EXPECT_THAT(out.str(), HasSubstr("excluded: 24 = Área urbana, 33 = Corpos d'água"));
}

// A boundary that gives no polygon to clip to is refused naming the file and filter.
TEST_F(ClippedStudy, ABoundaryWithoutAPolygonIsRefusedNamingTheFileAndFilter) {
  GDALAllRegister();
  {
    GDALDatasetUniquePtr points(GetGDALDriverManager()->GetDriverByName("GPKG")->Create(
        (dir_ / "pontos.gpkg").c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    ASSERT_TRUE(points);
    OGRSpatialReference utm;
    utm.importFromEPSG(31983);
    OGRLayer* layer = points->CreateLayer("pontos", &utm, wkbPoint, nullptr);
    ASSERT_NE(layer, nullptr);
    OGRFeature feature(layer->GetLayerDefn());
    OGRPoint point(600100, 7199900);
    feature.SetGeometry(&point);
    ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
  }
  WritePolygonFile(dir_ / "vazio.gpkg", "GPKG", "vazio", 31983, "NOME", {});
  WritePolygonFile(dir_ / "longe.gpkg", "GPKG", "longe", 31983, "NOME",
                   {{"C", Rectangle(700000, 7100000, 700300, 7100300)}});
  struct Case {
    const char* grid;
    const char* message;
  };
  const Case cases[] = {
      {"clip = \"pontos.gpkg\"",
       "pontos.gpkg: the boundary (pontos.gpkg) holds no polygon: the layer is empty, the filter "
       "matches no feature, or its features are points or lines"},
      {"clip = \"vazio.gpkg\"", "vazio.gpkg: the boundary (vazio.gpkg) holds no polygon"},
      {"clip = \"bacias.gpkg\"\nclip_where = \"NOME = 'Z'\"",
       "bacias.gpkg: the boundary (bacias.gpkg, where NOME = 'Z') holds no polygon"},
      {"clip = \"bacias.gpkg\"\nclip_where = \"NOME = \"",
       "bacias.gpkg: clip_where \"NOME = \" cannot be applied"},
      {"clip = \"bacias.gpkg\"\nclip_layer = \"rios\"",
       "bacias.gpkg: has no layer \"rios\"; its layers are bacias"},
      {"clip = \"longe.gpkg\"",
       "longe.gpkg: the boundary (longe.gpkg) lies outside the study's grid"},
      {"clip = \"nenhum.gpkg\"", "nenhum.gpkg: does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grid);
    WriteText(dir_ / "recorte.toml", Study(std::string("like = \"solo\"\n") + c.grid));
    StudyRunOptions options;
    options.studyPath = dir_ / "recorte.toml";
    std::ostringstream out, err;
    EXPECT_EQ(CheckStudyCommand(options, out, err), 1);
    EXPECT_THAT(err.str(), HasSubstr(c.message));
    EXPECT_EQ(RunStudyCommand(options, out, err), 1);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "recorte.tif"));
  }
}

// Rules against the data: geology polygons "Granito" and "Gnaisse" in a GeoPackage,
// soils with accents in a Latin-1 shapefile without a .cpg, land-use codes; a 6 x 4
// grid of 30 m.
class RulesAgainstData : public ::testing::Test {
 protected:
  void SetUp() override {
    WritePolygonFile(dir_ / "geologia.gpkg", "GPKG", "geologia", 31983, "rocha",
                     {{"Granito", Rectangle(599990, 7199870, 600095, 7200010)},
                      {"Gnaisse", Rectangle(600095, 7199870, 600190, 7200010)}});
    GDALAllRegister();
    {
      CPLStringList options;
      options.SetNameValue("ENCODING", "");  // no code page in the .dbf, and no .cpg
      GDALDatasetUniquePtr shp(
          GetGDALDriverManager()
              ->GetDriverByName("ESRI Shapefile")
              ->Create((dir_ / "solos.shp").c_str(), 0, 0, 0, GDT_Unknown, nullptr));
      ASSERT_TRUE(shp);
      OGRSpatialReference utm;
      utm.importFromEPSG(31983);
      OGRLayer* layer = shp->CreateLayer("solos", &utm, wkbPolygon, options.List());
      ASSERT_NE(layer, nullptr);
      OGRFieldDefn field("LEGENDA", OFTString);
      ASSERT_EQ(layer->CreateField(&field), OGRERR_NONE);
      const std::pair<const char*, double> soils[] = {{"Cambissolo H\xe1plico", 599990},
                                                      {"Neossolo Lit\xf3lico", 600095}};
      for (const auto& [name, x0] : soils) {
        OGRLinearRing ring;
        for (const auto& [x, y] : Rectangle(x0, 7199870, x0 + 95, 7200010)) ring.addPoint(x, y);
        ring.closeRings();
        OGRPolygon polygon;
        polygon.addRing(&ring);
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField("LEGENDA", name);
        feature.SetGeometry(&polygon);
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
      }
    }
    std::filesystem::remove(dir_ / "solos.cpg");
    WriteGeoTiff(dir_ / "uso.tif", Tiff({{3, 3, 24, 24, 24, 33},
                                         {3, 3, 24, 24, 24, 33},
                                         {3, 15, 24, 24, 24, 33},
                                         {3, 15, 15, 15, 24, 33}},
                                        GDT_Byte, 0));
  }

  void WriteStudy(const std::string& rocha, const std::string& solo, const std::string& uso) {
    WriteText(dir_ / "estudo.toml",
              "name = \"Regras\"\n[model]\nweights = { rocha = 1, solo = 1, cobertura_vegetal = 1 "
              "}\n[grid]\nextent = [600000, 7199880, 600180, 7200000]\npixel = 30\ncrs = "
              "\"EPSG:31983\"\n[layers]\n"
              "rocha = { vector = \"geologia.gpkg\", attribute = \"rocha\", values = " +
                  rocha +
                  " }\n"
                  "solo = { vector = \"solos.shp\", attribute = \"LEGENDA\", " +
                  solo +
                  " }\n"
                  "cobertura_vegetal = { file = \"uso.tif\", values = " +
                  uso + " }\n");
  }

  struct Outcome {
    int status;
    std::string out, err;
  };
  Outcome Check() {
    StudyRunOptions options;
    options.studyPath = dir_ / "estudo.toml";
    std::ostringstream out, err;
    const int status = CheckStudyCommand(options, out, err);
    return {status, out.str(), err.str()};
  }
  Outcome Run() {
    StudyRunOptions options;
    options.studyPath = dir_ / "estudo.toml";
    std::ostringstream out, err;
    const int status = RunStudyCommand(options, out, err);
    return {status, out.str(), err.str()};
  }

  const std::string goodSoil_ =
      "encoding = \"ISO-8859-1\", values = { \"Cambissolo Háplico\" = 2.5, \"Neossolo Litólico\" = "
      "3 }";
  TempDir dir_;
};

TEST_F(RulesAgainstData, RulesThatDifferFromTheDataOnlyInCaseFailAtCheckAndRunNamingTheNearMiss) {
  WriteStudy("{ granito = 1.1, gnaisse = 1.3 }", goodSoil_,
             "{ 3 = 1.6, 15 = 2.8, 24 = 3, 33 = 1 }");
  const Outcome check = Check();
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, "");
  EXPECT_THAT(check.err,
              HasSubstr("rocha: no rule matched: Gnaisse (1 feature), Granito (1 feature); near "
                        "misses (rule \u2248 value): 'gnaisse' \u2248 'Gnaisse', 'granito' \u2248 "
                        "'Granito'"));
  const Outcome run = Run();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("The map would hold no classed pixel, so it was not written:"));
  EXPECT_THAT(run.err,
              HasSubstr("rocha: no rule matched: Gnaisse (1 feature), Granito (1 feature); "
                        "near misses"));
  EXPECT_THAT(run.err, HasSubstr("solo: 24 pixels with grades"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "estudo.tif"));

  // The same with the keys as the data write them: the map is made.
  WriteStudy("{ Granito = 1.1, Gnaisse = 1.3 }", goodSoil_,
             "{ 3 = 1.6, 15 = 2.8, 24 = 3, 33 = 1 }");
  EXPECT_EQ(Check().status, 0);
  EXPECT_EQ(Run().status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "estudo.tif"));
}

// --check gathers every problem and prints them all; a run stops at the first.
TEST_F(RulesAgainstData, TheCheckSaysEverythingAtOnce) {
  WriteStudy("{ granito = 1.1 }", "values = { \"Cambissolo Háplico\" = 2.5 }", "{ 1 = 1, 2 = 2 }");
  WriteText(dir_ / "estudo.toml", ReadText(dir_ / "estudo.toml") + "clima = \"chuva.tif\"\n");
  std::string text = ReadText(dir_ / "estudo.toml");
  text.replace(text.find("weights = { rocha = 1"), 21, "weights = { clima = 1, rocha = 1");
  WriteText(dir_ / "estudo.toml", text);
  const Outcome check = Check();
  EXPECT_EQ(check.status, 1);
  for (const char* problem : {
           "chuva.tif",                                                         // a file missing
           "rocha: no rule matched: Gnaisse (1 feature), Granito (1 feature)",  // text rules
           "solos.shp: the attribute LEGENDA holds text that is not UTF-8 (feature 0, read as "
           "Latin-1: \"Cambissolo Háplico\"); say the file's encoding in the layer, e.g. "
           "encoding = \"ISO-8859-1\"",
           "cobertura_vegetal: no rule matched: 24 (",  // codes against the histogram
       }) {
    EXPECT_THAT(check.err, HasSubstr(problem));
  }
  // One line each: four problems.
  EXPECT_EQ(std::count(check.err.begin(), check.err.end(), '\n'), 4) << check.err;
  const Outcome run = Run();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// Values some rule misses are a note, naming the five most frequent; --values lists
// each value with its pixels or features and grade.
TEST_F(RulesAgainstData, ValuesNoRuleCoversAreNamedAndListed) {
  WriteStudy("{ Granito = 1.1, Gnaisse = 1.3 }", goodSoil_, "{ 3 = 1.6, 15 = 2.8 }");
  const Outcome check = Check();
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_THAT(check.err, HasSubstr("cobertura_vegetal: about 14 pixels of uso.tif hold values no "
                                   "rule covers: 24 (10 pixels), 33 (4 pixels)"));
  const Outcome run = Run();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("cobertura_vegetal: 14 pixels hold values no rule covers: 24 (10 "
                                 "pixels), 33 (4 pixels)"));

  // No pixel is classed, no map written. Polygons count within the grid: Granito's
  // 95 m x 120 m of it, the others 85 m x 120 m.
  std::filesystem::remove(dir_ / "estudo.tif");
  StudyRunOptions options;
  options.studyPath = dir_ / "estudo.toml";
  options.valuesFile = dir_ / "valores.csv";
  std::ostringstream out, err;
  ASSERT_EQ(ValuesStudyCommand(options, out, err), 0) << err.str();
  EXPECT_EQ(ReadText(dir_ / "valores.csv"),
            "layer,value,count,hectares,grade\n"
            "solo,Cambissolo Háplico,1,1.0200,2.5\n"
            "solo,Neossolo Litólico,1,1.0200,3\n"
            "cobertura_vegetal,24,10,0.9000,no rule\n"
            "cobertura_vegetal,3,6,0.5400,1.6\n"
            "cobertura_vegetal,15,4,0.3600,2.8\n"
            "cobertura_vegetal,33,4,0.3600,no rule\n"
            "rocha,Gnaisse,1,1.0200,1.3\n"
            "rocha,Granito,1,1.1400,1.1\n");
  options.valuesFile.clear();
  options.roles = {"cobertura_vegetal"};
  std::ostringstream text;
  ASSERT_EQ(ValuesStudyCommand(options, text, err), 0) << err.str();
  EXPECT_EQ(text.str(),
            "cobertura_vegetal: uso.tif, band 1; 4 values\n"
            "  value\tpixels\thectares\tgrade\n"
            "  24\t10\t0.9000\tno rule\n"
            "  3\t6\t0.5400\t1.6\n"
            "  15\t4\t0.3600\t2.8\n"
            "  33\t4\t0.3600\tno rule\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "estudo.tif"));
}

// Excluded codes work with a built-in model too: their classes follow its five.
TEST(ExcludedCodes, FollowABuiltInModelsClasses) {
  TempDir dir;
  for (const char* role : {"declividade", "solo", "clima"})
    WriteGeoTiff(dir / (std::string(role) + ".tif"), Tiff(Uniform(3, 2, 2)));
  WriteGeoTiff(dir / "uso.tif", Tiff({{15, 24, 33}, {15, 15, 24}}));
  WriteText(dir / "ross.toml",
            "model = \"ross\"\n[layers]\ndeclividade = \"declividade.tif\"\nsolo = \"solo.tif\"\n"
            "clima = \"clima.tif\"\ncobertura_vegetal = { file = \"uso.tif\", values = { 15 = 3 }, "
            "exclude = { 24 = \"Área urbana\", 33 = \"Água\" } }\n");
  StudyRunOptions options;
  options.studyPath = dir / "ross.toml";
  std::ostringstream out, err;
  ASSERT_EQ(RunStudyCommand(options, out, err), 0) << err.str();
  const ValueGrid map = ReadMap(dir / "ross.tif");
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[0][1], 6);
  EXPECT_EQ(map[0][2], 7);
  EXPECT_EQ(map[1][2], 6);
  EXPECT_GE(map[0][0], 1);
  EXPECT_LE(map[0][0], 5);
  EXPECT_EQ(map[0][0], map[1][0]);
  // Their names follow the model's five classes in the map's category names.
  GDALDatasetUniquePtr file(GDALDataset::Open((dir / "ross.tif").c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(file);
  file->GetMetadata();
  char** names = file->GetRasterBand(1)->GetCategoryNames();
  ASSERT_NE(names, nullptr);
  ASSERT_GE(CSLCount(names), 8);
  EXPECT_STREQ(names[6], "Área urbana");
  EXPECT_STREQ(names[7], "Água");
}

}  // namespace
