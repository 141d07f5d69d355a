// tav-study as a user runs it: usage errors, errors that name their file, and the
// map, largest index and area table of a small study read back with GDAL.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "ModelRun.h"
#include "StudyTestSupport.h"
#include "TestSupport.h"
#include "Version.h"
#include "ogrsf_frmts.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct Outcome {
  int status;
  std::string out, err;
};

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs `program` with `args` in `dir`; standard output goes to `stdoutTo` (by default
// a file that the outcome holds).
Outcome RunStudyProgram(const TempDir& dir, const std::string& args,
                        const std::string& program = TAV_STUDY_PATH,
                        const std::string& stdoutTo = {}) {
  const std::string command = "cd " + Quote(dir.path()) + " && " + Quote(program) + " " + args +
                              " >" + Quote(stdoutTo.empty() ? dir / "stdout" : stdoutTo) + " 2>" +
                              Quote(dir / "stderr") + " </dev/null";
  std::filesystem::remove(dir / "stdout");
  const int status = std::system(command.c_str());
  const Bytes out =
      std::filesystem::exists(dir / "stdout") ? ReadFileBytes(dir / "stdout") : Bytes{};
  const Bytes err = ReadFileBytes(dir / "stderr");
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end()),
          std::string(err.begin(), err.end())};
}

// A 5 x 3 study in the folder "estudo" whose pixels encode their position: the
// slope grade is 1 + x, the soil grade 1 + y, everything else 1; one pixel lacks
// data. TAV: 7 (1 + x) + (1 + y) + 6 + 1 + 1 + 5 + 6.
class StudyCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "estudo");
    ValueGrid slope = Uniform(5, 3, 1), soil = Uniform(5, 3, 1);
    for (std::size_t y = 0; y < 3; ++y) {
      for (std::size_t x = 0; x < 5; ++x) {
        slope[y][x] = static_cast<double>(1 + x);
        soil[y][x] = static_cast<double>(1 + y);
      }
    }
    slope[1][2] = 255;
    WriteGeoTiff(dir_ / "estudo/declividade.tif", Tiff(slope));
    WriteGeoTiff(dir_ / "estudo/solo.tif", Tiff(soil));
    for (const char* role : {"cobertura_vegetal", "clima", "rocha", "antropica", "app"}) {
      WriteGeoTiff(dir_ / ("estudo/" + std::string(role) + ".tif"), Tiff(Uniform(5, 3, 1)));
    }
    WriteStudy("tav", {});
  }

  void WriteStudy(const std::string& model, const std::vector<std::string>& leaveOut) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* role :
         {"declividade", "solo", "cobertura_vegetal", "clima", "rocha", "antropica", "app"}) {
      if (std::find(leaveOut.begin(), leaveOut.end(), role) == leaveOut.end()) {
        files.emplace_back(role, std::string(role) + ".tif");
      }
    }
    WriteText(dir_ / "estudo/estudo.toml", StudyText(model, files));
  }

  // The classes TAV gives the study's pixels, row by row.
  static std::vector<std::vector<int>> ExpectedTavClasses() {
    std::vector<std::vector<int>> rows;
    for (int y = 0; y < 3; ++y) {
      rows.emplace_back();
      for (int x = 0; x < 5; ++x) {
        const int index = TavIndex(1 + x, 1 + y, 1, 1, 1, 1, 1);
        rows.back().push_back(x == 2 && y == 1 ? 0 : StudyClassOf(fmTav, index));
      }
    }
    return rows;
  }

  TempDir dir_;
};

TEST_F(StudyCommand, UsageErrorsExit2BeforeAnyWork) {
  const char* cases[] = {
      "",
      "estudo/estudo.toml estudo/estudo.toml",
      "--model tav --model ross estudo/estudo.toml",
      "--out a.tif --out b.tif estudo/estudo.toml",
      "--out '' estudo/estudo.toml",
      "--out= estudo/estudo.toml",
      "--model gftav estudo/estudo.toml",
      "--model estudo/estudo.toml",
      "--stats= estudo/estudo.toml",
      "--stats --stats estudo/estudo.toml",
      "--mem 1 estudo/estudo.toml",
      "--mem lots estudo/estudo.toml",
      "--colour estudo/estudo.toml",
      "--check --stats estudo/estudo.toml",
      "--check --check estudo/estudo.toml",
      "--step 10 estudo/estudo.toml",
      "--sensitivity --step 0 estudo/estudo.toml",
      "--sensitivity --step 100 estudo/estudo.toml",
      "--sensitivity --step 5,abc estudo/estudo.toml",
      "--sensitivity= estudo/estudo.toml",
      "--sensitivity --sensitivity=s.csv estudo/estudo.toml",
      "--no-overviews --no-overviews estudo/estudo.toml",
      "''",
  };
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    const Outcome outcome = RunStudyProgram(dir_, args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(outcome.err.empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "estudo/estudo.tif"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "a.tif"));
  }
}

