// Studies: the study file, the grid check, reading grades and no data, and the
// per-pixel rules of a study run.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "GridCheck.h"
#include "StudyEngine.h"
#include "StudyFile.h"
#include "StudyLayers.h"
#include "StudyTestSupport.h"
#include "TestSupport.h"

namespace {

using ::testing::HasSubstr;

const std::vector<std::pair<std::string, std::string>> kSevenRoles = {
    {"declividade", "declividade.tif"},
    {"solo", "solo.tif"},
    {"cobertura_vegetal", "cobertura.tif"},
    {"clima", "clima.tif"},
    {"rocha", "rocha.tif"},
    {"antropica", "antropica.tif"},
    {"app", "app.tif"}};

// ---- The study file ---------------------------------------------------------

TEST(StudyFile, ReadsNameModelAndLayersWithPathsBesideTheStudy) {
  // ParseStudy takes the text and the study's own path, and resolves each layer file against the
  // study's folder. "slope_grades.tif" becomes "/work/estudos/slope_grades.tif",
  // "../solos/solos.tif" is normalised to "/work/solos/solos.tif", and the absolute
  // "/data/uso.tif" is kept as written. The written name stays in `file` and the resolved one goes
  // to `path`.
  const Study study = ParseStudy(
      "name = \"Bacia do Rio Pardo\"\n"
      "model = \"ross\"\n"
      "[layers]\n"
      "declividade = \"slope_grades.tif\"\n"
      "solo = { file = \"../solos/solos.tif\", band = 3 }\n"
      "cobertura_vegetal = \"/data/uso.tif\"\n",
      "/work/estudos/pardo.toml");
  EXPECT_EQ(study.name, "Bacia do Rio Pardo");
  ASSERT_TRUE(study.model.has_value());
  EXPECT_EQ(*study.model, fmRoss);
  // Layer returns a pointer, and nullptr for a role the study does not list (clima at the end).
  // The assert guards the dereferences that follow. A plain string gives band 1, while the inline
  // table form sets band 3 for solo.
  ASSERT_NE(study.Layer(lkDeclividade), nullptr);
  EXPECT_EQ(study.Layer(lkDeclividade)->file, "slope_grades.tif");
  EXPECT_EQ(study.Layer(lkDeclividade)->path, "/work/estudos/slope_grades.tif");
  EXPECT_EQ(study.Layer(lkDeclividade)->band, 1);
  EXPECT_EQ(study.Layer(lkSolo)->path, "/work/solos/solos.tif");
  EXPECT_EQ(study.Layer(lkSolo)->band, 3);
  EXPECT_EQ(study.Layer(lkCoberturaVegetal)->path, "/data/uso.tif");
  EXPECT_EQ(study.Layer(lkClima), nullptr);
}

TEST(StudyFile, ZonesAreAVectorFileBesideTheStudy) {
  // The [zones] table resolves its file against the study's folder just as layers do. attribute,
  // layer and where are kept as the raw text given, including the quoted SQL-like filter.
  const Study study = ParseStudy(
      "[layers]\nsolo = \"s.tif\"\n[zones]\nfile = \"../limites/municipios.gpkg\"\n"
      "attribute = \"nome\"\nlayer = \"municipios\"\nwhere = \"uf = 'PA'\"\n",
      "/work/estudos/pardo.toml");
  ASSERT_TRUE(study.zones.has_value());
  EXPECT_EQ(study.zones->file, "../limites/municipios.gpkg");
  EXPECT_EQ(study.zones->path, "/work/limites/municipios.gpkg");
  EXPECT_EQ(study.zones->attribute, "nome");
  EXPECT_EQ(study.zones->layer, "municipios");
  EXPECT_EQ(study.zones->where, "uf = 'PA'");
  // With no [zones] table the optional stays empty rather than holding an empty zone set.
  EXPECT_FALSE(ParseStudy("[layers]\n", "e.toml").zones.has_value());
}

TEST(StudyFile, NameDefaultsToTheFileAndModelMayComeFromTheCommandLine) {
  // The name falls back to the file's stem: "dir/minha_bacia.toml" gives "minha_bacia". Without a
  // model key the optional is empty, so the model must be supplied elsewhere. A relative study
  // path keeps layer paths relative too ("dir/s.tif").
  const Study study = ParseStudy("[layers]\nsolo = \"s.tif\"\n", "dir/minha_bacia.toml");
  EXPECT_EQ(study.name, "minha_bacia");
  EXPECT_FALSE(study.model.has_value());
  EXPECT_EQ(study.Layer(lkSolo)->path, "dir/s.tif");
}

TEST(StudyFile, ErrorsNameTheFileAndWhatToDo) {
  struct Case {
    const char* defect;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"syntax", "name = \"x\"\nmodel = tav\n[layers]\n", "line 2"},
      {"no layers", "model = \"tav\"\n", "no [layers] table"},
      {"unknown model", "model = \"gftav\"\n[layers]\n",
       "model must be \"tav\", \"ross\" or \"crepani\""},
      {"model weights not a table", "[model]\nweights = 1\n[layers]\n",
       "weights must be a table of role = weight"},
      {"unknown role", "[layers]\nslope = \"a.tif\"\n",
       "unknown role \"slope\"; the roles are declividade, solo"},
      {"band 0", "[layers]\nsolo = { file = \"a.tif\", band = 0 }\n",
       "layer solo (line 2): band must be a whole number"},
      {"band text", "[layers]\nsolo = { file = \"a.tif\", band = \"1\" }\n",
       "band must be a whole number"},
      {"no file", "[layers]\nsolo = { band = 2 }\n", "layer solo (line 2): no file"},
      {"number", "[layers]\nsolo = 5\n", "layer solo (line 2): write a file name"},
      {"empty file", "[layers]\nsolo = \"\"\n", "layer solo: the file name is empty"},
      {"overlapping ranges",
       "[layers]\nsolo = { file = \"a.tif\", reclass = [[0, 6, 1], [5, 9, 2]] }\n",
       "layer solo, rule 2 [5, 9, 2]: overlaps rule 1 [0, 6, 1]"},
      {"unknown layer key", "[layers]\nsolo = { file = \"a.tif\", banda = 1 }\n",
       "unknown key \"banda\"; a layer takes file (with band)"},
      {"grid with a pixel alone", "[grid]\npixel = 30\n[layers]\n",
       "[grid]: give crs = \"EPSG:...\" and pixel = size together"},
      {"unknown top key", "nome = \"x\"\n[layers]\n", "unknown key \"nome\""},
      {"zones not a table", "zones = \"m.gpkg\"\n[layers]\n", "zones must be a table"},
      {"zones without file", "[zones]\nattribute = \"nome\"\n[layers]\n",
       "[zones] (line 1): no file"},
      {"zones unknown key", "[zones]\nfile = \"m.gpkg\"\nfield = \"nome\"\n[layers]\n",
       "[zones] (line 3): unknown key \"field\"; [zones] takes file, attribute, layer and where"},
      {"zones empty attribute", "[zones]\nfile = \"m.gpkg\"\nattribute = \"\"\n[layers]\n",
       "attribute must be a text"},
  };
  // SCOPED_TRACE labels any failure inside the loop with the case's defect, since all cases share
  // one body.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defect);
    try {
      ParseStudy(c.text, "estudo.toml");
      // Reached only when ParseStudy accepted the text. An exception of another type than TavError
      // is not caught here and fails the test on its own.
      ADD_FAILURE() << "accepted";
    } catch (const TavError& error) {
      EXPECT_THAT(error.what(), HasSubstr("estudo.toml: "));
      EXPECT_THAT(error.what(), HasSubstr(c.message));
    }
  }
}

