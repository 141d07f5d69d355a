// Every study in examples/proprio runs on the data its script makes, passes the
// check, and gives the map the README shows for it (mapas/NAME.png), pixel for pixel.

#include <gdal_priv.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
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
                                           "crepani_5"));

}  // namespace
