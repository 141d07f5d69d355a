// tav-report on the maps of the example studies in examples/proprio: a one-page
// PDF whose text holds the title, every class with its hectares, the CRS and the
// scale bar's label, whose rendering shows every class colour in the map frame,
// and whose bytes are the same when it is drawn again; PNG sheets, paper sizes, a
// geographic map, a boundary in another CRS, and the inputs it refuses.

#include <cpl_conv.h>
#include <gdal_priv.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "ClassMapWriter.h"
#include "MapSheet.h"
#include "SheetFigures.h"
#include "StudyEngine.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kExamples[] = {"ross_potencial", "ross_emergente", "crepani_21", "crepani_5"};

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The words of a text, one blank between each and one at either end: a name the
// sheet breaks over two lines reads as one.
std::string Words(const std::string& text) {
  std::string words = " ";
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
    if (!blank) {
      words += c;
    } else if (words.back() != ' ') {
      words += ' ';
    }
  }
  if (words.back() != ' ') words += ' ';
  return words;
}

// tav-report with `arguments`, without any display; its exit status, and its stderr in `err`.
// `environment`, when given, holds NAME=VALUE words for its environment.
int RunReport(const std::string& arguments, const std::string& errFile, std::string* err = nullptr,
              const std::string& environment = "") {
  const int status =
      RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + environment + " " +
                 Quote(TAV_REPORT_PATH) + " " + arguments + " 2>" + Quote(errFile));
  if (err) *err = ReadText(errFile);
  return status;
}

// A page rendered as RGB, three bytes a pixel.
struct Rgb {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  std::array<std::uint8_t, 3> At(int x, int y) const {
    const std::size_t at = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(x));
    return {pixels[at], pixels[at + 1], pixels[at + 2]};
  }
};

Rgb ReadRgb(const std::string& path) {
  Rgb rgb;
  GDALAllRegister();
  GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!dataset || dataset->GetRasterCount() < 3) return rgb;
  rgb.width = dataset->GetRasterXSize();
  rgb.height = dataset->GetRasterYSize();
  rgb.pixels.resize(3 * static_cast<std::size_t>(rgb.width) * static_cast<std::size_t>(rgb.height));
  int bands[] = {1, 2, 3};
  if (dataset->RasterIO(GF_Read, 0, 0, rgb.width, rgb.height, rgb.pixels.data(), rgb.width,
                        rgb.height, GDT_Byte, 3, bands, 3, 3 * static_cast<GSpacing>(rgb.width), 1,
                        nullptr) != CE_None)
    rgb.pixels.clear();
  return rgb;
}

// The map frame in pixels of a page rendered at `dpi`, `inset` pixels inside its line.
struct PixelBox {
  int left, top, right, bottom;  // right and bottom excluded
};
PixelBox FrameInPixels(const SheetRect& frame, int dpi, int inset) {
  auto px = [dpi](double mm) { return mm * dpi / 25.4; };
  return {static_cast<int>(std::ceil(px(frame.x))) + inset,
          static_cast<int>(std::ceil(px(frame.y))) + inset,
          static_cast<int>(std::floor(px(frame.x + frame.width))) - inset,
          static_cast<int>(std::floor(px(frame.y + frame.height))) - inset};
}

// How many pixels of the box hold each colour.
std::map<std::array<std::uint8_t, 3>, std::size_t> ColoursIn(const Rgb& page, const PixelBox& box) {
  std::map<std::array<std::uint8_t, 3>, std::size_t> counts;
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) ++counts[page.At(x, y)];
  return counts;
}

struct MapClassColour {
  std::uint8_t value;
  std::array<std::uint8_t, 3> rgb;
};