TEST(StudyFile, MissingFileAndFolderAreRefusedByName) {
  TempDir dir;
  // A path that does not exist must throw. A path that is a folder must also throw, with a message
  // naming that folder.
  EXPECT_THROW(LoadStudyFile(dir / "none.toml"), TavError);
  try {
    LoadStudyFile(dir.path());
    ADD_FAILURE();
  } catch (const TavError& error) {
    EXPECT_THAT(error.what(), HasSubstr(dir.path()));
  }
}

TEST(StudyFile, EachModelNeedsItsLayersAndNotesTheOthers) {
  struct Case {
    // A case gives a model and the roles written in [layers]. An empty `error` means the model
    // must accept them, and `notes` are the expected remarks for roles the model ignores, in role
    // order.
    FragilityModel model;
    std::vector<std::string> roles;
    const char* error;  // empty: accepted
    std::vector<std::string> notes;
  };
  const std::vector<std::string> all = {
      "declividade", "solo", "cobertura_vegetal", "clima", "rocha", "antropica", "app"};
  const Case cases[] = {
      {fmTav, all, "", {}},
      {fmRoss, {"declividade", "solo", "cobertura_vegetal", "clima"}, "", {}},
      {fmRoss,
       all,
       "",
       {"rocha: not read by the ROSS model; ignored",
        "antropica: not read by the ROSS model; ignored",
        "app: not read by the ROSS model; ignored"}},
      {fmCrepani,
       {"declividade", "solo", "cobertura_vegetal", "clima", "rocha", "app"},
       "",
       {"app: not read by the CREPANI model; ignored"}},
      {fmRoss,
       {"declividade", "solo", "cobertura_vegetal"},
       "the ROSS model reads the layer clima; add it",
       {}},
      {fmTav,
       {"declividade", "solo", "cobertura_vegetal", "clima", "rocha"},
       "the TAV model reads the layers antropica, app; add them",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ModelName(c.model)) + " with " + std::to_string(c.roles.size()) +
                 " layers");
    std::string text = "[layers]\n";
    // Builds one `role = "role.tif"` line per role. ParseStudy only reads the text here, so the
    // files need not exist.
    for (const auto& role : c.roles) text += role + " = \"" + role + ".tif\"\n";
    const Study study = ParseStudy(text, "e.toml");
    std::vector<std::string> notes;
    // *c.error is the first character, so this branch runs only for a non-empty expected error.
    if (*c.error) {
      try {
        // LayersForModel throws when a role the model reads is absent. The message lists every
        // missing role, as in "antropica, app" for TAV with five layers.
        LayersForModel(study, c.model, notes);
        ADD_FAILURE() << "accepted";
      } catch (const TavError& error) {
        EXPECT_THAT(error.what(), HasSubstr(c.error));
      }
      continue;
    }
    const auto layers = LayersForModel(study, c.model, notes);
    // Layers returned per model: TAV reads all seven, and ROSS reads the four declividade, solo,
    // cobertura_vegetal and clima. CREPANI reads five: the six given minus app, which is noted as
    // ignored.
    EXPECT_EQ(layers.size(), c.model == fmTav ? 7u : c.model == fmRoss ? 4u : 5u);
    EXPECT_EQ(notes, c.notes);
  }
}

