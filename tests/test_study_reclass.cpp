// Reclassification tables and models of one's own: the pure functions, the study
// file's rules, and runs that reclassify raster values and weigh them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "OwnModel.h"
#include "Reclass.h"
#include "StudyEngine.h"
#include "StudyFile.h"
#include "StudyLayers.h"
#include "StudyPrepare.h"
#include "StudyTestSupport.h"
#include "TestSupport.h"

namespace {

using ::testing::HasSubstr;

// Tests range and code reclassification tables, the study file's parsing of rules, weights and
// classes, and whole runs over small GeoTIFFs. The pure functions are checked from tables of cases
// under SCOPED_TRACE, so a failing entry names itself. A defect is expected as a TavError whose
// text must contain a given phrase, and an input that is accepted fails through ADD_FAILURE. The
// run tests write a study.toml and its rasters into a temporary directory, plan the run, and
// capture the class of each pixel row by row. kInf stands for an open bound and is written "inf"
// in rules and messages.
constexpr double kInf = HUGE_VAL;

// Ross's slope table, in percent.
Reclass RossSlope() {
  // Five half-open ranges with grades 1 to 5. The last range is open upward to kInf.
  return Reclass::FromRanges("declividade",
                             {{0, 6, 1}, {6, 12, 2}, {12, 20, 3}, {20, 30, 4}, {30, kInf, 5}});
}

// The lower bound belongs to a range and the upper bound does not, so 6 grades 2 and not 1.
// Infinity itself gets no grade, because [30, inf) leaves inf out. NaN and values below 0 get none
// either.
TEST(Reclass, RangesAreHalfOpenWithAnOpenLastRange) {
  const Reclass slope = RossSlope();
  struct Case {
    double value;
    std::optional<double> grade;
  };
  const Case cases[] = {
      {-0.001, std::nullopt},
      {0, 1},
      {5.999, 1},
      {6, 2},
      {11.99, 2},
      {12, 3},
      {20, 4},
      {29.9999, 4},
      {30, 5},
      {1e300, 5},
      {kInf, std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(slope.GradeOf(c.value), c.grade);
  }
  // Grades() lists the distinct grades in ascending order.
  EXPECT_EQ(slope.Grades(), (std::vector<double>{1, 2, 3, 4, 5}));
  // A gap between ranges and a range written out of order.
  const Reclass gappy = Reclass::FromRanges("clima", {{10, 20, 2.5}, {-kInf, 5, 1.2}});
  EXPECT_EQ(gappy.GradeOf(-1e9), 1.2);
  // 5 is the excluded upper bound of [-inf, 5), and 9.99 falls in the gap, so neither has a grade.
  EXPECT_EQ(gappy.GradeOf(5), std::nullopt);
  EXPECT_EQ(gappy.GradeOf(9.99), std::nullopt);
  EXPECT_EQ(gappy.GradeOf(10), 2.5);
  EXPECT_EQ(gappy.GradeOf(20), std::nullopt);
  // The grades are sorted, not kept in rule order: 1.2 comes before 2.5.
  EXPECT_EQ(gappy.Grades(), (std::vector<double>{1.2, 2.5}));
}

// Numeric codes are compared by exact value, so 3.0000001 matches nothing. Text codes match case
// for case, and text that reads as a number is compared by its value, so "4.0" finds code "4".
TEST(Reclass, CodesMatchNumbersExactlyAndTextAsWritten) {
  const Reclass codes = Reclass::FromCodes("solo", {{"3", {}, 1},
                                                    {"4", {}, 2},
                                                    {"2.5", {}, 3},
                                                    {"LVA", {}, 1.7},
                                                    {"-1", {}, 2.2},
                                                    {"15", {}, 3}});
  struct Case {
    double value;
    std::optional<double> grade;
  };
  const Case cases[] = {{3, 1},
                        {4, 2},
                        {2.5, 3},
                        {-1, 2.2},
                        {15, 3},
                        {3.0000001, std::nullopt},
                        {0, std::nullopt},
                        {2, std::nullopt},
                        {16, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(codes.GradeOf(c.value), c.grade);
  }
  EXPECT_EQ(codes.GradeOfText("LVA"), 1.7);
  EXPECT_EQ(codes.GradeOfText("lva"), std::nullopt);
  EXPECT_EQ(codes.GradeOfText("4"), 2);
  EXPECT_EQ(codes.GradeOfText("4.0"), 2);  // a number written another way
  EXPECT_EQ(codes.GradeOfText("PVA"), std::nullopt);
  // False because "LVA" is not a number.
  EXPECT_FALSE(codes.AllCodesNumeric());
  // 3 is the grade of both "2.5" and "15" but appears once; 1.7 sorts between 1 and 2.
  EXPECT_EQ(codes.Grades(), (std::vector<double>{1, 1.7, 2, 2.2, 3}));
}

// Rules are numbered from 1 in the order given. Rule 3 [5, 12) overlaps rule 1 because 5 < 6,
// while ranges that only touch, such as [6, 12) and [12, 20), do not overlap. "3" and "3.0" are
// one value, so they count as a duplicate code.
TEST(Reclass, DefectsNameTheLayerAndTheRule) {
  struct Case {
    const char* what;
    std::vector<ReclassRange> ranges;
    std::vector<ReclassCode> codes;
    const char* message;
  };
  const Case cases[] = {
      {"overlap",
       {{0, 6, 1}, {12, 20, 3}, {5, 12, 2}},
       {},
       "layer x, rule 3 [5, 12, 2]: overlaps rule 1 [0, 6, 1]"},
      {"from equals to",
       {{0, 6, 1}, {6, 6, 2}},
       {},
       "layer x, rule 2 [6, 6, 2]: from must be below to"},
      {"from above to", {{12, 6, 2}}, {}, "layer x, rule 1 [12, 6, 2]: from must be below to"},
      {"grade inf",
       {{0, 6, kInf}},
       {},
       "layer x, rule 1 [0, 6, inf]: the grade must be a finite number"},
      {"no ranges", {}, {}, "layer x, reclass: no rules"},
      {"same code twice", {}, {{"3", {}, 1}, {"3.0", {}, 2}}, "the same value as code 3"},
      {"empty code", {}, {{"", {}, 1}}, "an empty code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      // An empty code list means the case tests ranges.
      if (c.codes.empty())
        Reclass::FromRanges("x", c.ranges);
      else
        Reclass::FromCodes("x", c.codes);
      // Reached only when the builder did not throw.
      ADD_FAILURE() << "accepted";
    } catch (const TavError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message));
    }
  }
}

// Rules typed as Describe() writes them are read back to the same rules; a
// defect names the layer and the rule as typed.
TEST(Reclass, WrittenRulesAreReadBack) {
  for (const Reclass& rules :
       {RossSlope(), Reclass::FromRanges("clima", {{10, 20, 2.5}, {-kInf, 5, 1.2}}),
        Reclass::FromCodes("solo", {{"3", {}, 1}, {"2.5", {}, 3}, {"LVA", {}, 1.7}})}) {
    SCOPED_TRACE(rules.Describe());
    EXPECT_EQ(ParseReclassText("x", rules.Describe()).Describe(), rules.Describe());
  }
  // The arrow as a character, blanks and a trailing ";" are taken.
  const Reclass typed = ParseReclassText("x", "  [6, inf) \u2192 2 ;[0,6)->1; ");
  // Describe() lists ranges by their lower bound, so [0, 6) comes first although it was typed
  // second.
  EXPECT_EQ(typed.Describe(), "[0, 6) -> 1; [6, inf) -> 2");
  EXPECT_EQ(ParseReclassText("x", "PVA -> 2.5").GradeOfText("PVA"), 2.5);

  struct Case {
    const char* typed;
    const char* message;
  };
  // Syntax defects quote the rule as typed, in quotes. Rule defects found after parsing, such as a
  // reversed range, show it as the triple [from, to, grade]. Mixing ranges and codes is refused,
  // and a text with only separators has no codes.
  const Case cases[] = {
      {"[0, 6) 1", "layer x, rule 1 \"[0, 6) 1\": write [from, to) -> grade"},
      {"[0, 6) -> 1; [6, 12 -> 2", "rule 2 \"[6, 12 -> 2\": a range is written [from, to)"},
      {"[0, a) -> 1", "from and to must be numbers"},
      {"[0, 6) -> x", "the grade after -> must be a finite number"},
      {"[0, 6) -> inf", "the grade after -> must be a finite number"},
      {"-> 3", "no code before ->"},
      {"[0, 6) -> 1; 7 -> 2", "rule 2 \"7 -> 2\": the rules are either all ranges or all codes"},
      {"[6, 0) -> 1", "layer x, rule 1 [6, 0, 1]: from must be below to"},
      {"[0, 6) -> 1; [5, 9) -> 2", "overlaps"},
      {"3 -> 1; 3.0 -> 2", "the same value as code 3"},
      {" ; ", "no codes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    try {
      ParseReclassText("x", c.typed);
      ADD_FAILURE() << "accepted";
    } catch (const TavError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message));
    }
  }
}