// Each program names itself in its version, help and usage errors, and --model takes
// the names of the models only, as the help shows them.
TEST_F(StudyCommand, VersionHelpAndModelNamesOfEachProgram) {
  struct Program {
    const char* name;
    const char* path;
  };
  for (const Program& p :
       {Program{"tav-study", TAV_STUDY_PATH}, Program{"tav-batch", TAV_BATCH_PATH}}) {
    SCOPED_TRACE(p.name);
    const std::string name = p.name;
    const Outcome version = RunStudyProgram(dir_, "--version", p.path);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, name + " " + kTavVersion + "\n");
    const Outcome help = RunStudyProgram(dir_, "--help", p.path);
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("Usage: " + name + " "));
    EXPECT_THAT(help.out, HasSubstr("--stats"));
    EXPECT_THAT(help.out, HasSubstr("--model tav|ross|crepani"));
    EXPECT_THAT(help.out, Not(HasSubstr("ENUM")));
    EXPECT_THAT(help.out, Not(HasSubstr("->")));
    for (const char* model : {"2", "1", "0", "-1", "tav,ross"}) {
      SCOPED_TRACE(model);
      const Outcome wrong =
          RunStudyProgram(dir_, std::string("--model ") + model + " estudo/estudo.toml", p.path);
      EXPECT_EQ(wrong.status, 2);
      EXPECT_EQ(wrong.out, "");
      EXPECT_THAT(wrong.err, StartsWith(name + ": "));
      EXPECT_THAT(wrong.err, HasSubstr("tav, ross or crepani"));
      EXPECT_THAT(wrong.err, HasSubstr("usage: " + name + " "));
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "estudo/estudo.tif"));
  }
}

TEST_F(StudyCommand, WritesTheMapBesideTheStudyAndPrintsTheLargestIndexAndAreas) {
  const Outcome outcome = RunStudyProgram(dir_, "--stats estudo/estudo.toml");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // The largest index: x = 4, y = 2: 35 + 3 + 19 = 57.
  EXPECT_THAT(outcome.out,
              StartsWith("57\nclass\tname\tpixels\thectares\tpercent\tpercent_of_area\tkind\n"));
  EXPECT_THAT(outcome.out, HasSubstr("\nnodata\t\t1\t0.0900\t\t6.67\tnodata\n"));
  EXPECT_EQ(outcome.err, "");

  GDALAllRegister();
  GDALDatasetUniquePtr map(
      GDALDataset::Open((dir_ / "estudo/estudo.tif").c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  ASSERT_TRUE(map);
  ASSERT_EQ(map->GetRasterXSize(), 5);
  ASSERT_EQ(map->GetRasterYSize(), 3);
  std::array<double, 6> gt{};
  ASSERT_EQ(map->GetGeoTransform(gt.data()), CE_None);
  EXPECT_EQ(gt, (std::array<double, 6>{600000, 30, 0, 7200000, 0, -30}));
  ASSERT_NE(map->GetSpatialRef(), nullptr);
  EXPECT_STREQ(map->GetSpatialRef()->GetAuthorityCode(nullptr), "31983");
  GDALRasterBand* band = map->GetRasterBand(1);
  EXPECT_EQ(band->GetRasterDataType(), GDT_Byte);
  int hasNoData = 0;
  EXPECT_EQ(band->GetNoDataValue(&hasNoData), 0);
  EXPECT_TRUE(hasNoData);
  std::vector<std::uint8_t> pixels(15);
  ASSERT_EQ(band->RasterIO(GF_Read, 0, 0, 5, 3, pixels.data(), 5, 3, GDT_Byte, 0, 0, nullptr),
            CE_None);
  std::vector<std::vector<int>> rows(3);
  for (std::size_t i = 0; i < 15; ++i) rows[i / 5].push_back(pixels[i]);
  EXPECT_EQ(rows, ExpectedTavClasses());
  const GDALColorTable* colours = band->GetColorTable();
  ASSERT_NE(colours, nullptr);
  for (int c = 1; c <= 5; ++c) {
    const GDALColorEntry* entry = colours->GetColorEntry(c);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->c1, RedOf(FragilityPalette[static_cast<std::size_t>(c)]));
    EXPECT_EQ(entry->c2, GreenOf(FragilityPalette[static_cast<std::size_t>(c)]));
    EXPECT_EQ(entry->c3, BlueOf(FragilityPalette[static_cast<std::size_t>(c)]));
  }
  const auto item = [&](const char* key) {
    const char* value = map->GetMetadataItem(key);
    return std::string(value ? value : "(none)");
  };
  EXPECT_EQ(item("TAV_MODEL"), "tav");
  EXPECT_EQ(item("TAV_LARGEST_INDEX"), "57");
  EXPECT_EQ(item("TAV_VERSION"), kTavVersion);
  EXPECT_THAT(item("TAV_STUDY"), HasSubstr("declividade = \"declividade.tif\""));
  EXPECT_THAT(item("TAV_INPUT_SOLO"), HasSubstr("estudo/solo.tif; "));
  EXPECT_EQ(item("TIFFTAG_DATETIME"), "(none)");
}

TEST_F(StudyCommand, TavBatchHandsAStudyToTheStudyProgram) {
  const Outcome study = RunStudyProgram(dir_, "--stats --out a.tif estudo/estudo.toml");
  const Outcome batch =
      RunStudyProgram(dir_, "--stats --out b.tif estudo/estudo.toml", TAV_BATCH_PATH);
  ASSERT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(batch.out, study.out);
  EXPECT_EQ(ReadFileBytes(dir_ / "b.tif"), ReadFileBytes(dir_ / "a.tif"));
  EXPECT_EQ(
      RunStudyProgram(dir_, "--model ross --model tav estudo/estudo.toml", TAV_BATCH_PATH).status,
      2);
  // A name ending in .toml is a study's, even where it names a folder: no basin folder.
  std::filesystem::create_directory(dir_ / "pasta.toml");
  for (const char* args : {"pasta.toml", "--model tav pasta.toml/", "--check pasta.toml"}) {
    SCOPED_TRACE(args);
    const Outcome folder = RunStudyProgram(dir_, args, TAV_BATCH_PATH);
    EXPECT_EQ(folder.status, 1);
    EXPECT_THAT(folder.err, HasSubstr("Cannot open file \"pasta.toml"));
    EXPECT_THAT(folder.err, HasSubstr("Not a regular file"));
    EXPECT_THAT(folder.err, Not(HasSubstr("basin")));
  }
}

TEST_F(StudyCommand, CheckThroughTavBatchPrintsTheRunAndWritesNothing) {
  const Outcome ok = RunStudyProgram(dir_, "--check estudo/estudo.toml", TAV_BATCH_PATH);
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_THAT(ok.out, HasSubstr("grid: 5 x 3 pixels, pixel 30 x 30"));
  EXPECT_THAT(ok.out, HasSubstr("model: TAV (built in)"));
  EXPECT_THAT(ok.out, HasSubstr("map: estudo/estudo.tif"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "estudo/estudo.tif"));
  WriteStudy("ross", {"clima"});
  const Outcome missing = RunStudyProgram(dir_, "--check estudo/estudo.toml", TAV_BATCH_PATH);
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("the ROSS model reads the layer clima"));
  // A basin folder has nothing to check.
  EXPECT_EQ(RunStudyProgram(dir_, "--check --model tav estudo", TAV_BATCH_PATH).status, 2);
}