// ---- The grid check ---------------------------------------------------------

std::string Wkt(int epsg) {
  // Builds the WKT text of an EPSG code with GDAL. exportToWkt allocates the C string, so it is
  // copied into a std::string and then released with CPLFree.
  OGRSpatialReference srs;
  srs.importFromEPSG(epsg);
  char* wkt = nullptr;
  srs.exportToWkt(&wkt);
  std::string text = wkt;
  CPLFree(wkt);
  return text;
}

TEST(GridCheck, EveryDifferenceIsOneLineNamingItsFile) {
  // GDAL geotransform order: origin x, pixel width, row rotation, origin y, column rotation, pixel
  // height. The height is negative for a north-up grid, so this is a 30 m grid in EPSG:31983.
  const std::array<double, 6> gt{600000, 30, 0, 7200000, 0, -30};
  const LayerGrid reference{"declividade.tif", 40, 30, gt, Wkt(31983)};
  struct Case {
    const char* what;
    LayerGrid other;
    std::vector<std::string> expected;  // substrings of the one line each, in order
  };
  // Moves only the origin, leaving the pixel size and rotations alone.
  auto shifted = [&](double dx, double dy) {
    auto t = gt;
    t[0] += dx;
    t[3] += dy;
    return t;
  };
  // Changes the pixel size while keeping the height negative, so only the size differs from the
  // reference.
  auto scaled = [&](double size) {
    auto t = gt;
    t[1] = size;
    t[5] = -size;
    return t;
  };
  // A hundredth of a 30 m pixel is 0.3 m, so the 0.25 m shift is accepted while a 15 m shift (half
  // a pixel) is reported. The last case differs in three ways and must give three lines in the
  // order size, geotransform, CRS.
  const Case cases[] = {
      {"same grid", {"solo.tif", 40, 30, gt, Wkt(31983)}, {}},
      {"within a hundredth of a pixel", {"solo.tif", 40, 30, shifted(0.25, -0.25), Wkt(31983)}, {}},
      {"width",
       {"solo.tif", 41, 30, gt, Wkt(31983)},
       {"solo.tif: size 41 x 30 differs from declividade.tif (40 x 30)"}},
      {"height", {"solo.tif", 40, 29, gt, Wkt(31983)}, {"solo.tif: size 40 x 29 differs"}},
      {"origin half a pixel off",
       {"solo.tif", 40, 30, shifted(15, 0), Wkt(31983)},
       {"solo.tif: geotransform differs from declividade.tif"}},
      {"pixel size",
       {"solo.tif", 40, 30, scaled(30.01), Wkt(31983)},
       {"solo.tif: geotransform differs"}},
      {"no georeference",
       {"solo.tif", 40, 30, std::nullopt, Wkt(31983)},
       {"solo.tif: has no georeference"}},
      {"other CRS",
       {"solo.tif", 40, 30, gt, Wkt(4674)},
       {"solo.tif: CRS differs from declividade.tif (EPSG:4674 vs EPSG:31983); reproject it with "
        "gdalwarp -t_srs EPSG:31983"}},
      {"no CRS",
       {"solo.tif", 40, 30, gt, ""},
       {"solo.tif: has no CRS and declividade.tif has EPSG:31983"}},
      {"size, origin and CRS",
       {"solo.tif", 20, 30, shifted(300, 0), Wkt(4674)},
       {"solo.tif: size", "solo.tif: geotransform", "solo.tif: CRS differs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // CheckGrids takes the first grid as the reference and returns one message per difference of
    // each later grid. An empty result means all agree.
    const auto lines = CheckGrids({reference, c.other});
    // Asserting the count first keeps c.expected[i] in range in the loop below.
    ASSERT_EQ(lines.size(), c.expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], HasSubstr(c.expected[i]));
  }
}

TEST(GridCheck, LayersWithoutAnyGeoreferenceAgreeAndEachLayerIsCheckedOnItsOwn) {
  // Two grids with neither geotransform nor CRS and the same size produce no lines at all.
  EXPECT_TRUE(
      CheckGrids({{"a.bmp", 5, 4, std::nullopt, ""}, {"b.bmp", 5, 4, std::nullopt, ""}}).empty());
  const std::array<double, 6> gt{0, 1, 0, 0, 0, -1};
  // Every layer is compared with the first one, not with its predecessor. So c.tif, equal to
  // a.tif, passes after b.tif differs, and d.tif is reported by itself. With no CRS in any layer,
  // no CRS line appears.
  const auto lines = CheckGrids({{"a.tif", 5, 4, gt, ""},
                                 {"b.tif", 6, 4, gt, ""},
                                 {"c.tif", 5, 4, gt, ""},
                                 {"d.tif", 5, 3, gt, ""}});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("b.tif: size 6 x 4"));
  EXPECT_THAT(lines[1], HasSubstr("d.tif: size 5 x 3"));
}

