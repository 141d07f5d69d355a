// Every study in examples/proprio runs on the data its script makes, passes the
// check, and gives the map the README shows for it (mapas/NAME.png), pixel for pixel.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gdal_priv.h>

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
  picture.pixels.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
  if (dataset->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, picture.width, picture.height, picture.pixels.data(),
                                          picture.width, picture.height, GDT_Byte, 0, 0, nullptr) != CE_None) {
    picture.pixels.clear();
  }
  return picture;
}

class Examples : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    made_ = RunCommand("/usr/bin/python3 " + Quote(std::string(TAV_EXAMPLES_DIR) + "/make-data.py") + " " +
                Quote(*dir_ / "dados") + " >/dev/null") == 0;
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
  fs::copy_file(std::string(TAV_EXAMPLES_DIR) + "/" + name + ".toml", study, fs::copy_options::overwrite_existing);
  const std::string program = Quote(TAV_STUDY_PATH);
  EXPECT_EQ(RunCommand(program + " --check " + Quote(study) + " >/dev/null 2>&1"), 0);
  const std::string map = *dir_ / (name + ".png");
  ASSERT_EQ(RunCommand(program + " -q --out " + Quote(map) + " " + Quote(study) + " >/dev/null 2>&1"), 0);
  const Picture made = ReadPicture(map);
  const Picture shown = ReadPicture(std::string(TAV_EXAMPLES_DIR) + "/mapas/" + name + ".png");
  ASSERT_EQ(made.width, 300);
  ASSERT_EQ(made.height, 240);
  EXPECT_EQ(shown.width, made.width);
  EXPECT_EQ(shown.height, made.height);
  EXPECT_TRUE(made.pixels == shown.pixels) << "the map differs from examples/proprio/mapas/" << name << ".png";
}

INSTANTIATE_TEST_SUITE_P(Proprio, Examples,
                         ::testing::Values("ross_potencial", "ross_emergente", "crepani_21", "crepani_5"));

}  // namespace
