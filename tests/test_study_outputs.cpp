// The files a study writes: the classed map (GeoTIFF or PNG with its sidecars and
// QGIS style) read back through GDAL, its atomic replacement, and the area table.

#include <cpl_minixml.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale>
#include <memory>
#include <set>
#include <sstream>

#include "Areas.h"
#include "ClassMapWriter.h"
#include "FileLayer.h"
#include "ModelRun.h"
#include "TavError.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

const char* const kClassNames[] = {"Muito Fraca", "Fraca", "Média", "Forte", "Muito Forte"};

std::vector<MapClass> FiveClasses() {
  std::vector<MapClass> classes;
  for (int i = 1; i <= 5; ++i) {
    const Colour c = FragilityPalette[static_cast<std::size_t>(i)];
    classes.push_back(
        {static_cast<std::uint8_t>(i), kClassNames[i - 1], RedOf(c), GreenOf(c), BlueOf(c)});
  }
  return classes;
}

std::string WktOf(int epsg) {
  OGRSpatialReference srs;
  EXPECT_EQ(srs.importFromEPSG(epsg), OGRERR_NONE);
  char* wkt = nullptr;
  srs.exportToWkt(&wkt);
  std::string text = wkt;
  CPLFree(wkt);
  return text;
}

// A class (0 to 5, 0 no-data) that depends on both x and y, so that swapped axes
// and flipped rows show.
std::uint8_t ClassAt(std::int32_t x, std::int32_t y) {
  return static_cast<std::uint8_t>((x + 4 * y + x * y) % 6);
}

std::vector<std::uint8_t> Rows(
    std::int32_t width, std::int32_t first, std::int32_t count,
    const std::function<std::uint8_t(std::int32_t, std::int32_t)>& at = ClassAt) {
  std::vector<std::uint8_t> rows;
  for (std::int32_t y = first; y < first + count; ++y)
    for (std::int32_t x = 0; x < width; ++x) rows.push_back(at(x, y));
  return rows;
}

// A UTM map of 30 m pixels (SIRGAS 2000 / UTM 23S), 7 by 5, with metadata.
ClassMapLayout UtmLayout(std::int32_t width = 7, std::int32_t height = 5) {
  ClassMapLayout layout;
  layout.width = width;
  layout.height = height;
  layout.geoTransform = std::array<double, 6>{321000, 30, 0, 7395000, 0, -30};
  layout.crsWkt = WktOf(31983);
  layout.classes = FiveClasses();
  layout.metadata = {{"TAV_MODEL", "ross"},
                     {"TAV_STUDY", "name = \"Bacia do Rio Pardo\"\nmodel = \"ross\"\n"}};
  return layout;
}

using Strip = std::pair<std::int32_t, std::int32_t>;  // first row, row count

// Writes the map in the strips given, in their order, then commits.
void WriteMap(const std::string& target, const ClassMapLayout& layout,
              const std::vector<Strip>& strips,
              const std::function<std::uint8_t(std::int32_t, std::int32_t)>& at = ClassAt) {
  ClassMapWriter writer(target, layout);
  for (const auto& [first, count] : strips)
    writer.WriteRows(first, count, Rows(layout.width, first, count, at).data());
  writer.AddMetadata("TAV_LARGEST_INDEX", "624");
  writer.Commit();
}

std::set<std::string> FolderListing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

std::map<std::string, Bytes> FolderContent(const std::string& folder) {
  std::map<std::string, Bytes> content;
  for (const auto& entry : fs::directory_iterator(folder))
    content[entry.path().filename().string()] =
        entry.is_regular_file() ? ReadFileBytes(entry.path().string()) : Bytes{};
  return content;
}

// The folder holds the same names with the same bytes as before.
void ExpectFolderUnchanged(const std::string& folder, const std::map<std::string, Bytes>& before) {
  const auto after = FolderContent(folder);
  std::set<std::string> namesBefore, namesAfter;
  for (const auto& entry : before) namesBefore.insert(entry.first);
  for (const auto& entry : after) namesAfter.insert(entry.first);
  EXPECT_EQ(namesAfter, namesBefore);
  for (const auto& [name, bytes] : before) {
    const auto found = after.find(name);
    if (found != after.end()) {
      EXPECT_TRUE(found->second == bytes) << name << " changed";
    }
  }
}

struct DatasetCloser {
  void operator()(GDALDataset* d) const { GDALClose(GDALDataset::ToHandle(d)); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

Dataset OpenMap(const std::string& path) {
  GDALAllRegister();
  return Dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
}

std::vector<std::uint8_t> PixelsOf(GDALDataset& dataset) {
  const int w = dataset.GetRasterXSize();
  const int h = dataset.GetRasterYSize();
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  EXPECT_EQ(dataset.GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, pixels.data(), w, h, GDT_Byte,
                                               0, 0, nullptr),
            CE_None);
  return pixels;
}

// What every classed map must show once read back through GDAL, whatever its format.
void ExpectClassedMap(GDALDataset& map, const ClassMapLayout& layout) {
  ASSERT_EQ(map.GetRasterCount(), 1);
  EXPECT_EQ(map.GetRasterXSize(), layout.width);
  EXPECT_EQ(map.GetRasterYSize(), layout.height);
  GDALRasterBand& band = *map.GetRasterBand(1);
  EXPECT_EQ(band.GetRasterDataType(), GDT_Byte);
  EXPECT_EQ(PixelsOf(map), Rows(layout.width, 0, layout.height));

  int hasNoData = 0;
  EXPECT_EQ(band.GetNoDataValue(&hasNoData), 0.0);
  EXPECT_TRUE(hasNoData);

  const GDALColorTable* table = band.GetColorTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(band.GetColorInterpretation(), GCI_PaletteIndex);
  EXPECT_EQ(table->GetColorEntry(0)->c4, 0) << "no-data is transparent";
  for (const MapClass& c : layout.classes) {
    SCOPED_TRACE(c.name);
    const GDALColorEntry* entry = table->GetColorEntry(c.value);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->c1, c.red);
    EXPECT_EQ(entry->c2, c.green);
    EXPECT_EQ(entry->c3, c.blue);
    EXPECT_EQ(entry->c4, 255);
  }

  char** names = band.GetCategoryNames();
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(CSLCount(names), 6);
  EXPECT_STREQ(names[0], "");
  for (const MapClass& c : layout.classes) EXPECT_EQ(names[c.value], c.name);

  double gt[6] = {};
  ASSERT_EQ(map.GetGeoTransform(gt), CE_None);
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_EQ(gt[i], (*layout.geoTransform)[i]) << "coefficient " << i;
  const OGRSpatialReference* srs = map.GetSpatialRef();
  ASSERT_NE(srs, nullptr);
  OGRSpatialReference expected;
  expected.importFromEPSG(31983);
  EXPECT_TRUE(srs->IsSame(&expected)) << srs->GetName();