// The class colours of a map, read from its colour table.
std::map<std::uint8_t, std::array<std::uint8_t, 3>> ClassColours(const std::string& map) {
  std::map<std::uint8_t, std::array<std::uint8_t, 3>> colours;
  GDALAllRegister();
  GDALDatasetUniquePtr dataset(GDALDataset::Open(map.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!dataset) return colours;
  const GDALColorTable* table = dataset->GetRasterBand(1)->GetColorTable();
  for (int v = 1; table && v < table->GetColorEntryCount() && v < 256; ++v) {
    const GDALColorEntry* e = table->GetColorEntry(v);
    colours[static_cast<std::uint8_t>(v)] = {static_cast<std::uint8_t>(e->c1),
                                             static_cast<std::uint8_t>(e->c2),
                                             static_cast<std::uint8_t>(e->c3)};
  }
  return colours;
}

// A row of the area table tav-study writes: class,name,pixels,hectares,percent.
struct CsvRow {
  std::string key, name;
  std::uint64_t pixels = 0;
  double hectares = 0;
};

std::vector<CsvRow> ReadAreaCsv(const std::string& path) {
  std::vector<CsvRow> rows;
  std::istringstream lines(ReadText(path));
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream cells(line);
    while (std::getline(cells, field, ',')) fields.push_back(field);
    if (fields.size() < 4) continue;
    rows.push_back({fields[0], fields[1], std::stoull(fields[2]), std::stod(fields[3])});
  }
  return rows;
}

// The `name = "..."` of a study file.
std::string StudyName(const std::string& study) {
  std::istringstream lines(ReadText(study));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("name = \"", 0) == 0) return line.substr(8, line.rfind('"') - 8);
  }
  return {};
}

class ExampleSheets : public ::testing::TestWithParam<const char*> {
 protected:
  // The examples' studies and data: the test run makes the data once, before these
  // tests, and names its folder in TAV_TEST_EXAMPLE_DATA (a test process started on
  // its own makes it); the studies find it as dados/ beside them. Each test makes the
  // maps it reads (MadeMap, MadePng).
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    if (const char* shared = std::getenv("TAV_TEST_EXAMPLE_DATA")) {
      std::error_code error;
      fs::create_directory_symlink(shared, *dir_ / "dados", error);
      made_ = !error;
    } else {
      made_ =
          RunCommand("/usr/bin/python3 " + Quote(std::string(TAV_EXAMPLES_DIR) + "/make-data.py") +
                     " " + Quote(*dir_ / "dados") + " >/dev/null") == 0;
    }
    for (const char* name : kExamples) {
      fs::copy_file(std::string(TAV_EXAMPLES_DIR) + "/" + name + ".toml",
                    *dir_ / (std::string(name) + ".toml"));
    }
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static std::string Path(const std::string& name) { return *dir_ / name; }
  // The example's map NAME.tif and area table NAME.csv, made once per test process;
  // false where the data or the run failed.
  static bool MadeMap(const std::string& name) {
    if (!made_) return false;
    if (fs::exists(Path(name + ".tif"))) return true;
    return RunCommand(Quote(TAV_STUDY_PATH) + " -q --out " + Quote(Path(name + ".tif")) +
                      " --stats=" + Quote(Path(name + ".csv")) + " " + Quote(Path(name + ".toml")) +
                      " >/dev/null 2>&1") == 0;
  }
  // The Ross potential example's map as a PNG, mapa.png.
  static bool MadePng() {
    if (!made_) return false;
    if (fs::exists(Path("mapa.png"))) return true;
    return RunCommand(Quote(TAV_STUDY_PATH) + " -q --out " + Quote(Path("mapa.png")) + " " +
                      Quote(Path("ross_potencial.toml")) + " >/dev/null 2>&1") == 0;
  }
  static std::unique_ptr<TempDir> dir_;
  static bool made_;
};
std::unique_ptr<TempDir> ExampleSheets::dir_;
bool ExampleSheets::made_ = false;

