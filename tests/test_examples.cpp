// Every study in examples/proprio and examples/dados_brutos runs on the data its
// script makes, passes the check, and gives the map the README shows for it
// (mapas/NAME.png), pixel for pixel.

#include <gdal_priv.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>
#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The PNG's size and its first band's pixels.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

Picture ReadPicture(const std::string& path) {
  Picture picture;
  GDALAllRegister();
  GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!dataset) return picture;
  picture.width = dataset->GetRasterXSize();
  picture.height = dataset->GetRasterYSize();
  picture.pixels.resize(static_cast<std::size_t>(picture.width) *
                        static_cast<std::size_t>(picture.height));
  if (dataset->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, picture.width, picture.height,
                                          picture.pixels.data(), picture.width, picture.height,
                                          GDT_Byte, 0, 0, nullptr) != CE_None) {
    picture.pixels.clear();
  }
  return picture;
}

class Examples : public ::testing::TestWithParam<const char*> {
 protected:
  // The test run makes the examples' data once, before these tests, and names its
  // folder in TAV_TEST_EXAMPLE_DATA; a test process started on its own makes it.
  // The studies find it as dados/ beside them.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    if (const char* shared = std::getenv("TAV_TEST_EXAMPLE_DATA")) {
      std::error_code error;
      fs::create_directory_symlink(shared, *dir_ / "dados", error);
      made_ = !error;
      return;
    }
    made_ =
        RunCommand("/usr/bin/python3 " + Quote(std::string(TAV_EXAMPLES_DIR) + "/make-data.py") +
                   " " + Quote(*dir_ / "dados") + " >/dev/null") == 0;
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static std::unique_ptr<TempDir> dir_;
  static bool made_;
};
std::unique_ptr<TempDir> Examples::dir_;
bool Examples::made_ = false;

TEST_P(Examples, RunsAndGivesTheMapTheReadmeShows) {
  ASSERT_TRUE(made_) << "the data script failed";
  const std::string name = GetParam();
  const std::string study = *dir_ / (name + ".toml");
  fs::copy_file(std::string(TAV_EXAMPLES_DIR) + "/" + name + ".toml", study,
                fs::copy_options::overwrite_existing);
  const std::string program = Quote(TAV_STUDY_PATH);
  EXPECT_EQ(RunCommand(program + " --check " + Quote(study) + " >/dev/null 2>&1"), 0);
  const std::string map = *dir_ / (name + ".png");
  ASSERT_EQ(
      RunCommand(program + " -q --out " + Quote(map) + " " + Quote(study) + " >/dev/null 2>&1"), 0);
  const Picture made = ReadPicture(map);
  const Picture shown = ReadPicture(std::string(TAV_EXAMPLES_DIR) + "/mapas/" + name + ".png");
  ASSERT_EQ(made.width, 300);
  ASSERT_EQ(made.height, 240);
  EXPECT_EQ(shown.width, made.width);
  EXPECT_EQ(shown.height, made.height);
  EXPECT_TRUE(made.pixels == shown.pixels)
      << "the map differs from examples/proprio/mapas/" << name << ".png";
}

// A study of a DEM, two polygon themes and three rasters, weighted like TAV, runs
// end to end and its check prints the summary.
TEST_F(Examples, ADemTwoPolygonThemesAndThreeRastersRunEndToEnd) {
  ASSERT_TRUE(made_) << "the data script failed";
  const std::string study = *dir_ / "seis.toml";
  std::ofstream(study) << R"(
name = "Seis temas"
[model]
weights = { declividade = 7, solo = 1, cobertura_vegetal = 6, clima = 1, rocha = 1, app = 6 }
[layers]
declividade = { dem = "dados/dem.tif", reclass = [[0, 6, 1], [6, 12, 2], [12, 20, 3], [20, 30, 4], [30, inf, 5]] }
solo = { vector = "dados/solos.gpkg", attribute = "ordem", values = { "Latossolo Vermelho" = 1, "Latossolo Amarelo" = 2, Argissolo = 3, Cambissolo = 4, Neossolo = 5 } }
rocha = { vector = "dados/geologia.gpkg", attribute = "rocha", values = { granito = 1, gnaisse = 2, xisto = 3, arenito = 4 } }
cobertura_vegetal = { file = "dados/uso.tif", values = { 3 = 1, 4 = 2, 12 = 2, 9 = 3, 15 = 3, 39 = 4, 21 = 5, 24 = 5, 33 = 1 } }
clima = { file = "dados/chuva.tif", reclass = [[0, 1300, 1], [1300, 1500, 2], [1500, 1700, 3], [1700, inf, 4]] }
app = { file = "dados/app.tif", values = { 0 = 1, 1 = 5 } }
)";
  const std::string program = Quote(TAV_STUDY_PATH);
  ASSERT_EQ(RunCommand(program + " --check " + Quote(study) + " >" + Quote(*dir_ / "check.txt") +
                       " 2>&1"),
            0);
  const Bytes check = ReadFileBytes(*dir_ / "check.txt");
  const std::string text(check.begin(), check.end());
  for (const char* line :
       {"declividade: slope in percent of the DEM dados/dem.tif",
        "solo: polygons of dados/solos.gpkg", "rocha: polygons of dados/geologia.gpkg",
        "cobertura_vegetal: dados/uso.tif", "clima: dados/chuva.tif", "app: dados/app.tif",
        "grid: 300 x 240 pixels, pixel 30 x 30", "crs: EPSG:31983", "1 Muito Fraca",
        "the study is ready to run"}) {
    EXPECT_THAT(text, ::testing::HasSubstr(line));
  }
  ASSERT_EQ(RunCommand(program + " -q --stats=" + Quote(*dir_ / "seis.csv") + " " + Quote(study) +
                       " >/dev/null 2>&1"),
            0);
  const Picture map = ReadPicture(*dir_ / "seis.tif");
  ASSERT_EQ(map.width, 300);
  // The lower four of the default five classes are present (no pixel reaches the
  // top fifth of the possible indices), and the border of
  // the DEM, whose slope GDAL leaves out, is no data.
  std::array<int, 6> count{};
  for (std::uint8_t c : map.pixels) ++count.at(c);
  EXPECT_GE(count[0], 2 * 300 + 2 * 238);
  EXPECT_EQ(map.pixels[0], 0);
  for (std::size_t c = 1; c <= 4; ++c) EXPECT_GT(count[c], 0) << "class " << c;
}

