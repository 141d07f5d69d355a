// The pure pieces of the map sheet: its numbers, round lengths, ticks, degree
// labels, the PDF's date fields and the words it says about the model and the
// layers; and the map's picture and areas read from a small class map.

#include <cpl_conv.h>
#include <gdal_priv.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ClassMapFile.h"
#include "ClassMapWriter.h"
#include "ModelRules.h"
#include "PdfDates.h"
#include "SheetFigures.h"
#include "SheetTexts.h"
#include "StudyEngine.h"
#include "TestSupport.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SheetFigures, RoundLengthsFollowOneTwoFive) {
  const struct {
    double most, expected;
  } cases[] = {
      {1, 1},         {1.9, 1},     {2, 2},       {4.99, 2},    {5, 5},     {9.99, 5},
      {10, 10},       {1000, 1000}, {999.9, 500}, {3253, 2000}, {0.7, 0.5}, {0.07, 0.05},
      {0.001, 0.001}, {5e6, 5e6},   {0, 0},       {-3, 0},      {kInf, 0},  {kNaN, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.most);
    EXPECT_DOUBLE_EQ(RoundLengthAtMost(c.most), c.expected);
  }
}

TEST(SheetFigures, TickStepsAreRoundAndFewEnough) {
  const struct {
    double span;
    int intervals;
    double expected;
  } metres[] = {
      {9000, 5, 2000}, {9000, 8, 2000}, {7200, 8, 1000}, {10, 5, 2},
      {10, 10, 1},     {0.3, 3, 0.1},   {0, 5, 0},       {100, 0, 0},
  };
  for (const auto& c : metres) {
    SCOPED_TRACE(std::to_string(c.span) + " / " + std::to_string(c.intervals));
    EXPECT_NEAR(RoundStepForSpan(c.span, c.intervals), c.expected, c.expected * 1e-12);
  }
  const struct {
    double span;
    int intervals;
    double expectedSeconds;
  } degrees[] = {
      {0.5, 6, 300},      // 5′
      {0.4, 6, 300},      // 4′ a step is no round step: 5′
      {0.01, 4, 10},      // 9″ → 10″
      {0.45, 6, 300},     // the Rio Belém basin in degrees: 5′
      {10, 5, 7200},      // 2°
      {100, 2, 324000},   // 50° → 90°
      {1000, 1, 324000},  // beyond every step: 90°
  };
  for (const auto& c : degrees) {
    SCOPED_TRACE(std::to_string(c.span) + "° / " + std::to_string(c.intervals));
    EXPECT_NEAR(DegreeStepForSpan(c.span, c.intervals) * 3600, c.expectedSeconds, 1e-6);
  }
}

TEST(SheetFigures, TicksAreTheMultiplesOfTheStepInsideTheSpan) {
  EXPECT_THAT(TickPositions(650000, 659000, 2000),
              ::testing::ElementsAre(650000, 652000, 654000, 656000, 658000));
  EXPECT_THAT(TickPositions(-7.5, 7.5, 5), ::testing::ElementsAre(-5, 0, 5));
  // Computed each from its multiple: 0.3 is no sum of three 0.1s, yet it is a tick.
  EXPECT_THAT(TickPositions(0.1, 0.3, 0.1),
              ::testing::ElementsAre(::testing::DoubleEq(0.1), ::testing::DoubleEq(0.2),
                                     ::testing::DoubleEq(0.3)));
  const std::vector<double> minutes = TickPositions(-25.74, -25.30, 5.0 / 60);
  ASSERT_EQ(minutes.size(), 5u);
  EXPECT_NEAR(minutes.front(), -25 - 40.0 / 60, 1e-12);
  EXPECT_NEAR(minutes.back(), -25 - 20.0 / 60, 1e-12);
  EXPECT_TRUE(TickPositions(0, 10, 0).empty());
  EXPECT_TRUE(TickPositions(10, 0, 1).empty());
  EXPECT_TRUE(TickPositions(0, 1e9, 1e-3).empty()) << "a step far too small gives no ticks";
}