TEST_P(ExampleSheets, PdfSaysWhatTheMapHoldsAndShowsEveryClassColour) {
  ASSERT_TRUE(MadeMap(GetParam())) << "the example data or map could not be made";
  const std::string name = GetParam();
  const std::string map = Path(name + ".tif");
  const std::string pdf = Path(name + ".pdf");
  std::string err;
  ASSERT_EQ(RunReport(Quote(map) + " " + Quote(pdf), Path("err.txt"), &err, "TZ=UTC"), 0) << err;
  EXPECT_EQ(err, "") << "a sheet drawn without trouble prints nothing";

  ASSERT_EQ(RunCommand("/usr/bin/pdfinfo " + Quote(pdf) + " >" + Quote(Path("info.txt"))), 0);
  const std::string info = ReadText(Path("info.txt"));
  EXPECT_THAT(info, ::testing::ContainsRegex("Pages: +1\n"));
  EXPECT_THAT(info, ::testing::HasSubstr("842 x 595 pts (A4)"));

  ASSERT_EQ(
      RunCommand("/usr/bin/pdftotext -enc UTF-8 " + Quote(pdf) + " " + Quote(Path("text.txt"))), 0);
  const std::string text = Words(ReadText(Path("text.txt")));
  const std::string title = StudyName(Path(name + ".toml"));
  ASSERT_FALSE(title.empty());
  EXPECT_THAT(text, ::testing::HasSubstr(title));
  const std::vector<CsvRow> areas = ReadAreaCsv(Path(name + ".csv"));
  ASSERT_GE(areas.size(), 6u);
  for (const CsvRow& row : areas) {
    if (row.key == "nodata") continue;
    SCOPED_TRACE(row.name);
    EXPECT_THAT(text, ::testing::HasSubstr(" " + row.name + " "));
    EXPECT_THAT(text, ::testing::HasSubstr(" " + BrazilianNumber(row.hectares, 2) + " "));
  }
  EXPECT_THAT(text, ::testing::HasSubstr("SIRGAS 2000 / UTM zone 23S (EPSG:31983)"));
  // 9 km across a frame of about 166 mm: a bar of at most 60 mm is 3.25 km, the
  // round length below it 2 km, in four parts.
  EXPECT_THAT(text, ::testing::HasSubstr(" 2 km "));
  EXPECT_THAT(text, ::testing::HasSubstr(" Dados de entrada de "));
  // The layers' files relative to the map's folder, where the study's data lie.
  EXPECT_THAT(text, ::testing::HasSubstr(" dados/dem.tif"));

  // The page at 300 dpi, the map's own resolution on the sheet: every class with
  // pixels shows its colour in the frame, over many pixels.
  ASSERT_EQ(RunCommand("/usr/bin/pdftoppm -r 300 -png -singlefile " + Quote(pdf) + " " +
                       Quote(Path("page"))),
            0);
  const Rgb page = ReadRgb(Path("page.png"));
  ASSERT_EQ(page.height, 2480);
  const auto inFrame =
      ColoursIn(page, FrameInPixels(MapFrameOnSheet(SheetPaper::A4, false, 9000, 7200), 300, 3));
  const auto colours = ClassColours(map);
  for (const CsvRow& row : areas) {
    if (row.key == "nodata" || row.pixels == 0) continue;
    SCOPED_TRACE(row.name);
    const auto colour = colours.at(static_cast<std::uint8_t>(std::stoi(row.key)));
    const auto found = inFrame.find(colour);
    EXPECT_TRUE(found != inFrame.end() && found->second >= 20)
        << "colour " << int{colour[0]} << "," << int{colour[1]} << "," << int{colour[2]};
  }

  // The same map gives the same bytes, in any time zone: the PDF's dates are the
  // inputs' in UTC.
  ASSERT_EQ(RunReport(Quote(map) + " " + Quote(Path(name + "-2.pdf")), Path("err.txt"), &err,
                      "TZ=America/Sao_Paulo"),
            0)
      << err;
  EXPECT_TRUE(ReadFileBytes(pdf) == ReadFileBytes(Path(name + "-2.pdf")))
      << "two sheets of the same map differ";
}

INSTANTIATE_TEST_SUITE_P(Proprio, ExampleSheets, ::testing::ValuesIn(kExamples));