// ---- Reading grades ---------------------------------------------------------

struct ReadCase {
  // grades is the expected output per row, with 0 wherever the pixel is not a grade. notGrades is
  // how many pixels held data outside 1–5, without counting no-data pixels.
  const char* what;
  GeoTiffLayout tiff;
  std::vector<std::vector<int>> grades;
  std::uint64_t notGrades;
};

// For the plain Byte case, 255 is no data and is not counted. 0, 6, 7, 9 and 200 are counted,
// giving 5. A no-data value of 7 takes 7 out of the count (4). No-data 3 makes that grade 0
// without counting it (5). In the mask case the masked pixels 2, 0 and 7 are dropped, leaving 6, 9
// and 200 (3). In Float32, 2.5, 0, 1e9 and -1 count, but -9999 and 255 do not (4).
TEST(StudyLayers, NoDataByValueMaskAnd255AndOtherValuesCounted) {
  // 4 x 3 rasters; values that are grades come through, everything else is 0.
  const ValueGrid bytes = {{1, 2, 3, 4}, {5, 255, 0, 6}, {7, 9, 200, 1}};
  ReadCase cases[] = {
      {"Byte without no-data", Tiff(bytes), {{1, 2, 3, 4}, {5, 0, 0, 0}, {0, 0, 0, 1}}, 5},
      {"Byte, no-data value 7",
       Tiff(bytes, GDT_Byte, 7.0),
       {{1, 2, 3, 4}, {5, 0, 0, 0}, {0, 0, 0, 1}},
       4},
      {"Byte, no-data value 3 (a grade)",
       Tiff(bytes, GDT_Byte, 3.0),
       {{1, 2, 0, 4}, {5, 0, 0, 0}, {0, 0, 0, 1}},
       5},
      {"Byte with a mask",
       Tiff(bytes, GDT_Byte, std::nullopt, {{1, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 1, 1}}),
       {{1, 0, 3, 4}, {5, 0, 0, 0}, {0, 0, 0, 1}},
       3},
      {"Float32, no-data -9999",
       Tiff({{1, 2.5, -9999, 4}, {5, 255, 0, 3}, {1e9, -1, 2, 5}}, GDT_Float32, -9999.0),
       {{1, 0, 0, 4}, {5, 0, 0, 3}, {0, 0, 2, 5}},
       4},
      {"Int16 with a mask",
       Tiff({{1, 2, 300, 4}, {5, -5, 0, 3}, {2, 2, 2, 2}}, GDT_Int16, std::nullopt,
            {{1, 1, 0, 1}, {1, 1, 1, 1}, {1, 0, 0, 1}}),
       {{1, 2, 0, 4}, {5, 0, 0, 3}, {2, 0, 0, 2}},
       2},
  };
  TempDir dir;
  for (ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "layer.tif";
    // Removes both the raster and its ".msk" sidecar from the previous case. A case without a mask
    // then cannot pick up an earlier case's mask.
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".msk");
    WriteGeoTiff(path, c.tiff);
    StudyLayer layer;
    layer.role = lkSolo;
    layer.file = "layer.tif";
    layer.path = path;
    StudyLayerReader reader(layer);
    EXPECT_EQ(reader.Grid().width, 4);
    EXPECT_EQ(reader.Grid().height, 3);
    // Rows read in two strips of different heights give the same grades.
    std::vector<std::uint8_t> grades(12, 0xEE);
    // ReadGrades takes a first row, a row count and an output buffer, and returns the not-grade
    // count of those rows. The second call writes at offset 4, one row of width 4 further. The
    // buffer was filled with 0xEE, so any byte left unwritten would show in the comparison.
    std::uint64_t notGrades = reader.ReadGrades(0, 1, grades.data());
    notGrades += reader.ReadGrades(1, 2, grades.data() + 4);
    std::vector<std::vector<int>> rows(3);
    // i / 4 is the row of the flat index in a 4-wide grid.
    for (std::size_t i = 0; i < 12; ++i) rows[i / 4].push_back(grades[i]);
    EXPECT_EQ(rows, c.grades);
    EXPECT_EQ(notGrades, c.notGrades);
  }
}

