// The attack on the study path as a table of the project's own: each family of
// bad inputs and faults is a list of rows (StudyAttack.h) run by tav-study.

#include <arpa/inet.h>
#include <cpl_vsi.h>
#include <netinet/in.h>
#include <ogrsf_frmts.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "StudyAttack.h"

namespace {

using Command = AttackCase::Command;
using ::testing::ValuesIn;

// A study of one layer, solo, weighed by a model of its own: `layer` is what
// follows "solo = ", `model` more lines of the [model] table.
std::string OwnStudy(const std::string& layer, const std::string& model = "") {
  return "[model]\nweights = { solo = 1 }\n" + model + "[layers]\nsolo = " + layer + "\n";
}

// Grades 1 to 5 and one no-data pixel (255) on a 3 x 2 grid.
GeoTiffLayout Grades() { return Tiff({{1, 2, 3}, {4, 5, 255}}); }

// A raster of any format GDAL writes, on the default grid without a CRS.
void WriteRaster(const char* driverName, const std::string& path, const ValueGrid& values,
                 GDALDataType type, std::optional<double> noData = std::nullopt) {
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName);
  ASSERT_NE(driver, nullptr) << driverName;
  const int width = static_cast<int>(values.front().size());
  const int height = static_cast<int>(values.size());
  GDALDatasetUniquePtr dataset(driver->Create(path.c_str(), width, height, 1, type, nullptr));
  ASSERT_TRUE(dataset) << path;
  double gt[6] = {600000, 30, 0, 7200000, 0, -30};
  ASSERT_EQ(dataset->SetGeoTransform(gt), CE_None);
  GDALRasterBand* band = dataset->GetRasterBand(1);
  if (noData) {
    ASSERT_EQ(band->SetNoDataValue(*noData), CE_None);
  }
  for (int y = 0; y < height; ++y) {
    std::vector<double> row = values[static_cast<std::size_t>(y)];
    ASSERT_EQ(
        band->RasterIO(GF_Write, 0, y, width, 1, row.data(), width, 1, GDT_Float64, 0, 0, nullptr),
        CE_None);
  }
}

// A zip archive holding `name`, a GeoTIFF of that layout, written with GDAL's /vsizip/.
void WriteZipped(const std::string& zip, const std::string& name, const GeoTiffLayout& layout) {
  const std::string memory = "/vsimem/attack-" + name;
  WriteGeoTiff(memory, layout);
  vsi_l_offset size = 0;
  GByte* bytes = VSIGetMemFileBuffer(memory.c_str(), &size, FALSE);
  ASSERT_NE(bytes, nullptr);
  VSILFILE* out = VSIFOpenL(("/vsizip/" + zip + "/" + name).c_str(), "wb");
  ASSERT_NE(out, nullptr) << zip;
  EXPECT_EQ(VSIFWriteL(bytes, 1, static_cast<std::size_t>(size), out), size);
  EXPECT_EQ(VSIFCloseL(out), 0);
  VSIUnlink(memory.c_str());
}

// A VRT of one band of `type` over band 1 of `source` in EPSG:31983, with this geotransform and
// no-data value as written (none when empty).
std::string VrtOver(const std::string& source, int width, int height, const std::string& type,
                    const std::string& geoTransform, const std::string& noData = "") {
  return "<VRTDataset RasterXSize=\"" + std::to_string(width) + "\" RasterYSize=\"" +
         std::to_string(height) + "\">\n  <GeoTransform>" + geoTransform +
         "</GeoTransform>\n  <SRS>EPSG:31983</SRS>\n  <VRTRasterBand dataType=\"" + type +
         "\" band=\"1\">\n" +
         (noData.empty() ? "" : "    <NoDataValue>" + noData + "</NoDataValue>\n") +
         "    <SimpleSource>\n      <SourceFilename relativeToVRT=\"1\">" + source +
         "</SourceFilename>\n      <SourceBand>1</SourceBand>\n    </SimpleSource>\n"
         "  </VRTRasterBand>\n</VRTDataset>\n";
}

// The default grid's geotransform as a VRT writes it.
constexpr const char* kGrid = "600000, 30, 0, 7200000, 0, -30";

// The class values of a map, rows top first.
ValueGrid MapValues(const std::string& path) {
  GDALDatasetUniquePtr map(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  EXPECT_TRUE(map) << path;
  if (!map) return {};
  const int width = map->GetRasterXSize(), height = map->GetRasterYSize();
  ValueGrid values(static_cast<std::size_t>(height),
                   std::vector<double>(static_cast<std::size_t>(width)));
  for (int y = 0; y < height; ++y) {
    EXPECT_EQ(map->GetRasterBand(1)->RasterIO(GF_Read, 0, y, width, 1,
                                              values[static_cast<std::size_t>(y)].data(), width, 1,
                                              GDT_Float64, 0, 0, nullptr),
              CE_None);
  }
  return values;
}

// After a run, the map holds `values`; after a check, stdout holds `printed`.
std::function<void(const AttackFolder&, const AttackRun&, Command)> MapIs(
    ValueGrid values, std::vector<std::string> printed = {}) {
  return [values, printed](const AttackFolder& f, const AttackRun& run, Command command) {
    if (command == Command::Run) {
      if (run.exitCode == 0) {
        EXPECT_EQ(MapValues(f / "s.tif"), values);
      }
      return;
    }
    for (const std::string& text : printed) {
      EXPECT_NE(run.out.find(text), std::string::npos) << "stdout lacks " << text << ":\n"
                                                       << run.out;
    }
  };
}

// A vector file of one layer "solos" with an integer field "classe": features
// as WKT and their classe, in EPSG `epsg` (0: none), the layer of `type`.
void WriteVector(const std::string& path, const char* driverName, int epsg, OGRwkbGeometryType type,
                 const std::vector<std::pair<std::string, int>>& features) {
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName);
  ASSERT_NE(driver, nullptr) << driverName;
  GDALDatasetUniquePtr dataset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  ASSERT_TRUE(dataset) << path;
  OGRSpatialReference srs;
  if (epsg != 0) srs.importFromEPSG(epsg);
  OGRLayer* layer = dataset->CreateLayer("solos", epsg != 0 ? &srs : nullptr, type, nullptr);
  ASSERT_NE(layer, nullptr);
  OGRFieldDefn field("classe", OFTInteger);
  ASSERT_EQ(layer->CreateField(&field), OGRERR_NONE);
  for (const auto& [wkt, classe] : features) {
    OGRGeometry* geometry = nullptr;
    ASSERT_EQ(OGRGeometryFactory::createFromWkt(wkt.c_str(), nullptr, &geometry), OGRERR_NONE);
    OGRFeature feature(layer->GetLayerDefn());
    feature.SetField(0, classe);
    feature.SetGeometryDirectly(geometry);
    ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
  }
}

// A square of 90 m on the default grid's top left corner: its 3 x 3 pixels.
const char* kSquare =
    "POLYGON ((600000 7199910, 600090 7199910, 600090 7200000, 600000 7200000, 600000 7199910))";

// A study of a polygon theme of "solos.gpkg" (`rules` after its attribute) and a
// raster clima.tif that gives the grid: 3 x 3 pixels of grade 1, `epsg` its CRS.
void PolygonStudy(const AttackFolder& f, int epsg, const std::string& rules = "") {
  GeoTiffLayout clima = Tiff(Uniform(3, 3, 1));
  clima.epsg = epsg;
  f.Tiff("clima.tif", clima);
  f.Study(
      "[model]\nweights = { solo = 1, clima = 1 }\n[layers]\nclima = \"clima.tif\"\nsolo = { "
      "vector = \"solos.gpkg\", attribute = \"classe\"" +
      rules + " }\n");
}