// Paths are resolved against the study file's folder, so "srtm.tif" becomes "/dados/srtm.tif". The
// rules written inline become Reclass tables on each StudyLayer.
TEST(StudyFileRules, ReclassValuesDemsVectorsAndModelsAreRead) {
  const Study study = ParseStudy(R"(
[model]
combination = "weighted mean"
offset = 0.5
weights = { declividade = 2, solo = 1, clima = 1.5 }
classes = [
  { from = -inf, to = 1.5, name = "Baixa", colour = "#38A800" },
  { from = 1.5, to = inf, name = "Alta", colour = "#e60000" },
]
[grid]
extent = [600000, 7190000, 600300, 7190600]
pixel = 30
crs = "EPSG:31983"
[layers]
declividade = { dem = "srtm.tif", scale = 111120, reclass = [[0, 6, 1], [6, inf, 2.5]] }
solo = { vector = "solos.gpkg", attribute = "classe", layer = "solos", values = { LVA = 1, "2.5" = 3 } }
clima = { file = "chuva.tif", band = 2, values = { 1200 = 1.5, 1300 = 2 } }
)",
                                 "/dados/estudo.toml");
  ASSERT_TRUE(study.ownModel.has_value());
  const OwnModel& model = *study.ownModel;
  EXPECT_EQ(model.combination, OwnModel::Combination::WeightedMean);
  EXPECT_EQ(model.offset, 0.5);
  // In the roles' order, whatever the file's.
  ASSERT_EQ(model.weights.size(), 3u);
  EXPECT_EQ(model.weights[0], (std::pair<LayerKind, double>{lkDeclividade, 2}));
  EXPECT_EQ(model.weights[2], (std::pair<LayerKind, double>{lkClima, 1.5}));
  ASSERT_EQ(model.classes.size(), 2u);
  EXPECT_EQ(model.classes[0].name, "Baixa");
  EXPECT_EQ(model.classes[0].from, -kInf);
  // "#38A800" is read with upper-case hex digits into 0x38, 0xa8 and 0x00.
  EXPECT_EQ(
      (std::array<int, 3>{model.classes[0].red, model.classes[0].green, model.classes[0].blue}),
      (std::array<int, 3>{0x38, 0xa8, 0x00}));
  ASSERT_TRUE(study.grid.has_value());
  EXPECT_EQ(study.grid->pixel, 30);
  // The CRS is turned into WKT only here, not while the file is parsed.
  EXPECT_FALSE(GridOfExplicit(*study.grid, study.path).crsWkt.empty());

  const StudyLayer* slope = study.Layer(lkDeclividade);
  ASSERT_NE(slope, nullptr);
  EXPECT_EQ(slope->source, StudyLayer::Source::Dem);
  EXPECT_EQ(slope->path, "/dados/srtm.tif");
  EXPECT_EQ(slope->scale, 111120);
  ASSERT_TRUE(slope->rules.has_value());
  // 6 is the lower bound of [6, inf), so it grades 2.5.
  EXPECT_EQ(slope->rules->GradeOf(6), 2.5);
  const StudyLayer* soil = study.Layer(lkSolo);
  ASSERT_NE(soil, nullptr);
  EXPECT_EQ(soil->source, StudyLayer::Source::Vector);
  EXPECT_EQ(soil->attribute, "classe");
  EXPECT_EQ(soil->vectorLayer, "solos");
  // A vector layer keeps its text codes, and "LVA" grades 1.
  EXPECT_EQ(soil->rules->GradeOfText("LVA"), 1);
  EXPECT_EQ(study.Layer(lkClima)->band, 2);
  EXPECT_EQ(study.Layer(lkClima)->rules->GradeOf(1300), 2);

  std::vector<std::string> notes;
  // LayersForOwnModel returns one layer per weight in weight order; notes collects remarks made
  // while the layers are built.
  const auto layers = LayersForOwnModel(study, model, notes);
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0]->role, lkDeclividade);
  // A built-in model takes whole grades only.
  try {
    // The same file with the built-in ROSS model is refused because of the grade 2.5 in the slope
    // rules.
    LayersForModel(study, fmRoss, notes);
    ADD_FAILURE() << "accepted decimal grades for ROSS";
  } catch (const TavError& error) {
    EXPECT_THAT(
        error.what(),
        HasSubstr(
            "layer declividade, rule [6, inf, 2.5]: the ROSS model takes whole grades 1 to 5"));
  }
}