// A PNG sheet is the page at 300 dpi: inside the frame only class colours and the
// white of no data, exactly, and the same bytes when drawn again.
TEST_F(ExampleSheets, PngIsThePageAt300DpiInExactColours) {
  ASSERT_TRUE(MadeMap("ross_potencial"));
  const std::string map = Path("ross_potencial.tif");
  std::string err;
  ASSERT_EQ(RunReport(Quote(map) + " " + Quote(Path("folha.png")), Path("err.txt"), &err), 0)
      << err;
  ASSERT_EQ(RunReport(Quote(map) + " " + Quote(Path("folha-2.PNG")), Path("err.txt"), &err), 0)
      << err;
  EXPECT_TRUE(ReadFileBytes(Path("folha.png")) == ReadFileBytes(Path("folha-2.PNG")));
  const Rgb page = ReadRgb(Path("folha.png"));
  ASSERT_EQ(page.width, 3508);
  ASSERT_EQ(page.height, 2480);
  const auto inFrame =
      ColoursIn(page, FrameInPixels(MapFrameOnSheet(SheetPaper::A4, false, 9000, 7200), 300, 2));
  std::set<std::array<std::uint8_t, 3>> allowed = {{255, 255, 255}};
  for (const auto& [value, rgb] : ClassColours(map)) allowed.insert(rgb);
  for (const auto& [colour, count] : inFrame) {
    EXPECT_TRUE(allowed.count(colour))
        << count << " pixels of " << int{colour[0]} << "," << int{colour[1]} << ","
        << int{colour[2]} << ", which is no class colour";
  }
  for (const CsvRow& row : ReadAreaCsv(Path("ross_potencial.csv"))) {
    if (row.key == "nodata") continue;
    const auto colour = ClassColours(map).at(static_cast<std::uint8_t>(std::stoi(row.key)));
    EXPECT_EQ(inFrame.count(colour) > 0, row.pixels > 0) << row.name;
  }
}