TEST_F(StudyCommand, SameInputsGiveTheSameBytes) {
  ASSERT_EQ(RunStudyProgram(dir_, "-q estudo/estudo.toml").status, 0);
  const Bytes first = ReadFileBytes(dir_ / "estudo/estudo.tif");
  ASSERT_EQ(RunStudyProgram(dir_, "-q --out other.tif estudo/estudo.toml").status, 0);
  EXPECT_EQ(ReadFileBytes(dir_ / "other.tif"), first);
}

TEST_F(StudyCommand, ModelOptionOverridesTheStudyAndStatsGoToAFile) {
  WriteStudy("crepani", {"app", "antropica"});
  const Outcome outcome =
      RunStudyProgram(dir_, "--model ross --stats=areas.csv --out ross.tif -- estudo/estudo.toml");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // ROSS: 125 x + 25 y at most 125 * 4 + 25 * 2 = 550.
  EXPECT_EQ(outcome.out, "550\n");
  EXPECT_THAT(outcome.err, HasSubstr("rocha: not read by the ROSS model; ignored"));
  const Bytes csv = ReadFileBytes(dir_ / "areas.csv");
  EXPECT_THAT(std::string(csv.begin(), csv.end()),
              StartsWith("class,name,pixels,hectares,percent,percent_of_area,kind\n"));
  GDALDatasetUniquePtr map(
      GDALDataset::Open((dir_ / "ross.tif").c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  ASSERT_TRUE(map);
  EXPECT_STREQ(map->GetMetadataItem("TAV_MODEL"), "ross");

  ASSERT_EQ(RunStudyProgram(dir_, "-q --stats=areas.json estudo/estudo.toml").status, 0);
  const Bytes json = ReadFileBytes(dir_ / "areas.json");
  EXPECT_THAT(std::string(json.begin(), json.end()), HasSubstr("\"name\""));
}

// The sensitivity to TAV's weights, by hand: with the slope's weight 7.7 instead of
// 7 (+10 %) the index of the top row, 7.7 (1 + x) + 20, rises past a class's top
// bound for x = 1 to 4 (35.4, 43.1, 50.8, 58.5 after 34, 41, 48, 55), and no
// other pixel's class changes: 4 of 14 pixels, 0.36 ha, one pixel leaving class 1
// and one reaching class 5.
TEST_F(StudyCommand, SensitivityIsPrintedAfterTheAreasOrWrittenToAFile) {
  const Outcome outcome = RunStudyProgram(dir_, "-q --sensitivity estudo/estudo.toml");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_THAT(outcome.out,
              StartsWith("57\nsensitivity to the weights of the TAV model, each moved alone by "
                         "±10 %: 14 variants\nvariant\tweight\tstep_percent\tchanged_pixels\t"
                         "changed_percent\tchanged_hectares\tchange_hectares_1\t"
                         "change_hectares_2\tchange_hectares_3\tchange_hectares_4\t"
                         "change_hectares_5\n"));
  EXPECT_THAT(outcome.out, HasSubstr("\ndeclividade +10 %\tdeclividade\t10\t4\t28.57\t0.3600\t"
                                     "-0.0900\t0.0000\t0.0000\t0.0000\t0.0900\n"));
  // Any other weight +10 % adds a tenth or more, which takes the same four pixels,
  // whose indices sit on a class's top bound, to the next class (34.1 is class 2 by
  // TAV's own tests); -10 % takes 0.1 to 0.3 off, and every pixel keeps its class
  // (the lowest indices of classes 2 to 5 are 35, 41, 49 and 56: 34.8, 40.9, 48.8
  // and 55.8 take the class of the whole index above them).
  EXPECT_THAT(outcome.out, HasSubstr("\nsolo +10 %\tsolo\t10\t4\t28.57\t0.3600\t"));
  EXPECT_THAT(outcome.out, HasSubstr("\nsolo -10 %\tsolo\t-10\t0\t0.00\t0.0000\t"));
  EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1 + 1 + 1 + 14);

  ASSERT_EQ(
      RunStudyProgram(dir_, "-q --sensitivity=sens.csv --step 5,10 estudo/estudo.toml").status, 0);
  const Bytes csv = ReadFileBytes(dir_ / "sens.csv");
  const std::string csvText(csv.begin(), csv.end());
  EXPECT_THAT(csvText, StartsWith("variant,weight,step_percent,changed_pixels,"));
  EXPECT_THAT(csvText, HasSubstr("\ndeclividade +10 %,declividade,10,4,28.57,0.3600,"));
  EXPECT_EQ(std::count(csvText.begin(), csvText.end(), '\n'), 1 + 28);

  ASSERT_EQ(RunStudyProgram(dir_, "-q --sensitivity=sens.json estudo/estudo.toml").status, 0);
  const Bytes json = ReadFileBytes(dir_ / "sens.json");
  EXPECT_THAT(std::string(json.begin(), json.end()),
              HasSubstr("{\"variant\": \"declividade +10 %\", \"weight\": \"declividade\", "
                        "\"step_percent\": 10, \"changed_pixels\": 4, \"changed_percent\": "
                        "28.57, \"changed_hectares\": 0.3600, \"classes\": [{\"class\": 1, "
                        "\"pixels\": 3, \"change_pixels\": -1, \"change_hectares\": -0.0900}"));

  const Outcome check =
      RunStudyProgram(dir_, "--check --sensitivity --step 20 estudo/estudo.toml", TAV_BATCH_PATH);
  ASSERT_EQ(check.status, 0) << check.err;
  EXPECT_THAT(check.out, HasSubstr("\nsensitivity: the weights of the TAV model, each moved alone "
                                   "by ±20 %: 14 variants\n"));

  // CREPANI's index is not plain arithmetic: refused before anything is written.
  WriteStudy("crepani", {});
  std::filesystem::remove(dir_ / "estudo/estudo.tif");
  const Outcome crepani = RunStudyProgram(dir_, "--sensitivity estudo/estudo.toml");
  EXPECT_EQ(crepani.status, 1);
  EXPECT_THAT(crepani.err, HasSubstr("CREPANI's index is summed exactly"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "estudo/estudo.tif"));
  // A basin folder has no weights to move.
  EXPECT_EQ(RunStudyProgram(dir_, "--sensitivity --model tav estudo", TAV_BATCH_PATH).status, 2);
}

// --check prints AHP weights to four decimals with CR, and an index's fault with
// its place in the text.
TEST_F(StudyCommand, CheckPrintsAhpWeightsAndIndexFaults) {
  WriteText(dir_ / "estudo/ahp.toml", R"(
[model]
classes = [{ from = 1, to = 3 }, { from = 3, to = 5.01 }]
[model.ahp]
layers = ["declividade", "solo", "geologia"]
pairwise = [[1, 3, 5], ["1/3", 1, 3], ["1/5", "1/3", 1]]
[layers]
declividade = "declividade.tif"
solo = "solo.tif"
geologia = "rocha.tif"
)");
  const Outcome ahp = RunStudyProgram(dir_, "--check estudo/ahp.toml");
  ASSERT_EQ(ahp.status, 0) << ahp.err;
  EXPECT_THAT(ahp.out, HasSubstr("model: of its own, weighted mean by AHP, offset 0; AHP weights "
                                 "declividade 0.6370; solo 0.2583; geologia 0.1047; CR 0.033 "
                                 "(lambda_max 3.0385, CI 0.0193, RI 0.58)\n"));
  EXPECT_THAT(ahp.out, HasSubstr("  geologia: rocha.tif, band 1\n"));

  WriteText(dir_ / "estudo/indice.toml", R"(
[model]
index = "(geologia + relevo) / 2"
classes = [{ from = 1, to = 5.01 }]
[model.terms]
relevo = "(declividade + solo * ) / 2"
[layers]
declividade = "declividade.tif"
solo = "solo.tif"
geologia = "rocha.tif"
)");
  const Outcome index = RunStudyProgram(dir_, "--check estudo/indice.toml");
  EXPECT_EQ(index.status, 1);
  EXPECT_THAT(
      index.err,
      HasSubstr(
          "estudo/indice.toml: [model.terms] relevo, character 23: unexpected parenthesis \")\""));
  EXPECT_THAT(index.err, HasSubstr("\n    (declividade + solo * ) / 2\n"
                                   "                          ^\n"));
}

// The area table as a spreadsheet in a Brazilian locale reads it, and as a workbook.
TEST_F(StudyCommand, StatsAsBrazilianCsvAndAsWorkbook) {
  ASSERT_EQ(RunStudyProgram(dir_, "-q --stats=areas.csv --csv-style=br estudo/estudo.toml").status,
            0);
  const Bytes csv = ReadFileBytes(dir_ / "areas.csv");
  const std::string text(csv.begin(), csv.end());
  EXPECT_THAT(text, StartsWith("\xEF\xBB\xBF"
                               "class;name;pixels;hectares;percent;percent_of_area;kind\n"));
  // 30 m pixels: 0,0900 ha each.
  EXPECT_THAT(text, ::testing::ContainsRegex("\nnodata;;1;0,0900;;[0-9]+,[0-9]+;nodata\n"));

  const Outcome outcome = RunStudyProgram(dir_, "-q --stats=areas.xlsx estudo/estudo.toml");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // A workbook is a ZIP file whose first sheet holds the table.
  const Bytes xlsx = ReadFileBytes(dir_ / "areas.xlsx");
  ASSERT_GT(xlsx.size(), 4u);
  EXPECT_EQ(std::string(xlsx.begin(), xlsx.begin() + 4), std::string("PK\x03\x04"));
  EXPECT_EQ(RunStudyProgram(dir_, "-q --stats=areas.ods estudo/estudo.toml").status, 1);
}

// Without --out, a built-in model other than the study's own writes STUDY_MODEL.tif
// beside the study and never touches the study's own map; --out holds as given.
TEST_F(StudyCommand, AnotherModelWritesAMapNamedAfterIt) {
  WriteText(dir_ / "estudo/estudo.tif", "the study's own map");
  const struct {
    const char* args;
    const char* written;
  } cases[] = {
      {"-q --model ross estudo/estudo.toml", "estudo/estudo_ross.tif"},
      {"-q --model crepani estudo/estudo.toml", "estudo/estudo_crepani.tif"},
      {"-q --model ross --out mine.tif estudo/estudo.toml", "mine.tif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome outcome = RunStudyProgram(dir_, c.args, TAV_BATCH_PATH);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(std::filesystem::exists(dir_ / c.written));
    const Bytes own = ReadFileBytes(dir_ / "estudo/estudo.tif");
    EXPECT_EQ(std::string(own.begin(), own.end()), "the study's own map");
  }
  // The study's own model, named or not, writes the study's map.
  ASSERT_EQ(RunStudyProgram(dir_, "-q --model tav estudo/estudo.toml", TAV_BATCH_PATH).status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "estudo/estudo_tav.tif"));
  EXPECT_NE(ReadFileBytes(dir_ / "estudo/estudo.tif").size(),
            std::string("the study's own map").size());
  const Outcome check =
      RunStudyProgram(dir_, "--check --model ross estudo/estudo.toml", TAV_BATCH_PATH);
  EXPECT_THAT(check.out, HasSubstr("map: estudo/estudo_ross.tif"));
}

TEST_F(StudyCommand, ErrorsExit1NameTheFileAndLeaveThePreviousMap) {
  WriteText(dir_ / "estudo/estudo.tif", "the map the user had");
  struct Case {
    const char* what;
    std::function<void()> prepare;
    const char* args;
    std::vector<const char*> messages;
  };
  const Case cases[] = {
      {"missing role",
       [&] { WriteStudy("tav", {"clima"}); },
       "estudo/estudo.toml",
       {"estudo.toml: the TAV model reads the layer clima; add it under [layers]"}},
      {"no model",
       [&] { WriteText(dir_ / "estudo/estudo.toml", "[layers]\nsolo = \"solo.tif\"\n"); },
       "estudo/estudo.toml",
       {"no model; add model = "}},
      {"grid",
       [&] {
         WriteStudy("tav", {});
         WriteGeoTiff(dir_ / "estudo/clima.tif", Tiff(Uniform(4, 3, 1)));
         GeoTiffLayout other = Tiff(Uniform(5, 3, 1));
         other.epsg = 4674;
         other.geoTransform = std::array<double, 6>{-45, 0.001, 0, -23, 0, -0.001};
         std::filesystem::remove(dir_ / "estudo/rocha.tif");
         WriteGeoTiff(dir_ / "estudo/rocha.tif", other);
       },
       "estudo/estudo.toml",
       {"clima.tif: size 4 x 3 differs from declividade.tif (5 x 3)",
        "rocha.tif: geotransform differs",
        "rocha.tif: CRS differs from declividade.tif (EPSG:4674 vs EPSG:31983)"}},
      {"missing layer file",
       [&] { std::filesystem::remove(dir_ / "estudo/clima.tif"); },
       "estudo/estudo.toml",
       {"Cannot open file", "clima.tif"}},
      {"RLE-compressed BMP layer",
       [&] {
         Bytes soil = MakeLayerBmp(GradeGrid(3, std::vector<int>(5, 1)));
         soil[30] = 1;  // BI_RLE8
         WriteFileBytes(dir_ / "estudo/solo.bmp", soil);
         WriteText(dir_ / "estudo/estudo.toml",
                   StudyText("ross", {{"declividade", "declividade.tif"},
                                      {"solo", "solo.bmp"},
                                      {"cobertura_vegetal", "cobertura_vegetal.tif"},
                                      {"clima", "clima.tif"}}));
       },
       "estudo/estudo.toml",
       {"solo.bmp: Bitmap image is not valid (RLE compression is not read; save the layer as an "
        "uncompressed BMP, for example with ImageMagick: convert LAYER.bmp -compress none "
        "BMP3:NEW.bmp)\n"}},
      {"output is an input", [] {}, "--out estudo/solo.tif estudo/estudo.toml", {"is the input"}},
      {"study missing", [] {}, "nenhum.toml", {"nenhum.toml"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    WriteText(dir_ / "estudo/estudo.tif", "the map the user had");
    c.prepare();
    const Outcome outcome = RunStudyProgram(dir_, c.args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    for (const char* message : c.messages) EXPECT_THAT(outcome.err, HasSubstr(message));
    const Bytes kept = ReadFileBytes(dir_ / "estudo/estudo.tif");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the map the user had");
  }
}

// The names and bytes of the files in a folder.
std::map<std::string, Bytes> FolderContent(const std::string& folder) {
  std::map<std::string, Bytes> content;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    content[entry.path().filename().string()] =
        entry.is_regular_file() ? ReadFileBytes(entry.path().string()) : Bytes{};
  return content;
}

std::vector<std::string> NamesIn(const std::map<std::string, Bytes>& content) {
  std::vector<std::string> names;
  for (const auto& entry : content) names.push_back(entry.first);
  return names;
}

// A run that fails anywhere before its last result is printed replaces nothing: the
// map, its sidecars and its table of an earlier run stay as they were, in a study
// and in a basin folder. The earlier run used TAV, the failing ones ROSS, so any
// file of theirs would differ.
TEST_F(StudyCommand, AFailedRunReplacesNothing) {
  WriteUniformBasin(dir_ / "basin", GradeGrid(4, std::vector<int>(6, 2)), MakeColour(0, 0, 255));
  std::filesystem::create_directory(dir_ / "out");
  ASSERT_EQ(
      RunStudyProgram(dir_, "-q --model tav --out out/m.tif --stats=out/t.csv estudo/estudo.toml")
          .status,
      0);
  ASSERT_EQ(
      RunStudyProgram(dir_, "--model tav --out out/m.bmp --stats=out/t.txt basin", TAV_BATCH_PATH)
          .status,
      0);
  const auto before = FolderContent(dir_ / "out");
  ASSERT_EQ(NamesIn(before), (std::vector<std::string>{"m.bmp", "m.qml", "m.tif", "m.tif.aux.xml",
                                                       "t.csv", "t.txt"}));

  // The error ends the messages, its reason given once.
  struct Case {
    const char* what;
    const char* program;
    std::string args;
    std::string stdoutTo;
    std::string error;
  };
  const std::string full =
      "cannot write the results to standard output (No space left on device)\n";
  const Case cases[] = {
      {"study, table in a missing folder", TAV_STUDY_PATH,
       "--model ross --out out/m.tif --stats=nope/t.csv estudo/estudo.toml", "",
       "\nCannot create file \"nope/t.csv\". No such file or directory\n"},
      {"study, standard output full", TAV_STUDY_PATH,
       "--model ross --out out/m.tif --stats=out/t.csv estudo/estudo.toml", "/dev/full",
       "\n" + full},
      {"study through tav-batch, standard output full", TAV_BATCH_PATH,
       "--model ross --out out/m.tif --stats estudo/estudo.toml", "/dev/full", "\n" + full},
      {"basin, table in a missing folder", TAV_BATCH_PATH,
       "--model ross --out out/m.bmp --stats=nope/t.txt basin", "",
       "tav-batch: Cannot create file \"nope/t.txt\". No such file or directory\n"},
      {"basin, standard output full", TAV_BATCH_PATH,
       "--model ross --out out/m.bmp --stats=out/t.txt basin", "/dev/full", "tav-batch: " + full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, bytes] : before) WriteFileBytes(dir_ / ("out/" + name), bytes);
    const Outcome outcome = RunStudyProgram(dir_, c.args, c.program, c.stdoutTo);
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.err.ends_with(c.error)) << outcome.err;
    const auto after = FolderContent(dir_ / "out");
    EXPECT_EQ(NamesIn(after), NamesIn(before));
    for (const auto& [name, bytes] : before)
      EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << name << " was replaced";
  }
}

// What a folder holds: each name with its bytes, or with where it links to.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> content;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink()) {
      content[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      const Bytes bytes = ReadFileBytes(entry.path().string());
      content[name] = std::string(bytes.begin(), bytes.end());
    } else {
      content[name] = "(not a file)";
    }
  }
  return content;
}