TEST(StudyFileRules, DefectsNameTheLayerAndTheRule) {
  struct Case {
    const char* what;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"grade text", "[layers]\nsolo = { file = \"a.tif\", reclass = [[0, 6, \"um\"]] }\n",
       "layer solo, rule 1 (line 2): the grade must be a number"},
      {"not a triple", "[layers]\nsolo = { file = \"a.tif\", reclass = [[0, 6]] }\n",
       "layer solo, rule 1 (line 2): write [from, to, grade]"},
      {"from above to",
       "[layers]\nclima = { file = \"a.tif\", reclass = [[0, 6, 1], [9, 7, 2]] }\n",
       "layer clima, rule 2 [9, 7, 2]: from must be below to"},
      {"code grade text", "[layers]\nsolo = { file = \"a.tif\", values = { 3 = \"alta\" } }\n",
       "layer solo, code 3 (line 2): the grade must be a number"},
      {"text code for a raster", "[layers]\nsolo = { file = \"a.tif\", values = { LVA = 1 } }\n",
       "layer solo, code LVA: a raster holds numbers"},
      {"both rules",
       "[layers]\nsolo = { file = \"a.tif\", values = { 1 = 1 }, reclass = [[0, 1, 1]] }\n",
       "give either reclass or values"},
      {"dem without rules", "[layers]\ndeclividade = { dem = \"a.tif\" }\n",
       "the slope of a DEM is in percent; give its grades"},
      {"vector without attribute", "[layers]\nsolo = { vector = \"a.gpkg\" }\n",
       "a polygon theme needs the field"},
      {"two sources", "[layers]\nsolo = { file = \"a.tif\", vector = \"a.gpkg\" }\n",
       "give one of file, dem and vector"},
      {"scale on a file", "[layers]\nsolo = { file = \"a.tif\", scale = 3 }\n",
       "scale is for a DEM"},
      {"model without weights", "[model]\noffset = 1\n[layers]\n", "[model]: no weights"},
      {"model unknown role", "[model]\nweights = { relevo = 1 }\n[layers]\n",
       "unknown role \"relevo\""},
      {"model weight text", "[model]\nweights = { solo = \"1\" }\n[layers]\n",
       "the weight of solo must be a number"},
      {"combination", "[model]\ncombination = \"product\"\nweights = { solo = 1 }\n[layers]\n",
       "combination must be \"weighted sum\" or \"weighted mean\""},
      {"mean of weights adding up to 0 but for rounding",
       "[model]\ncombination = \"weighted mean\"\nweights = { solo = 0.1, clima = 0.2, rocha = "
       "-0.3 }\n[layers]\n",
       "[model]: the weights solo = 0.1, clima = 0.2, rocha = -0.3 add up to 0"},
      {"class overlap",
       "[model]\nweights = { solo = 1 }\nclasses = [{ from = 0, to = 2 }, { from = 1, to = 3 "
       "}]\n[layers]\n",
       "class 2 [1, 3): overlaps or comes before class 1 [0, 2)"},
      {"class from = to",
       "[model]\nweights = { solo = 1 }\nclasses = [{ from = 2, to = 2 }]\n[layers]\n",
       "class 1 [2, 2): from must be below to"},
      {"class colour",
       "[model]\nweights = { solo = 1 }\nclasses = [{ from = 0, to = 2, colour = \"red\" "
       "}]\n[layers]\n",
       "colour must be written \"#rrggbb\""},
      {"grid extent",
       "[grid]\nextent = [10, 0, 0, 10]\npixel = 1\ncrs = \"EPSG:31983\"\n[layers]\n",
       "extent must be [xmin, ymin, xmax, ymax]"},
  };
  // Each text must throw; "accepted" marks one that did not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      ParseStudy(c.text, "estudo.toml");
      ADD_FAILURE() << "accepted";
    } catch (const TavError& error) {
      EXPECT_THAT(error.what(), HasSubstr("estudo.toml: "));
      EXPECT_THAT(error.what(), HasSubstr(c.message));
    }
  }
  // A [grid] CRS is resolved when the run is planned: the study file reads without GDAL.
  {
    SCOPED_TRACE("grid crs");
    // "EPSG:0" passes ParseStudy and fails only in GridOfExplicit, and that error also carries the
    // file name.
    const Study study = ParseStudy(
        "[grid]\nextent = [0, 0, 10, 10]\npixel = 1\ncrs = \"EPSG:0\"\n[layers]\n", "estudo.toml");
    try {
      GridOfExplicit(*study.grid, study.path);
      ADD_FAILURE() << "accepted";
    } catch (const TavError& error) {
      EXPECT_THAT(error.what(), HasSubstr("estudo.toml: "));
      EXPECT_THAT(error.what(), HasSubstr("crs must name a CRS GDAL knows"));
    }
  }
  // Classes without a name or colour: named by their bounds, coloured along the
  // built-in classes' ramp from the first to the last.
  const Study plain = ParseStudy(
      "[model]\nweights = { solo = 1 }\nclasses = [{ from = 0, to = 1 }, { from = 1, to = 2 }, "
      "{ from = 2, to = inf }]\n[layers]\n",
      "estudo.toml");
  const auto& classes = plain.ownModel->classes;
  ASSERT_EQ(classes.size(), 3u);
  EXPECT_EQ(classes[2].name, "[2, inf)");
  const std::vector<MapClass> builtIn = FragilityMapClasses();
  EXPECT_EQ((std::array<int, 3>{classes[0].red, classes[0].green, classes[0].blue}),
            (std::array<int, 3>{builtIn[0].red, builtIn[0].green, builtIn[0].blue}));
  EXPECT_EQ((std::array<int, 3>{classes[1].red, classes[1].green, classes[1].blue}),
            (std::array<int, 3>{builtIn[2].red, builtIn[2].green, builtIn[2].blue}));
  EXPECT_EQ((std::array<int, 3>{classes[2].red, classes[2].green, classes[2].blue}),
            (std::array<int, 3>{builtIn[4].red, builtIn[4].green, builtIn[4].blue}));

  // More than 250 classes.
  std::string many = "[model]\nweights = { solo = 1 }\nclasses = [";
  // 251 classes of width 1, one more than the limit, must throw.
  for (int c = 0; c < 251; ++c)
    many += "{ from = " + std::to_string(c) + ", to = " + std::to_string(c + 1) + " },";
  many += "]\n[layers]\n";
  EXPECT_THROW(ParseStudy(many, "estudo.toml"), TavError);
}