TEST_F(ExampleSheets, PaperSizesAndOrientations) {
  ASSERT_TRUE(MadeMap("crepani_5"));
  const struct {
    const char* options;
    const char* pageSize;
  } cases[] = {
      {"", "842 x 595 pts (A4)"},
      {"--portrait", "595 x 842 pts (A4)"},
      {"--size A3", "1191 x 842 pts (A3)"},
      {"--size a3 --portrait", "842 x 1191 pts (A3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    std::string err;
    ASSERT_EQ(RunReport(std::string(c.options) + " " + Quote(Path("crepani_5.tif")) + " " +
                            Quote(Path("tamanho.pdf")),
                        Path("err.txt"), &err),
              0)
        << err;
    ASSERT_EQ(RunCommand("/usr/bin/pdfinfo " + Quote(Path("tamanho.pdf")) + " >" +
                         Quote(Path("info.txt"))),
              0);
    EXPECT_THAT(ReadText(Path("info.txt")), ::testing::HasSubstr(c.pageSize));
    // The title whole on the narrowest page too, in smaller type.
    ASSERT_EQ(RunCommand("/usr/bin/pdftotext -enc UTF-8 " + Quote(Path("tamanho.pdf")) + " " +
                         Quote(Path("tamanho.txt"))),
              0);
    EXPECT_THAT(Words(ReadText(Path("tamanho.txt"))),
                ::testing::HasSubstr(" " + StudyName(Path("crepani_5.toml")) + " "));
  }
}

// The outline of a boundary given in geographic coordinates falls where its
// corners lie on the projected map: the middle of each side of a rectangle drawn
// in UTM is dark on the page, and not without the boundary.
TEST_F(ExampleSheets, BoundaryInAnotherCrsIsDrawnWhereItLies) {
  ASSERT_TRUE(MadeMap("ross_potencial"));
  const double corners[][2] = {
      {651500, 7193500}, {657500, 7193500}, {657500, 7198500}, {651500, 7198500}};
  const std::string boundary = Path("limite.geojson");
  {
    GDALAllRegister();
    OGRSpatialReference utm, geographic;
    utm.importFromEPSG(31983);
    geographic.importFromEPSG(4674);
    utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    geographic.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> toGeographic(
        OGRCreateCoordinateTransformation(&utm, &geographic));
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GeoJSON");
    GDALDatasetUniquePtr file(driver->Create(boundary.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    OGRLayer* layer = file->CreateLayer("limite", &geographic, wkbPolygon, nullptr);
    OGRLinearRing ring;
    // Each side in many short pieces, so that it stays straight in UTM.
    for (int side = 0; side < 4; ++side) {
      for (int step = 0; step < 20; ++step) {
        const double t = step / 20.0;
        const double* a = corners[side];
        const double* b = corners[(side + 1) % 4];
        ring.addPoint(a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]));
      }
    }
    ring.closeRings();
    ASSERT_EQ(ring.transform(toGeographic.get()), OGRERR_NONE);
    OGRPolygon polygon;
    polygon.addRing(&ring);
    OGRFeature feature(layer->GetLayerDefn());
    feature.SetGeometry(&polygon);
    ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
  }
  std::string err;
  const std::string map = Path("ross_potencial.tif");
  ASSERT_EQ(RunReport("--boundary " + Quote(boundary) + " " + Quote(map) + " " +
                          Quote(Path("limite.png")),
                      Path("err.txt"), &err),
            0)
      << err;
  ASSERT_EQ(RunReport(Quote(map) + " " + Quote(Path("sem-limite.png")), Path("err.txt"), &err), 0)
      << err;
  const Rgb with = ReadRgb(Path("limite.png"));
  const Rgb without = ReadRgb(Path("sem-limite.png"));
  ASSERT_EQ(with.width, 3508);
  const SheetRect frame = MapFrameOnSheet(SheetPaper::A4, false, 9000, 7200);
  auto onPage = [&](double x, double y) {
    const PixelBox box = FrameInPixels(frame, 300, 0);
    return std::pair<int, int>{
        static_cast<int>(std::lround(box.left + (x - 650000) / 9000 * (box.right - box.left))),
        static_cast<int>(std::lround(box.top + (7200000 - y) / 7200 * (box.bottom - box.top)))};
  };
  auto darkNear = [](const Rgb& page, std::pair<int, int> at) {
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -3; dx <= 3; ++dx) {
        const auto p = page.At(at.first + dx, at.second + dy);
        if (p[0] < 60 && p[1] < 60 && p[2] < 60) return true;
      }
    return false;
  };
  for (int side = 0; side < 4; ++side) {
    SCOPED_TRACE("side " + std::to_string(side));
    const double* a = corners[side];
    const double* b = corners[(side + 1) % 4];
    const auto middle = onPage((a[0] + b[0]) / 2, (a[1] + b[1]) / 2);
    EXPECT_TRUE(darkNear(with, middle));
    EXPECT_FALSE(darkNear(without, middle));
  }
  EXPECT_FALSE(darkNear(with, onPage(654500, 7196000))) << "the middle of the rectangle";
  EXPECT_FALSE(darkNear(with, onPage(650700, 7192900))) << "outside the rectangle";
}