TEST(SheetFigures, DegreeLabelsHaveMinutesAndPortugueseHemispheres) {
  const struct {
    double degrees;
    bool latitude, seconds;
    const char* expected;
  } cases[] = {
      {-46.5, false, false, "46°30′O"},
      {-23.25, true, false, "23°15′S"},
      {12.75, true, false, "12°45′N"},
      {43.1, false, false, "43°06′L"},
      {0, true, false, "0°00′"},
      {-0.5, true, false, "0°30′S"},
      {-43.0833333333, false, false, "43°05′O"},
      {5.9999999, true, false, "6°00′N"},  // the minutes carry into the degrees
      {10.0083333333, false, true, "10°00′30″L"},
      {-25.3426, true, true, "25°20′33″S"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    EXPECT_EQ(DegreesMinutesLabel(c.degrees, c.latitude, c.seconds), c.expected);
  }
}

TEST(SheetFigures, NumbersAreWrittenTheBrazilianWay) {
  const struct {
    double value;
    int decimals;
    bool group;
    const char* expected;
  } cases[] = {
      {1234.567, 2, true, "1.234,57"}, {-1234.5, 1, true, "-1.234,5"},  {0.004, 2, true, "0,00"},
      {-0.004, 2, true, "0,00"},       {1234567, 0, true, "1.234.567"}, {999, 0, true, "999"},
      {7200000, 0, true, "7.200.000"}, {1000, 0, false, "1000"},        {100, 2, true, "100,00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(BrazilianNumber(c.value, c.decimals, c.group), c.expected);
  }
  EXPECT_EQ(BrazilianShortNumber(0.5), "0,5");
  EXPECT_EQ(BrazilianShortNumber(2.0), "2");
  EXPECT_EQ(BrazilianShortNumber(1.25), "1,25");
  EXPECT_EQ(BrazilianShortNumber(1400), "1.400");
  EXPECT_EQ(BrazilianShortNumber(-0.0000001), "0");
  EXPECT_EQ(BrazilianShortNumber(0.2), "0,2");

  EXPECT_EQ(LengthLabel(500), "500 m");
  EXPECT_EQ(LengthLabel(2000), "2 km");
  EXPECT_EQ(LengthLabel(1500), "1,5 km");
  EXPECT_EQ(LengthLabel(10000), "10 km");
  EXPECT_EQ(LengthLabel(0.5), "0,5 m");
  EXPECT_EQ(NumericScaleLabel(54216.4), "1:54.200");
  EXPECT_EQ(NumericScaleLabel(345678), "1:346.000");
  EXPECT_EQ(NumericScaleLabel(1e6), "1:1.000.000");
  EXPECT_EQ(NumericScaleLabel(250), "1:250");
  EXPECT_EQ(NumericScaleLabel(0), "");
}

// A small PDF as Qt lays one out: objects, a cross-reference table and startxref.
std::string MiniPdf(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t n = 0; n < objects.size(); ++n) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(n + 1) + " 0 obj\n" + objects[n] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // The table opens with the free entry of object 0, so it lists objects.size() + 1 entries, which
  // matches /Size in the trailer.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char entry[32];
    // Each entry is exactly 20 bytes: ten digits, a space, five digits, a space, the n, a space
    // and a newline. OffsetsHold relies on that width to step from one entry to the next.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  // /Info names object 1, so the first string passed in serves as the document information
  // dictionary that holds the dates.
  return pdf + "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Info 1 0 R >>\nstartxref\n" + std::to_string(xref) + " \n%%EOF\n";
}

// Whether every entry of the PDF's cross-reference table, and startxref, points
// where its object (or the table) starts.
::testing::AssertionResult OffsetsHold(const std::string& pdf, std::size_t objects) {
  // rfind takes the last startxref, and adding 10, the length of "startxref\n", lands on the
  // number written after it.
  const std::size_t keyword = pdf.rfind("startxref\n");
  if (keyword == std::string::npos) return ::testing::AssertionFailure() << "no startxref";
  const std::size_t xref = std::stoul(pdf.substr(keyword + 10));
  if (pdf.compare(xref, 5, "xref\n") != 0)
    return ::testing::AssertionFailure() << "startxref " << xref << " misses the table";
  // Adding 9, the length of "65535 f \n", skips the tail of the free entry, so entry points at the
  // offset digits of object 1.
  std::size_t entry = pdf.find("65535 f \n", xref) + 9;
  for (std::size_t n = 1; n <= objects; ++n, entry += 20) {
    const std::size_t offset = std::stoul(pdf.substr(entry, 10));
    const std::string header = std::to_string(n) + " 0 obj\n";
    // An offset that is wrong by even one byte fails here, because the object header must begin
    // exactly at it.
    if (pdf.compare(offset, header.size(), header) != 0)
      return ::testing::AssertionFailure() << "object " << n << " is not at " << offset;
  }
  return ::testing::AssertionSuccess();
}

// Qt writes the short form under UTC and the form with an offset elsewhere: every
// time zone gives the short form, in UTC, and the objects after a field that
// changed its width are found where the table says.
TEST(PdfDates, AreWrittenInUtcAndTheOffsetsFollow) {
  // Each case pairs an information dictionary as written with the same dictionary after
  // SetPdfDates has put in the given UTC time in the Z form. The form with an offset, -03'00', is
  // six bytes longer than Z, so the catalog and pages objects after it must move back six bytes.
  const struct {
    const char* name;
    std::string info;
    std::string expected;
  } cases[] = {
      {"utc", "<< /CreationDate (D:20270102030405Z) >>", "<< /CreationDate (D:20261215090000Z) >>"},
      {"offset", "<< /CreationDate (D:20270102030405-03'00') >>",
       "<< /CreationDate (D:20261215090000Z) >>"},
      {"both dates", "<< /CreationDate (D:20270102030405Z) /ModDate (D:20270102030405+01'00') >>",
       "<< /CreationDate (D:20261215090000Z) /ModDate (D:20261215090000Z) >>"},
  };
  const std::vector<std::string> after = {"<< /Type /Catalog /Pages 3 0 R >>",
                                          "<< /Type /Pages /Kids [] /Count 0 >>"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> objects{c.info};
    objects.insert(objects.end(), after.begin(), after.end());
    std::string pdf = MiniPdf(objects);
    // Checking the input first shows that any later failure comes from SetPdfDates and not from
    // MiniPdf.
    ASSERT_TRUE(OffsetsHold(pdf, objects.size()));
    SetPdfDates(pdf, "2026-12-15T09:00:00Z");
    EXPECT_THAT(pdf, ::testing::HasSubstr("1 0 obj\n" + c.expected + "\nendobj\n"));
    EXPECT_TRUE(OffsetsHold(pdf, objects.size()));
    // The same PDF with the expected dates written to begin with: the same bytes.
    std::vector<std::string> settled{c.expected};
    settled.insert(settled.end(), after.begin(), after.end());
    // Comparing with a freshly built PDF checks every offset and startxref byte for byte, not only
    // that the headers can be found.
    EXPECT_EQ(pdf, MiniPdf(settled));
  }
  // Each refused input must throw a TavError whose message holds the given words. The inputs are a
  // dictionary with no CreationDate, a date without the T and Z form, a dictionary whose string
  // never closes, and a width change in a PDF that has no cross-reference table to update.
  const struct {
    const char* name;
    std::string pdf;
    std::string date;
    const char* message;
  } refused[] = {
      {"no date", "<< /Producer (Qt) >>", "2026-12-15T09:00:00Z", "no /CreationDate"},
      {"local date", "<< /CreationDate (D:20270102030405Z) >>", "2026-12-15 09:00", "not a date"},
      {"unclosed", "<< /CreationDate (D:20270102030405Z", "2026-12-15T09:00:00Z", "no end"},
      {"no table where objects move", "<< /CreationDate (D:20270102030405-03'00') >>",
       "2026-12-15T09:00:00Z", "cross-reference table"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    std::string pdf = c.pdf;
    try {
      SetPdfDates(pdf, c.date);
      // Reaching this line means nothing was thrown, and the case counts that as a failure.
      ADD_FAILURE() << "accepted";
    } catch (const TavError& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr(c.message));
    }
  }
}

// The sheet's words for the built-in models say what ModelRules.h computes: each
// weight is the index of a grade 1 in that layer alone, and each class holds
// just inside its printed range and not just outside it.
TEST(SheetTexts, BuiltInModelsMatchTheirRules) {
  // These lambdas fit each model's index function, whatever its number of arguments, to one
  // signature that takes a vector of grades in the order listed in arguments.
  auto tavIndex = [](const std::vector<int>& g) {
    return static_cast<double>(TavIndex(g[0], g[1], g[2], g[3], g[4], g[5], g[6]));
  };
  auto rossIndex = [](const std::vector<int>& g) {
    return static_cast<double>(RossIndex(g[0], g[1], g[2], g[3]));
  };
  auto crepaniIndex = [](const std::vector<int>& g) {
    return CrepaniIndex(g[0], g[1], g[2], g[3], g[4]);
  };
  const struct {
    FragilityModel model;
    // The index functions' own order of layers.
    std::vector<LayerKind> arguments;
    std::function<double(const std::vector<int>&)> index;
    std::function<int(double)> classOf;
    double nudge;  // a step just inside or outside a bound
  } models[] = {
      {fmTav,
       {lkDeclividade, lkSolo, lkCoberturaVegetal, lkClima, lkRocha, lkAntropica, lkAPP},
       tavIndex,
       [](double v) { return TavClassOf(v); },
       0.01},
      {fmRoss,
       {lkDeclividade, lkSolo, lkCoberturaVegetal, lkClima},
       rossIndex,
       [](double v) { return RossClassOf(static_cast<std::int32_t>(std::lround(v))); },
       1},
      {fmCrepani,
       {lkDeclividade, lkSolo, lkCoberturaVegetal, lkClima, lkRocha},
       crepaniIndex,
       [](double v) { return CrepaniClassOf(v); },
       1e-9},
  };
  for (const auto& m : models) {
    const BuiltInModelText& text = BuiltInModelTextOf(m.model);
    SCOPED_TRACE(text.indexName);
    ASSERT_EQ(text.terms.size(), m.arguments.size());
    // Models whose formula subtracts one from each grade start every layer at 1, so their zero
    // point is all ones; the other models start at 0.
    const int base = text.gradeMinusOne ? 1 : 0;
    for (std::size_t i = 0; i < m.arguments.size(); ++i) {
      // Raising one layer by one grade above the base leaves only that layer's weight in the
      // index. For ROSS, all grades at 1 with declividade at 2 give 125 × (2 − 1) = 125, the
      // printed weight.
      std::vector<int> grades(m.arguments.size(), base);
      grades[i] += 1;
      EXPECT_EQ(text.terms[i].role, m.arguments[i]);
      EXPECT_DOUBLE_EQ(text.terms[i].weight, m.index(grades)) << "term " << i;
    }
    ASSERT_EQ(text.classes.size(), static_cast<std::size_t>(kClassCount));
    for (int c = 1; c <= kClassCount; ++c) {
      const BuiltInClassRange& range = text.classes[static_cast<std::size_t>(c - 1)];
      SCOPED_TRACE("class " + std::to_string(c));
      // A value just above each printed lower bound must fall in the class, and a value just below
      // it must not. A class starting at 0 or lower is exempt, since nothing lies below it.
      EXPECT_EQ(m.classOf(range.low + m.nudge), c);
      if (range.low > 0) {
        EXPECT_NE(m.classOf(range.low - m.nudge), c);
      }
      // An open upper end is checked with a large index, 1e6, which must still fall in the top
      // class.
      if (std::isinf(range.high)) {
        EXPECT_EQ(m.classOf(1e6), c);
      } else {
        EXPECT_EQ(m.classOf(range.high - m.nudge), c);
        EXPECT_NE(m.classOf(range.high + m.nudge), c);
      }
    }
  }
}

// Five classes, each with a value, a name and three zero colour components (red first), are passed
// to every summary below.
std::vector<MapClass> FiveClasses() {
  return {{1, "Muito Fraca", 0, 0, 0},
          {2, "Fraca", 0, 0, 0},
          {3, "Média", 0, 0, 0},
          {4, "Forte", 0, 0, 0},
          {5, "Muito Forte", 0, 0, 0}};
}

// The summaries turn metadata into a title, a formula and a class list written in Brazilian
// numbers. A weighted mean of three unit weights prints as their sum over 3, and a negative offset
// prints after a minus sign. An interval from -inf reads abaixo de, and one ending at inf reads a
// partir de. The class name Alta; mesmo keeps its semicolon, and unreadable weights or classes
// fall back to the raw text.
TEST(SheetTexts, ModelsAreSummedUpFromTheMapsMetadata) {
  const struct {
    const char* name;
    MapMetadata metadata;
    ModelSummary expected;
  } cases[] = {
      {"built-in tav",
       {{"TAV_MODEL", "tav"}},
       {"Modelo TAV (embutido)",
        "GFTAV = 7 × declividade + solo + 6 × cobertura_vegetal + clima + rocha + 5 × antropica + "
        "6 × app",
        "Muito Fraca: 0 a 34; Fraca: 34,1 a 41; Média: 41,1 a 48; Forte: 48,1 a 55; Muito Forte: "
        "55,1 a 123"}},
      {"built-in ross",
       {{"TAV_MODEL", "ross"}},
       {"Modelo ROSS (embutido)",
        "GFROSS = 125 (declividade − 1) + 25 (solo − 1) + 5 (cobertura_vegetal − 1) + (clima − 1)",
        "Muito Fraca: 1 a 69; Fraca: 70 a 113; Média: 114 a 140; Forte: 141 a 300; Muito Forte: "
        "301 ou mais"}},
      {"own mean",
       {{"TAV_MODEL", "own"},
        {"TAV_MODEL_COMBINATION", "weighted mean"},
        {"TAV_MODEL_WEIGHTS", "declividade = 1; solo = 1; clima = 1"},
        {"TAV_MODEL_OFFSET", "0"},
        {"TAV_MODEL_CLASSES",
         "1 Muito Fraca [1, 1.5) #267300; 2 Fraca [1.5, 2.5) #70a800; 3 Média [2.5, 3.5) #ffff00"}},
       {"Modelo próprio (média ponderada)", "Índice = (declividade + solo + clima) / 3",
        "Muito Fraca [1; 1,5); Fraca [1,5; 2,5); Média [2,5; 3,5)"}},
      {"own sum with offset and open ends",
       {{"TAV_MODEL", "own"},
        {"TAV_MODEL_COMBINATION", "weighted sum"},
        {"TAV_MODEL_WEIGHTS", "declividade = 125; solo = 2.5"},
        {"TAV_MODEL_OFFSET", "-1.5"},
        {"TAV_MODEL_CLASSES", "1 Baixa [-inf, 70) #00ff00; 2 Alta; mesmo [70, inf) #ff0000"}},
       {"Modelo próprio (soma ponderada)", "Índice = 125 × declividade + 2,5 × solo − 1,5",
        "Baixa abaixo de 70; Alta; mesmo a partir de 70"}},
      {"own classes unreadable",
       {{"TAV_MODEL", "own"},
        {"TAV_MODEL_COMBINATION", "weighted sum"},
        {"TAV_MODEL_WEIGHTS", "declividade = x"},
        {"TAV_MODEL_CLASSES", "1 Baixa"}},
       {"Modelo próprio (soma ponderada)", "Pesos: declividade = x", "1 Baixa"}},
      {"no model", {}, {"Modelo não informado no mapa", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ModelSummary summary = SummariseModel(c.metadata, FiveClasses());
    EXPECT_EQ(summary.title, c.expected.title);
    EXPECT_EQ(summary.formula, c.expected.formula);
    EXPECT_EQ(summary.classes, c.expected.classes);
  }
}

// Layers come out in a fixed order, declividade, solo, clima, app, not in the metadata's order. A
// source keeps its own semicolons and stops at the byte count, and a band number is appended as
// banda. Arrows become →, and interval rules are rewritten in Brazilian numbers with open ends in
// words.
TEST(SheetTexts, LayersAndTheirDateComeFromTheInputsMetadata) {
  const MapMetadata metadata = {
      {"TAV_INPUT_SOLO", "dados/solos.gpkg; 106496 bytes; modified 2026-12-15T15:52:07Z"},
      {"TAV_RULES_SOLO", "Argissolo -> 3; Latossolo Vermelho -> 1"},
      {"TAV_INPUT_CLIMA", "/a; b/chuva.tif; 2289 bytes; modified 2027-01-02T03:04:05Z; band 2"},
      {"TAV_RULES_CLIMA", "[-inf, 900) -> 5; [900, 1400.5) -> 1; [1400.5, inf) -> 2"},
      {"TAV_INPUT_DECLIVIDADE", "dem.tif; 10 bytes; modified 2026-13-99"},  // no valid date
      {"TAV_INPUT_APP", "app.tif"},
  };
  const std::vector<SheetLayer> layers = SheetLayers(metadata);
  ASSERT_EQ(layers.size(), 4u);
  EXPECT_EQ(layers[0].role, "declividade");
  EXPECT_EQ(layers[0].source, "dem.tif");
  EXPECT_EQ(layers[0].rules, "");
  EXPECT_EQ(layers[1].role, "solo");
  EXPECT_EQ(layers[1].source, "dados/solos.gpkg");
  EXPECT_EQ(layers[1].rules, "Argissolo → 3; Latossolo Vermelho → 1");
  EXPECT_EQ(layers[2].role, "clima");
  EXPECT_EQ(layers[2].source, "/a; b/chuva.tif, banda 2");
  EXPECT_EQ(layers[2].rules, "abaixo de 900 → 5; [900; 1.400,5) → 1; a partir de 1.400,5 → 2");
  EXPECT_EQ(layers[3].role, "app");
  EXPECT_EQ(layers[3].source, "app.tif");

  // The latest valid modification date wins. The declividade entry with month 13 is skipped, and
  // metadata holding no date at all gives nullopt.
  EXPECT_EQ(LatestInputDate(metadata), "2027-01-02T03:04:05Z");
  EXPECT_EQ(LatestInputDate({{"TAV_INPUT_APP", "app.tif"}}), std::nullopt);
  EXPECT_EQ(BrazilianDate("2027-01-02T03:04:05Z"), "02/01/2027");
}

// A class map of 7 x 5 pixels, each pixel its own class 1 + x + 7y, but for one of no
// data, on a 30 m grid: the picture at the map's size is the map, an enlarged one
// repeats each pixel, a reduced one takes the pixel under each centre.
class ClassMapFileTest : public ::testing::Test {
 protected:
  // At seven by five every pixel has its own class, so each picture pixel names the exact map
  // pixel it was taken from.
  static constexpr int kWidth = 7, kHeight = 5;
  void SetUp() override {
    path_ = dir_ / "mapa.tif";
    ClassMapLayout layout;
    layout.width = kWidth;
    layout.height = kHeight;
    // The origin is the top-left corner with 30 m square pixels, and rows run downward because the
    // y size is negative.
    layout.geoTransform = std::array<double, 6>{650000, 30, 0, 7200000, 0, -30};
    OGRSpatialReference srs;
    // With a CRS set from an EPSG code, the scan is expected to report hectares. The WKT that GDAL
    // allocates is copied into the layout and then released with CPLFree.
    srs.importFromEPSG(31983);
    char* wkt = nullptr;
    srs.exportToWkt(&wkt);
    layout.crsWkt = wkt;
    CPLFree(wkt);
    // Class v gets red component v, which ReadsClassesAndMetadata reads back.
    for (int v = 1; v <= kWidth * kHeight; ++v) {
      std::string name = "c";
      name += std::to_string(v);
      layout.classes.push_back(
          {static_cast<std::uint8_t>(v), name, static_cast<std::uint8_t>(v), 0, 0});
    }
    layout.metadata = {{"TAV_MODEL", "own"}, {"TAV_STUDY_NAME", "Sete por cinco"}};
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) rows.push_back(Value(x, y));
    ClassMapWriter writer(path_, layout);
    // All five rows go in one call starting at row 0, before Commit.
    writer.WriteRows(0, kHeight, rows.data());
    writer.Commit();
  }
  static std::uint8_t Value(int x, int y) {
    // Pixel (3, 2) holds 0, the no-data value, so class 1 + 3 + 7 × 2 = 18 has no pixel at all.
    return x == 3 && y == 2 ? 0 : static_cast<std::uint8_t>(1 + x + kWidth * y);
  }
  TempDir dir_;
  std::string path_;
};

TEST_F(ClassMapFileTest, ReadsClassesAndMetadata) {
  const ClassMapFile map(path_);
  const ClassMapFacts& facts = map.Facts();
  EXPECT_EQ(facts.width, kWidth);
  EXPECT_EQ(facts.height, kHeight);
  ASSERT_EQ(facts.classes.size(), static_cast<std::size_t>(kWidth * kHeight));
  // Index 9 is class 10, since the classes are stored from value 1 upward.
  EXPECT_EQ(facts.classes[9].value, 10);
  EXPECT_EQ(facts.classes[9].name, "c10");
  EXPECT_EQ(facts.classes[9].red, 10);
  EXPECT_EQ(facts.metadata.at("TAV_STUDY_NAME"), "Sete por cinco");
  // geoTransform is optional; it is present here because the layout set one.
  ASSERT_TRUE(facts.geoTransform);
  EXPECT_EQ((*facts.geoTransform)[1], 30);
  EXPECT_THAT(facts.crsWkt, ::testing::HasSubstr("31983"));
}

TEST_F(ClassMapFileTest, PicturesTakeThePixelUnderEachCentre) {
  const ClassMapFile map(path_);
  // The sizes cover the map's own size, a 2 × 3 enlargement, a reduction, a single pixel, and a
  // stretch that widens while it shrinks.
  const struct { int width, height; } sizes[] = {{7, 5}, {14, 15}, {3, 2}, {1, 1}, {20, 3}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    const ClassMapScan scan = map.Scan(size.width, size.height);
    ASSERT_EQ(scan.picture.size(), static_cast<std::size_t>(size.width * size.height));
    for (int j = 0; j < size.height; ++j) {
      for (int i = 0; i < size.width; ++i) {
        // The centre of picture pixel (i, j) in map pixels, and the map pixel holding it.
        const int x = static_cast<int>(std::floor((i + 0.5) * kWidth / size.width));
        const int y = static_cast<int>(std::floor((j + 0.5) * kHeight / size.height));
        EXPECT_EQ(scan.picture[static_cast<std::size_t>(j * size.width + i)], Value(x, y))
            << "at " << i << ", " << j;
      }
    }
  }
}

TEST_F(ClassMapFileTest, AreasCountEveryPixelOnce) {
  // The picture is only 2 × 2, yet the areas must count all 35 map pixels.
  const ClassMapScan scan = ClassMapFile(path_).Scan(2, 2);
  ASSERT_TRUE(scan.withHectares);
  // There is one row per class plus a nodata row: 35 + 1.
  ASSERT_EQ(scan.areas.size(), static_cast<std::size_t>(kWidth * kHeight + 1));
  // Every class one pixel of 30 m x 30 m, but for the one under the no-data pixel.
  const int missing = 1 + 3 + kWidth * 2;
  for (const AreaRow& row : scan.areas) {
    SCOPED_TRACE(row.key);
    const bool none = row.key == std::to_string(missing);
    const bool nodata = row.key == "nodata";
    EXPECT_EQ(row.pixels, none ? 0u : 1u);
    ASSERT_TRUE(row.hectares);
    // One 30 m by 30 m pixel covers 900 m², which is 0.09 ha.
    EXPECT_NEAR(*row.hectares, none ? 0 : 0.09, 1e-12);
    if (!nodata) {
      ASSERT_TRUE(row.percent);
      // Percentages leave out the no-data pixel, so each of the 34 classes that has a pixel holds
      // 100 / 34 ≈ 2.94 percent.
      EXPECT_NEAR(*row.percent, none ? 0 : 100.0 / (kWidth * kHeight - 1), 1e-9);
    }
  }
}

// A GeoTIFF copied without its .aux.xml keeps its colours and metadata but not its
// category names: the classes and their names come from the metadata.
TEST_F(ClassMapFileTest, WithoutItsAuxXmlTheClassesComeFromTheMetadata) {
  // The first name holds a semicolon, which must come through the classes metadata intact.
  const std::vector<MapClass> two = {{1, "Baixa; rara", 0, 255, 0}, {2, "Alta", 255, 0, 0}};
  const struct {
    const char* name;
    std::vector<MapClass> classes;
    std::vector<std::pair<std::string, std::string>> metadata;
    std::vector<std::string> expected;
  } cases[] = {
      {"built-in",
       FragilityMapClasses(),
       {{"TAV_MODEL", "ross"}},
       {"Muito Fraca", "Fraca", "Média", "Forte", "Muito Forte"}},
      {"own, with its classes",
       two,
       {{"TAV_MODEL", "own"},
        {"TAV_MODEL_CLASSES", "1 Baixa; rara [-inf, 1) #00ff00; 2 Alta [1, inf) #ff0000"}},
       {"Baixa; rara", "Alta"}},
      {"own, without", two, {{"TAV_MODEL", "own"}}, {"Classe 1", "Classe 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse one path. The writer's inner block closes the file before its .aux.xml is
    // removed.
    const std::string path = dir_ / "sem-aux.tif";
    ClassMapLayout layout;
    layout.width = 3;
    layout.height = 2;
    layout.classes = c.classes;
    layout.metadata = c.metadata;
    // The rows are 1, 2, 1 and 2, 1, 0, so class 1 holds three pixels and one pixel is no data.
    const std::vector<std::uint8_t> rows = {1, 2, 1, 2, 1, 0};
    {
      ClassMapWriter writer(path, layout);
      writer.WriteRows(0, 2, rows.data());
      writer.Commit();
    }
    // remove must find the sidecar. That shows the writer made one, so the names checked below can
    // come only from the GeoTIFF itself.
    ASSERT_TRUE(std::filesystem::remove(path + ".aux.xml"));
    const ClassMapFile map(path);
    std::vector<std::string> names;
    for (const MapClass& m : map.Facts().classes) names.push_back(m.name);
    EXPECT_EQ(names, c.expected);
    // The last class keeps its red component without the sidecar.
    EXPECT_EQ(map.Facts().classes.back().red, c.classes.back().red);
    const ClassMapScan scan = map.Scan(3, 2);
    // The layout set neither a geotransform nor a CRS, so only pixel counts are expected.
    EXPECT_FALSE(scan.withHectares) << "a map without a CRS has pixels only";
    EXPECT_EQ(scan.areas.front().pixels, 3u) << "class 1 holds three pixels";
  }
}

TEST_F(ClassMapFileTest, RefusesWhatIsNoClassMap) {
  // A GeoTIFF of the same pixels without TAV's metadata, and one of two bands.
  const std::string plain = dir_ / "simples.tif";
  const std::string twoBands = dir_ / "duas.tif";
  {
    // Drivers must be registered before GetDriverByName can find GTiff. The block closes both
    // datasets, so they are written out before ClassMapFile opens them.
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDatasetUniquePtr one(driver->Create(plain.c_str(), 4, 3, 1, GDT_Byte, nullptr));
    // With a colour table and one byte band, the plain file matches a class map except for its
    // metadata, so its refusal must come from the missing TAV_MODEL.
    GDALColorTable table;
    const GDALColorEntry red{255, 0, 0, 255};
    table.SetColorEntry(1, &red);
    one->GetRasterBand(1)->SetColorTable(&table);
    GDALDatasetUniquePtr two(driver->Create(twoBands.c_str(), 4, 3, 2, GDT_Byte, nullptr));
  }
  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {plain, "is not a class map written by TAV (its metadata has no TAV_MODEL)"},
      {twoBands, "is not a class map written by TAV (it is not one band of bytes)"},
      {dir_ / "nada.tif", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      ClassMapFile map(c.path);
      ADD_FAILURE() << "accepted";
    } catch (const TavError& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr(c.message));
      // Each message must also name the file that was refused.
      EXPECT_THAT(error.what(), ::testing::HasSubstr(c.path));
    }
  }
}

}  // namespace