  for (const auto& [key, value] : layout.metadata) {
    const char* item = map.GetMetadataItem(key.c_str());
    ASSERT_NE(item, nullptr) << key;
    EXPECT_EQ(item, value);
  }
  ASSERT_NE(map.GetMetadataItem("TAV_LARGEST_INDEX"), nullptr);
  EXPECT_STREQ(map.GetMetadataItem("TAV_LARGEST_INDEX"), "624");
  EXPECT_EQ(map.GetMetadataItem("TIFFTAG_DATETIME"), nullptr) << "no time of the run";
}

// ---- The style file -----------------------------------------------------------

struct XmlTree {
  explicit XmlTree(const std::string& text) : root(CPLParseXMLString(text.c_str())) {}
  ~XmlTree() { CPLDestroyXMLNode(root); }
  XmlTree(const XmlTree&) = delete;
  XmlTree& operator=(const XmlTree&) = delete;
  CPLXMLNode* root;
};

std::string ReadText(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// QGIS's paletted renderer: band 1, exactly the map's classes with names and
// colours, value 0 fully transparent.
void ExpectQgisStyle(const std::string& qmlPath, const std::vector<MapClass>& classes) {
  SCOPED_TRACE(qmlPath);
  XmlTree xml(ReadText(qmlPath));
  ASSERT_NE(xml.root, nullptr) << "the style is well-formed XML";
  const CPLXMLNode* qgis = CPLSearchXMLNode(xml.root, "=qgis");
  ASSERT_NE(qgis, nullptr);
  const CPLXMLNode* renderer = CPLGetXMLNode(qgis, "pipe.rasterrenderer");
  ASSERT_NE(renderer, nullptr);
  EXPECT_STREQ(CPLGetXMLValue(renderer, "type", ""), "paletted");
  EXPECT_STREQ(CPLGetXMLValue(renderer, "band", ""), "1");

  std::vector<std::vector<std::string>> entries;
  for (const CPLXMLNode* n = CPLGetXMLNode(renderer, "colorPalette")->psChild; n != nullptr;
       n = n->psNext) {
    if (n->eType != CXT_Element) continue;
    EXPECT_STREQ(n->pszValue, "paletteEntry");
    entries.push_back({CPLGetXMLValue(n, "value", "?"), CPLGetXMLValue(n, "color", "?"),
                       CPLGetXMLValue(n, "alpha", "?"), CPLGetXMLValue(n, "label", "?")});
  }
  std::vector<std::vector<std::string>> expected;
  for (const MapClass& c : classes) {
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", c.red, c.green, c.blue);
    expected.push_back({std::to_string(c.value), colour, "255", c.name});
  }
  EXPECT_EQ(entries, expected);

  const CPLXMLNode* clear =
      CPLGetXMLNode(renderer, "rasterTransparency.singleValuePixelList.pixelListEntry");
  ASSERT_NE(clear, nullptr);
  EXPECT_STREQ(CPLGetXMLValue(clear, "min", ""), "0");
  EXPECT_STREQ(CPLGetXMLValue(clear, "max", ""), "0");
  EXPECT_STREQ(CPLGetXMLValue(clear, "percentTransparent", ""), "100");
}

// ---- GeoTIFF --------------------------------------------------------------------

TEST(ClassMapWriterTest, GeoTiffReadBackThroughGdal) {
  TempDir dir;
  const ClassMapLayout layout = UtmLayout();
  // Strips of uneven heights.
  WriteMap(dir / "mapa.tif", layout, {{0, 1}, {1, 2}, {3, 2}});

  EXPECT_EQ(FolderListing(dir.path()),
            (std::set<std::string>{"mapa.tif", "mapa.tif.aux.xml", "mapa.qml"}));
  const Dataset map = OpenMap(dir / "mapa.tif");
  ASSERT_TRUE(map);
  EXPECT_STREQ(map->GetDriver()->GetDescription(), "GTiff");
  ExpectClassedMap(*map, layout);

  int blockWidth = 0;
  int blockHeight = 0;
  map->GetRasterBand(1)->GetBlockSize(&blockWidth, &blockHeight);
  EXPECT_EQ(blockWidth, 256) << "tiled";
  EXPECT_EQ(blockHeight, 256);
  EXPECT_STREQ(map->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE"), "DEFLATE");
  ExpectQgisStyle(dir / "mapa.qml", layout.classes);
}

TEST(ClassMapWriterTest, GeoTiffWithoutGeoreferenceAndWithOtherClasses) {
  TempDir dir;
  ClassMapLayout layout;
  layout.width = 3;
  layout.height = 4;
  // Classes need not be 1 to 5 nor in order; names may hold XML's special characters.
  layout.classes = {{9, "Água & \"rio\" <leito>", 0, 0, 255}, {2, "Solo, exposto", 200, 100, 50}};
  auto at = [](std::int32_t x, std::int32_t y) -> std::uint8_t {
    return (x + y) % 3 == 0 ? 9 : (x + y) % 3 == 1 ? 2 : 0;
  };
  WriteMap(dir / "m.TIF", layout, {{0, 4}}, at);

  const Dataset map = OpenMap(dir / "m.TIF");
  ASSERT_TRUE(map);
  EXPECT_EQ(PixelsOf(*map), Rows(3, 0, 4, at));
  double gt[6];
  EXPECT_NE(map->GetGeoTransform(gt), CE_None);
  EXPECT_EQ(map->GetSpatialRef(), nullptr);
  char** names = map->GetRasterBand(1)->GetCategoryNames();
  ASSERT_EQ(CSLCount(names), 10);
  EXPECT_STREQ(names[9], "Água & \"rio\" <leito>");
  EXPECT_STREQ(names[2], "Solo, exposto");
  EXPECT_STREQ(names[5], "");
  const GDALColorTable* table = map->GetRasterBand(1)->GetColorTable();
  EXPECT_EQ(table->GetColorEntry(9)->c3, 255);
  EXPECT_EQ(table->GetColorEntry(2)->c1, 200);
  ExpectQgisStyle(dir / "m.qml", layout.classes);
}

TEST(ClassMapWriterTest, SameInputsGiveSameBytesWhateverTheStripsAndThreads) {
  TempDir dir;
  // Several tile rows and columns, so that the order of blocks in the file matters.
  const ClassMapLayout layout = UtmLayout(600, 700);
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  fs::create_directory(dir / "c");
  WriteMap(dir / "a/mapa.tif", layout, {{0, 700}});
  std::vector<Strip> strips;
  for (std::int32_t first = 0; first < 700; first += 70) strips.push_back({first, 70});
  WriteMap(dir / "b/mapa.tif", layout, strips);
  {
    // Strips of 50 rows, and GDAL compresses on two threads.
    CPLSetConfigOption("GDAL_NUM_THREADS", "2");
    ClassMapWriter writer(dir / "c/mapa.tif", layout);
    CPLSetConfigOption("GDAL_NUM_THREADS", nullptr);
    for (std::int32_t first = 0; first < 700; first += 50)
      writer.WriteRows(first, 50, Rows(600, first, 50).data());
    writer.AddMetadata("TAV_LARGEST_INDEX", "624");
    writer.Commit();
  }
  for (const char* name : {"mapa.tif", "mapa.tif.aux.xml", "mapa.qml"}) {
    SCOPED_TRACE(name);
    const Bytes first = ReadFileBytes(dir / (std::string("a/") + name));
    EXPECT_EQ(ReadFileBytes(dir / (std::string("b/") + name)), first);
    EXPECT_EQ(ReadFileBytes(dir / (std::string("c/") + name)), first);
  }
  // A second write over the first gives the same bytes again.
  const Bytes before = ReadFileBytes(dir / "a/mapa.tif");
  WriteMap(dir / "a/mapa.tif", layout, {{0, 700}});
  EXPECT_EQ(ReadFileBytes(dir / "a/mapa.tif"), before);
  const Dataset map = OpenMap(dir / "a/mapa.tif");
  ASSERT_TRUE(map);
  EXPECT_EQ(PixelsOf(*map), Rows(600, 0, 700));
}

// The pixels of a band, row by row.
std::vector<std::uint8_t> BandPixels(GDALRasterBand& band) {
  const int w = band.GetXSize();
  const int h = band.GetYSize();
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  EXPECT_EQ(band.RasterIO(GF_Read, 0, 0, w, h, pixels.data(), w, h, GDT_Byte, 0, 0, nullptr),
            CE_None);
  return pixels;
}

// Patches of classes and of no data, with many ties between them, so that the
// overviews' windows and their order of counting show; and on the left, broad
// areas of one class, with a speckle in the lower part.
std::uint8_t PatchyClassAt(std::int32_t x, std::int32_t y) {
  if (x >= 200 && x < 330 && y >= 100 && y < 260) return 0;  // a lake of no data
  if (x < 160) {
    const auto broad = static_cast<std::uint8_t>(1 + (x / 16 + y / 8) % 5);
    return y > 300 && (x * y) % 97 == 0 ? static_cast<std::uint8_t>(6 - broad) : broad;
  }
  const std::uint32_t mixed = static_cast<std::uint32_t>(x / 3 * 7919 + y / 2 * 104729 + x * y);
  return static_cast<std::uint8_t>((mixed >> 3) % 6);
}

// GDAL's mode overviews of the map's pixels, made afterwards in a file without any.
Dataset GdalsModeOverviews(const std::string& path, const ClassMapLayout& layout,
                           std::vector<int> factors) {
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  {
    Dataset copy(driver->Create(path.c_str(), layout.width, layout.height, 1, GDT_Byte, nullptr));
    if (!copy) return nullptr;
    std::vector<std::uint8_t> pixels = Rows(layout.width, 0, layout.height, PatchyClassAt);
    if (copy->GetRasterBand(1)->SetNoDataValue(0) != CE_None ||
        copy->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, layout.width, layout.height, pixels.data(),
                                         layout.width, layout.height, GDT_Byte, 0, 0,
                                         nullptr) != CE_None ||
        copy->BuildOverviews("MODE", static_cast<int>(factors.size()), factors.data(), 0, nullptr,
                             nullptr, nullptr) != CE_None)
      return nullptr;
  }
  return OpenMap(path);
}

// The overviews are made while the rows are written, and are what GDAL's own mode
// resampling makes of the map afterwards, level by level and pixel for pixel, in
// tiles of the map's size and with its colours; the map's band stays as written.
// Sizes that halve evenly (a level's windows taken eight at a time) and sizes
// that do not (windows of three pixels at places) alike.
TEST(ClassMapWriterTest, OverviewsAreGdalsModeOfTheMap) {
  const struct {
    std::int32_t width, height;
    std::vector<int> factors;  // down to a level no larger than a tile
  } sizes[] = {{1301, 777, {2, 4, 8}}, {1024, 600, {2, 4}}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.width);
    TempDir dir;
    ClassMapLayout layout = UtmLayout(size.width, size.height);
    layout.overviews = true;
    std::vector<Strip> strips;
    for (std::int32_t first = 0; first < size.height; first += 97)
      strips.push_back({first, std::min(97, size.height - first)});
    WriteMap(dir / "mapa.tif", layout, strips, PatchyClassAt);

    const Dataset map = OpenMap(dir / "mapa.tif");
    ASSERT_TRUE(map);
    GDALRasterBand& band = *map->GetRasterBand(1);
    EXPECT_EQ(BandPixels(band), Rows(size.width, 0, size.height, PatchyClassAt));
    const int levels = static_cast<int>(size.factors.size());
    ASSERT_EQ(band.GetOverviewCount(), levels);
    const Dataset reference = GdalsModeOverviews(dir / "plain.tif", layout, size.factors);
    ASSERT_TRUE(reference);
    for (int level = 0; level < levels; ++level) {
      SCOPED_TRACE(level);
      GDALRasterBand& ours = *band.GetOverview(level);
      GDALRasterBand& gdals = *reference->GetRasterBand(1)->GetOverview(level);
      EXPECT_EQ(ours.GetXSize(), gdals.GetXSize());
      EXPECT_EQ(ours.GetYSize(), gdals.GetYSize());
      const std::vector<std::uint8_t> pixels = BandPixels(ours);
      EXPECT_TRUE(pixels == BandPixels(gdals));
      EXPECT_TRUE(std::count(pixels.begin(), pixels.end(), 0) > 0) << "no data where a window has";
      // The classes' colours, as the map's.
      const GDALColorTable* colours = ours.GetColorTable();
      ASSERT_NE(colours, nullptr);
      EXPECT_EQ(colours->GetColorEntry(3)->c1, band.GetColorTable()->GetColorEntry(3)->c1);
      int blockWidth = 0, blockHeight = 0;
      ours.GetBlockSize(&blockWidth, &blockHeight);
      EXPECT_EQ(blockWidth, 256);
      EXPECT_EQ(blockHeight, 256);
    }
  }

  TempDir dir;
  ClassMapLayout layout = UtmLayout(1301, 777);
  layout.overviews = true;
  std::vector<Strip> strips;
  for (std::int32_t first = 0; first < 777; first += 97)
    strips.push_back({first, std::min(97, 777 - first)});
  WriteMap(dir / "mapa.tif", layout, strips, PatchyClassAt);
  // Rows one at a time give the same file; without overviews the map has none, and
  // neither has a map of a tile or less.
  fs::create_directory(dir / "b");
  std::vector<Strip> single;
  for (std::int32_t first = 0; first < 777; ++first) single.push_back({first, 1});
  WriteMap(dir / "b/mapa.tif", layout, single, PatchyClassAt);
  EXPECT_TRUE(ReadFileBytes(dir / "b/mapa.tif") == ReadFileBytes(dir / "mapa.tif"));
  layout.overviews = false;
  WriteMap(dir / "b/mapa.tif", layout, strips, PatchyClassAt);
  EXPECT_EQ(OpenMap(dir / "b/mapa.tif")->GetRasterBand(1)->GetOverviewCount(), 0);
  const ClassMapLayout tile = [] {
    ClassMapLayout small = UtmLayout(256, 200);
    small.overviews = true;
    return small;
  }();
  WriteMap(dir / "b/mapa.tif", tile, {{0, 200}});
  EXPECT_EQ(OpenMap(dir / "b/mapa.tif")->GetRasterBand(1)->GetOverviewCount(), 0);
}