// A map in SIRGAS 2000's degrees gets degree and minute ticks and a scale bar
// measured at its middle latitude.
TEST_F(ExampleSheets, GeographicMapHasDegreesAndMinutes) {
  ClassMapLayout layout;
  layout.width = 300;
  layout.height = 300;
  layout.geoTransform = std::array<double, 6>{-46.65, 0.001, 0, -23.45, 0, -0.001};
  OGRSpatialReference srs;
  srs.importFromEPSG(4674);
  char* wkt = nullptr;
  srs.exportToWkt(&wkt);
  layout.crsWkt = wkt;
  CPLFree(wkt);
  layout.classes = FragilityMapClasses();
  layout.metadata = {{"TAV_MODEL", "crepani"},
                     {"TAV_STUDY_NAME", "Graus e minutos"},
                     {"TAV_INPUT_SOLO", "solo.tif; 10 bytes; modified 2026-03-04T05:06:07Z"}};
  std::vector<std::uint8_t> rows;
  for (int y = 0; y < layout.height; ++y)
    for (int x = 0; x < layout.width; ++x) rows.push_back(static_cast<std::uint8_t>(1 + x / 60));
  const std::string map = Path("graus.tif");
  {
    ClassMapWriter writer(map, layout);
    writer.WriteRows(0, layout.height, rows.data());
    writer.Commit();
  }
  std::string err;
  ASSERT_EQ(RunReport(Quote(map) + " " + Quote(Path("graus.pdf")), Path("err.txt"), &err), 0)
      << err;
  ASSERT_EQ(RunCommand("/usr/bin/pdftotext -enc UTF-8 " + Quote(Path("graus.pdf")) + " " +
                       Quote(Path("graus.txt"))),
            0);
  const std::string text = Words(ReadText(Path("graus.txt")));
  EXPECT_THAT(text, ::testing::HasSubstr("Graus e minutos"));
  EXPECT_THAT(text, ::testing::HasSubstr(" 46°30′O "));
  EXPECT_THAT(text, ::testing::HasSubstr(" 23°30′S "));
  EXPECT_THAT(text, ::testing::HasSubstr("SIRGAS 2000 (EPSG:4674)"));
  EXPECT_THAT(text, ::testing::HasSubstr("na latitude média"));
  EXPECT_THAT(text, ::testing::HasSubstr("GFCREPANI = 0,2 × declividade"));
  EXPECT_THAT(text, ::testing::HasSubstr("Dados de entrada de 04/03/2026"));
  ASSERT_EQ(RunCommand("TZ=UTC /usr/bin/pdfinfo " + Quote(Path("graus.pdf")) + " >" +
                       Quote(Path("info.txt"))),
            0);
  EXPECT_THAT(ReadText(Path("info.txt")),
              ::testing::ContainsRegex("CreationDate: +Wed Mar +4 05:06:07 2026 UTC"));
}

// Whatever goes wrong, a message names the file and what to do, and the sheet
// that was there stays as it was, with nothing left beside it.
TEST_F(ExampleSheets, RefusesBadInputAndKeepsTheSheetThatWasThere) {
  ASSERT_TRUE(MadeMap("ross_potencial") && MadePng());
  std::ofstream(Path("ponto.geojson"))
      << R"({"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {},
            "geometry": {"type": "Point", "coordinates": [-45.5, -25.3]}}]})";
  const std::string map = Quote(Path("ross_potencial.tif"));
  const struct {
    const char* name;
    std::string arguments;
    std::string sheet;
    int status;
    std::string message;
  } cases[] = {
      {"no class map", Quote(Path("dados/dem.tif")) + " " + Quote(Path("velha.pdf")),
       Path("velha.pdf"), 1,
       "is not a class map written by TAV (it is not one band of bytes); write one with tav-batch"},
      {"missing map", Quote(Path("nada.tif")) + " " + Quote(Path("velha.pdf")), Path("velha.pdf"),
       1, "Cannot open file \"" + Path("nada.tif") + "\". No such file or directory"},
      {"boundary of points",
       "--boundary " + Quote(Path("ponto.geojson")) + " " + map + " " + Quote(Path("velha.pdf")),
       Path("velha.pdf"), 1, "holds no polygon or line to draw"},
      {"missing boundary",
       "--boundary " + Quote(Path("nada.gpkg")) + " " + map + " " + Quote(Path("velha.png")),
       Path("velha.png"), 1, "No such file or directory"},
      {"other format", map + " " + Quote(Path("velha.svg")), Path("velha.svg"), 1,
       "must end in .pdf or .png"},
      {"sheet over its map", Quote(Path("mapa.png")) + " " + Quote(Path("mapa.png")),
       Path("mapa.png"), 1, "choose another output file"},
      {"paper", "--size A5 " + map + " " + Quote(Path("velha.pdf")), Path("velha.pdf"), 2,
       "--size must be A4 or A3, not \"A5\""},
      {"no sheet", map, Path("velha.pdf"), 2, "usage: tav-report"},
      {"format of a file", "--format png " + map + " " + Quote(Path("velha.pdf")),
       Path("velha.pdf"), 2, "--format is for a sheet on standard output"},
      {"standard output without format", map + " -", Path("velha.pdf"), 2,
       "needs --format pdf or --format png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!fs::exists(c.sheet) || c.sheet != Path("mapa.png"))
      WriteFileBytes(c.sheet, Bytes{'v', 'e', 'l', 'h', 'a'});
    const Bytes before = ReadFileBytes(c.sheet);
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_->path()))
      files.insert(entry.path().filename().string());
    files.erase("err.txt");
    std::string err;
    EXPECT_EQ(RunReport(c.arguments, Path("err.txt"), &err), c.status);
    EXPECT_THAT(err, ::testing::HasSubstr(c.message));
    EXPECT_THAT(err, ::testing::StartsWith("tav-report: "));
    EXPECT_TRUE(ReadFileBytes(c.sheet) == before) << "the sheet that was there changed";
    std::set<std::string> after;
    for (const auto& entry : fs::directory_iterator(dir_->path()))
      after.insert(entry.path().filename().string());
    after.erase("err.txt");
    EXPECT_EQ(after, files) << "files were left beside the sheet";
  }
}