// A polygon theme as a shapefile: one square over the 5 x 3 grid, attribute "classe".
void WriteShapefile(const std::string& path) {
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
  ASSERT_NE(driver, nullptr);
  GDALDatasetUniquePtr dataset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  ASSERT_TRUE(dataset);
  OGRSpatialReference srs;
  srs.importFromEPSG(31983);
  OGRLayer* layer = dataset->CreateLayer("solos", &srs, wkbPolygon, nullptr);
  ASSERT_NE(layer, nullptr);
  OGRFieldDefn field("classe", OFTString);
  ASSERT_EQ(layer->CreateField(&field), OGRERR_NONE);
  OGRLinearRing ring;
  ring.addPoint(600000, 7200000);
  ring.addPoint(600150, 7200000);
  ring.addPoint(600150, 7199910);
  ring.addPoint(600000, 7199910);
  ring.closeRings();
  OGRPolygon polygon;
  polygon.addRing(&ring);
  OGRFeature feature(layer->GetLayerDefn());
  feature.SetField("classe", "A");
  feature.SetGeometry(&polygon);
  ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
}

// No file a run writes (the map, the files beside it, the table) may be a file the
// study reads or its layers read, whether its model reads the layer or not: a VRT's
// source, a DEM, a shapefile's parts, an input's .aux.xml or QGIS style. Links are
// followed, a loop of links is refused; each is refused before the run and every
// file stays as it was.
TEST_F(StudyCommand, NoOutputIsAFileTheStudyReads) {
  const std::string e = "estudo/";
  // ROSS reads the slope (of a DEM here), soil, vegetation and climate (a VRT); the
  // geology (polygons), human occupation and permanent preservation layers it does not.
  ValueGrid heights = Uniform(5, 3, 100);
  for (std::size_t x = 0; x < 5; ++x)
    for (std::size_t y = 0; y < 3; ++y) heights[y][x] = 100 + 2.0 * static_cast<double>(x);
  WriteGeoTiff(dir_ / (e + "dem.tif"), Tiff(heights, GDT_Float32));
  std::filesystem::rename(dir_ / (e + "clima.tif"), dir_ / (e + "clima_src.tif"));
  WriteText(dir_ / (e + "clima.vrt"),
            "<VRTDataset rasterXSize=\"5\" rasterYSize=\"3\">\n"
            "  <SRS>EPSG:31983</SRS>\n"
            "  <GeoTransform>600000, 30, 0, 7200000, 0, -30</GeoTransform>\n"
            "  <VRTRasterBand dataType=\"Byte\" band=\"1\">\n"
            "    <SimpleSource><SourceFilename relativeToVRT=\"1\">clima_src.tif</SourceFilename>"
            "<SourceBand>1</SourceBand></SimpleSource>\n"
            "  </VRTRasterBand>\n"
            "</VRTDataset>\n");
  WriteShapefile(dir_ / (e + "solos.shp"));
  WriteText(dir_ / (e + "solos.qml"), "<qgis>the style of solos.shp</qgis>");
  WriteText(dir_ / (e + "solo.tif.aux.xml"), "<PAMDataset></PAMDataset>");
  WriteText(dir_ / (e + "outros.toml"),
            "name = \"Outros\"\nmodel = \"ross\"\n[layers]\n"
            "declividade = { dem = \"dem.tif\", reclass = [[0, 5, 1], [5, inf, 3]] }\n"
            "solo = \"solo.tif\"\ncobertura_vegetal = \"cobertura_vegetal.tif\"\n"
            "clima = \"clima.vrt\"\n"
            "rocha = { vector = \"solos.shp\", attribute = \"classe\", values = { A = 1 } }\n"
            "antropica = \"antropica.tif\"\napp = \"app.tif\"\n");
  ASSERT_EQ(RunStudyProgram(dir_, "-q --check estudo/outros.toml").status, 0)
      << RunStudyProgram(dir_, "-q --check estudo/outros.toml").err;
  namespace fs = std::filesystem;
  fs::create_symlink("solo.tif", dir_ / (e + "m.qml"));
  fs::create_symlink("outros.toml", dir_ / (e + "n.tif.aux.xml"));
  fs::create_symlink("solo.tif.aux.xml", dir_ / (e + "p.tif.aux.xml"));
  fs::create_symlink("solos.dbf", dir_ / (e + "q.tif"));
  fs::create_symlink("outros.toml", dir_ / (e + "t.csv"));
  fs::create_symlink("loop2.tif", dir_ / (e + "loop.tif"));
  fs::create_symlink("loop.tif", dir_ / (e + "loop2.tif"));
  const auto before = Snapshot(dir_ / "estudo");

  struct Case {
    const char* what;
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {"a layer the model does not read", "--out estudo/app.tif",
       "The output \"estudo/app.tif\" is the input \"estudo/app.tif\""},
      {"the source of a VRT layer", "--out estudo/clima_src.tif",
       "The output \"estudo/clima_src.tif\" is \"estudo/clima_src.tif\", a file of the input "
       "\"estudo/clima.vrt\""},
      {"a DEM", "--out estudo/dem.tif", "The output \"estudo/dem.tif\" is the input"},
      {"a shapefile's part, through a link", "--out estudo/q.tif",
       "is \"estudo/solos.dbf\", a file of the input \"estudo/solos.shp\""},
      {"the QGIS style of a polygon theme", "--out estudo/solos.tif",
       "The output \"estudo/solos.qml\", written beside \"estudo/solos.tif\", is "
       "\"estudo/solos.qml\", a file of the input \"estudo/solos.shp\""},
      {"a style linked to a layer", "--out estudo/m.tif",
       "The output \"estudo/m.qml\", written beside \"estudo/m.tif\", is the input "
       "\"estudo/solo.tif\""},
      {"a sidecar linked to the study file", "--out estudo/n.tif",
       "The output \"estudo/n.tif.aux.xml\", written beside \"estudo/n.tif\", is the input "
       "\"estudo/outros.toml\""},
      {"a sidecar linked to an input's .aux.xml", "--out estudo/p.tif",
       "is \"estudo/solo.tif.aux.xml\", a file of the input \"estudo/solo.tif\""},
      {"a table linked to the study file", "--out estudo/r.tif --stats=estudo/t.csv",
       "The output \"estudo/t.csv\" is the input \"estudo/outros.toml\""},
      {"a loop of links", "--out estudo/loop.tif",
       "Cannot create file \"estudo/loop.tif\". Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool check : {true, false}) {
      if (check && c.args.find("--stats") != std::string::npos) continue;  // --check makes no table
      const Outcome outcome =
          RunStudyProgram(dir_, (check ? "--check " : "") + c.args + " estudo/outros.toml");
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.out, "");
      EXPECT_THAT(outcome.err, HasSubstr(c.message));
      const auto after = Snapshot(dir_ / "estudo");
      for (const auto& [name, content] : after)
        EXPECT_TRUE(before.count(name) && before.at(name) == content) << name << " changed";
      EXPECT_EQ(after.size(), before.size());
    }
  }

  // A layer of a name of its own is an input as a role's layer is, and the
  // sensitivity table an output as the area table is.
  fs::copy_file(dir_ / (e + "solo.tif"), dir_ / (e + "geologia.tif"));
  WriteText(dir_ / (e + "proprio.toml"),
            "name = \"Próprio\"\n[model]\nweights = { solo = 1, geologia = 2 }\n[layers]\n"
            "solo = \"solo.tif\"\ngeologia = \"geologia.tif\"\n");
  const auto withOwn = Snapshot(dir_ / "estudo");
  const Case more[] = {
      {"a layer of a name of its own", "--out estudo/geologia.tif estudo/proprio.toml",
       "The output \"estudo/geologia.tif\" is the input \"estudo/geologia.tif\""},
      {"a sensitivity table linked to the study file",
       "--out estudo/r.tif --sensitivity=estudo/t.csv estudo/outros.toml",
       "The output \"estudo/t.csv\" is the input \"estudo/outros.toml\""},
  };
  for (const Case& c : more) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = RunStudyProgram(dir_, c.args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, HasSubstr(c.message));
    const auto after = Snapshot(dir_ / "estudo");
    for (const auto& [name, content] : after)
      EXPECT_TRUE(withOwn.count(name) && withOwn.at(name) == content) << name << " changed";
    EXPECT_EQ(after.size(), withOwn.size());
  }
}

}  // namespace
