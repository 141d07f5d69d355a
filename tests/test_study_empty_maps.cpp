// A run whose map would hold no classed pixel is an error: exit 1, no map written,
// and the reason named per layer: no data, no rule matched, outside the grid. A
// map with classed pixels is written as before.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "StudyTestSupport.h"
#include "TestSupport.h"

namespace {

using ::testing::HasSubstr;

struct Outcome {
  int status;
  std::string out, err;
};

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

Outcome RunStudy(const TempDir& dir, const std::string& args) {
  const std::string command = "cd " + Quote(dir.path()) + " && " + Quote(TAV_STUDY_PATH) + " -q " +
                              args + " >" + Quote(dir / "stdout") + " 2>" + Quote(dir / "stderr") +
                              " </dev/null";
  const int status = std::system(command.c_str());
  const Bytes out = ReadFileBytes(dir / "stdout");
  const Bytes err = ReadFileBytes(dir / "stderr");
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end()),
          std::string(err.begin(), err.end())};
}

// A DEM of the given size whose heights rise 3 m a pixel eastwards (10 % at 30 m).
GeoTiffLayout Dem(int width, int height, bool allNoData = false) {
  ValueGrid heights(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      heights[static_cast<std::size_t>(y)].push_back(allNoData ? -9999 : 700 + 3.0 * x);
  return Tiff(heights, GDT_Float32, -9999);
}

const char* const kModel = "name = \"Vazio\"\n[model]\nweights = { declividade = 1 }\n[layers]\n";
const char* const kSlope =
    "declividade = { dem = \"dem.tif\", reclass = [[0, 6, 1], [6, inf, 2]] }\n";
// Polygons on a 6 x 4 grid of 30 m from (600000, 7200000).
const char* const kPolygonStudy =
    "name = \"Vazio\"\n[model]\nweights = { solo = 1 }\n"
    "[grid]\nextent = [600000, 7199880, 600180, 7200000]\npixel = 30\ncrs = \"EPSG:31983\"\n"
    "[layers]\nsolo = { vector = \"solos.gpkg\", attribute = \"classe\", values = { LVA = 1, "
    "PVA = 2 } }\n";

struct Case {
  const char* what;
  std::function<void(const TempDir&)> make;
  std::vector<const char*> reasons;
};

TEST(EmptyMaps, ARunWhoseMapHoldsNoClassedPixelIsAnErrorNamingWhyPerLayer) {
  const Case cases[] = {
      {"a DEM of 1 x 1",
       [](const TempDir& dir) {
         WriteGeoTiff(dir / "dem.tif", Dem(1, 1));
         WriteText(dir / "estudo.toml", std::string(kModel) + kSlope);
       },
       {"declividade: no data in any pixel of the grid"}},
      {"a DEM of 2 x 2",
       [](const TempDir& dir) {
         WriteGeoTiff(dir / "dem.tif", Dem(2, 2));
         WriteText(dir / "estudo.toml", std::string(kModel) + kSlope);
       },
       {"declividade: no data in any pixel of the grid"}},
      {"a DEM of 1 x 1000",
       [](const TempDir& dir) {
         WriteGeoTiff(dir / "dem.tif", Dem(1000, 1));
         WriteText(dir / "estudo.toml", std::string(kModel) + kSlope);
       },
       {"declividade: no data in any pixel of the grid"}},
      {"a DEM all no data",
       [](const TempDir& dir) {
         WriteGeoTiff(dir / "dem.tif", Dem(6, 5, true));
         WriteText(dir / "estudo.toml", std::string(kModel) + kSlope);
       },
       {"declividade: no data in any pixel of the grid"}},
      {"a raster whose values match no rule",
       [](const TempDir& dir) {
         WriteGeoTiff(dir / "uso.tif", Tiff(Uniform(5, 3, 24)));
         WriteText(dir / "estudo.toml",
                   "name = \"Vazio\"\n[model]\nweights = { cobertura_vegetal = 1 }\n[layers]\n"
                   "cobertura_vegetal = { file = \"uso.tif\", values = { 3 = 1, 15 = 2 } }\n");
       },
       {"cobertura_vegetal: no rule matched", "24 (15 pixels)"}},
      {"an empty vector layer",
       [](const TempDir& dir) {
         WritePolygonFile(dir / "solos.gpkg", "GPKG", "solos", 31983, "classe", {});
         WriteText(dir / "estudo.toml", kPolygonStudy);
       },
       {"solo: no data in any pixel of the grid", "solos.gpkg holds no feature"}},
      {"polygons all outside the grid",
       [](const TempDir& dir) {
         WritePolygonFile(dir / "solos.gpkg", "GPKG", "solos", 31983, "classe",
                          {{"LVA", Rectangle(700000, 7100000, 700300, 7100300)}});
         WriteText(dir / "estudo.toml", kPolygonStudy);
       },
       {"solo: outside the grid"}},
      {"polygons far beyond the grid, at 1e308",
       [](const TempDir& dir) {
         WritePolygonFile(dir / "solos.gpkg", "GPKG", "solos", 31983, "classe",
                          {{"LVA", Rectangle(1e308, 1e308, 1.5e308, 1.5e308)}});
         WriteText(dir / "estudo.toml", kPolygonStudy);
       },
       {"solo: outside the grid"}},
      {"a polygon from -1e308 to 1e308 (no pixel can be burned from it)",
       [](const TempDir& dir) {
         WritePolygonFile(dir / "solos.gpkg", "GPKG", "solos", 31983, "classe",
                          {{"LVA", Rectangle(-1e308, -1e308, 1e308, 1e308)}});
         WriteText(dir / "estudo.toml", kPolygonStudy);
       },
       {"solo: no data in any pixel of the grid"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make(dir);
    const Outcome outcome = RunStudy(dir, "--stats estudo.toml");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_THAT(outcome.err, HasSubstr("no classed pixel"));
    for (const char* reason : c.reasons) EXPECT_THAT(outcome.err, HasSubstr(reason));
    for (const char* file : {"estudo.tif", "estudo.tif.aux.xml", "estudo.qml"})
      EXPECT_FALSE(std::filesystem::exists(dir / file)) << file;
  }
}

// A DEM of 3 x 3 has one pixel with a slope: its map is written.
TEST(EmptyMaps, OneClassedPixelIsAMap) {
  TempDir dir;
  WriteGeoTiff(dir / "dem.tif", Dem(3, 3));
  WriteText(dir / "estudo.toml", std::string(kModel) + kSlope);
  const Outcome outcome = RunStudy(dir, "--stats estudo.toml");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("\n2\t"));
  EXPECT_TRUE(std::filesystem::exists(dir / "estudo.tif"));
}

}  // namespace