// A finished map can be read, whole and with its classes, before it replaces the
// user's files; abandoned then, it leaves them as they were and nothing beside them.
TEST(ClassMapWriterTest, FinishedMapIsReadableBeforeItIsInPlace) {
  for (const char* name : {"mapa.tif", "mapa.png"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const ClassMapLayout layout = UtmLayout();
    WriteFileBytes(dir / name, Bytes{'o', 'l', 'd'});
    const auto before = FolderContent(dir.path());
    {
      ClassMapWriter writer(dir / name, layout);
      writer.WriteRows(0, 5, Rows(7, 0, 5).data());
      writer.AddMetadata("TAV_LARGEST_INDEX", "624");
      writer.Finish();
      const Dataset finished = OpenMap(writer.FinishedPath());
      ASSERT_TRUE(finished);
      ExpectClassedMap(*finished, layout);
      char** names = finished->GetRasterBand(1)->GetCategoryNames();
      ASSERT_GE(CSLCount(names), 2);
      EXPECT_STREQ(names[1], "Muito Fraca");
      EXPECT_EQ(ReadFileBytes(dir / name), (Bytes{'o', 'l', 'd'}));
    }
    EXPECT_EQ(FolderContent(dir.path()), before);
    {
      ClassMapWriter writer(dir / name, layout);
      writer.WriteRows(0, 5, Rows(7, 0, 5).data());
      writer.AddMetadata("TAV_LARGEST_INDEX", "624");
      writer.Finish();
      writer.Commit();
    }
    const Dataset map = OpenMap(dir / name);
    ASSERT_TRUE(map);
    ExpectClassedMap(*map, layout);
  }
}

// ---- PNG ----------------------------------------------------------------------

TEST(ClassMapWriterTest, PngWithWorldFileStyleAndSidecar) {
  TempDir dir;
  const ClassMapLayout layout = UtmLayout();
  WriteMap(dir / "mapa.png", layout, {{0, 2}, {2, 3}});

  EXPECT_EQ(FolderListing(dir.path()),
            (std::set<std::string>{"mapa.png", "mapa.png.aux.xml", "mapa.pgw", "mapa.qml"}));
  const Dataset map = OpenMap(dir / "mapa.png");
  ASSERT_TRUE(map);
  EXPECT_STREQ(map->GetDriver()->GetDescription(), "PNG");
  ExpectClassedMap(*map, layout);
  ExpectQgisStyle(dir / "mapa.qml", layout.classes);

  // The world file on its own: pixel sizes, rotations, then the centre of the top-left pixel.
  EXPECT_EQ(ReadText(dir / "mapa.pgw"), "30\n0\n0\n-30\n321015\n7394985\n");
  double gt[6] = {};
  ASSERT_TRUE(GDALReadWorldFile((dir / "mapa.png").c_str(), "pgw", gt));
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(gt[i], (*layout.geoTransform)[i]);

  // Deterministic as well.
  const Bytes first = ReadFileBytes(dir / "mapa.png");
  WriteMap(dir / "mapa.png", layout, {{0, 5}});
  EXPECT_EQ(ReadFileBytes(dir / "mapa.png"), first);
}

TEST(ClassMapWriterTest, RelativeTargetInTheCurrentFolder) {
  TempDir dir;
  const ScopedCurrentDirectory inside(dir.path());
  WriteMap("mapa.png", UtmLayout(), {{0, 5}});
  WriteMap("mapa.tiff", UtmLayout(), {{0, 5}});
  EXPECT_EQ(FolderListing(dir.path()),
            (std::set<std::string>{"mapa.png", "mapa.png.aux.xml", "mapa.pgw", "mapa.qml",
                                   "mapa.tiff", "mapa.tiff.aux.xml"}));
  for (const char* name : {"mapa.png", "mapa.tiff"}) {
    SCOPED_TRACE(name);
    const Dataset map = OpenMap(dir / name);
    ASSERT_TRUE(map);
    ExpectClassedMap(*map, UtmLayout());
  }
}

TEST(ClassMapWriterTest, StaleSidecarsOfAnEarlierMapGo) {
  TempDir dir;
  WriteMap(dir / "mapa.png", UtmLayout(), {{0, 5}});
  ASSERT_TRUE(fs::exists(dir / "mapa.pgw"));

  // A map without georeference leaves no world file of the earlier one behind.
  ClassMapLayout plain = UtmLayout();
  plain.geoTransform.reset();
  plain.crsWkt.clear();
  WriteMap(dir / "mapa.png", plain, {{0, 5}});
  EXPECT_FALSE(fs::exists(dir / "mapa.pgw"));
  const Dataset png = OpenMap(dir / "mapa.png");
  double gt[6];
  EXPECT_NE(png->GetGeoTransform(gt), CE_None);

  // Where GDAL keeps no sidecar, the earlier map's sidecar does not describe the new one.
  WriteMap(dir / "mapa.tif", UtmLayout(), {{0, 5}});
  ASSERT_TRUE(fs::exists(dir / "mapa.tif.aux.xml"));
  CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
  WriteMap(dir / "mapa.tif", UtmLayout(), {{0, 5}});
  CPLSetConfigOption("GDAL_PAM_ENABLED", nullptr);
  EXPECT_FALSE(fs::exists(dir / "mapa.tif.aux.xml"));
  EXPECT_TRUE(fs::exists(dir / "mapa.tif"));
}

// ---- Failures leave the user's files as they were -------------------------------

struct FailedWrite {
  const char* name;
  const char* target;
  std::function<void(const TempDir&)> prepare;
  std::function<void(const TempDir&, const std::string&)> write;
  const char* message;  // part of the error's text
};

void PrintTo(const FailedWrite& c, std::ostream* out) { *out << c.name; }

void WriteWholeMap(const TempDir&, const std::string& target) {
  WriteMap(target, UtmLayout(), {{0, 5}});
}

class ClassMapWriterFailureTest : public testing::TestWithParam<FailedWrite> {};

TEST_P(ClassMapWriterFailureTest, EarlierFilesStayAndNoTemporaryIsLeft) {
  const FailedWrite& c = GetParam();
  TempDir dir;
  // An earlier map with every sidecar, and a file of the refused kind.
  WriteMap(dir / "mapa.png", UtmLayout(), {{0, 5}});
  WriteMap(dir / "mapa.tif", UtmLayout(), {{0, 5}},
           [](std::int32_t x, std::int32_t) { return std::uint8_t(x % 6); });
  WriteFileBytes(dir / "mapa.bmp", {1, 2, 3});
  if (c.prepare) c.prepare(dir);
  const auto before = FolderContent(dir.path());

  try {
    c.write(dir, dir / c.target);
    ADD_FAILURE() << "the write succeeded";
  } catch (const TavError& error) {
    EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
  }
  ExpectFolderUnchanged(dir.path(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassMapWriterFailureTest,
    testing::Values(
        FailedWrite{"RefusedExtension", "mapa.bmp", nullptr, WriteWholeMap,
                    "must end in .tif, .tiff or .png"},
        FailedWrite{"MissingFolder", "nada/mapa.tif", nullptr, WriteWholeMap, "Cannot create file"},
        FailedWrite{"StyleNameIsAFolder", "nova.png",
                    [](const TempDir& d) { fs::create_directory(d / "nova.qml"); }, WriteWholeMap,
                    "nova.qml"},
        FailedWrite{"SidecarNameIsAFolder", "nova.tif",
                    [](const TempDir& d) { fs::create_directory(d / "nova.tif.aux.xml"); },
                    WriteWholeMap, "nova.tif.aux.xml"},
        FailedWrite{"MapNameIsAFolder", "pasta.tif",
                    [](const TempDir& d) { fs::create_directory(d / "pasta.tif"); }, WriteWholeMap,
                    "pasta.tif"},
        FailedWrite{"UnreadableCrs", "mapa.tif", nullptr,
                    [](const TempDir&, const std::string& target) {
                      ClassMapLayout layout = UtmLayout();
                      layout.crsWkt = "PROJCS[nonsense";
                      ClassMapWriter writer(target, layout);
                    },
                    "CRS cannot be read"},
        FailedWrite{"RowsMissing", "mapa.tif", nullptr,
                    [](const TempDir&, const std::string& target) {
                      ClassMapWriter writer(target, UtmLayout());
                      writer.WriteRows(0, 4, Rows(7, 0, 4).data());
                      writer.Commit();
                    },
                    "lacks rows from 4 on"},
        FailedWrite{"RowWrittenTwice", "mapa.png", nullptr,
                    [](const TempDir&, const std::string& target) {
                      ClassMapWriter writer(target, UtmLayout());
                      writer.WriteRows(0, 4, Rows(7, 0, 4).data());
                      writer.WriteRows(3, 2, Rows(7, 3, 2).data());
                    },
                    "written twice"},
        FailedWrite{"RowsOutOfOrder", "mapa.tif", nullptr,
                    [](const TempDir&, const std::string& target) {
                      ClassMapWriter writer(target, UtmLayout());
                      writer.WriteRows(3, 2, Rows(7, 3, 2).data());
                    },
                    "takes its rows in order; rows from 0 come next"},
        FailedWrite{"RowsOutside", "mapa.tif", nullptr,
                    [](const TempDir&, const std::string& target) {
                      ClassMapWriter writer(target, UtmLayout());
                      writer.WriteRows(4, 2, Rows(7, 4, 2).data());
                    },
                    "outside the map"},
        FailedWrite{"Abandoned", "mapa.tif", nullptr,
                    [](const TempDir&, const std::string& target) {
                      {
                        ClassMapWriter writer(target, UtmLayout());
                        writer.WriteRows(0, 5, Rows(7, 0, 5).data());
                      }
                      throw TavError("abandoned before Commit");
                    },
                    "abandoned"}),
    [](const testing::TestParamInfo<FailedWrite>& param) { return std::string(param.param.name); });

// Two runs that write the same map at once leave the map and the sidecars of one of
// them, never the map of one beside the sidecars of the other. Both writers are
// ready before either commits, and then commit at the same moment; the round is
// repeated, as a race shows only now and then.
TEST(ClassMapWriterTest, TwoWritersAtOnceLeaveTheFilesOfOne) {
  TempDir dir;
  const std::string names[2] = {"Alfa", "Bravo"};
  auto layoutOf = [&](int w) {
    ClassMapLayout layout = UtmLayout();
    for (MapClass& c : layout.classes) c.name = names[w] + " " + c.name;
    return layout;
  };
  auto classOf = [](int w) {
    return [w](std::int32_t x, std::int32_t y) { return ClassAt(x + w, y); };
  };
  auto writerOf = [&](const std::string& path) {
    const std::string text = ReadText(path);
    const bool a = text.find(names[0]) != std::string::npos;
    const bool b = text.find(names[1]) != std::string::npos;
    return a == b ? -1 : a ? 0 : 1;
  };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t children[2];
    for (int w = 0; w < 2; ++w) {
      children[w] = ::fork();
      ASSERT_GE(children[w], 0);
      if (children[w] == 0) {
        ::close(go[1]);
        int status = 0;
        try {
          const ClassMapLayout layout = layoutOf(w);
          ClassMapWriter writer(dir / "mapa.tif", layout);
          writer.WriteRows(0, 5, Rows(7, 0, 5, classOf(w)).data());
          char start = 0;
          if (::read(go[0], &start, 1) != 0) status = 3;
          writer.Commit();
        } catch (const TavError&) {
          status = 2;
        }
        ::_exit(status);
      }
    }
    ::close(go[0]);
    ::close(go[1]);  // both writers start their commit
    for (pid_t child : children) {
      int status = -1;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    const Dataset map = OpenMap(dir / "mapa.tif");
    ASSERT_TRUE(map);
    const std::vector<std::uint8_t> pixels = PixelsOf(*map);
    const int mapWriter = pixels == Rows(7, 0, 5, classOf(0))   ? 0
                          : pixels == Rows(7, 0, 5, classOf(1)) ? 1
                                                                : -1;
    ASSERT_NE(mapWriter, -1);
    EXPECT_EQ(writerOf(dir / "mapa.tif.aux.xml"), mapWriter) << "the sidecar of the other run";
    EXPECT_EQ(writerOf(dir / "mapa.qml"), mapWriter) << "the style of the other run";
    EXPECT_EQ(FolderListing(dir.path()),
              (std::set<std::string>{"mapa.qml", "mapa.tif", "mapa.tif.aux.xml"}));
  }
}

// A file-size limit makes GDAL's writes fail midway, in a child process.
TEST(ClassMapWriterTest, WriteFailingMidwayKeepsTheEarlierMap) {
  TempDir dir;
  for (const char* name : {"mapa.tif", "mapa.png"}) {
    SCOPED_TRACE(name);
    WriteMap(dir / name, UtmLayout(), {{0, 5}});
  }
  const auto before = FolderContent(dir.path());
  auto noise = [](std::int32_t x, std::int32_t y) {
    std::uint32_t v =
        static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u;
    v ^= v >> 13;
    return static_cast<std::uint8_t>((v * 2246822519u >> 24) % 6);
  };
  for (const char* name : {"mapa.tif", "mapa.png"}) {
    SCOPED_TRACE(name);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit limit{32768, 32768};
      setrlimit(RLIMIT_FSIZE, &limit);
      int status = 3;
      try {
        WriteMap(dir / name, UtmLayout(700, 600), {{0, 600}}, noise);
        status = 1;
      } catch (const TavError& error) {
        status = std::string(error.what()).find(kStreamWriteError) == 0 ? 0 : 2;
      } catch (...) {
        status = 4;
      }
      _exit(status);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: written despite the limit, 2: another message, 4: another error";
    ExpectFolderUnchanged(dir.path(), before);
  }
}

// Where the folder takes no new files but the map may be written, it is rewritten
// in place, sidecars too; GDAL's own files go to the system's temporary folder.
TEST(ClassMapWriterTest, FolderThatTakesNoNewFilesGetsTheMapInPlace) {
  TempDir dir;
  WriteMap(dir / "mapa.tif", UtmLayout(), {{0, 5}},
           [](std::int32_t x, std::int32_t) { return std::uint8_t(x % 6); });
  for (const char* name : {"mapa.tif", "mapa.tif.aux.xml", "mapa.qml"})
    fs::permissions(dir / name, fs::perms(0666));
  fs::permissions(dir.path(), fs::perms(0555));
  const auto namesBefore = FolderListing(dir.path());

  // Root writes anywhere: then the write is made by an unprivileged user.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 0;
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    try {
      WriteMap(dir / "mapa.tif", UtmLayout(), {{0, 5}});
    } catch (const TavError& error) {
      std::fprintf(stderr, "%s\n", error.what());
      status = 2;
    }
    _exit(status);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "2: a TavError, 3: no unprivileged user";
  EXPECT_EQ(FolderListing(dir.path()), namesBefore);
  const Dataset map = OpenMap(dir / "mapa.tif");
  ASSERT_TRUE(map);
  ExpectClassedMap(*map, UtmLayout());
  ExpectQgisStyle(dir / "mapa.qml", FiveClasses());
}

// In such a folder a sidecar of the earlier map that the new map does not need
// cannot go: the map is still written, the sidecar is left, and the user is told.
TEST(ClassMapWriterTest, FolderThatTakesNoChangesKeepsAnEarlierSidecarAndSaysSo) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  WriteMap(dir / "mapa.png", UtmLayout(), {{0, 5}});
  ASSERT_TRUE(fs::exists(dir / "mapa.pgw"));
  for (const auto& entry : fs::directory_iterator(dir.path()))
    fs::permissions(entry.path(), fs::perms(0666));
  const Bytes world = ReadFileBytes(dir / "mapa.pgw");
  fs::permissions(dir.path(), fs::perms(0555));
  const auto namesBefore = FolderListing(dir.path());

  ClassMapLayout plain = UtmLayout();
  plain.geoTransform.reset();
  plain.crsWkt.clear();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    static std::vector<std::string> notices;
    SetFileNoticeHandler([](const std::string& text) { notices.push_back(text); });
    try {
      WriteMap(dir / "mapa.png", plain, {{0, 5}});
    } catch (const TavError& error) {
      std::fprintf(stderr, "%s\n", error.what());
      _exit(2);
    }
    const std::string told = "\"" + dir / "mapa.pgw" +
                             "\" is left as it was: its folder takes no changes, and it "
                             "describes the earlier map; remove it by hand";
    _exit(std::count(notices.begin(), notices.end(), told) == 1 ? 0 : 4);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  fs::permissions(dir.path(), fs::perms(0755));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "2: a TavError, 3: no unprivileged user, 4: not told";
  EXPECT_EQ(FolderListing(dir.path()), namesBefore);
  EXPECT_EQ(ReadFileBytes(dir / "mapa.pgw"), world);
  const Dataset map = OpenMap(dir / "mapa.png");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->GetRasterXSize(), plain.width);
}

// ---- Areas --------------------------------------------------------------------

struct CellCase {
  const char* name;
  std::array<double, 6> gt;
  int epsg;
  std::int32_t row;
  double squareMetres;
};

void PrintTo(const CellCase& c, std::ostream* out) { *out << c.name; }

class CellAreaTest : public testing::TestWithParam<CellCase> {};

TEST_P(CellAreaTest, OneCellOfARow) {
  const CellCase& c = GetParam();
  const CellArea area(c.gt, WktOf(c.epsg));
  ASSERT_TRUE(area.Known());
  EXPECT_NEAR(area.SquareMetresInRow(c.row), c.squareMetres, c.squareMetres * 1e-9);
}

// Geographic cells of one arc-second on GRS 1980 (SIRGAS 2000, EPSG:4674), worked
// out with the cell's radii of curvature at its middle latitude φm:
//   a = 6378137 m, f = 1/298.257222101, e² = f (2 − f) = 0.00669438002290079,
//   Δ = 1″ = π/648000 = 4.84813681109536e-6 rad,
//   M = a (1 − e²) / (1 − e² sin² φm)^1.5, N = a / (1 − e² sin² φm)^0.5,
//   A ≈ M Δ · N cos φm Δ (the error of the middle-latitude rule is ~Δ², 1e-11 relative).
// At the equator (the cell from 0 to 1″ south, φm = −0.5″):
//   M = 6335439.327084, N = 6378137.000000, cos φm = 1 − 2.9e-12: A = 949.774080158 m².
// At 60° S (the cell from 60° to 60° 0′ 1″ S, φm = −60.000138889°):
//   M = 6383453.992499, N = 6394209.219084, cos φm = 0.4999979007:  A = 479.689806257 m².
// In US survey feet (NAD83 / Texas Central ftUS, EPSG:2277) a 100 ft pixel is
// (100 × 1200/3937 m)² = 929.0341161 m². A grid rotated by 30° keeps its cell area.
INSTANTIATE_TEST_SUITE_P(
    Cases, CellAreaTest,
    testing::Values(
        CellCase{"Utm30m", {321000, 30, 0, 7395000, 0, -30}, 31983, 17, 900},
        CellCase{"UtmRotated",
                 {321000, 30 * std::cos(0.5235987755982988), -30 * std::sin(0.5235987755982988),
                  7395000, -30 * std::sin(0.5235987755982988), -30 * std::cos(0.5235987755982988)},
                 31983,
                 0,
                 900},
        CellCase{"UsSurveyFeet", {2000000, 100, 0, 10000000, 0, -100}, 2277, 3, 929.0341161},
        CellCase{
            "ArcSecondAtEquator", {-47, 1.0 / 3600, 0, 0, 0, -1.0 / 3600}, 4674, 0, 949.774080158},
        CellCase{"ArcSecondAt60South",
                 {-47, 1.0 / 3600, 0, -59, 0, -1.0 / 3600},
                 4674,
                 3600,
                 479.689806257}),
    [](const testing::TestParamInfo<CellCase>& param) { return std::string(param.param.name); });

TEST(CellAreaTest, WholeEllipsoidInDegreeCells) {
  // One-degree cells over the globe add up to the area of GRS 1980: 510065621.718 km².
  const CellArea area(std::array<double, 6>{-180, 1, 0, 90, 0, -1}, WktOf(4674));
  long double total = 0;
  for (std::int32_t row = 0; row < 180; ++row)
    total += 360 * static_cast<long double>(area.SquareMetresInRow(row));
  EXPECT_NEAR(static_cast<double>(total), 510065621718491.2, 510065621718491.2 * 1e-10);
}

TEST(CellAreaTest, UnknownWithoutCrsOrGeotransform) {
  const std::array<double, 6> gt{0, 30, 0, 0, 0, -30};
  EXPECT_FALSE(CellArea(gt, "").Known());
  EXPECT_FALSE(CellArea(std::nullopt, WktOf(31983)).Known());
  EXPECT_THROW(CellArea(std::array<double, 6>{0, 1, 0.1, 0, 0.1, -1}, WktOf(4674)), TavError);
  EXPECT_THROW(CellArea(gt, "not a CRS"), TavError);
}

// A tally of two rows of a UTM grid (900 m² a cell) in three classes.
AreaTally UtmTally() {
  const CellArea area(std::array<double, 6>{321000, 30, 0, 7395000, 0, -30}, WktOf(31983));
  AreaTally tally = MakeAreaTally(3);
  const std::uint64_t row0[] = {5, 10, 0, 1};
  const std::uint64_t row1[] = {3, 0, 7, 4};
  tally.AddRow(area, 0, row0);
  tally.AddRow(area, 1, row1);
  return tally;
}

const std::vector<MapClass> kThreeClasses = {
    {1, "Fraca", 0, 0, 0}, {2, "Média, \"alta\"", 0, 0, 0}, {3, "Forte", 0, 0, 0}};

TEST(AreaTableTest, HectaresAndPercentOfTheValidArea) {
  const std::vector<AreaRow> rows = MakeAreaTable(UtmTally(), kThreeClasses, true);
  ASSERT_EQ(rows.size(), 4u);
  // 10, 7 and 5 pixels of 0.09 ha: 22 valid pixels.
  const char* keys[] = {"1", "2", "3", "nodata"};
  const std::uint64_t pixels[] = {10, 7, 5, 8};
  const double hectares[] = {0.9, 0.63, 0.45, 0.72};
  const double percent[] = {1000.0 / 22, 700.0 / 22, 500.0 / 22};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(keys[i]);
    EXPECT_EQ(rows[i].key, keys[i]);
    EXPECT_EQ(rows[i].pixels, pixels[i]);
    ASSERT_TRUE(rows[i].hectares);
    EXPECT_NEAR(*rows[i].hectares, hectares[i], 1e-9);
    if (i < 3) {
      ASSERT_TRUE(rows[i].percent);
      EXPECT_NEAR(*rows[i].percent, percent[i], 1e-9);
    } else {
      EXPECT_FALSE(rows[i].percent);
    }
  }
  EXPECT_EQ(rows[1].name, "Média, \"alta\"");
  EXPECT_EQ(rows[3].name, "");
}