// ---- Rasters ------------------------------------------------------------------

std::vector<AttackCase> RasterAttacks() {
  std::vector<AttackCase> rows;
  rows.push_back({.name = "FifoLayerIsRefusedBeforeGdalOpensIt",
                  .make =
                      [](const AttackFolder& f) {
                        ASSERT_EQ(::mkfifo((f / "solo.tif").c_str(), 0600), 0);
                        f.Study(OwnStudy("\"solo.tif\""));
                      },
                  .says = {"solo.tif", "Not a regular file"},
                  .timeLimitSeconds = 20});
  rows.push_back({.name = "FifoDemIsRefusedBeforeGdalOpensIt",
                  .make =
                      [](const AttackFolder& f) {
                        ASSERT_EQ(::mkfifo((f / "dem.tif").c_str(), 0600), 0);
                        f.Study(OwnStudy("{ dem = \"dem.tif\", reclass = [[0, inf, 1]] }"));
                      },
                  .says = {"dem.tif", "Not a regular file"},
                  .timeLimitSeconds = 20});
  rows.push_back({.name = "FifoPolygonThemeIsRefusedBeforeGdalOpensIt",
                  .make =
                      [](const AttackFolder& f) {
                        ASSERT_EQ(::mkfifo((f / "solos.gpkg").c_str(), 0600), 0);
                        f.Study(
                            "[grid]\nextent = [0, 0, 90, 60]\npixel = 30\ncrs = \"EPSG:31983\"\n" +
                            OwnStudy("{ vector = \"solos.gpkg\", attribute = \"classe\" }"));
                      },
                  .says = {"solos.gpkg", "Not a regular file"},
                  .timeLimitSeconds = 20});
  rows.push_back({.name = "FifoBesideALayerIsRefusedBeforeGdalReadsIt",
                  .make =
                      [](const AttackFolder& f) {
                        f.Tiff("solo.tif", Grades());
                        ASSERT_EQ(::mkfifo((f / "solo.tif.aux.xml").c_str(), 0600), 0);
                        f.Study(OwnStudy("\"solo.tif\""));
                      },
                  .says = {"solo.tif.aux.xml", "Not a regular file"},
                  .timeLimitSeconds = 20});
  rows.push_back({.name = "FifoAsTheSourceOfAVrtIsRefusedBeforeGdalReadsIt",
                  .make =
                      [](const AttackFolder& f) {
                        ASSERT_EQ(::mkfifo((f / "fonte.tif").c_str(), 0600), 0);
                        f.Text("solo.vrt", VrtOver("fonte.tif", 3, 2, "Byte", kGrid));
                        f.Study(OwnStudy("\"solo.vrt\""));
                      },
                  .says = {"solo.vrt: a source of the VRT", "fonte.tif", "Not a regular file"},
                  .timeLimitSeconds = 20});
  rows.push_back({.name = "DeviceLayerIsRefused",
                  .make = [](const AttackFolder& f) { f.Study(OwnStudy("\"/dev/zero\"")); },
                  .says = {"/dev/zero", "Not a regular file"},
                  .timeLimitSeconds = 20});
  rows.push_back({.name = "UnreadableLayerSaysPermissionDenied",
                  .make =
                      [](const AttackFolder& f) {
                        f.Tiff("solo.tif", Grades());
                        std::filesystem::permissions(f / "solo.tif", std::filesystem::perms::none);
                        f.Study(OwnStudy("\"solo.tif\""));
                        std::filesystem::permissions(f / "s.toml", std::filesystem::perms::all);
                      },
                  .says = {"solo.tif", "Permission denied"},
                  .saysNot = {"unknown format"},
                  .asNobody = true});
  // No data in the band's own type: ERDAS Imagine and ENVI keep 0.1 as a double while
  // the Float32 band holds the float nearest to it; a VRT may write a no-data value
  // with fewer digits than its band's values have.
  for (const char* driver : {"HFA", "ENVI"}) {
    rows.push_back({.name = std::string(driver) + "Float32NoDataOf0_1IsNoDataNotAValue",
                    .make =
                        [driver](const AttackFolder& f) {
                          WriteRaster(driver, f / "solo.img", {{0.1, 1, 2}}, GDT_Float32, 0.1);
                          f.Study(OwnStudy("\"solo.img\""));
                        },
                    .command = Command::Run,
                    .exitCode = 0,
                    .saysNot = {"not a grade"},
                    .then = MapIs({{0, 1, 2}})});
  }
  rows.push_back(
      {.name = "VrtNoDataWrittenShortOfItsFloat32ValuesIsNoData",
       .make =
           [](const AttackFolder& f) {
             WriteRaster("GTiff", f / "fonte.tif", {{-3.40282e+38, 1, 0.1}}, GDT_Float32);
             f.Text("solo.vrt", VrtOver("fonte.tif", 3, 1, "Float32", kGrid, "-3.40282e+38"));
             f.Text("clima.vrt", VrtOver("fonte.tif", 3, 1, "Float32", kGrid, "0.1"));
             f.Study(
                 "[model]\nweights = { solo = 1, clima = 1 }\n[layers]\nsolo = { file = "
                 "\"solo.vrt\", reclass = [[-inf, inf, 1]] }\nclima = { file = "
                 "\"clima.vrt\", reclass = [[-inf, inf, 1]] }\n");
           },
       .command = Command::Run,
       .exitCode = 0,
       .then = MapIs({{0, 1, 0}})});
  // NaN is no data only where the band says NaN is its no-data value; otherwise it is
  // a value like 6 or 2.5, counted.
  rows.push_back(
      {.name = "NaNWithoutANaNNoDataIsCounted",
       .make =
           [](const AttackFolder& f) {
             f.Tiff("solo.tif", Tiff({{std::nan(""), 1, 2}}, GDT_Float32));
             f.Tiff("clima.tif", Tiff({{std::nan(""), 1, 2}}, GDT_Float32));
             f.Tiff("rocha.tif", Tiff({{std::nan(""), 1, 2}}, GDT_Float32, std::nan("")));
             f.Study(
                 "[model]\nweights = { solo = 1, clima = 1, rocha = 1 }\n[layers]\nsolo "
                 "= \"solo.tif\"\nclima = { file = \"clima.tif\", reclass = [[0, 9, "
                 "1]] }\nrocha = \"rocha.tif\"\n");
           },
       .command = Command::Run,
       .exitCode = 0,
       .says = {"solo: 1 pixel holds a value that is not a grade 1–5",
                "clima: 1 pixel holds a value no rule covers"},
       .saysNot = {"rocha:"}});
  // A raw raster cut short: its missing half would read as zeros.
  const std::pair<const char*, const char*> rawFormats[] = {{"ENVI", "solo.img"},
                                                            {"EHdr", "solo.bil"}};
  for (const auto& [driver, file] : rawFormats) {
    rows.push_back({.name = std::string("Truncated") + driver + "RasterIsRefused",
                    .make =
                        [driver, file](const AttackFolder& f) {
                          WriteRaster(driver, f / file, Uniform(20, 30, 3), GDT_Byte);
                          std::filesystem::resize_file(f / file, 300);
                          f.Study(OwnStudy(std::string("\"") + file + "\""));
                        },
                    .says = {std::string(file) + ": holds 300 bytes", "600"}});
  }
  rows.push_back({.name = "TruncatedRawDemIsRefused",
                  .make =
                      [](const AttackFolder& f) {
                        WriteRaster("ENVI", f / "dem.img", Uniform(20, 30, 500), GDT_Float32);
                        std::filesystem::resize_file(f / "dem.img", 1000);
                        f.Study(OwnStudy("{ dem = \"dem.img\", reclass = [[0, inf, 1]] }"));
                      },
                  .says = {"dem.img", "1000 bytes", "2400"}});
  // Georeferences no area can be computed from: each refused naming the file.
  const std::pair<const char*, const char*> geoTransforms[] = {
      {"GeotransformOf1e308", "600000, 1e308, 0, 7200000, 0, -1e308"},
      {"PixelSizeOfZero", "600000, 0, 0, 7200000, 0, -30"},
      {"NaNGeotransform", "nan, 30, 0, 7200000, 0, -30"},
      {"InfinitePixelSize", "600000, inf, 0, 7200000, 0, -30"},
      {"OriginBeyondAnyEarth", "1e300, 30, 0, 7200000, 0, -30"},
  };
  for (const auto& [name, geoTransform] : geoTransforms) {
    rows.push_back({.name = std::string(name) + "IsRefusedNamingTheFile",
                    .make =
                        [geoTransform](const AttackFolder& f) {
                          f.Tiff("fonte.tif", Grades());
                          f.Text("solo.vrt", VrtOver("fonte.tif", 3, 2, "Byte", geoTransform));
                          f.Study(OwnStudy("\"solo.vrt\""));
                        },
                    .says = {"solo.vrt: its georeference", "pixel"}});
    rows.push_back({.name = std::string(name) + "OfADemIsRefusedNamingTheFile",
                    .make =
                        [geoTransform](const AttackFolder& f) {
                          f.Tiff("fonte.tif", Tiff(Uniform(4, 4, 500), GDT_Float32));
                          f.Text("dem.vrt", VrtOver("fonte.tif", 4, 4, "Float32", geoTransform));
                          f.Study(OwnStudy("{ dem = \"dem.vrt\", reclass = [[0, inf, 1]] }"));
                        },
                    .says = {"dem.vrt: its georeference", "pixel"}});
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rasters, StudyAttack, ValuesIn(RasterAttacks()), AttackName);

// ---- Rules --------------------------------------------------------------------

std::vector<AttackCase> RuleAttacks() {
  std::vector<AttackCase> rows;
  rows.push_back(
      {.name = "DefaultClassesPutAMeanOfExactly3_4InClass4",
       .make =
           [](const AttackFolder& f) {
             // (3 + 3 + 3 + 4 + 4) / 5 = 3.4 on the left, all 1 on the right.
             const char* roles[] = {"declividade", "solo", "cobertura_vegetal", "clima", "rocha"};
             std::string layers;
             for (int i = 0; i < 5; ++i) {
               f.Tiff(std::string(roles[i]) + ".tif", Tiff({{i < 3 ? 3.0 : 4.0, 1}}));
               layers += std::string(roles[i]) + " = \"" + roles[i] + ".tif\"\n";
             }
             f.Study(
                 "[model]\ncombination = \"weighted mean\"\nweights = { declividade = "
                 "1, solo = 1, cobertura_vegetal = 1, clima = 1, rocha = 1 }\n"
                 "[layers]\n" +
                 layers);
           },
       .exitCode = 0,
       .then = MapIs({{4, 1}}, {"4 Forte [3.4, 4.2)"})});
  rows.push_back(
      {.name = "DefaultClassesOfANegativeWeightAreFive",
       .make =
           [](const AttackFolder& f) {
             f.Tiff("solo.tif", Tiff({{1, 2, 3, 4, 5}}));
             f.Study("[model]\nweights = { solo = -1 }\n[layers]\nsolo = \"solo.tif\"\n");
           },
       .exitCode = 0,
       .then =
           MapIs({{5, 4, 3, 2, 1}}, {"1 Muito Fraca [-inf, -4.2)", "5 Muito Forte [-1.8, inf)"})});
  rows.push_back(
      {.name = "DefaultClassesSpanTheWholeGradesTheRulesGive",
       .make =
           [](const AttackFolder& f) {
             f.Tiff("solo.tif", Tiff({{10, 20}}));
             f.Study(OwnStudy("{ file = \"solo.tif\", values = { 10 = 1, 20 = 3 } }"));
           },
       .exitCode = 0,
       .then = MapIs({{1, 5}}, {"1 Muito Fraca [-inf, 1.4)", "5 Muito Forte [2.6, inf)"})});
  // Codes and bounds meet a Float32 band's values in the band's own type: its 0.7
  // is the float nearest to 0.7, a little below it.
  rows.push_back({.name = "CodesOnAFloat32RasterMatchInItsType",
                  .make =
                      [](const AttackFolder& f) {
                        f.Tiff("solo.tif", Tiff({{0.1, 0.7, 2.5}}, GDT_Float32));
                        f.Study(OwnStudy(
                            "{ file = \"solo.tif\", values = { \"0.1\" = 1, \"0.7\" = 2, \"2.5\" "
                            "= 3 } }"));
                      },
                  .exitCode = 0,
                  .saysNot = {"no rule covers"},
                  .then = MapIs({{1, 3, 5}})});
  rows.push_back(
      {.name = "RangesOnAFloat32RasterMeetTheirBoundsInItsType",
       .make =
           [](const AttackFolder& f) {
             f.Tiff("solo.tif", Tiff({{0.7, 0.3}}, GDT_Float32));
             f.Study(OwnStudy("{ file = \"solo.tif\", reclass = [[0, 0.7, 1], [0.7, 1, 3]] }"));
           },
       .exitCode = 0,
       .then = MapIs({{5, 1}})});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rules, StudyAttack, ValuesIn(RuleAttacks()), AttackName);

// ---- DEMs and polygon themes ----------------------------------------------------

std::vector<AttackCase> DemAndPolygonAttacks() {
  std::vector<AttackCase> rows;
  rows.push_back({.name = "PointsAsAPolygonThemeAreRefusedNamingTheirType",
                  .make =
                      [](const AttackFolder& f) {
                        WriteVector(f / "solos.gpkg", "GPKG", 31983, wkbPoint,
                                    {{"POINT (600045 7199955)", 2}});
                        PolygonStudy(f, 31983);
                      },
                  .says = {"solos.gpkg", "Point", "polygons"}});
  rows.push_back({.name = "ALineAmongPolygonsIsRefusedNamingItsType",
                  .make =
                      [](const AttackFolder& f) {
                        WriteVector(
                            f / "solos.gpkg", "GPKG", 31983, wkbUnknown,
                            {{kSquare, 2}, {"LINESTRING (600000 7199910, 600090 7200000)", 3}});
                        PolygonStudy(f, 31983);
                      },
                  .says = {"solos.gpkg", "feature 2", "Line String", "polygons"}});
  rows.push_back({.name = "AComplexDemIsRefused",
                  .make =
                      [](const AttackFolder& f) {
                        WriteRaster("GTiff", f / "dem.tif", Uniform(4, 4, 500), GDT_CFloat32);
                        f.Study(OwnStudy("{ dem = \"dem.tif\", reclass = [[0, inf, 1]] }"));
                      },
                  .says = {"dem.tif", "complex"}});
  // A polygon theme and a grid of which one has a CRS and the other none: its
  // coordinates are taken as the grid's, and the check and the run both say so.
  rows.push_back({.name = "PolygonsWithACrsOntoAGridWithoutOneAreNoted",
                  .make =
                      [](const AttackFolder& f) {
                        WriteVector(f / "solos.gpkg", "GPKG", 31983, wkbPolygon, {{kSquare, 2}});
                        PolygonStudy(f, 0);
                      },
                  .exitCode = 0,
                  .says = {"solo: solos.gpkg has EPSG:31983 and the grid has no CRS"},
                  .then = MapIs(Uniform(3, 3, 1))});
  rows.push_back({.name = "AGeoPackageWithoutACrsIsTakenOnTheGridsCrsAlike",
                  .make =
                      [](const AttackFolder& f) {
                        WriteVector(f / "solos.gpkg", "GPKG", 0, wkbPolygon, {{kSquare, 2}});
                        PolygonStudy(f, 31983);
                      },
                  .exitCode = 0,
                  .says = {"solo: solos.gpkg has no CRS; its coordinates are taken as the grid's "
                           "(EPSG:31983)"},
                  .then = MapIs(Uniform(3, 3, 1))});
  // Metres written as degrees: the check transforms every feature as the run does.
  rows.push_back({.name = "CoordinatesItsCrsCannotHoldFailTheCheckAsTheRun",
                  .make =
                      [](const AttackFolder& f) {
                        WriteVector(f / "solos.gpkg", "GPKG", 4674, wkbPolygon, {{kSquare, 2}});
                        PolygonStudy(f, 31983);
                      },
                  .says = {"solos.gpkg: feature 1 cannot be transformed from its CRS (EPSG:4674) "
                           "to the grid's (EPSG:31983)"}});
  // On a polygon theme without rules 255 is a value like any other, not no data.
  // 255 is counted as a value no rule matches; the layer then grades nothing, so the
  // check and the run refuse the study, naming the value, and no map is written.
  rows.push_back(
      {.name = "PolygonAttribute255WithoutRulesIsCountedNotNoData",
       .make =
           [](const AttackFolder& f) {
             WriteVector(f / "solos.gpkg", "GPKG", 31983, wkbPolygon, {{kSquare, 255}});
             PolygonStudy(f, 31983);
           },
       .exitCode = 1,
       .then =
           [](const AttackFolder& f, const AttackRun& run, Command) {
             EXPECT_NE(run.err.find("solo: no rule matched: 255 (1 feature)"), std::string::npos)
                 << run.err;
             EXPECT_FALSE(std::filesystem::exists(f / "s.tif"));
           }});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(DemsAndPolygons, StudyAttack, ValuesIn(DemAndPolygonAttacks()),
                         AttackName);

// ---- Scale ------------------------------------------------------------------------

// A raster of one value, written in one piece.
void WriteUniformRaster(const std::string& path, int width, int height, double value,
                        const std::vector<std::string>& options = {}) {
  GDALAllRegister();
  CPLStringList list;
  for (const auto& option : options) list.AddString(option.c_str());
  GDALDatasetUniquePtr dataset(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
      path.c_str(), width, height, 1, GDT_Byte, list.List()));
  ASSERT_TRUE(dataset) << path;
  double gt[6] = {600000, 30, 0, 7200000, 0, -30};
  ASSERT_EQ(dataset->SetGeoTransform(gt), CE_None);
  ASSERT_EQ(dataset->GetRasterBand(1)->Fill(value), CE_None);
}

// After a run refused for its budget: the least budget it names is one the run
// keeps, peak resident memory and all.
void TheLeastBudgetNamedWorks(const AttackFolder& f, const AttackRun& run, Command command) {
  if (command != Command::Run) return;
  const std::string marker = "give --mem ";
  const std::size_t at = run.err.find(marker);
  ASSERT_NE(at, std::string::npos) << run.err;
  const std::string least = run.err.substr(
      at + marker.size(), run.err.find(' ', at + marker.size()) - at - marker.size());
  AttackCase again;
  again.timeLimitSeconds = 300;
  const AttackRun second =
      RunAttackChild(again, f, {TAV_STUDY_PATH, "-q", "--mem", least, "s.toml"});
  EXPECT_EQ(second.exitCode, 0) << second.err;
  if (kPeakMemoryMeansSomething) {
    EXPECT_LE(second.peakKiB, std::stol(least) * 1024)
        << "peak " << second.peakKiB / 1024 << " MiB";
  }
}

std::function<void(const AttackFolder&, const AttackRun&, Command)> PeakWithin(std::size_t mib) {
  return [mib](const AttackFolder&, const AttackRun& run, Command command) {
    if (command == Command::Run && kPeakMemoryMeansSomething) {
      EXPECT_LE(run.peakKiB, static_cast<long>(mib) * 1024)
          << "peak " << run.peakKiB / 1024 << " MiB";
    }
  };
}

std::vector<AttackCase> ScaleAttacks() {
  std::vector<AttackCase> rows;
  // Per-row class counts of 250 classes over strips of two million rows held 4 GB.
  rows.push_back({.name = "OneColumnOfTwoMillionRowsIn250ClassesKeepsTheBudget",
                  .make =
                      [](const AttackFolder& f) {
                        WriteUniformRaster(f / "solo.tif", 1, 2000000, 3);
                        std::string classes = "classes = [";
                        for (int c = 0; c < 250; ++c) {
                          classes += "{ from = " + std::to_string(c) +
                                     ", to = " + std::to_string(c + 1) + " },";
                        }
                        f.Study(OwnStudy("\"solo.tif\"", classes + "]\n"));
                      },
                  .command = Command::Run,
                  // Under AddressSanitizer the process holds its shadow memory too.
                  .args = {"--mem", kPeakMemoryMeansSomething ? "72" : "1024"},
                  .exitCode = 0,
                  .then = PeakWithin(72),
                  .timeLimitSeconds = 300});
  // The map writer alone holds 256 rows of a million pixels: more than 64 MiB.
  rows.push_back(
      {.name = "AMillionColumnsRefuseABudgetTooSmallNamingTheLeast",
       .make =
           [](const AttackFolder& f) {
             f.Text("solo.vrt",
                    "<VRTDataset RasterXSize=\"1000000\" RasterYSize=\"300\">\n"
                    "  <GeoTransform>600000, 30, 0, 7200000, 0, -30</GeoTransform>\n"
                    "  <VRTRasterBand dataType=\"Byte\" band=\"1\"/>\n</VRTDataset>\n");
             f.Study(OwnStudy("{ file = \"solo.vrt\", reclass = [[-inf, inf, 1]] }"));
           },
       .command = Command::Run,
       .args = {"--mem", "64"},
       .says = {"A memory budget of 64 MiB cannot hold this run: it needs at least", "give --mem"},
       .then = TheLeastBudgetNamedWorks,
       .timeLimitSeconds = 300});
  rows.push_back({.name = "TheSmallestBudgetIsRefusedNamingTheLeast",
                  .make =
                      [](const AttackFolder& f) {
                        f.Tiff("solo.tif", Grades());
                        f.Study(OwnStudy("\"solo.tif\""));
                      },
                  .command = Command::Run,
                  .args = {"--mem", "16"},
                  .says = {"A memory budget of 16 MiB cannot hold this run"},
                  .then = TheLeastBudgetNamedWorks});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Scale, StudyAttack, ValuesIn(ScaleAttacks()), AttackName);

// ---- TOML ---------------------------------------------------------------------

std::vector<AttackCase> TomlAttacks() {
  std::vector<AttackCase> rows;
  rows.push_back({.name = "WeightedMeanOfWeightsAddingUpToZeroIsRefused",
                  .make =
                      [](const AttackFolder& f) {
                        f.Tiff("solo.tif", Grades());
                        f.Tiff("clima.tif", Grades());
                        f.Study(
                            "[model]\ncombination = \"weighted mean\"\nweights = { solo = 1, clima "
                            "= -1 }\n[layers]\nsolo = \"solo.tif\"\nclima = \"clima.tif\"\n");
                      },
                  .says = {"s.toml", "solo = 1", "clima = -1", "add up to 0"}});
  // Characters XML 1.0 cannot hold would make MAP.tif.aux.xml and MAP.qml invalid, or
  // (U+0000) cut the names short: refused in every text of the study file.
  const std::pair<const char*, const char*> characters[] = {{"U0000", "\\u0000"},
                                                            {"U0001", "\\u0001"},
                                                            {"U001F", "\\u001F"},
                                                            {"UFFFE", "\\uFFFE"},
                                                            {"UFFFF", "\\uFFFF"}};
  for (const auto& [name, escape] : characters) {
    const std::string code = name + 1;
    rows.push_back({.name = std::string("ClassNameHolding") + name + "IsRefusedNamingTheClass",
                    .make =
                        [escape](const AttackFolder& f) {
                          f.Tiff("solo.tif", Grades());
                          f.Study(OwnStudy("\"solo.tif\"",
                                           "classes = [{ from = -inf, to = 3, name = \"Baixa\" }, "
                                           "{ from = 3, to = inf, name = \"Al" +
                                               std::string(escape) + "ta\" }]\n"));
                        },
                    .says = {"s.toml: [model] class 2 (line 3): its name holds U+" + code, "XML"}});
    rows.push_back({.name = std::string("StudyNameHolding") + name + "IsRefused",
                    .make =
                        [escape](const AttackFolder& f) {
                          f.Tiff("solo.tif", Grades());
                          f.Study("name = \"Estudo" + std::string(escape) + "\"\n" +
                                  OwnStudy("\"solo.tif\""));
                        },
                    .says = {"s.toml: line 1: name holds U+" + code, "XML"}});
  }
  rows.push_back({.name = "CodeHoldingAControlCharacterIsRefused",
                  .make =
                      [](const AttackFolder& f) {
                        WriteVector(f / "solos.gpkg", "GPKG", 31983, wkbPolygon, {{kSquare, 2}});
                        PolygonStudy(f, 31983, ", values = { \"L\\u0002VA\" = 1, \"2\" = 2 }");
                      },
                  .says = {"s.toml: line 5: a key holds U+0002", "XML"}});
  rows.push_back({.name = "RawUFFFFInACommentIsRefused",
                  .make =
                      [](const AttackFolder& f) {
                        f.Tiff("solo.tif", Grades());
                        f.Study("# \xEF\xBF\xBF\n" + OwnStudy("\"solo.tif\""));
                      },
                  .says = {"s.toml: line 1: U+FFFF", "XML"}});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Toml, StudyAttack, ValuesIn(TomlAttacks()), AttackName);

// ---- The network ------------------------------------------------------------------

// A TCP port on this machine that takes connections and never answers: a study
// that reaches for it is seen in the queue of connections it leaves.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no listening socket";
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  std::string Url(const std::string& file) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + file;
  }
  // Whether anything connected since the last look.
  bool Reached() {
    bool reached = false;
    for (int client; (client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      reached = true;
      ::close(client);
    }
    return reached;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A row whose files `make` writes knowing the listener's URLs; nothing may reach it.
AttackCase NoNetworkRow(std::string name,
                        std::function<void(const AttackFolder&, const Listener&)> make,
                        std::vector<std::string> says) {
  auto listener = std::make_shared<std::unique_ptr<Listener>>();
  return {.name = std::move(name),
          .make =
              [listener, make](const AttackFolder& f) {
                *listener = std::make_unique<Listener>();
                f.Tiff("fonte.tif", Grades());
                make(f, **listener);
              },
          .says = std::move(says),
          .then =
              [listener](const AttackFolder&, const AttackRun&, Command) {
                EXPECT_FALSE((*listener)->Reached()) << "the study reached the network";
              },
          .timeLimitSeconds = 30};
}

const char* kExplicitGrid = "[grid]\nextent = [600000, 7199940, 600090, 7200000]\npixel = 30\n";

std::vector<AttackCase> NetworkAttacks() {
  std::vector<AttackCase> rows;
  rows.push_back(NoNetworkRow(
      "GridCrsAsAUrlIsRefusedUnfetched",
      [](const AttackFolder& f, const Listener& l) {
        f.Study(kExplicitGrid + ("crs = \"" + l.Url("crs.wkt") + "\"\n") +
                OwnStudy("\"fonte.tif\""));
      },
      {"s.toml: [grid] (line 4): crs must be an EPSG code, WKT or a PROJ string, not a URL"}));
  rows.push_back(NoNetworkRow("GridCrsAsAFileIsRefusedUnread",
                              [](const AttackFolder& f, const Listener&) {
                                f.Text("crs.wkt", "EPSG:31983\n");
                                f.Study(kExplicitGrid + std::string("crs = \"crs.wkt\"\n") +
                                        OwnStudy("\"fonte.tif\""));
                              },
                              {"crs must name a CRS GDAL knows", "not a URL or a file"}));
  rows.push_back(
      NoNetworkRow("VsicurlLayerWithoutNetworkIsRefusedUnmangled",
                   [](const AttackFolder& f, const Listener& l) {
                     f.Study(OwnStudy("\"/vsicurl/" + l.Url("solo.tif") + "\""));
                   },
                   {"/vsicurl/http://127.0.0.1:", "reads from the network", "network = true"}));
  rows.push_back(NoNetworkRow("VrtWithARemoteSourceReachesNoNetwork",
                              [](const AttackFolder& f, const Listener& l) {
                                f.Text("remoto.vrt", VrtOver("/vsicurl/" + l.Url("fonte.tif"), 3, 2,
                                                             "Byte", kGrid));
                                f.Study(OwnStudy("\"remoto.vrt\""));
                              },
                              {"remoto.vrt", "network = true"}));
  // An archive on disk is read through GDAL's /vsizip/, relative to the study file.
  rows.push_back({.name = "VsizipLayerIsReadAndTheCheckSaysTheNetworkIsOff",
                  .make =
                      [](const AttackFolder& f) {
                        WriteZipped(f / "dados.zip", "solo.tif", Grades());
                        f.Study(OwnStudy("\"/vsizip/dados.zip/solo.tif\""));
                      },
                  .exitCode = 0,
                  .then = MapIs({{1, 2, 3}, {4, 5, 0}}, {"network: off"})});
  rows.push_back({.name = "VsicurlLayerWithNetworkTrueIsTriedAsWritten",
                  .make =
                      [](const AttackFolder& f) {
                        // Port 9 of this machine: nothing listens there, so the try fails at once.
                        f.Study("network = true\n" +
                                OwnStudy("\"/vsicurl/http://127.0.0.1:9/solo.tif\""));
                      },
                  .command = Command::Check,
                  .says = {"/vsicurl/http://127.0.0.1:9/solo.tif"},
                  .saysNot = {"reads from the network", "http:/1"}});
  rows.push_back({.name = "StdinAsALayerIsRefused",
                  .make = [](const AttackFolder& f) { f.Study(OwnStudy("\"/vsistdin/\"")); },
                  .says = {"/vsistdin/ is not read by studies"}});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Network, StudyAttack, ValuesIn(NetworkAttacks()), AttackName);

// ---- Outputs and faults -----------------------------------------------------------

namespace fs = std::filesystem;

// The files of an earlier run, which no failed run may replace.
void EarlierMap(const AttackFolder& f, const std::string& map = "s.tif") {
  f.Text(map, "the map of before");
  f.Text(map + ".aux.xml", "<PAMDataset>of before</PAMDataset>");
  f.Text(map.substr(0, map.rfind('.')) + ".qml", "<qgis>of before</qgis>");
}

const std::vector<std::string> kEarlierMap = {"s.tif", "s.tif.aux.xml", "s.qml"};

// A ROSS study on the default grid that reads a DEM, a layer with an .aux.xml of its
// own, a VRT over clima_src.tif, and names two layers ROSS does not read: a
// shapefile with a QGIS style of its own and app.tif.
void StudyOfManyFiles(const AttackFolder& f) {
  // The DEM reaches a pixel beyond the grid on every side, so that every pixel of the
  // grid has the neighbours its slope needs.
  GeoTiffLayout dem = Tiff({{100, 102, 104, 106, 108},
                            {100, 102, 104, 106, 108},
                            {100, 102, 104, 106, 108},
                            {100, 102, 104, 106, 108}},
                           GDT_Float32);
  dem.geoTransform = std::array<double, 6>{599970, 30, 0, 7200030, 0, -30};
  f.Tiff("dem.tif", dem);
  f.Tiff("solo.tif", Grades());
  f.Text("solo.tif.aux.xml", "<PAMDataset></PAMDataset>\n");
  f.Tiff("cobertura_vegetal.tif", Grades());
  f.Tiff("clima_src.tif", Grades());
  f.Text("clima.vrt", VrtOver("clima_src.tif", 3, 2, "Byte", kGrid));
  WriteVector(f / "solos.shp", "ESRI Shapefile", 31983, wkbPolygon, {{kSquare, 2}});
  f.Text("solos.qml", "<qgis>the style of solos.shp</qgis>");
  f.Tiff("app.tif", Grades());
  f.Study(
      "model = \"ross\"\n[grid]\nlike = \"solo\"\n[layers]\ndeclividade = { dem = \"dem.tif\", "
      "reclass = [[0, 5, 1], [5, "
      "inf, 3]] }\nsolo = \"solo.tif\"\ncobertura_vegetal = \"cobertura_vegetal.tif\"\nclima = "
      "\"clima.vrt\"\nrocha = { vector = \"solos.shp\", attribute = \"classe\" }\napp = "
      "\"app.tif\"\n");
}

const std::vector<std::string> kFilesOfTheStudy = {
    "s.toml",        "dem.tif",   "solo.tif",  "solo.tif.aux.xml", "cobertura_vegetal.tif",
    "clima_src.tif", "clima.vrt", "solos.shp", "solos.dbf",        "solos.qml",
    "app.tif"};

// The files of the study of many files and these links beside them.
std::function<void(const AttackFolder&)> StudyOfManyFilesAnd(
    std::vector<std::pair<std::string, std::string>> links) {
  return [links](const AttackFolder& f) {
    StudyOfManyFiles(f);
    for (const auto& [name, target] : links) fs::create_symlink(target, f / name);
  };
}

std::vector<std::string> And(std::vector<std::string> names, const std::vector<std::string>& more) {
  names.insert(names.end(), more.begin(), more.end());
  return names;
}

// A DEM of 1500 x 1500 pixels that slopes in both directions, so that its slope
// takes a while; `map` is where an earlier run left its map.
constexpr int kLargeSide = 1500;

void LargeDemStudy(const AttackFolder& f, const std::string& map = "s.tif") {
  ValueGrid heights(kLargeSide, std::vector<double>(kLargeSide));
  for (int y = 0; y < kLargeSide; ++y)
    for (int x = 0; x < kLargeSide; ++x)
      heights[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = 0.05 * x + 0.1 * y;
  f.Tiff("dem.tif", Tiff(std::move(heights), GDT_Float32));
  f.Study(OwnStudy("{ dem = \"dem.tif\", reclass = [[0, 5, 1], [5, inf, 3]] }"));
  EarlierMap(f, map);
}

// A polygon over a grid of 1500 x 1500 pixels, so that burning it takes a while.
void LargePolygonStudy(const AttackFolder& f) {
  const std::string side = std::to_string(600000 + 30 * kLargeSide);
  const std::string bottom = std::to_string(7200000 - 30 * kLargeSide);
  f.Text("solos.geojson",
         "{\"type\": \"FeatureCollection\", \"crs\": {\"type\": \"name\", \"properties\": "
         "{\"name\": \"EPSG:31983\"}}, \"features\": [{\"type\": \"Feature\", \"properties\": "
         "{\"classe\": \"A\"}, \"geometry\": {\"type\": \"Polygon\", \"coordinates\": [[[600000, "
         "7200000], [" +
             side + ", 7200000], [" + side + ", " + bottom + "], [600000, 7200000]]]}}]}\n");
  f.Study("[grid]\nextent = [600000, " + bottom + ", " + side +
          ", 7200000]\npixel = 30\ncrs = \"EPSG:31983\"\n" +
          OwnStudy("{ vector = \"solos.geojson\", attribute = \"classe\", values = { A = 1 } }"));
  EarlierMap(f);
}

// A small DEM study: a run of it is quick.
void SmallDemStudy(const AttackFolder& f) {
  f.Tiff("dem.tif", Tiff(Uniform(4, 4, 500), GDT_Float32));
  f.Study(OwnStudy("{ dem = \"dem.tif\", reclass = [[0, inf, 1]] }"));
}

// A temporary file of the run holds data, wherever below TMPDIR the run keeps it.
bool ATemporaryHoldsData(const AttackFolder& f) {
  std::error_code code;
  for (fs::recursive_directory_iterator it(f.Tmp(), code), end; !code && it != end;
       it.increment(code)) {
    if (it->is_regular_file(code) && it->file_size(code) > 0) return true;
  }
  return false;
}

// The hidden temporary map beside the map holds data: the run is writing its rows
// (a DEM's slope is taken window by window as they are written).
bool ATemporaryMapHoldsData(const AttackFolder& f) {
  std::error_code code;
  for (fs::directory_iterator it(f.Path(), code), end; !code && it != end; it.increment(code)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(".tav-", 0) == 0 && !name.ends_with(".aux.xml") && it->is_regular_file(code) &&
        it->file_size(code) > 0)
      return true;
  }
  return false;
}

// GDAL's sidecar of the hidden temporary map beside the map: a PNG is being encoded.
bool EncodingAPng(const AttackFolder& f) {
  std::error_code code;
  for (fs::directory_iterator it(f.Path(), code), end; !code && it != end; it.increment(code)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(".tav-", 0) == 0 && name.ends_with(".aux.xml")) return true;
  }
  return false;
}

// No private folder of the run is left in /tmp.
void NothingOfTheRunInTmp(const AttackFolder&, const AttackRun& run, Command) {
  const std::string prefix = "tav-" + std::to_string(run.pid) + "-";
  for (const auto& entry : fs::directory_iterator("/tmp")) {
    EXPECT_NE(entry.path().filename().string().rfind(prefix, 0), 0u)
        << entry.path() << " left by the run";
  }
}

// A process id no process has: what it left is what a killed run left.
constexpr const char* kDeadProcess = "2147483647";

std::vector<AttackCase> OutputAttacks() {
  std::vector<AttackCase> rows;
  // A run that fails after its map is made replaces none of the files of before.
  rows.push_back({.name = "AFailedRunForATableInAMissingFolderReplacesNothing",
                  .make =
                      [](const AttackFolder& f) {
                        f.Tiff("solo.tif", Grades());
                        f.Study(OwnStudy("\"solo.tif\""));
                        EarlierMap(f);
                      },
                  .command = Command::Run,
                  .args = {"--stats=nope/t.csv"},
                  .says = {"Cannot create file \"nope/t.csv\". No such file or directory"},
                  .kept = kEarlierMap});
  rows.push_back({.name = "AFailedRunForAFullStandardOutputReplacesNothing",
                  .make =
                      [](const AttackFolder& f) {
                        f.Tiff("solo.tif", Grades());
                        f.Study(OwnStudy("\"solo.tif\""));
                        EarlierMap(f);
                        f.Text("t.csv", "the table of before");
                      },
                  .command = Command::Run,
                  .args = {"--stats=t.csv"},
                  .says = {"cannot write the results to standard output (No space left on "
                           "device)"},
                  .kept = And(kEarlierMap, {"t.csv"}),
                  .stdoutTo = "/dev/full"});
  // Standard output a pipe nobody reads: the results cannot arrive, so the run fails
  // as on a full disk, instead of dying by SIGPIPE with its temporary files left.
  rows.push_back({.name = "AClosedPipeAsStandardOutputReplacesNothing",
                  .make =
                      [](const AttackFolder& f) {
                        f.Tiff("solo.tif", Grades());
                        f.Study(OwnStudy("\"solo.tif\""));
                        EarlierMap(f);
                      },
                  .command = Command::Run,
                  .says = {"cannot write the results to standard output (Broken pipe)"},
                  .kept = kEarlierMap,
                  .inChild =
                      [](const AttackFolder&) {
                        int ends[2];
                        if (::pipe(ends) != 0) ::_exit(125);
                        ::close(ends[0]);
                        ::dup2(ends[1], 1);
                        ::close(ends[1]);
                        ::signal(SIGPIPE, SIG_DFL);
                      }});
  // No file a run writes may be a file the study reads, whether its model reads it or
  // not, directly or through a link; each refused before the run.
  rows.push_back({.name = "OutBesideTheFilesOfTheStudyIsWritten",
                  .make = StudyOfManyFiles,
                  .args = {"--out", "m.tif"},
                  .exitCode = 0,
                  .map = "m.tif",
                  .kept = kFilesOfTheStudy});
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;
    std::vector<std::string> args;
    std::string map;
    std::vector<std::string> says;
  } refused[] = {
      {"OutNamingALayerTheModelDoesNotReadIsRefused",
       {},
       {"--out", "app.tif"},
       "app.tif",
       {"The output \"app.tif\" is the input \"app.tif\""}},
      {"OutNamingTheSourceOfAVrtIsRefused",
       {},
       {"--out", "clima_src.tif"},
       "clima_src.tif",
       {"The output \"clima_src.tif\" is \"clima_src.tif\", a file of the input \"clima.vrt\""}},
      {"OutNamingADemIsRefused",
       {},
       {"--out", "dem.tif"},
       "dem.tif",
       {"The output \"dem.tif\" is the input \"dem.tif\""}},
      {"OutLinkedToTheDbfOfAShapefileIsRefused",
       {{"q.tif", "solos.dbf"}},
       {"--out", "q.tif"},
       "q.tif",
       {"The output \"q.tif\" is \"solos.dbf\", a file of the input \"solos.shp\""}},
      {"OutLinkedToTheAuxXmlOfALayerIsRefused",
       {{"p.tif", "solo.tif.aux.xml"}},
       {"--out", "p.tif"},
       "p.tif",
       {"is \"solo.tif.aux.xml\", a file of the input \"solo.tif\""}},
      {"SidecarLinkedToTheAuxXmlOfALayerIsRefused",
       {{"p.tif.aux.xml", "solo.tif.aux.xml"}},
       {"--out", "p.tif"},
       "p.tif",
       {"The output \"p.tif.aux.xml\", written beside \"p.tif\", is \"solo.tif.aux.xml\", a file "
        "of the input \"solo.tif\""}},
      {"OutWhoseStyleIsTheStyleOfAPolygonThemeIsRefused",
       {},
       {"--out", "solos.tif"},
       "solos.tif",
       {"The output \"solos.qml\", written beside \"solos.tif\", is \"solos.qml\", a file of the "
        "input \"solos.shp\""}},
      {"StyleLinkedToALayerIsRefused",
       {{"m.qml", "solo.tif"}},
       {"--out", "m.tif"},
       "m.tif",
       {"The output \"m.qml\", written beside \"m.tif\", is the input \"solo.tif\""}},
      {"AuxXmlLinkedToTheStudyIsRefused",
       {{"m.tif.aux.xml", "s.toml"}},
       {"--out", "m.tif"},
       "m.tif",
       {"The output \"m.tif.aux.xml\", written beside \"m.tif\", is the input \"s.toml\""}},
      {"OutLinkedToADeviceIsRefused",
       {{"m.tif", "/dev/null"}},
       {"--out", "m.tif"},
       "m.tif",
       {"Cannot create file \"m.tif\". Not a regular file"}},
      {"OutInAFolderThatDoesNotExistIsRefused",
       {},
       {"--out", "nope/m.tif"},
       "nope/m.tif",
       {"Cannot create file \"nope/m.tif\". No such file or directory"}},
      {"ALoopOfLinksAtOutIsRefused",
       {{"loop.tif", "loop2.tif"}, {"loop2.tif", "loop.tif"}},
       {"--out", "loop.tif"},
       "loop.tif",
       {"Cannot create file \"loop.tif\". Too many levels of symbolic links"}},
  };
  for (const auto& row : refused) {
    std::vector<std::string> links;
    for (const auto& [name, target] : row.links) links.push_back(name);
    rows.push_back({.name = row.name,
                    .make = StudyOfManyFilesAnd(row.links),
                    .args = row.args,
                    .says = row.says,
                    .map = row.map,
                    .kept = And(kFilesOfTheStudy, links)});
  }
  // What stands at a sidecar's name and is no file a run may replace.
  const struct {
    const char* name;
    std::string sidecar;
    std::function<void(const AttackFolder&, const std::string&)> plant;
    std::string says;
  } standing[] = {
      {"SidecarHardLinkedToTheStudyIsRefused", "m.tif.aux.xml",
       [](const AttackFolder& f, const std::string& name) {
         fs::create_hard_link(f / "s.toml", f / name);
       },
       "The output \"m.tif.aux.xml\", written beside \"m.tif\", is the input \"s.toml\""},
      {"StyleThatIsAFifoIsRefused", "m.qml",
       [](const AttackFolder& f, const std::string& name) {
         ASSERT_EQ(::mkfifo((f / name).c_str(), 0600), 0);
       },
       "Cannot create file \"m.qml\". Not a regular file"},
      {"AuxXmlThatIsAFolderIsRefused", "m.tif.aux.xml",
       [](const AttackFolder& f, const std::string& name) { fs::create_directory(f / name); },
       "Cannot create file \"m.tif.aux.xml\". Is a directory"},
  };
  for (const auto& row : standing) {
    rows.push_back({.name = row.name,
                    .make =
                        [plant = row.plant, sidecar = row.sidecar](const AttackFolder& f) {
                          StudyOfManyFiles(f);
                          plant(f, sidecar);
                        },
                    .args = {"--out", "m.tif"},
                    .says = {row.says},
                    .map = "m.tif",
                    .kept = And(kFilesOfTheStudy, {row.sidecar}),
                    .timeLimitSeconds = 20});
  }
  rows.push_back({.name = "TableLinkedToTheStudyIsRefused",
                  .make = StudyOfManyFilesAnd({{"t.csv", "s.toml"}}),
                  .command = Command::Run,
                  .args = {"--out", "m.tif", "--stats=t.csv"},
                  .says = {"The output \"t.csv\" is the input \"s.toml\""},
                  .map = "m.tif",
                  .kept = And(kFilesOfTheStudy, {"t.csv"})});
  rows.push_back({.name = "TableLinkedToADeviceIsRefused",
                  .make = StudyOfManyFilesAnd({{"t.csv", "/dev/full"}}),
                  .command = Command::Run,
                  .args = {"--out", "m.tif", "--stats=t.csv"},
                  .says = {"Cannot create file \"t.csv\". Not a regular file"},
                  .map = "m.tif",
                  .kept = And(kFilesOfTheStudy, {"t.csv"})});
  // A signal in any step (Ctrl-C, kill, a closed terminal) ends the run with 128 + its number,
  // leaving no temporary file and the map of before as it was.
  const struct {
    const char* name;
    std::function<void(const AttackFolder&)> make;
    std::vector<std::string> args;
    std::string map;
    int signal;
    std::function<bool(const AttackFolder&)> when;
  } signalled[] = {
      {"SigtermDuringTheSlopeOfADemLeavesNothing",
       [](const AttackFolder& f) { LargeDemStudy(f); },
       {},
       "s.tif",
       SIGTERM,
       ATemporaryMapHoldsData},
      {"SigintDuringTheSlopeOfADemLeavesNothing",
       [](const AttackFolder& f) { LargeDemStudy(f); },
       {},
       "s.tif",
       SIGINT,
       ATemporaryMapHoldsData},
      {"SighupDuringTheSlopeOfADemLeavesNothing",
       [](const AttackFolder& f) { LargeDemStudy(f); },
       {},
       "s.tif",
       SIGHUP,
       ATemporaryMapHoldsData},
      {"SigtermWhileBurningPolygonsLeavesNothing",
       LargePolygonStudy,
       {},
       "s.tif",
       SIGTERM,
       ATemporaryHoldsData},
      {"SigtermWhileEncodingAPngLeavesNothing",
       [](const AttackFolder& f) { LargeDemStudy(f, "s.png"); },
       {"--out", "s.png"},
       "s.png",
       SIGTERM,
       EncodingAPng},
  };
  for (const auto& row : signalled) {
    const std::string stem = row.map.substr(0, row.map.rfind('.'));
    rows.push_back({.name = row.name,
                    .make = row.make,
                    .command = Command::Run,
                    .args = row.args,
                    .exitCode = 128 + row.signal,
                    .map = row.map,
                    .kept = {row.map, row.map + ".aux.xml", stem + ".qml"},
                    .signal = row.signal,
                    .signalWhen = row.when});
  }
  // A file-size limit makes the rasterised polygons' temporary file fail as a write
  // error that names the polygon theme, not kill the run with SIGXFSZ.
  rows.push_back({.name = "AFileSizeLimitIsAWriteErrorAndLeavesNothing",
                  .make = LargePolygonStudy,
                  .command = Command::Run,
                  .says = {"solos.geojson"},
                  .saysNot = {"tav-"},
                  .kept = kEarlierMap,
                  .inChild = [](const AttackFolder&) {
                    const rlimit limit{1 << 20, 1 << 20};
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                  }});
  // Links planted at the names a run of this process id would once have given its
  // temporary files: the file they point to stays as it was.
  rows.push_back({.name = "LinksPlantedAtTemporaryNamesChangeNothing",
                  .make =
                      [](const AttackFolder& f) {
                        SmallDemStudy(f);
                        f.Text("victim.txt", "a file of the user's");
                      },
                  .command = Command::Run,
                  .exitCode = 0,
                  .kept = {"victim.txt"},
                  .then =
                      [](const AttackFolder& f, const AttackRun& run, Command) {
                        EXPECT_TRUE(fs::is_symlink(f.Tmp() + "/tav-" + std::to_string(run.pid) +
                                                   "-0-slope.tif"))
                            << "no link was planted";
                      },
                  .inChild =
                      [](const AttackFolder& f) {
                        const std::string pid = std::to_string(::getpid());
                        for (int n = 0; n < 4; ++n) {
                          for (const char* suffix : {"-slope.tif", "-polygons.tif"}) {
                            const std::string name =
                                f.Tmp() + "/tav-" + pid + "-" + std::to_string(n) + suffix;
                            if (::symlink((f / "victim.txt").c_str(), name.c_str()) != 0)
                              ::_exit(125);
                          }
                        }
                      }});
  // A TMPDIR that is no folder gives way to /tmp, the run says so, and nothing of it
  // is left there.
  const std::pair<const char*, const char*> tmpdirs[] = {
      {"ATmpdirThatDoesNotExistGivesWayToTmp", "/nonexistent/tav-attack"},
      {"ATmpdirThatIsADeviceGivesWayToTmp", "/dev/null"}};
  for (const auto& [name, tmpdir] : tmpdirs) {
    rows.push_back({.name = name,
                    .make = LargePolygonStudy,
                    .command = Command::Run,
                    .exitCode = 0,
                    .says = {"note: TMPDIR \"" + std::string(tmpdir) +
                             "\" takes no temporary files (not a folder); they go to /tmp"},
                    .then = NothingOfTheRunInTmp,
                    .environment = {{"TMPDIR", tmpdir}}});
  }
  // SIGKILL cannot be caught: what a killed run left, below TMPDIR and beside the
  // map, goes with the next run.
  rows.push_back(
      {.name = "WhatAKilledRunLeftGoesWithTheNextRun",
       .make =
           [](const AttackFolder& f) {
             SmallDemStudy(f);
             f.Text(std::string(".tav-") + kDeadProcess + "-AbCdEf", "a map half written");
             const std::string folder = f.Tmp() + "/tav-" + kDeadProcess + "-AbCdEf";
             fs::create_directory(folder);
             WriteText(folder + "/slope.tif", "a slope half written");
           },
       .command = Command::Run,
       .exitCode = 0,
       .then =
           [](const AttackFolder& f, const AttackRun&, Command) {
             EXPECT_FALSE(fs::exists(f / (std::string(".tav-") + kDeadProcess + "-AbCdEf")));
             EXPECT_FALSE(fs::exists(f.Tmp() + "/tav-" + kDeadProcess + "-AbCdEf"));
           }});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Outputs, StudyAttack, ValuesIn(OutputAttacks()), AttackName);

}  // namespace
