// Layers that are mosaics of tiles, as national data sets come: a VRT over one file
// per tile, written as gdalbuildvrt writes it, with no tile where there is no land.
// Read tile by tile and with the windows where a layer has no tile left unread, they
// give the pixels GDAL reads, and the maps and counts the same pixels in one GeoTIFF give.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <set>

#include "StudyEngine.h"
#include "StudyTestSupport.h"
#include "TestSupport.h"
#include "VrtMosaic.h"

namespace {

constexpr int kTile = 64;
constexpr int kBlock = 32;  // of the tiles
constexpr int kColumns = 4, kRows = 3;
// The mosaic's last column of tiles is cut: 3 x 64 + 40 pixels wide.
constexpr int kWidth = 3 * kTile + 40, kHeight = kRows * kTile;
// Tiles that are not there: (column, row).
const std::set<std::pair<int, int>> kAbsent = {{0, 0}, {2, 1}, {3, 2}};

struct Source {
  std::string file;
  int x = 0, y = 0, width = kTile, height = kTile;  // its place in the mosaic
  std::string extra;                                // more elements of the ComplexSource
  int srcWidth = 0;                                 // its SrcRect's width when not `width`
  const char* noData = "255";
  bool properties = true;
};

Source TileAt(const std::string& file, int x, int y) {
  Source source;
  source.file = file;
  source.x = x;
  source.y = y;
  return source;
}

// A VRT as gdalbuildvrt writes one over tiles with a no-data value.
std::string MosaicText(const std::vector<Source>& sources, int width = kWidth,
                       int height = kHeight) {
  std::string text = "<VRTDataset rasterXSize=\"" + std::to_string(width) + "\" rasterYSize=\"" +
                     std::to_string(height) +
                     "\">\n"
                     "  <SRS>EPSG:31983</SRS>\n"
                     "  <GeoTransform>600000, 30, 0, 7200000, 0, -30</GeoTransform>\n"
                     "  <VRTRasterBand dataType=\"Byte\" band=\"1\">\n"
                     "    <NoDataValue>255</NoDataValue>\n";
  for (const Source& s : sources) {
    const std::string w = std::to_string(s.width), h = std::to_string(s.height);
    text += "    <ComplexSource>\n      <SourceFilename relativeToVRT=\"1\">" + s.file +
            "</SourceFilename>\n      <SourceBand>1</SourceBand>\n";
    if (s.properties) {
      const std::string tile = std::to_string(kTile), block = std::to_string(kBlock);
      text += "      <SourceProperties RasterXSize=\"" + tile + "\" RasterYSize=\"" + tile +
              "\" DataType=\"Byte\" BlockXSize=\"" + block + "\" BlockYSize=\"" + block + "\" />\n";
    }
    text += "      <SrcRect xOff=\"0\" yOff=\"0\" xSize=\"" +
            std::to_string(s.srcWidth ? s.srcWidth : s.width) + "\" ySize=\"" + h +
            "\" />\n      <DstRect xOff=\"" + std::to_string(s.x) + "\" yOff=\"" +
            std::to_string(s.y) + "\" xSize=\"" + w + "\" ySize=\"" + h + "\" />\n" +
            "      <NODATA>" + s.noData + "</NODATA>\n" + s.extra + "    </ComplexSource>\n";
  }
  return text + "  </VRTRasterBand>\n</VRTDataset>\n";
}

// Grades that vary with the place and the layer, with no data (255) and values that
// are no grades (0, 7) inside the tiles.
ValueGrid TileValues(int layer, int column, int row) {
  ValueGrid values = Uniform(kTile, kTile, 1);
  for (int y = 0; y < kTile; ++y) {
    for (int x = 0; x < kTile; ++x) {
      const int n = (x * 3 + y * 5 + column * 7 + row * 11 + layer) % 23;
      values[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = n == 0   ? 255
                                                                         : n == 1 ? 7
                                                                         : n == 2 && layer == 1
                                                                             ? 0
                                                                             : 1 + n % 5;
    }
  }
  return values;
}

// The tiles of one layer and their VRT, named `name`.vrt in `dir`.
void WriteMosaic(const TempDir& dir, const std::string& name, int layer) {
  std::vector<Source> sources;
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      if (kAbsent.count({column, row})) continue;
      const std::string file = name + "_" + std::to_string(column) + "_" + std::to_string(row);
      GeoTiffLayout tile = Tiff(TileValues(layer, column, row), GDT_Byte, 255);
      tile.creationOptions = {"TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=32"};
      WriteGeoTiff(dir / (file + ".tif"), tile);
      Source source = TileAt(file + ".tif", column * kTile, row * kTile);
      source.width = std::min(kTile, kWidth - column * kTile);
      sources.push_back(source);
    }
  }
  WriteText(dir / (name + ".vrt"), MosaicText(sources));
}