TEST(AreaTableTest, GeographicPercentFollowsAreaNotPixels) {
  // One pixel at the equator, one at 60° S: the first holds almost two thirds of the area.
  const CellArea area(std::array<double, 6>{-47, 1.0 / 3600, 0, 0, 0, -1.0 / 3600}, WktOf(4674));
  AreaTally tally = MakeAreaTally(2);
  const std::uint64_t equator[] = {0, 1, 0};
  const std::uint64_t south[] = {0, 0, 1};
  tally.AddRow(area, 0, equator);
  tally.AddRow(area, 60 * 3600, south);
  const auto rows = MakeAreaTable(tally, {{1, "a", 0, 0, 0}, {2, "b", 0, 0, 0}}, true);
  EXPECT_NEAR(*rows[0].percent, 100 * 949.774080158 / (949.774080158 + 479.689806257), 1e-6);
  EXPECT_NEAR(*rows[0].hectares, 0.0949774080158, 1e-12);
}

TEST(AreaTableTest, WrittenAsTextCsvAndJson) {
  const std::vector<AreaRow> rows = MakeAreaTable(UtmTally(), kThreeClasses, true);
  std::ostringstream text, csv, json;
  WriteAreaTableText(text, rows);
  WriteAreaTableCsv(csv, rows);
  WriteAreaTableJson(json, rows);
  // The last two columns, percent_of_area and kind, are a share of all pixels
  // (there is no clip here) and what a row counts.
  EXPECT_EQ(text.str(),
            "class\tname\tpixels\thectares\tpercent\tpercent_of_area\tkind\n"
            "1\tFraca\t10\t0.9000\t45.45\t33.33\tclass\n"
            "2\tMédia, \"alta\"\t7\t0.6300\t31.82\t23.33\tclass\n"
            "3\tForte\t5\t0.4500\t22.73\t16.67\tclass\n"
            "nodata\t\t8\t0.7200\t\t26.67\tnodata\n");
  EXPECT_EQ(csv.str(),
            "class,name,pixels,hectares,percent,percent_of_area,kind\n"
            "1,Fraca,10,0.9000,45.45,33.33,class\n"
            "2,\"Média, \"\"alta\"\"\",7,0.6300,31.82,23.33,class\n"
            "3,Forte,5,0.4500,22.73,16.67,class\n"
            "nodata,,8,0.7200,,26.67,nodata\n");
  EXPECT_EQ(json.str(),
            "[\n"
            "  {\"class\": \"1\", \"name\": \"Fraca\", \"pixels\": 10, \"hectares\": 0.9000, "
            "\"percent\": 45.45, \"percent_of_area\": 33.33, \"kind\": \"class\"},\n"
            "  {\"class\": \"2\", \"name\": \"Média, \\\"alta\\\"\", \"pixels\": 7, \"hectares\": "
            "0.6300, \"percent\": 31.82, \"percent_of_area\": 23.33, \"kind\": \"class\"},\n"
            "  {\"class\": \"3\", \"name\": \"Forte\", \"pixels\": 5, \"hectares\": 0.4500, "
            "\"percent\": 22.73, \"percent_of_area\": 16.67, \"kind\": \"class\"},\n"
            "  {\"class\": \"nodata\", \"name\": \"\", \"pixels\": 8, \"hectares\": 0.7200, "
            "\"percent\": null, \"percent_of_area\": 26.67, \"kind\": \"nodata\"}\n"
            "]\n");
}