// ---- tav-study --report ----------------------------------------------------------

// tav-study (or a program copied with it) run in the examples' folder: its exit
// status, and its stderr in `err`.
int RunStudy(const std::string& program, const std::string& arguments, const std::string& errFile,
             std::string* err = nullptr) {
  const int status =
      RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + Quote(program) + " -q " +
                 arguments + " >/dev/null 2>" + Quote(errFile));
  if (err) *err = ReadText(errFile);
  return status;
}

// The files of a folder and their bytes.
std::map<std::string, Bytes> FolderContent(const std::string& folder) {
  std::map<std::string, Bytes> content;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file())
      content[entry.path().filename().string()] = ReadFileBytes(entry.path());
  return content;
}

// A study run with --report gives the sheet tav-report draws of its map, byte for
// byte, drawn before the map is in place; the same inputs give the same bytes again.
TEST_F(ExampleSheets, StudyRunDrawsTheSheetOfItsMap) {
  ASSERT_TRUE(made_);
  const std::string study = Quote(Path("crepani_5.toml"));
  fs::create_directory(Path("run"));
  std::string err;
  ASSERT_EQ(RunStudy(TAV_STUDY_PATH,
                     "--out " + Quote(Path("mapa-estudo.tif")) + " --report " +
                         Quote(Path("run/folha.pdf")) + " " + study,
                     Path("err.txt"), &err),
            0)
      << err;
  ASSERT_EQ(RunReport(Quote(Path("mapa-estudo.tif")) + " " + Quote(Path("run/direta.pdf")),
                      Path("err.txt"), &err),
            0)
      << err;
  EXPECT_TRUE(ReadFileBytes(Path("run/folha.pdf")) == ReadFileBytes(Path("run/direta.pdf")));
  ASSERT_EQ(RunCommand("/usr/bin/pdftotext -enc UTF-8 " + Quote(Path("run/folha.pdf")) + " " +
                       Quote(Path("run/folha.txt"))),
            0);
  const std::string text = Words(ReadText(Path("run/folha.txt")));
  EXPECT_THAT(text, ::testing::HasSubstr(StudyName(Path("crepani_5.toml"))));
  EXPECT_THAT(text, ::testing::HasSubstr(" dados/dem.tif")) << "layers relative to the map";
  const Bytes first = ReadFileBytes(Path("run/folha.pdf"));
  ASSERT_EQ(RunStudy(TAV_STUDY_PATH,
                     "--out " + Quote(Path("mapa-estudo.tif")) + " --report " +
                         Quote(Path("run/folha.pdf")) + " " + study,
                     Path("err.txt"), &err),
            0)
      << err;
  EXPECT_TRUE(ReadFileBytes(Path("run/folha.pdf")) == first) << "the same inputs, other bytes";

  // A PNG on A3 paper, upright, beside a PNG map.
  ASSERT_EQ(
      RunStudy(TAV_STUDY_PATH,
               "--out " + Quote(Path("run/mapa.png")) + " --report " +
                   Quote(Path("run/folha.PNG")) + " --report-size a3 --report-portrait " + study,
               Path("err.txt"), &err),
      0)
      << err;
  const Rgb page = ReadRgb(Path("run/folha.PNG"));
  EXPECT_EQ(page.width, 3508);
  EXPECT_EQ(page.height, 4961);
}