TEST(StudyLayers, BmpLayersAreReadByTheProgramsCodecWithTheGradeInRed) {
  TempDir dir;
  // The BMP carries each grade in the red channel. Such a layer has no geotransform and an empty
  // CRS.
  WriteFileBytes(dir / "solo.bmp", MakeLayerBmp({{1, 2, 3}, {255, 0, 5}}));
  StudyLayer layer;
  layer.file = "solo.bmp";
  layer.path = dir / "solo.bmp";
  StudyLayerReader reader(layer);
  EXPECT_FALSE(reader.Grid().geoTransform.has_value());
  EXPECT_TRUE(reader.Grid().crsWkt.empty());
  std::vector<std::uint8_t> grades(6);
  // 255 becomes 0 without being counted, and the 0 pixel is counted, so the return is 1.
  EXPECT_EQ(reader.ReadGrades(0, 2, grades.data()), 1u);
  EXPECT_EQ(grades, (std::vector<std::uint8_t>{1, 2, 3, 0, 0, 5}));
}

TEST(StudyLayers, UnreadableFilesAndMissingBandsAreNamed) {
  TempDir dir;
  WriteText(dir / "texto.tif", "not a raster");
  WriteGeoTiff(dir / "one.tif", Tiff(Uniform(3, 2, 1)));
  WriteText(dir / "bad.bmp", "BM but not really");
  struct Case {
    const char* file;
    int band;
    const char* message;
  };
  // Cases cover a missing path, a file GDAL cannot open as a raster, a band beyond the band count,
  // and a BMP the program's codec rejects. For the last, only the file-name prefix of the message
  // is fixed.
  const Case cases[] = {
      {"missing.tif", 1, "Cannot open file"},
      {"texto.tif", 1, "texto.tif: cannot be read as a raster"},
      {"one.tif", 2, "one.tif: has 1 band, not band 2"},
      {"bad.bmp", 1, "bad.bmp: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    StudyLayer layer;
    layer.file = c.file;
    layer.path = dir / c.file;
    layer.band = c.band;
    try {
      StudyLayerReader reader(layer);
      ADD_FAILURE() << "opened";
    } catch (const TavError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message));
    }
  }
}

// ---- The per-pixel rules of a run -------------------------------------------

// A study of seven 1 x N layers: pixel i holds grades[i] in every layer read by
// the model; `noData` sets one layer's pixel to 255.
struct PixelCase {
  const char* what;
  FragilityModel model;
  // Indexed by LayerKind, not by the order of role names in the study file.
  std::array<int, kLayerKindCount> grades;  // by LayerKind
  int expectedClass;
};

// Each test gets a fresh fixture and so its own TempDir. Run writes all seven roles whatever the
// model reads, so a model's unread layers are present in every study.
class StudyRun : public ::testing::Test {
 protected:
  // Writes one GeoTIFF per role from rows of grades and runs the study.
  StudyRunReport Run(FragilityModel model, const std::array<ValueGrid, kLayerKindCount>& layers,
                     CapturedRows& rows, std::int32_t stripRows = 0,
                     std::int32_t windowColumns = 0) {
    // The model is written into the study text and also set on the request below.
    std::string text = "model = \"" + std::string(ModelName(model)) + "\"\n[layers]\n";
    for (int k = 0; k < kLayerKindCount; ++k) {
      const auto kind = static_cast<LayerKind>(k);
      const std::string file = std::string(StudyRoleName(kind)) + ".tif";
      // The same folder is reused by every Run call within one test, so each layer file is removed
      // before it is written again.
      std::filesystem::remove(dir_ / file);
      WriteGeoTiff(dir_ / file, Tiff(layers[static_cast<std::size_t>(k)]));
      text += std::string(StudyRoleName(kind)) + " = \"" + file + "\"\n";
    }
    WriteText(dir_ / "study.toml", text);
    StudyRunRequest request;
    request.studyPath = dir_ / "study.toml";
    request.model = StudyRunModel{model};
    request.stripRows = stripRows;
    request.windowColumns = windowColumns;
    StudyPlanResult planned = PlanStudyRun(request);
    // A plan without a result is turned into a TavError carrying the first problem. Callers then
    // see planning failures, such as differing grids, as one exception.
    if (!planned.plan) throw TavError(planned.problems.front().message);
    return RunStudy(*planned.plan, rows);
  }