std::vector<std::uint8_t> ReadAll(GDALRasterBand& band) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(band.GetXSize()) *
                                   static_cast<std::size_t>(band.GetYSize()));
  EXPECT_EQ(band.RasterIO(GF_Read, 0, 0, band.GetXSize(), band.GetYSize(), pixels.data(),
                          band.GetXSize(), band.GetYSize(), GDT_Byte, 0, 0, nullptr),
            CE_None);
  return pixels;
}

GDALDatasetUniquePtr Open(const std::string& path) {
  GDALAllRegister();
  return GDALDatasetUniquePtr(GDALDataset::FromHandle(
      GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
}

// The area read from `band` as doubles, as GDAL reads it.
std::vector<double> ReadArea(GDALRasterBand& band, int x, int y, int w, int h) {
  std::vector<double> values(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  EXPECT_EQ(band.RasterIO(GF_Read, x, y, w, h, values.data(), w, h, GDT_Float64, 0, 0, nullptr),
            CE_None);
  return values;
}

TEST(VrtMosaic, TileByTileReadsGiveTheMosaicsPixelsInTheTilesBlocks) {
  TempDir dir;
  WriteMosaic(dir, "mosaic", 0);
  GDALDatasetUniquePtr vrt = Open(dir / "mosaic.vrt");
  ASSERT_TRUE(vrt);
  std::unique_ptr<TileMosaic> mosaic = TileMosaic::Of(*vrt, 1);
  ASSERT_TRUE(mosaic);
  EXPECT_EQ(mosaic->BlockWidth(), kBlock);
  EXPECT_EQ(mosaic->BlockHeight(), kBlock);
  GDALRasterBand& band = *vrt->GetRasterBand(1);
  // Read from elsewhere: the tiles are found from the VRT's folder.
  ScopedCurrentDirectory elsewhere("/");
  std::vector<std::uint8_t> whole(static_cast<std::size_t>(kWidth) * kHeight, 0);
  ASSERT_TRUE(mosaic->Read(0, 0, kWidth, kHeight, GDT_Byte, whole.data(), 1, kWidth));
  EXPECT_EQ(whole, ReadAll(band));
  // Areas across tiles, inside one, where none lies, at the cut edge; as doubles.
  const std::array<int, 4> areas[] = {{0, 0, 7, 5},       {kTile - 3, kTile - 2, 9, 70},
                                      {130, 70, 40, 40},  {3 * kTile - 5, 100, 45, 92},
                                      {17, 33, 200, 150}, {0, 0, kWidth, kHeight}};
  for (const auto& [x, y, w, h] : areas) {
    SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
    std::vector<double> values(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), -1);
    constexpr GSpacing kDouble = sizeof(double);
    ASSERT_TRUE(mosaic->Read(x, y, w, h, GDT_Float64, values.data(), kDouble, w * kDouble));

    EXPECT_EQ(values, ReadArea(band, x, y, w, h));
  }
}

TEST(VrtMosaic, MosaicsWhoseSourcesDoMoreAreLeftToGdal) {
  TempDir dir;
  WriteGeoTiff(dir / "a.tif", Tiff(TileValues(0, 0, 0), GDT_Byte, 255));
  const Source left = TileAt("a.tif", 0, 0), right = TileAt("a.tif", kTile, 0);
  struct Case {
    const char* what;
    std::vector<Source> sources;
  };
  Source overlapping = right, otherNoData = right, scaled = right, resampled = right,
         unknownType = right;
  overlapping.x = kTile - 1;
  otherNoData.noData = "0";
  scaled.extra = "      <ScaleRatio>2</ScaleRatio>\n";
  resampled.srcWidth = kTile / 2;
  unknownType.properties = false;
  const Case cases[] = {
      {"two tiles overlap", {left, overlapping}},
      {"a tile's no data is not the mosaic's", {left, otherNoData}},
      {"a tile's values are scaled", {left, scaled}},
      {"a tile is resampled", {left, resampled}},
      {"a tile's type is not written down", {left, unknownType}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(dir / "m.vrt", MosaicText(c.sources, 2 * kTile, kTile));
    GDALDatasetUniquePtr vrt = Open(dir / "m.vrt");
    ASSERT_TRUE(vrt);
    EXPECT_FALSE(TileMosaic::Of(*vrt, 1));
  }
  WriteText(dir / "m.vrt", MosaicText({left, right}, 2 * kTile, kTile));
  EXPECT_TRUE(TileMosaic::Of(*Open(dir / "m.vrt"), 1));
  EXPECT_FALSE(TileMosaic::Of(*Open(dir / "m.vrt"), 2));
  EXPECT_FALSE(TileMosaic::Of(*Open(dir / "a.tif"), 1));
}

TEST(VrtMosaic, AreasWithoutATileAreKnownWithoutAReadAndReadAsNoData) {
  TempDir dir;
  WriteMosaic(dir, "mosaic", 0);
  GDALDatasetUniquePtr vrt = Open(dir / "mosaic.vrt");
  ASSERT_TRUE(vrt);
  std::unique_ptr<TileMosaic> mosaic = TileMosaic::Of(*vrt, 1);
  ASSERT_TRUE(mosaic);
  GDALRasterBand& band = *vrt->GetRasterBand(1);
  EXPECT_TRUE(EmptyAreaReadsAsNoData(band));
  // Tile (2, 1) is absent; its neighbours are there. GDAL's coverage says the same.
  const struct {
    std::array<int, 4> area;
    bool empty;
  } cases[] = {{{2 * kTile, kTile, kTile, kTile}, true},
               {{2 * kTile + 5, kTile + 3, 10, 20}, true},
               {{2 * kTile - 1, kTile, kTile, kTile}, false},
               {{0, kTile, kWidth, 1}, false}};
  for (const auto& c : cases) {
    const auto& [x, y, w, h] = c.area;
    EXPECT_EQ(mosaic->HoldsNoTile(x, y, w, h), c.empty);
    EXPECT_EQ(AreaHoldsNoTile(band, x, y, w, h), c.empty);
    if (c.empty) {
      const std::vector<double> values = ReadArea(band, x, y, w, h);
      EXPECT_EQ(std::count(values.begin(), values.end(), 255.0), w * h);
    }
  }
  // A GeoTIFF written whole has a block everywhere.
  WriteGeoTiff(dir / "whole.tif", Tiff(Uniform(kWidth, kHeight, 255), GDT_Byte, 255));
  EXPECT_FALSE(AreaHoldsNoTile(*Open(dir / "whole.tif")->GetRasterBand(1), 0, 0, 16, 16));
  // Without a no-data value an empty area reads as 0, which is a value.
  WriteGeoTiff(dir / "bare.tif", Tiff(Uniform(4, 4, 1)));
  EXPECT_FALSE(EmptyAreaReadsAsNoData(*Open(dir / "bare.tif")->GetRasterBand(1)));
}

class MosaicStudy : public ::testing::Test {
 protected:
  // The seven layers as mosaics (`mosaics`) or as one GeoTIFF each of the same pixels.
  void SetUp() override {
    for (int k = 0; k < kLayerKindCount; ++k) {
      const std::string role = StudyRoleName(static_cast<LayerKind>(k));
      WriteMosaic(dir_, role, k);
      GDALDatasetUniquePtr mosaic = Open(dir_ / (role + ".vrt"));
      ASSERT_TRUE(mosaic);
      GDALDatasetUniquePtr copy(GetGDALDriverManager()->GetDriverByName("GTiff")->CreateCopy(
          (dir_ / (role + ".tif")).c_str(), mosaic.get(), FALSE, nullptr, nullptr, nullptr));
      ASSERT_TRUE(copy);
      mosaics_.push_back({role, role + ".vrt"});
      wholes_.push_back({role, role + ".tif"});
    }
    // A clip over part of the grid, absent tiles included.
    WritePolygonFile(dir_ / "clip.gpkg", "GPKG", "clip", 31983, "nome",
                     {{"a", Rectangle(600000 + 30 * 20, 7200000 - 30 * 140, 600000 + 30 * 200,
                                      7200000 - 30 * 10)}});
  }

  StudyRunReport Run(const std::vector<std::pair<std::string, std::string>>& files, bool clip,
                     CapturedRows& rows) {
    std::string text = StudyText("tav", files);
    if (clip) text += "[grid]\nlike = \"solo\"\nclip = \"clip.gpkg\"\n";
    WriteText(dir_ / "study.toml", text);
    StudyRunRequest request;
    request.studyPath = dir_ / "study.toml";
    // Windows smaller than a tile: some lie wholly where a layer has no tile.
    request.stripRows = 8;
    request.windowColumns = 16;
    StudyPlanResult planned = PlanStudyRun(request);
    if (!planned.plan) throw TavError(planned.problems.front().message);
    return RunStudy(*planned.plan, rows);
  }

  TempDir dir_;
  std::vector<std::pair<std::string, std::string>> mosaics_, wholes_;
};

TEST_F(MosaicStudy, MapsAndCountsAreThoseOfTheSamePixelsInOneFile) {
  for (bool clip : {false, true}) {
    SCOPED_TRACE(clip ? "clipped" : "the whole grid");
    CapturedRows fromMosaics, fromWholes;
    const StudyRunReport mosaic = Run(mosaics_, clip, fromMosaics);
    const StudyRunReport whole = Run(wholes_, clip, fromWholes);
    EXPECT_EQ(fromMosaics.classes, fromWholes.classes);
    EXPECT_EQ(mosaic.tally.pixels, whole.tally.pixels);
    EXPECT_EQ(mosaic.tally.outsidePixels, whole.tally.outsidePixels);
    EXPECT_EQ(mosaic.largestIndex, whole.largestIndex);
    EXPECT_EQ(mosaic.notes, whole.notes);
    EXPECT_FALSE(mosaic.notes.empty());  // the values 0 and 7 are told
    // Pixels with no tile under them are no data: the map is 0 there.
    if (!clip) {
      EXPECT_EQ(fromMosaics.Rows()[kTile + 1][2 * kTile + 1], 0);
    }
  }
}

}  // namespace