// A weighted sum plus offset: 125 + 25 + 1 - 151 = 0, and 3, 2, 5 give 375 + 50 + 5 - 151 = 279.
// OwnClassOf returns the 1-based class number and 0 when no class holds the index.
TEST(OwnModel, IndicesClassesAndDefaultBounds) {
  OwnModel sum;
  sum.weights = {{lkDeclividade, 125}, {lkSolo, 25}, {lkClima, 1}};
  sum.offset = -151;
  EXPECT_EQ(OwnModelIndex(sum, {1, 1, 1}), 0);
  EXPECT_EQ(OwnModelIndex(sum, {3, 2, 5}), 375 + 50 + 5 - 151);
  OwnModel mean;
  mean.combination = OwnModel::Combination::WeightedMean;
  mean.weights = {{lkDeclividade, 1}, {lkSolo, 1}, {lkCoberturaVegetal, 1}};
  // (1.2 + 1.3 + 1.4) / 3 = 1.3 on paper; held to nine decimals it meets the bound 1.3 exactly.
  EXPECT_EQ(OwnModelIndex(mean, {1.2, 1.3, 1.4}), 1.3);
  const std::vector<OwnClass> classes = {
      {1.0, 1.3, "a", 0, 0, 0}, {1.3, 1.4, "b", 0, 0, 0}, {2, kInf, "c", 0, 0, 0}};
  // The rounded 1.3 lies in "b" [1.3, 1.4), class 2, not in "a".
  EXPECT_EQ(OwnClassOf(classes, OwnModelIndex(mean, {1.2, 1.3, 1.4})), 2);
  EXPECT_EQ(OwnClassOf(classes, 0.99), 0);
  EXPECT_EQ(OwnClassOf(classes, 1.0), 1);
  // 1.4 is the excluded upper bound of "b", and no class starts before 2.
  EXPECT_EQ(OwnClassOf(classes, 1.4), 0);  // the gap [1.4, 2)
  EXPECT_EQ(OwnClassOf(classes, 2), 3);
  EXPECT_EQ(OwnClassOf(classes, 1e12), 3);

  // Default: five equal classes from the lowest to the highest index, 2 to 24 here.
  OwnModel plain;
  plain.weights = {{lkSolo, 2}, {lkClima, 4}};
  // There is one grade list per weight. The lowest sum is 2·1 + 4·0 = 2 and the highest is 2·2 +
  // 4·5 = 24, so the step is (24 - 2) / 5 = 4.4.
  const auto five = OwnModelClasses(plain, {{1, 2}, {0, 5}});
  ASSERT_EQ(five.size(), 5u);
  EXPECT_EQ(five[0].name, "Muito Fraca");
  EXPECT_DOUBLE_EQ(five[1].from, 2 + 4.4);  // lowest 2, step 4.4
  EXPECT_DOUBLE_EQ(five[4].from, 2 + 4 * 4.4);
  EXPECT_EQ(five[4].to, kInf);
  // The first class reaches below the lowest index and the last class runs to inf, so both ends
  // get a class.
  EXPECT_EQ(OwnClassOf(five, 2), 1);
  EXPECT_EQ(OwnClassOf(five, 24), 5);
}