  TempDir dir_;
};

// The grade arrays follow LayerKind: vegetation, occupation, climate, geology, APP, slope, soil.
// Each case name gives the model's index or value, and the class it must land in. The TAV 135 case
// shows that an index above the top class still gets class 5.
TEST_F(StudyRun, EachPixelIsClassedByItselfWithTheTwoMends) {
  // Grades by LayerKind: vegetation, occupation, climate, geology, APP, slope, soil.
  const PixelCase cases[] = {
      {"TAV all 1: 27", fmTav, {1, 1, 1, 1, 1, 1, 1}, 1},
      {"TAV 35", fmTav, {1, 1, 1, 1, 1, 2, 2}, 2},
      {"TAV 123", fmTav, {5, 5, 1, 1, 5, 5, 1}, 5},
      {"TAV all 5: 135, above the top class", fmTav, {5, 5, 5, 5, 5, 5, 5}, 5},
      {"TAV 124", fmTav, {5, 5, 1, 2, 5, 5, 1}, 5},
      {"ROSS all 1: index 0", fmRoss, {1, 5, 1, 5, 5, 1, 1}, 1},
      {"ROSS 69", fmRoss, {4, 1, 5, 1, 1, 1, 3}, 1},
      {"ROSS 70", fmRoss, {5, 1, 1, 1, 1, 1, 3}, 2},
      {"ROSS 301", fmRoss, {1, 1, 2, 1, 1, 3, 3}, 5},
      {"CREPANI all 1", fmCrepani, {1, 1, 1, 1, 1, 1, 1}, 2},
      {"CREPANI 1, 1, 1, 4, 5 (n = 12 below 2.4)", fmCrepani, {1, 3, 4, 5, 3, 1, 1}, 3},
      {"CREPANI all 5", fmCrepani, {5, 1, 5, 5, 1, 5, 5}, 5},
  };
  // One pixel per case, also with no data in each layer in turn.
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each layer is a single row of eight pixels. Pixel 0 holds the case's grade in every layer.
    // Pixel k + 1 holds 255 in layer k only, so each later pixel tests no data in one layer.
    std::array<ValueGrid, kLayerKindCount> layers;
    for (int k = 0; k < kLayerKindCount; ++k) {
      auto& row = layers[static_cast<std::size_t>(k)];
      row.push_back({});
      row[0].push_back(c.grades[static_cast<std::size_t>(k)]);
      for (int n = 0; n < kLayerKindCount; ++n)
        row[0].push_back(n == k ? 255 : c.grades[static_cast<std::size_t>(k)]);
    }
    CapturedRows rows;
    Run(c.model, layers, rows);
    ASSERT_TRUE(rows.finished);
    const auto& map = rows.Rows();
    // All layers have one row, so the map has exactly one row.
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map[0][0], c.expectedClass);
    std::vector<std::string> notes;
    for (int k = 0; k < kLayerKindCount; ++k) {
      const auto kind = static_cast<LayerKind>(k);
      // A layer counts as read if the model uses it: every layer for TAV, four for ROSS, and those
      // four plus rocha for CREPANI. No data in a read layer must give class 0. No data in an
      // ignored layer must leave the pixel's class unchanged.
      const bool read = c.model == fmTav || kind == lkDeclividade || kind == lkSolo ||
                        kind == lkCoberturaVegetal || kind == lkClima ||
                        (c.model == fmCrepani && kind == lkRocha);
      SCOPED_TRACE(StudyRoleName(kind));
      EXPECT_EQ(map[0][static_cast<std::size_t>(k) + 1], read ? 0 : c.expectedClass);
    }
  }
}