// When the sheet cannot be drawn, or the program that draws it is not there, the
// map, the tables and the sheet the user had stay as they were, and nothing is
// left beside them.
TEST_F(ExampleSheets, StudyRunThatCannotDrawItsSheetReplacesNothing) {
  ASSERT_TRUE(made_);
  TempDir bin;
  fs::copy_file(TAV_STUDY_PATH, bin / "tav-study");
  const std::string study = Quote(Path("ross_emergente.toml"));
  fs::create_directory(Path("keep"));
  for (const char* name : {"mapa.tif", "areas.csv", "zonas.csv", "folha.pdf"})
    WriteFileBytes(Path(std::string("keep/") + name), Bytes{'m', 'e', 'u'});
  const std::string arguments = "--out " + Quote(Path("keep/mapa.tif")) +
                                " --stats=" + Quote(Path("keep/areas.csv")) + " --zones " +
                                Quote(Path("dados/solos.gpkg")) +
                                " --zone-stats=" + Quote(Path("keep/zonas.csv")) + " --report " +
                                Quote(Path("keep/folha.pdf")) + " " + study;
  const auto before = FolderContent(Path("keep"));

  std::string err;
  EXPECT_EQ(RunStudy(bin / "tav-study", arguments, Path("err.txt"), &err), 1);
  EXPECT_THAT(err, ::testing::HasSubstr("The map sheet needs the program \"" +
                                        (bin / "tav-report") + "\""));
  EXPECT_EQ(FolderContent(Path("keep")), before);

  // A tav-report that fails after the run.
  std::ofstream(bin / "tav-report") << "#!/bin/sh\necho 'tav-report: no fonts' >&2\nexit 1\n";
  fs::permissions(bin / "tav-report", fs::perms::owner_all);
  EXPECT_EQ(RunStudy(bin / "tav-study", arguments, Path("err.txt"), &err), 1);
  EXPECT_THAT(err, ::testing::HasSubstr("tav-report: no fonts"));
  EXPECT_THAT(err, ::testing::HasSubstr("The map sheet \"" + Path("keep/folha.pdf") +
                                        "\" could not be drawn"));
  EXPECT_EQ(FolderContent(Path("keep")), before);

  // The same run with the real program replaces all four, and leaves nothing of its
  // own beside them but the map's sidecars.
  fs::copy_file(TAV_REPORT_PATH, bin / "tav-report", fs::copy_options::overwrite_existing);
  ASSERT_EQ(RunStudy(bin / "tav-study", arguments, Path("err.txt"), &err), 0) << err;
  const auto after = FolderContent(Path("keep"));
  std::set<std::string> names;
  for (const auto& [name, bytes] : after) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"mapa.tif", "mapa.tif.aux.xml", "mapa.qml", "areas.csv",
                                          "zonas.csv", "folha.pdf"}));
  for (const char* name : {"mapa.tif", "areas.csv", "zonas.csv", "folha.pdf"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(after.count(name), 1u);
    EXPECT_GT(after.at(name).size(), 3u);
  }
}

TEST_F(ExampleSheets, StudyReportUsageErrors) {
  ASSERT_TRUE(made_);
  const std::string study = Quote(Path("ross_potencial.toml"));
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"--report-size A3 " + study, "need --report SHEET"},
      {"--report-portrait " + study, "need --report SHEET"},
      {"--report f.pdf --report-size A5 " + study, "--report-size must be A4 or A3, not \"A5\""},
      {"--check --report f.pdf " + study, "--check draws no sheet"},
      {"--report= " + study, "--report"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string err;
    EXPECT_EQ(RunStudy(TAV_STUDY_PATH, c.arguments, Path("err.txt"), &err), 2);
    EXPECT_THAT(err, ::testing::HasSubstr(c.message));
  }
  std::string err;
  EXPECT_EQ(RunStudy(TAV_STUDY_PATH, "--report " + Quote(Path("f.svg")) + " " + study,
                     Path("err.txt"), &err),
            1);
  EXPECT_THAT(err, ::testing::HasSubstr("the map sheet is written as .pdf or .png"));
}

}  // namespace