// Five layers weighted 1, their mean in five default classes over [1, 5]: the
// bounds 1.8, 2.6, 3.4 and 4.2 are sums of 9, 13, 17 and 21, so every one of the
// 3125 combinations of grades has the class its whole sum gives, also a mean on a bound.
TEST(OwnModel, DefaultBoundsMeetTheIndexAsItIsRounded) {
  OwnModel mean;
  mean.combination = OwnModel::Combination::WeightedMean;
  for (LayerKind kind : {lkDeclividade, lkSolo, lkCoberturaVegetal, lkClima, lkRocha})
    mean.weights.emplace_back(kind, 1);
  const std::vector<double> scale{1, 2, 3, 4, 5};
  // All five layers share the grades 1 to 5, so the classes span [1, 5].
  const std::vector<OwnClass> classes = OwnModelClasses(mean, {5, scale});
  ASSERT_EQ(classes.size(), 5u);
  // The bound is held so that it compares equal to the double 3.4, which is what lets a mean of
  // exactly 17/5 land in class 4.
  EXPECT_EQ(classes[3].from, 3.4);
  int onABound = 0;
  for (int n = 0; n < 3125; ++n) {
    std::vector<double> grades;
    int sum = 0;
    // n is read as five base-5 digits, one grade of 1 to 5 per layer.
    for (int i = 0, rest = n; i < 5; ++i, rest /= 5) {
      grades.push_back(1 + rest % 5);
      sum += 1 + rest % 5;
    }
    // The expected class is 1 plus the number of bounds (sums 9, 13, 17, 21) the integer sum
    // reaches.
    const int expected = 1 + (sum >= 9) + (sum >= 13) + (sum >= 17) + (sum >= 21);
    onABound += sum == 9 || sum == 13 || sum == 17 || sum == 21;
    ASSERT_EQ(OwnClassOf(classes, OwnModelIndex(mean, grades)), expected)
        << "grades " << grades[0] << grades[1] << grades[2] << grades[3] << grades[4];
  }
  EXPECT_EQ(onABound, 2 * 320 + 2 * 70);  // 320 each at 2.6 and 3.4, 70 each at 1.8 and 4.2
}