// Excluded classes come after the model's, outside the clip last: percent is a
// share of the model's classes alone, percent_of_area of everything inside.
TEST(AreaTableTest, ExcludedClassesAndTheOutsideRow) {
  const CellArea area(std::array<double, 6>{321000, 30, 0, 7395000, 0, -30}, WktOf(31983));
  AreaTally tally = MakeAreaTally(4);  // classes 1-2, excluded 3-4
  const std::uint64_t row[] = {2, 6, 2, 1, 1};
  tally.AddRow(area, 0, row, 8);
  const std::vector<MapClass> classes = {{1, "Fraca", 0, 0, 0},
                                         {2, "Forte", 0, 0, 0},
                                         {3, "Área urbana", 0, 0, 0},
                                         {4, "Corpos d'água", 0, 0, 0}};
  const auto rows = MakeAreaTable(tally, classes, true, 2, true);
  std::ostringstream csv;
  WriteAreaTableCsv(csv, rows);
  EXPECT_EQ(csv.str(),
            "class,name,pixels,hectares,percent,percent_of_area,kind\n"
            "1,Fraca,6,0.5400,75.00,50.00,class\n"
            "2,Forte,2,0.1800,25.00,16.67,class\n"
            "3,Área urbana,1,0.0900,,8.33,excluded\n"
            "4,Corpos d'água,1,0.0900,,8.33,excluded\n"
            "nodata,,2,0.1800,,16.67,nodata\n"
            "outside,,8,0.7200,,,outside\n");
  std::ostringstream json;
  WriteAreaTableJson(json, rows);
  EXPECT_NE(json.str().find("{\"class\": \"outside\", \"name\": \"\", \"pixels\": 8, \"hectares\": "
                            "0.7200, \"percent\": null, \"percent_of_area\": null, \"kind\": "
                            "\"outside\"}"),
            std::string::npos)
      << json.str();
}