TEST_F(StudyRun, LargestIndexIsOverValidPixelsAndNotGradesAreCountedPerLayer) {
  // TAV on a 3 x 2 grid: the largest valid index is 7*3 + 2 + 6*4 + 1 + 2 + 5*3 + 6*1 = 71;
  // the pixel with all grades 5 (135) lacks data in APP.
  std::array<ValueGrid, kLayerKindCount> layers;
  // Uniform(3, 2, 1) gives three columns and two rows, indexed [row][column], all of grade 1.
  layers.fill(Uniform(3, 2, 1));
  layers[lkDeclividade][0][1] = 3;
  layers[lkSolo][0][1] = 2;
  layers[lkCoberturaVegetal][0][1] = 4;
  layers[lkRocha][0][1] = 2;
  layers[lkAntropica][0][1] = 3;
  // Pixel (row 1, column 2) gets grade 5 everywhere, index 135, but APP is then set to no data
  // there. That index is therefore not a valid one, and the largest stays 71.
  for (auto& layer : layers) layer[1][2] = 5;
  layers[lkAPP][1][2] = 255;
  layers[lkSolo][1][0] = 0;   // not a grade
  layers[lkSolo][1][1] = 6;   // not a grade
  layers[lkClima][0][2] = 9;  // not a grade
  CapturedRows rows;
  const StudyRunReport report = Run(fmTav, layers, rows);
  // Row 0: all 1 gives class 1, the index-71 pixel gives class 5, and clima 9 gives 0. Row 1: solo
  // 0, solo 6 and APP 255 all give class 0.
  EXPECT_EQ(rows.Rows(), (std::vector<std::vector<int>>{{1, 5, 0}, {0, 0, 0}}));
  ASSERT_TRUE(report.largestIndex.has_value());
  EXPECT_EQ(*report.largestIndex, 71);
  // The largest index is known only after every row, so it is written as metadata added after the
  // rows.
  ASSERT_EQ(rows.lateMetadata.size(), 1u);
  EXPECT_EQ(rows.lateMetadata[0], (std::pair<std::string, std::string>{"TAV_LARGEST_INDEX", "71"}));
  // The tally is indexed by class 0–5: four pixels of class 0, one of class 1 and one of class 5.
  EXPECT_EQ(report.tally.pixels, (std::vector<std::uint64_t>{4, 1, 0, 0, 0, 1}));
  const std::vector<std::string> expectedNotes = {
      "solo: 2 pixels hold values that are not grades 1–5: 0 (1 pixel), 6 (1 pixel)",
      "clima: 1 pixel holds a value that is not a grade 1–5: 9 (1 pixel)"};
  // The notes are searched anywhere in the report, so their order and any other notes do not
  // matter.
  for (const auto& note : expectedNotes) {
    EXPECT_NE(std::find(report.notes.begin(), report.notes.end(), note), report.notes.end())
        << note;
  }
}

TEST_F(StudyRun, StripsAndWindowsOfAnySizeGiveTheSameMapAndTally) {
  // 5 x 7 grades that vary with the position, so that a strip written in the
  // wrong place or a row read twice shows.
  std::array<ValueGrid, kLayerKindCount> layers;
  // Each grade is 1 + (3x + 2y + k) mod 5, so it stays in 1–5 and changes with position and layer.
  // Layer k also gets one 255 at row k mod 7 and column k mod 5.
  for (int k = 0; k < kLayerKindCount; ++k) {
    ValueGrid grid = Uniform(5, 7, 1);
    for (int y = 0; y < 7; ++y) {
      for (int x = 0; x < 5; ++x)
        grid[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] =
            1 + (x * 3 + y * 2 + k) % 5;
    }
    grid[static_cast<std::size_t>(k % 7)][static_cast<std::size_t>(k % 5)] = 255;
    layers[static_cast<std::size_t>(k)] = grid;
  }
  CapturedRows whole;
  // Seven rows and five columns cover the whole 5 x 7 grid in one piece, which is the reference.
  const StudyRunReport reference = Run(fmTav, layers, whole, 7, 5);
  for (const auto& [stripRows, windowColumns] :
       std::vector<std::pair<int, int>>{{1, 5}, {2, 5}, {3, 4}, {4, 2}, {6, 1}, {7, 3}}) {
    SCOPED_TRACE(std::to_string(stripRows) + " rows, " + std::to_string(windowColumns) +
                 " columns");
    CapturedRows rows;
    const StudyRunReport report = Run(fmTav, layers, rows, stripRows, windowColumns);
    EXPECT_EQ(rows.classes, whole.classes);
    EXPECT_EQ(report.tally.pixels, reference.tally.pixels);
    EXPECT_EQ(report.largestIndex, reference.largestIndex);
  }
  // Every class of the map comes from the class rule, none is left unwritten.
  for (std::uint8_t c : whole.classes) EXPECT_LE(c, 5);
}