// The GeoTIFF of a study run has its overviews, a level of 150 x 120 for these
// 300 x 240 maps, and --no-overviews leaves them out; the map's own pixels are
// the same either way, and the same as the PNG the README shows.
TEST_P(Examples, GeoTiffHasOverviewsUnlessAskedNot) {
  ASSERT_TRUE(made_) << "the data script failed";
  const std::string name = GetParam();
  const std::string study = *dir_ / (name + ".toml");
  fs::copy_file(std::string(TAV_EXAMPLES_DIR) + "/" + name + ".toml", study,
                fs::copy_options::overwrite_existing);
  const std::string program = Quote(TAV_STUDY_PATH);
  const std::string with = *dir_ / (name + "-com.tif");
  const std::string without = *dir_ / (name + "-sem.tif");
  ASSERT_EQ(RunCommand(program + " -q --out " + Quote(with) + " " + Quote(study) + " >/dev/null"),
            0);
  ASSERT_EQ(RunCommand(program + " -q --no-overviews --out " + Quote(without) + " " + Quote(study) +
                       " >/dev/null"),
            0);
  GDALAllRegister();
  GDALDatasetUniquePtr map(GDALDataset::Open(with.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  GDALDatasetUniquePtr plain(GDALDataset::Open(without.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  ASSERT_TRUE(map && plain);
  ASSERT_EQ(map->GetRasterBand(1)->GetOverviewCount(), 1);
  EXPECT_EQ(map->GetRasterBand(1)->GetOverview(0)->GetXSize(), 150);
  EXPECT_EQ(map->GetRasterBand(1)->GetOverview(0)->GetYSize(), 120);
  EXPECT_EQ(plain->GetRasterBand(1)->GetOverviewCount(), 0);
  const Picture a = ReadPicture(with);
  EXPECT_TRUE(a.pixels == ReadPicture(without).pixels);
  EXPECT_TRUE(a.pixels ==
              ReadPicture(std::string(TAV_EXAMPLES_DIR) + "/mapas/" + name + ".png").pixels);
}

INSTANTIATE_TEST_SUITE_P(Proprio, Examples,
                         ::testing::Values("ross_potencial", "ross_emergente", "crepani_21",
                                           "crepani_5", "crepani_completo", "ahp"));

// The studies of examples/dados_brutos take the raw data as they come: --check lists
// how each layer is resampled and the clip; the run writes the map the README shows,
// 0 exactly outside the basin, with the urban area and water as classes of their own
// in the map, its QGIS style and the area table, which has an outside row.
class RawExamples : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    made_ = RunCommand("/usr/bin/python3 " +
                       Quote(std::string(TAV_RAW_EXAMPLES_DIR) + "/make-data.py") + " " +
                       Quote(*dir_ / "dados") + " >/dev/null") == 0;
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static std::unique_ptr<TempDir> dir_;
  static bool made_;
};
std::unique_ptr<TempDir> RawExamples::dir_;
bool RawExamples::made_ = false;

std::string TextOf(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST_P(RawExamples, RunWithNoPreparation) {
  ASSERT_TRUE(made_) << "the data script failed";
  const std::string name = GetParam();
  const std::string study = *dir_ / (name + ".toml");
  fs::copy_file(std::string(TAV_RAW_EXAMPLES_DIR) + "/" + name + ".toml", study,
                fs::copy_options::overwrite_existing);
  const std::string program = Quote(TAV_STUDY_PATH);
  ASSERT_EQ(RunCommand(program + " --check " + Quote(study) + " >" + Quote(*dir_ / "check.txt") +
                       " 2>&1"),
            0)
      << TextOf(*dir_ / "check.txt");
  const std::string check = TextOf(*dir_ / "check.txt");
  for (const char* line :
       {"declividade: slope in percent of the DEM dados/dem.tif, band 1\n    resampled: "
        "EPSG:4326 0.000278\u00b0 \u2192 EPSG:31983 30 m, bilinear (default)",
        "cobertura_vegetal: dados/uso.tif, band 1\n    resampled: EPSG:4326 0.000269\u00b0 \u2192 "
        "EPSG:31983 30 m, nearest (default)",
        "clima: dados/", "resampled: EPSG:4326 0.00833\u00b0 \u2192 EPSG:31983 30 m, bilinear",
        "texts in ISO-8859-1", "grid: 594 x 574 pixels, pixel 30 x 30",
        "clip: dados/bacia.gpkg, where NOME = 'Rio Pardo' (", "the study is ready to run"}) {
    EXPECT_THAT(check, ::testing::HasSubstr(line));
  }

  const std::string map = *dir_ / (name + ".png");
  const std::string csv = *dir_ / (name + ".csv");
  ASSERT_EQ(RunCommand(program + " -q --out " + Quote(map) + " --stats=" + Quote(csv) + " " +
                       Quote(study) + " >/dev/null 2>&1"),
            0);
  const Picture made = ReadPicture(map);
  const Picture shown = ReadPicture(std::string(TAV_RAW_EXAMPLES_DIR) + "/mapas/" + name + ".png");
  ASSERT_EQ(made.width, 594);
  ASSERT_EQ(made.height, 574);
  EXPECT_TRUE(made.pixels == shown.pixels)
      << "the map differs from examples/dados_brutos/mapas/" << name << ".png";

  // Outside the basin, and only there, the map is 0 (the data cover the whole basin).
  GDALDatasetUniquePtr boundary(
      GDALDataset::Open((*dir_ / "dados/bacia.gpkg").c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
  ASSERT_TRUE(boundary);
  OGRLayer* layer = boundary->GetLayer(0);
  layer->SetAttributeFilter("NOME = 'Rio Pardo'");
  std::unique_ptr<OGRGeometry> basin;
  for (auto& feature : *layer) basin.reset(feature->GetGeometryRef()->clone());
  ASSERT_TRUE(basin);
  OGRSpatialReference utm;
  utm.importFromEPSG(31983);
  utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> transform(
      OGRCreateCoordinateTransformation(layer->GetSpatialRef(), &utm));
  ASSERT_EQ(basin->transform(transform.get()), OGRERR_NONE);
  OGRPreparedGeometry* prepared = OGRCreatePreparedGeometry(OGRGeometry::ToHandle(basin.get()));
  GDALDatasetUniquePtr tiff(GDALDataset::Open(map.c_str(), GDAL_OF_RASTER));
  double gt[6];
  ASSERT_EQ(tiff->GetGeoTransform(gt), CE_None);
  std::size_t wrong = 0, outside = 0;
  for (int y = 0; y < made.height; ++y) {
    for (int x = 0; x < made.width; ++x) {
      OGRPoint centre(gt[0] + (x + 0.5) * gt[1], gt[3] + (y + 0.5) * gt[5]);
      const bool in = OGRPreparedGeometryContains(prepared, OGRGeometry::ToHandle(&centre));
      const std::uint8_t value = made.pixels[static_cast<std::size_t>(y * made.width + x)];
      outside += in ? 0 : 1;
      wrong += (value == 0) == in ? 1 : 0;
    }
  }
  OGRDestroyPreparedGeometry(prepared);
  EXPECT_EQ(wrong, 0u);

  // The table: the model's five classes, the two excluded, no data, outside.
  const std::string table = TextOf(csv);
  EXPECT_THAT(table,
              ::testing::StartsWith("class,name,pixels,hectares,percent,percent_of_area,kind\n"));
  EXPECT_THAT(table, ::testing::HasSubstr("\n6,Área urbana,"));
  EXPECT_THAT(table, ::testing::HasSubstr(",excluded\n7,Corpos d'água,"));
  EXPECT_THAT(table, ::testing::HasSubstr("\noutside,," + std::to_string(outside) + ","));
  const std::string style = TextOf(*dir_ / (name + ".qml"));
  EXPECT_THAT(style, ::testing::HasSubstr("color=\"#9e9e9e\" alpha=\"255\" label=\"Área urbana\""));
  EXPECT_THAT(style,
              ::testing::HasSubstr("color=\"#3f7fff\" alpha=\"255\" label=\"Corpos d&apos;água\""));
}

INSTANTIATE_TEST_SUITE_P(DadosBrutos, RawExamples, ::testing::Values("crepani", "ross_emergente"));

}  // namespace