// A stream that writes numbers the Brazilian way (1.234,5) changes nothing.
TEST(AreaTableTest, NumbersAreTheSameInEveryLocale) {
  struct BrazilianNumbers : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  AreaTally tally = MakeAreaTally(1);
  const CellArea area(std::array<double, 6>{0, 30, 0, 0, 0, -30}, WktOf(31983));
  const std::uint64_t counts[] = {1234567, 7654321};
  tally.AddRow(area, 0, counts);
  const auto rows = MakeAreaTable(tally, {{1, "Fraca", 0, 0, 0}}, true);
  for (auto write : {WriteAreaTableText, WriteAreaTableCsv, WriteAreaTableJson}) {
    std::ostringstream plain, brazilian;
    brazilian.imbue(std::locale(std::locale::classic(), new BrazilianNumbers));
    write(plain, rows);
    write(brazilian, rows);
    EXPECT_EQ(brazilian.str(), plain.str());
    EXPECT_NE(plain.str().find("7654321"), std::string::npos) << plain.str();
    EXPECT_NE(plain.str().find("688888.8900"), std::string::npos) << plain.str();
  }
}

TEST(AreaTableTest, WithoutCrsPixelsOnly) {
  const CellArea unknown(std::nullopt, "");
  AreaTally tally = MakeAreaTally(2);
  const std::uint64_t counts[] = {2, 1, 3};
  tally.AddRow(unknown, 0, counts);
  const auto rows = MakeAreaTable(tally, {{1, "Fraca", 0, 0, 0}, {2, "Forte", 0, 0, 0}}, false);
  std::ostringstream csv, json;
  WriteAreaTableCsv(csv, rows);
  WriteAreaTableJson(json, rows);
  EXPECT_EQ(csv.str(),
            "class,name,pixels,hectares,percent,percent_of_area,kind\n"
            "1,Fraca,1,,25.00,16.67,class\n"
            "2,Forte,3,,75.00,50.00,class\n"
            "nodata,,2,,,33.33,nodata\n");
  EXPECT_EQ(json.str(),
            "[\n"
            "  {\"class\": \"1\", \"name\": \"Fraca\", \"pixels\": 1, \"hectares\": null, "
            "\"percent\": 25.00, \"percent_of_area\": 16.67, \"kind\": \"class\"},\n"
            "  {\"class\": \"2\", \"name\": \"Forte\", \"pixels\": 3, \"hectares\": null, "
            "\"percent\": 75.00, \"percent_of_area\": 50.00, \"kind\": \"class\"},\n"
            "  {\"class\": \"nodata\", \"name\": \"\", \"pixels\": 2, \"hectares\": null, "
            "\"percent\": null, \"percent_of_area\": 33.33, \"kind\": \"nodata\"}\n"
            "]\n");
}

TEST(AreaTableTest, NothingValidHasNoPercent) {
  const CellArea area(std::array<double, 6>{0, 30, 0, 0, 0, -30}, WktOf(31983));
  AreaTally tally = MakeAreaTally(1);
  const std::uint64_t counts[] = {4, 0};
  tally.AddRow(area, 0, counts);
  const auto rows = MakeAreaTable(tally, {{1, "Fraca", 0, 0, 0}}, true);
  EXPECT_FALSE(rows[0].percent);
  EXPECT_EQ(rows[1].pixels, 4u);
  EXPECT_NEAR(*rows[1].hectares, 0.36, 1e-12);
}

}  // namespace