// The lowest and highest index: each layer at the grade that lowers or raises
// it most, whatever the sign of its weight and of the weights' sum.
TEST(OwnModel, DefaultBoundsFollowEachWeightsSign) {
  struct Case {
    const char* what;
    OwnModel::Combination combination;
    std::vector<std::pair<LayerKind, double>> weights;
    std::vector<std::vector<double>> grades;
    double lowest, highest;
  };
  using C = OwnModel::Combination;
  const std::vector<double> scale{1, 2, 3, 4, 5};
  const Case cases[] = {
      {"one negative weight", C::WeightedSum, {{lkSolo, -1}}, {scale}, -5, -1},
      {"mixed signs", C::WeightedSum, {{lkSolo, 2}, {lkClima, -1}}, {scale, scale}, -3, 9},
      {"a mean of negative weights",
       C::WeightedMean,
       {{lkSolo, -1}, {lkClima, -3}},
       {scale, {1.5, 4}},
       1.375,
       4.25},
      {"a mean of mixed weights",
       C::WeightedMean,
       {{lkSolo, 3}, {lkClima, -1}},
       {scale, scale},
       -1,
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnModel model;
    model.combination = c.combination;
    model.weights = c.weights;
    const std::vector<OwnClass> classes = OwnModelClasses(model, c.grades);
    ASSERT_EQ(classes.size(), 5u);
    // The inner bounds sit one fifth of the span apart, while the first class is open below and
    // the last open above.
    const double step = (c.highest - c.lowest) / 5;
    EXPECT_EQ(classes[0].from, -kInf);
    EXPECT_DOUBLE_EQ(classes[1].from, c.lowest + step);
    EXPECT_DOUBLE_EQ(classes[4].from, c.lowest + 4 * step);
    EXPECT_EQ(classes[4].to, kInf);
  }
}

// ---- Runs -------------------------------------------------------------------

class OwnStudyRun : public ::testing::Test {
 protected:
  // Writes the study, plans it, and raises the first planning problem as a TavError so a failing
  // test shows its message. Otherwise it runs the plan and captures class rows into rows.
  StudyRunReport Run(const std::string& text, CapturedRows& rows) {
    WriteText(dir_ / "study.toml", text);
    StudyRunRequest request;
    request.studyPath = dir_ / "study.toml";
    StudyPlanResult planned = PlanStudyRun(request);
    if (!planned.plan) throw TavError(planned.problems.front().message);
    return RunStudy(*planned.plan, rows);
  }
  // Holds the study file and rasters of one test; relative paths in the study resolve here.
  TempDir dir_;
};

TEST_F(OwnStudyRun, AWeightedModelGivesTheHandComputedIndices) {
  // Slope in percent (Float32), soil codes (Byte), rainfall in mm (Int16, no-data -1).
  WriteGeoTiff(dir_ / "slope.tif", Tiff({{0, 5.9, 6, 12}, {29.9, 30, 80, -2}}, GDT_Float32));
  // 255 is an ordinary soil code here, since no no-data value is given for this raster.
  WriteGeoTiff(dir_ / "soil.tif", Tiff({{3, 4, 15, 3}, {255, 4, 15, 3}}, GDT_Byte));
  // -1 is the no-data value, so the last pixel of row 0 gets no class (0) rather than a note.
  WriteGeoTiff(dir_ / "rain.tif",
               Tiff({{1200, 1300, 1300, -1}, {1200, 1200, 1300, 1300}}, GDT_Int16, -1));
  CapturedRows rows;
  const StudyRunReport report = Run(R"(
[model]
combination = "weighted mean"
weights = { declividade = 2, solo = 1, clima = 1 }
classes = [
  { from = 1, to = 1.5, name = "Baixa", colour = "#00ff00" },
  { from = 1.5, to = 2.2, name = "Media", colour = "#ffff00" },
  { from = 2.2, to = 3.01, name = "Alta", colour = "#ff0000" },
]
[layers]
declividade = { file = "slope.tif", reclass = [[0, 6, 1], [6, 12, 1.5], [12, 30, 2.5], [30, inf, 3]] }
solo = { file = "soil.tif", values = { 3 = 1.2, 4 = 2, 15 = 3, 255 = 2.8 } }
clima = { file = "rain.tif", values = { 1200 = 1.4, 1300 = 2.1 } }
)",
                                    rows);
  // Hand-computed (2 slope + soil + rain) / 4:
  //   row 0: (2+1.2+1.4)/4 = 1.15 -> 1; (2+2+2.1)/4 = 1.525 -> 2; (3+3+2.1)/4 = 2.025 -> 2; rain no
  //   data -> 0 row 1: (5+2.8+1.4)/4 = 2.3 -> 3; (6+2+1.4)/4 = 2.35 -> 3; (6+3+2.1)/4 = 2.775 -> 3;
  //   slope -2 uncovered -> 0
  EXPECT_EQ(rows.Rows(), (std::vector<std::vector<int>>{{1, 2, 2, 0}, {3, 3, 3, 0}}));
  ASSERT_TRUE(report.largestIndex.has_value());
  // The largest index is 2.775, at the pixel (6·... ) slope 12 → 2.5 counted twice, soil 15 → 3
  // and rain 1300 → 2.1: (5 + 3 + 2.1) / 4... held as the largest over all pixels.
  EXPECT_DOUBLE_EQ(*report.largestIndex, 2.775);
  ASSERT_EQ(rows.layout.classes.size(), 3u);
  EXPECT_EQ(rows.layout.classes[2].name, "Alta");
  EXPECT_EQ(rows.layout.classes[2].red, 255);
  // Entry 0 counts the unclassified pixels, then classes 1 to 3: two 0s, one 1, two 2s and three
  // 3s across the rows.
  EXPECT_EQ(report.tally.pixels, (std::vector<std::uint64_t>{2, 1, 2, 3}));
  EXPECT_THAT(report.notes, ::testing::Contains(
                                "declividade: 1 pixel holds a value no rule covers: -2 (1 pixel)"));
  // The layout's metadata pairs are copied into a map to look them up by key.
  std::map<std::string, std::string> metadata(rows.layout.metadata.begin(),
                                              rows.layout.metadata.end());
  EXPECT_EQ(metadata["TAV_MODEL"], "own");
  EXPECT_EQ(metadata["TAV_MODEL_COMBINATION"], "weighted mean");
  // The weights are written in role order, separated by "; ".
  EXPECT_EQ(metadata["TAV_MODEL_WEIGHTS"], "declividade = 2; solo = 1; clima = 1");
  EXPECT_EQ(metadata["TAV_MODEL_CLASSES"],
            "1 Baixa [1, 1.5) #00ff00; 2 Media [1.5, 2.2) #ffff00; 3 Alta [2.2, 3.01) #ff0000");
  EXPECT_EQ(metadata["TAV_RULES_CLIMA"], "1200 -> 1.4; 1300 -> 2.1");
}