TEST_F(StudyRun, TheMapLayoutCarriesTheGridClassesAndInputs) {
  std::array<ValueGrid, kLayerKindCount> layers;
  // Four columns and two rows, every layer of grade 2. The 30 m pixel and EPSG:31983 in the layout
  // come from the written GeoTIFFs.
  layers.fill(Uniform(4, 2, 2));
  CapturedRows rows;
  const StudyRunReport report = Run(fmCrepani, layers, rows);
  EXPECT_EQ(rows.layout.width, 4);
  EXPECT_EQ(rows.layout.height, 2);
  ASSERT_TRUE(rows.layout.geoTransform.has_value());
  EXPECT_EQ((*rows.layout.geoTransform)[1], 30);
  EXPECT_EQ(CrsLabel(rows.layout.crsWkt), "EPSG:31983");
  ASSERT_EQ(rows.layout.classes.size(), 5u);
  EXPECT_EQ(rows.layout.classes[0].name, "Muito Fraca");
  EXPECT_EQ(rows.layout.classes[4].name, "Muito Forte");
  EXPECT_EQ(rows.layout.classes[4].red, 107);
  std::map<std::string, std::string> metadata(rows.layout.metadata.begin(),
                                              rows.layout.metadata.end());
  EXPECT_EQ(metadata["TAV_MODEL"], "crepani");
  EXPECT_THAT(metadata["TAV_STUDY"], HasSubstr("model = \"crepani\""));
  // The input entry holds the file name, its size in bytes and its modification time. Only layers
  // the model reads get such an entry.
  EXPECT_THAT(metadata["TAV_INPUT_ROCHA"], HasSubstr("rocha.tif; "));
  EXPECT_THAT(metadata["TAV_INPUT_ROCHA"], HasSubstr(" bytes; modified "));
  EXPECT_EQ(metadata.count("TAV_INPUT_APP"), 0u);  // CREPANI does not read it
  EXPECT_FALSE(metadata["TAV_VERSION"].empty());
  EXPECT_TRUE(report.withHectares);
  // 8 pixels of 30 m x 30 m, all class 3 (CREPANI of five grades 2 is 2.0).
  EXPECT_EQ(report.tally.pixels, (std::vector<std::uint64_t>{0, 0, 0, 8, 0, 0}));
  ASSERT_EQ(report.areas.size(), 6u);
  ASSERT_TRUE(report.areas[2].hectares.has_value());
  // A 30 m x 30 m pixel is 900 m², or 0.09 ha, so eight pixels give 0.72 ha.
  EXPECT_NEAR(*report.areas[2].hectares, 8 * 0.09, 1e-9);
}

TEST_F(StudyRun, GridsThatDifferStopTheRunBeforeAnyRow) {
  std::array<ValueGrid, kLayerKindCount> layers;
  // clima has one row fewer and app one column more than the others. Both are compared with
  // declividade, the first role.
  layers.fill(Uniform(4, 3, 1));
  layers[lkClima] = Uniform(4, 2, 1);
  layers[lkAPP] = Uniform(5, 3, 1);
  CapturedRows rows;
  try {
    Run(fmTav, layers, rows);
    ADD_FAILURE() << "ran";
  } catch (const TavError& error) {
    // The plan finds the differences: one line each under the message's first, then
    // the [grid] that takes the layers as they are, like the finest (the first of
    // equals in the roles' order).
    std::vector<std::string> lines;
    std::istringstream text(error.what());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    // Six lines: the heading, one line per differing layer, and then the suggested [grid] table
    // with its two lines.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "The layers do not share one grid:");
    EXPECT_THAT(lines[1], HasSubstr("clima.tif: size 4 x 2 differs from declividade.tif (4 x 3)"));
    EXPECT_THAT(lines[2], HasSubstr("app.tif: size 5 x 3"));
    EXPECT_EQ(lines[3],
              "Choose the study's grid, and the layers are warped onto it as they are read:");
    EXPECT_EQ(lines[4], "  [grid]");
    EXPECT_EQ(lines[5], "  like = \"declividade\"");
  }
  // Planning threw inside Run before RunStudy was called, so no row was written and the output was
  // never finished.
  EXPECT_EQ(rows.nextRow, 0);
  EXPECT_FALSE(rows.finished);
}

TEST_F(StudyRun, ACancelledRunFinishesNothing) {
  std::array<ValueGrid, kLayerKindCount> layers;
  layers.fill(Uniform(3, 6, 2));
  CapturedRows rows;
  std::string text = "model = \"tav\"\n[layers]\n";
  // This test writes the study itself, without Run, because it passes a progress callback to
  // RunStudy. No files need removing, since the fixture's folder is new for each test.
  for (int k = 0; k < kLayerKindCount; ++k) {
    const std::string role = StudyRoleName(static_cast<LayerKind>(k));
    WriteGeoTiff(dir_ / (role + ".tif"), Tiff(layers[static_cast<std::size_t>(k)]));
    text += role + " = \"" + role + ".tif\"\n";
  }
  WriteText(dir_ / "s.toml", text);
  StudyRunRequest request;
  request.studyPath = dir_ / "s.toml";
  request.stripRows = 2;
  // The model comes only from the study text, as request.model is left unset.
  StudyPlanResult planned = PlanStudyRun(request);
  ASSERT_TRUE(planned.plan);
  int calls = 0;
  // With two-row strips on a six-row grid, the first call reports 2 of 6 rows. Returning false
  // cancels the run, so the callback must run exactly once.
  const StudyProgressFn progress = [&](std::int64_t done, std::int64_t total) {
    EXPECT_EQ(total, 6);
    EXPECT_EQ(done, 2);
    ++calls;
    return false;  // cancel
  };
  // Cancellation surfaces as a StudyCancelled exception, and the output is left unfinished.
  EXPECT_THROW(RunStudy(*planned.plan, rows, progress), StudyCancelled);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(rows.finished);
}

}  // namespace