TEST_F(OwnStudyRun, ABuiltInModelTakesReclassifiedWholeGrades) {
  // ROSS from slope in percent and codes: 125 (s-1) + 25 (soil-1) + 5 (veg-1) + (clim-1).
  WriteGeoTiff(dir_ / "slope.tif", Tiff({{0, 7, 45}}, GDT_Float32));
  WriteGeoTiff(dir_ / "soil.tif", Tiff({{10, 20, 30}}, GDT_Byte));
  // Layers given as a plain path carry no rules, so their raster values serve as the grades;
  // uso.tif and clima.tif give vegetation 3 and climate 1 everywhere.
  WriteGeoTiff(dir_ / "uso.tif", Tiff({{3, 3, 3}}));
  WriteGeoTiff(dir_ / "clima.tif", Tiff({{1, 1, 1}}));
  CapturedRows rows;
  const StudyRunReport report = Run(R"(
model = "ross"
[layers]
declividade = { file = "slope.tif", reclass = [[0, 6, 1], [6, 12, 2], [12, 20, 3], [20, 30, 4], [30, inf, 5]] }
solo = { file = "soil.tif", values = { 10 = 1, 20 = 3, 30 = 5 } }
cobertura_vegetal = "uso.tif"
clima = "clima.tif"
)",
                                    rows);
  // Indices 10, 125 + 50 + 10 = 185, 500 + 100 + 10 = 610: classes 1, 4, 5.
  EXPECT_EQ(rows.Rows(), (std::vector<std::vector<int>>{{1, 4, 5}}));
  // Compares the optional largest index with the third pixel's 610.
  EXPECT_EQ(report.largestIndex, 610);
}

}  // namespace
