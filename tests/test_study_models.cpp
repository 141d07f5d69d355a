// Models beyond the seven roles in a study file: layers of any name, an index
// expression with its terms and constants, AHP weights; read, refused with the
// place of the fault, and run.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "StudyEngine.h"
#include "StudyFile.h"
#include "StudyLayers.h"
#include "StudyTestSupport.h"
#include "TavError.h"
#include "TestSupport.h"

namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;

std::string ErrorOf(const std::string& text) {
  try {
    ParseStudy(text, "estudo.toml");
  } catch (const TavError& error) {
    return error.what();
  }
  return "accepted";
}

// Crepani's relief as a term of three layers, two layers named by their role.
const char* const kReliefStudy = R"(
[model]
index = "(geologia + relevo + solo) / 3"
classes = [{ from = 1, to = 2 }, { from = 2, to = 3.01 }]
[model.terms]
relevo = "(amplitude + declividade + dissecacao) / 3"
[layers]
geologia = "g.tif"
amplitude = "a.tif"
declividade = "d.tif"
dissecacao = "i.tif"
solo = "s.tif"
clima = "c.tif"
)";

TEST(StudyModels, LayersOfAnyNameAreReadWithAModelOfItsOwn) {
  const Study study = ParseStudy(kReliefStudy, "/e/estudo.toml");
  // The roles first, in their order, then the other names, sorted.
  EXPECT_EQ(study.LayerNames(), (std::vector<std::string>{"declividade", "solo", "clima",
                                                          "amplitude", "dissecacao", "geologia"}));
  const StudyLayer* amplitude = study.LayerNamed("amplitude");
  ASSERT_NE(amplitude, nullptr);
  EXPECT_EQ(amplitude->Name(), "amplitude");
  EXPECT_EQ(amplitude->path, "/e/a.tif");
  EXPECT_EQ(study.LayerNamed("solo"), study.Layer(lkSolo));
  EXPECT_EQ(study.LayerNamed("rocha"), nullptr);

  // The layers the index reads, in the study's order, and a note for the one it does not.
  std::vector<std::string> notes;
  const auto layers = LayersForOwnModel(study, *study.ownModel, notes);
  std::vector<std::string> names;
  for (const StudyLayer* layer : layers) names.push_back(layer->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"declividade", "solo", "amplitude", "dissecacao",
                                             "geologia"}));
  EXPECT_THAT(notes, ElementsAre("clima: not read by the [model] index; ignored"));

  // A weight may name a layer of any name.
  const Study weighed = ParseStudy(
      "[model]\nweights = { uso_2020 = 2, solo = 1 }\n[layers]\nuso_2020 = \"u.tif\"\n"
      "solo = \"s.tif\"\n",
      "/e/estudo.toml");
  EXPECT_EQ(weighed.ownModel->weights,
            (std::vector<std::pair<std::string, double>>{{"solo", 1}, {"uso_2020", 2}}));
  notes.clear();
  EXPECT_EQ(LayersForOwnModel(weighed, *weighed.ownModel, notes).size(), 2u);
}

TEST(StudyModels, NamesAreRefusedWithWhatIsWrong) {
  struct Case {
    const char* defect;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      // A built-in model keeps its roles, as before.
      {"built-in model", "model = \"tav\"\n[layers]\namplitude = \"a.tif\"\n",
       "unknown role \"amplitude\"; the roles are declividade, solo"},
      {"no model", "[layers]\namplitude = \"a.tif\"\n",
       "layers of other names are for a [model] table"},
      {"upper case", "[model]\nweights = { solo = 1 }\n[layers]\nAmplitude = \"a.tif\"\n",
       "unknown role \"Amplitude\"; the roles are declividade"},
      {"upper case, why", "[model]\nweights = { solo = 1 }\n[layers]\nAmplitude = \"a.tif\"\n",
       "a name is lower-case letters, digits and _"},
      {"a function's name", "[model]\nweights = { solo = 1 }\n[layers]\nmin = \"a.tif\"\n",
       "is the name of a function"},
      {"a digit first", "[model]\nweights = { solo = 1 }\n[layers]\n2020_uso = \"a.tif\"\n",
       "not starting with a digit"},
      {"a weight of a layer not there", "[model]\nweights = { relevo = 1 }\n[layers]\n",
       "[layers] names no layer relevo"},
      {"a weight's bad name", "[model]\nweights = { \"uso-2020\" = 1 }\n[layers]\n",
       "[model] weights (line 2): \"uso-2020\" is not a name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defect);
    EXPECT_THAT(ErrorOf(c.text), AllOf(HasSubstr("estudo.toml: "), HasSubstr(c.message)));
  }
}

TEST(StudyModels, IndexFaultsAreRefusedWithTheirPlaceInTheText) {
  struct Case {
    const char* defect;
    const char* keys;    // of [model], after its classes
    const char* tables;  // [model.terms] and [model.constants]
    const char* message;
  };
  const char* const relief = "[model.terms]\nrelevo = \"declividade * 2\"\n";
  const Case cases[] = {
      {"unknown name", "index = \"(geologia + relevoo) / 2\"\n", relief,
       "[model] index, character 13: unknown name \"relevoo\"; the layers are declividade, "
       "geologia; the terms relevo; the constants none\n"
       "    (geologia + relevoo) / 2\n"
       "                ^"},
      {"syntax", "index = \"geologia + * 2\"\n", relief, "[model] index, character 12: unexpected"},
      {"a term reaching itself", "index = \"relevo\"\n", "[model.terms]\nrelevo = \"1 + relevo\"\n",
       "[model.terms] relevo, character 5: the term relevo refers to itself (relevo → relevo)"},
      {"a term through another", "index = \"a\"\n", "[model.terms]\na = \"b * 2\"\nb = \"a / 2\"\n",
       "refers to itself (a → b → a)"},
      {"an unknown function", "index = \"mean(geologia, relevo)\"\n", relief,
       "character 1: unknown function \"mean\""},
      {"an assignment", "index = \"geologia = 2\"\n", relief, "\"=\" assigns"},
      {"index and weights", "index = \"geologia\"\nweights = { geologia = 1 }\n", "",
       "index is the whole formula; leave out combination, offset and weights"},
      {"terms without an index", "weights = { geologia = 1 }\n", relief,
       "[model.terms] (line 4) is for an index"},
      {"a constant not a number", "index = \"geologia\"\n", "[model.constants]\nw = \"0.2\"\n",
       "[model.constants] w (line 5): a constant is a number"},
      {"a constant named as a layer", "index = \"geologia\"\n", "[model.constants]\ngeologia = 2\n",
       "\"geologia\" names a layer, a term or a constant already"},
  };
  const std::string layers = "[layers]\ngeologia = \"g.tif\"\ndeclividade = \"d.tif\"\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defect);
    const std::string text =
        "[model]\nclasses = [{ from = 0, to = 9 }]\n" + std::string(c.keys) + c.tables + layers;
    EXPECT_THAT(ErrorOf(text), HasSubstr(c.message)) << text;
  }
  EXPECT_THAT(ErrorOf("[model]\nindex = \"geologia\"\n" + layers),
              HasSubstr("[model] index needs classes of its own"));
}

TEST(StudyModels, AhpWeightsAreComputedAndTheirFaultsRefused) {
  // Saaty's textbook matrix of three criteria: weights 0.6370, 0.2583, 0.1047, CR 0.033.
  const Study study = ParseStudy(R"(
[model.ahp]
layers = ["declividade", "solo", "geologia"]
pairwise = [[1, 3, 5], ["1/3", 1, 3], ["1/5", "1/3", 1]]
[layers]
declividade = "d.tif"
solo = "s.tif"
geologia = "g.tif"
)",
                                 "estudo.toml");
  const OwnModel& model = *study.ownModel;
  ASSERT_TRUE(model.ahp.has_value());
  EXPECT_EQ(model.combination, OwnModel::Combination::WeightedMean);
  ASSERT_EQ(model.weights.size(), 3u);
  EXPECT_EQ(model.weights[2].first, "geologia");
  EXPECT_NEAR(model.weights[0].second, 0.6370, 5e-4);
  EXPECT_NEAR(model.weights[1].second, 0.2583, 5e-4);
  EXPECT_NEAR(model.weights[2].second, 0.1047, 5e-4);
  EXPECT_NEAR(model.ahp->result.cr, 0.033, 1e-3);
  const auto metadata = OwnModelMetadata(model, {{1, 5, "a", 0, 0, 0}});
  EXPECT_THAT(metadata,
              Contains(std::pair<std::string, std::string>(
                  "TAV_MODEL_AHP", "declividade 0.6370; solo 0.2583; geologia 0.1047; CR 0.033")));

  const std::string inconsistent = R"(
[model.ahp]
layers = ["declividade", "solo", "geologia"]
pairwise = [[1, 9, "1/9"], ["1/9", 1, 9], [9, "1/9", 1]]
)";
  const std::string layers =
      "[layers]\ndeclividade = \"d.tif\"\nsolo = \"s.tif\"\ngeologia = \"g.tif\"\n";
  EXPECT_THAT(ErrorOf(inconsistent + layers), AllOf(HasSubstr("[model.ahp]"), HasSubstr("CR")));
  // Accepted where the study says so, with a note that names CR.
  const Study accepted =
      ParseStudy(inconsistent + "accept_inconsistency = true\n" + layers, "estudo.toml");
  std::vector<std::string> notes;
  LayersForOwnModel(accepted, *accepted.ownModel, notes);
  EXPECT_THAT(notes, Contains(HasSubstr("the consistency ratio CR")));

  struct Case {
    const char* defect;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"with weights",
       "[model]\nweights = { solo = 1 }\n[model.ahp]\nlayers = [\"solo\"]\npairwise = [[1]]\n",
       "leave out weights and index"},
      {"with a sum",
       "[model]\ncombination = \"weighted sum\"\n[model.ahp]\nlayers = [\"solo\"]\npairwise = "
       "[[1]]\n",
       "combination = \"weighted mean\""},
      {"a fraction that is none",
       "[model.ahp]\nlayers = [\"solo\", \"clima\"]\npairwise = [[1, \"1/x\"], [3, 1]]\n",
       "pairwise row 1, column 2: a comparison is a number from 1/9 to 9"},
      {"not reciprocal",
       "[model.ahp]\nlayers = [\"solo\", \"clima\"]\npairwise = [[1, 3], [\"1/2\", 1]]\n",
       "[model.ahp]"},
      {"not square", "[model.ahp]\nlayers = [\"solo\", \"clima\"]\npairwise = [[1, 3], [1]]\n",
       "[model.ahp]"},
      {"a layer twice", "[model.ahp]\nlayers = [\"solo\", \"solo\"]\npairwise = [[1, 1], [1, 1]]\n",
       "the layer solo is listed twice"},
      {"a layer not there",
       "[model.ahp]\nlayers = [\"solo\", \"relevo\"]\npairwise = [[1, 2], [\"1/2\", 1]]\n",
       "[model.ahp] layers: unknown role \"relevo\""},
      {"no pairwise", "[model.ahp]\nlayers = [\"solo\"]\n", "give layers = [...] and pairwise"},
      {"accept not a boolean",
       "[model.ahp]\nlayers = [\"solo\"]\npairwise = [[1]]\naccept_inconsistency = 1\n",
       "accept_inconsistency must be true or false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defect);
    EXPECT_THAT(ErrorOf(c.text + std::string("[layers]\nsolo = \"s.tif\"\nclima = \"c.tif\"\n")),
                HasSubstr(c.message));
  }
}

// ---- Runs -------------------------------------------------------------------

class StudyModelRun : public ::testing::Test {
 protected:
  StudyRunReport Run(const std::string& name, const std::string& text, CapturedRows& rows,
                     std::optional<std::vector<double>> sensitivitySteps = std::nullopt) {
    WriteText(dir_ / name, text);
    StudyRunRequest request;
    request.studyPath = dir_ / name;
    request.sensitivitySteps = std::move(sensitivitySteps);
    StudyPlanResult planned = PlanStudyRun(request);
    if (!planned.plan) throw TavError(planned.problems.front().message);
    notes_ = planned.notes;
    return RunStudy(*planned.plan, rows);
  }

  // Layers of codes 1 to 21 (tenths 1.0 to 3.0 by the rules below), from a fixed
  // sequence, and a pixel without a rule in each.
  void WriteTenthsLayers(const std::vector<std::string>& names, int width, int height) {
    std::uint32_t state = 77;
    for (std::size_t n = 0; n < names.size(); ++n) {
      ValueGrid codes = Uniform(width, height, 1);
      for (auto& row : codes) {
        for (double& code : row) {
          state = state * 1664525u + 1013904223u;
          code = 1 + (state >> 8) % 21;
        }
      }
      codes[n % static_cast<std::size_t>(height)][n] = 99;
      WriteGeoTiff(dir_ / (names[n] + ".tif"), Tiff(codes));
    }
  }
  static std::string TenthsLayer(const std::string& name) {
    std::string rules;
    for (int code = 1; code <= 21; ++code) {
      if (code > 1) rules += ", ";
      rules += std::to_string(code);
      rules += " = ";
      rules += ReclassNumber((9 + code) / 10.0);
    }
    return name + " = { file = \"" + name + ".tif\", values = { " + rules + " } }\n";
  }
  // Classes a tenth wide from 1.0 to 3.0: a mean of tenths meets their bounds exactly.
  static std::string TenthClasses() {
    std::string classes = "classes = [\n";
    for (int t = 10; t < 30; ++t) {
      classes += "  { from = " + ReclassNumber(t / 10.0) +
                 ", to = " + ReclassNumber(t == 29 ? 3.01 : (t + 1) / 10.0) + " },\n";
    }
    return classes + "]\n";
  }

  TempDir dir_;
  std::vector<std::string> notes_;
};

// [grid] like takes the grid of a layer of a name of its own, as of a role's; a
// name no layer has is refused.
TEST_F(StudyModelRun, TheGridCanBeLikeALayerOfANameOfItsOwn) {
  WriteTenthsLayers({"geologia", "solo"}, 9, 6);
  const std::string model = "[model]\nweights = { geologia = 1, solo = 1 }\n" + TenthClasses();
  const std::string layers = "[layers]\n" + TenthsLayer("geologia") + TenthsLayer("solo");
  CapturedRows rows;
  Run("like.toml", model + "[grid]\nlike = \"geologia\"\n" + layers, rows);
  EXPECT_EQ(rows.layout.width, 9);
  EXPECT_EQ(rows.layout.height, 6);
  EXPECT_THAT(
      [&] { Run("outro.toml", model + "[grid]\nlike = \"relevo\"\n" + layers, rows); },
      ThrowsMessage<TavError>(HasSubstr("like names relevo, which [layers] does not hold")));
}

TEST_F(StudyModelRun, CrepanisMeanAsAnIndexEqualsTheWeightedMeanPixelForPixel) {
  const std::vector<std::string> themes = {"geologia", "relevo", "solo", "vegetacao", "clima"};
  WriteTenthsLayers(themes, 37, 23);
  std::string layers = "[layers]\n";
  for (const auto& name : themes) layers += TenthsLayer(name);
  CapturedRows mean, index;
  const StudyRunReport byMean = Run("media.toml",
                                    "[model]\ncombination = \"weighted mean\"\n"
                                    "weights = { geologia = 1, relevo = 1, solo = 1, vegetacao = "
                                    "1, clima = 1 }\n" +
                                        TenthClasses() + layers,
                                    mean);
  const StudyRunReport byIndex =
      Run("indice.toml",
          "[model]\nindex = \"(geologia + relevo + solo + vegetacao + clima) / 5\"\n" +
              TenthClasses() + layers,
          index);
  EXPECT_EQ(index.classes, mean.classes);
  EXPECT_EQ(byIndex.tally.pixels, byMean.tally.pixels);
  EXPECT_EQ(byIndex.largestIndex, byMean.largestIndex);
  // The classes from 1.5 to 2.5 are all met, and the pixels without a rule are no data.
  for (std::size_t c = 6; c <= 15; ++c) EXPECT_GT(byIndex.tally.pixels[c], 0u) << c;
  EXPECT_EQ(byIndex.tally.pixels[0], 5u);
}

TEST_F(StudyModelRun, ReliefAsATermOfThreeClassesAsItsWeightedMean) {
  // (G + (A + D + I) / 3 + S + V + C) / 5 = (3G + A + D + I + 3S + 3V + 3C) / 15.
  const std::vector<std::string> themes = {"geologia", "amplitude", "declividade", "dissecacao",
                                           "solo",     "vegetacao", "clima"};
  WriteTenthsLayers(themes, 41, 29);
  std::string layers = "[layers]\n";
  for (const auto& name : themes) layers += TenthsLayer(name);
  CapturedRows mean, index;
  Run("media.toml",
      "[model]\ncombination = \"weighted mean\"\nweights = { geologia = 3, amplitude = 1, "
      "declividade = 1, dissecacao = 1, solo = 3, vegetacao = 3, clima = 3 }\n" +
          TenthClasses() + layers,
      mean);
  const StudyRunReport report = Run(
      "indice.toml",
      "[model]\nindex = \"(geologia + relevo + solo + vegetacao + clima) / 5\"\n" + TenthClasses() +
          "[model.terms]\nrelevo = \"(amplitude + declividade + dissecacao) / 3\"\n" + layers,
      index);
  EXPECT_EQ(index.classes, mean.classes);
  // The names reach the map's metadata.
  const std::map<std::string, std::string> metadata(index.layout.metadata.begin(),
                                                    index.layout.metadata.end());
  EXPECT_EQ(metadata.at("TAV_MODEL_INDEX"), "(geologia + relevo + solo + vegetacao + clima) / 5");
  EXPECT_EQ(metadata.at("TAV_MODEL_TERMS"), "relevo = (amplitude + declividade + dissecacao) / 3");
  EXPECT_THAT(metadata.at("TAV_RULES_DISSECACAO"), HasSubstr("21 -> 3"));
  EXPECT_THAT(metadata.at("TAV_INPUT_AMPLITUDE"), HasSubstr("amplitude.tif"));
  EXPECT_THAT(report.notes,
              Contains("dissecacao: 1 pixel holds a value no rule covers: 99 (1 pixel)"));
}

TEST_F(StudyModelRun, AnIndexThatIsNotFiniteIsNoDataAndCounted) {
  WriteGeoTiff(dir_ / "a.tif", Tiff({{1, 2, 3, 2}}));
  WriteGeoTiff(dir_ / "b.tif", Tiff({{2, 2, 0, 4}}));
  CapturedRows rows;
  const StudyRunReport report = Run("e.toml", R"toml(
[model]
index = "a / (b - 2) + log(b)"
classes = [{ from = -inf, to = 1 }, { from = 1, to = inf }]
[layers]
a = { file = "a.tif", values = { 1 = 1, 2 = 2, 3 = 3 } }
b = { file = "b.tif", values = { 0 = 0, 2 = 2, 4 = 4 } }
)toml",
                                    rows);
  // 1/0, 2/0 and log(0) are not finite; 2 / 2 + log 4 = 2.386 is class 2.
  EXPECT_EQ(rows.Rows(), (std::vector<std::vector<int>>{{0, 0, 0, 2}}));
  EXPECT_THAT(report.notes, Contains(HasSubstr("[model] index: 3 pixels have an index that is "
                                               "not a finite number")));
}

TEST_F(StudyModelRun, AhpWeightsRunAsAWeightedMeanAndReachTheMetadata) {
  WriteGeoTiff(dir_ / "d.tif", Tiff({{1, 5, 3}}));
  WriteGeoTiff(dir_ / "g.tif", Tiff({{1, 1, 5}}));
  CapturedRows rows;
  Run("e.toml", R"(
[model]
classes = [{ from = 1, to = 2 }, { from = 2, to = 3 }, { from = 3, to = 4 }, { from = 4, to = 5.01 }]
[model.ahp]
layers = ["declividade", "geologia"]
pairwise = [[1, 3], ["1/3", 1]]
[layers]
declividade = "d.tif"
geologia = "g.tif"
)",
      rows);
  // Weights 0.75 and 0.25: 1, 0.75 x 5 + 0.25 = 4, 0.75 x 3 + 0.25 x 5 = 3.5.
  EXPECT_EQ(rows.Rows(), (std::vector<std::vector<int>>{{1, 4, 3}}));
  const std::map<std::string, std::string> metadata(rows.layout.metadata.begin(),
                                                    rows.layout.metadata.end());
  EXPECT_EQ(metadata.at("TAV_MODEL_AHP"), "declividade 0.7500; geologia 0.2500; CR 0.000");
  EXPECT_EQ(metadata.at("TAV_MODEL_COMBINATION"), "weighted mean");
}

// ---- Sensitivity in a run ------------------------------------------------------

// What a variant changed, per class value 0..N: its pixels less the base map's.
std::vector<long long> PixelChanges(const SensitivityReport& report, std::size_t variant) {
  std::vector<long long> changes;
  const SensitivityTally& tally = report.result.variants.at(variant);
  for (std::size_t c = 0; c < tally.pixels.size(); ++c)
    changes.push_back(static_cast<long long>(tally.pixels[c]) -
                      static_cast<long long>(report.result.base.pixels[c]));
  return changes;
}

TEST_F(StudyModelRun, AMeanOfOneLayerDoesNotChangeWhenItsWeightMoves) {
  WriteGeoTiff(dir_ / "s.tif", Tiff({{1, 2, 3, 4}, {5, 3, 0, 2}}));
  CapturedRows rows;
  const StudyRunReport report = Run("e.toml", R"(
[model]
combination = "weighted mean"
weights = { solo = 0.3 }
classes = [{ from = 1, to = 2 }, { from = 2, to = 4 }, { from = 4, to = 5.01 }]
[layers]
solo = "s.tif"
)",
                                    rows, std::vector<double>{10, 50});
  ASSERT_TRUE(report.sensitivity.has_value());
  const SensitivityReport& s = *report.sensitivity;
  ASSERT_EQ(s.variants.size(), 4u);
  // The pass's base map is the map.
  EXPECT_EQ(s.result.base.pixels, report.tally.pixels);
  for (std::size_t v = 0; v < s.variants.size(); ++v) {
    SCOPED_TRACE(s.variants[v].label);
    EXPECT_EQ(s.result.variants[v].changed, 0u);
    EXPECT_EQ(s.result.variants[v].pixels, report.tally.pixels);
  }
  EXPECT_EQ(s.description,
            "the weights of the [model]'s weighted mean, each moved with the others rescaled to "
            "keep their sum, by ±10 % and ±50 %: 4 variants");
}

// A weighted sum 2a + b with classes [0, 5), [5, 7), [7, inf), by hand:
//   pixel (a, b)   2a + b   a -10 %: 1.8a + b   b -10 %: 2a + 0.9b
//   (1, 1)         3   1    2.8  1              2.9  1
//   (2, 1)         5   2    4.6  1 changed      4.9  1 changed
//   (2, 2)         6   2    5.6  2              5.8  2
//   (3, 1)         7   3    6.4  2 changed      6.9  2 changed
// and +10 % of either moves no pixel across a bound (3.2 5.4 6.4 7.6; 3.1 5.1 6.2 7.1).
TEST_F(StudyModelRun, AWeightedSumChangesAsWorkedOutByHand) {
  WriteGeoTiff(dir_ / "a.tif", Tiff({{1, 2, 2, 3}}));
  WriteGeoTiff(dir_ / "b.tif", Tiff({{1, 1, 2, 1}}));
  CapturedRows rows;
  const StudyRunReport report = Run("e.toml", R"(
[model]
weights = { a = 2, b = 1 }
classes = [{ from = 0, to = 5 }, { from = 5, to = 7 }, { from = 7, to = inf }]
[layers]
a = "a.tif"
b = "b.tif"
)",
                                    rows, std::vector<double>{10});
  EXPECT_EQ(rows.Rows(), (std::vector<std::vector<int>>{{1, 2, 2, 3}}));
  ASSERT_TRUE(report.sensitivity.has_value());
  const SensitivityReport& s = *report.sensitivity;
  std::vector<std::string> labels;
  for (const WeightVariant& v : s.variants) labels.push_back(v.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"a +10 %", "a -10 %", "b +10 %", "b -10 %"}));
  EXPECT_EQ(s.result.base.pixels, report.tally.pixels);
  const std::vector<std::uint64_t> changed = {
      s.result.variants[0].changed, s.result.variants[1].changed, s.result.variants[2].changed,
      s.result.variants[3].changed};
  EXPECT_EQ(changed, (std::vector<std::uint64_t>{0, 2, 0, 2}));
  EXPECT_EQ(PixelChanges(s, 1), (std::vector<long long>{0, 1, 0, -1}));
  EXPECT_EQ(PixelChanges(s, 3), (std::vector<long long>{0, 1, 0, -1}));
  // 30 m pixels: 0.09 ha each.
  EXPECT_NEAR(static_cast<double>(s.result.variants[1].changedSquareMetres), 1800, 1e-6);
  EXPECT_EQ(s.description,
            "the weights of the [model]'s weighted sum, each moved alone by ±10 %: 4 variants");
}

TEST_F(StudyModelRun, AnIndexMovesTheConstantsItUses) {
  WriteGeoTiff(dir_ / "g.tif", Tiff({{1, 3, 2}}));
  WriteGeoTiff(dir_ / "r.tif", Tiff({{3, 1, 2}}));
  const std::string study = R"(
[model]
index = "w_geo * geologia + w_relevo * relevo"
classes = [{ from = 0, to = 2 }, { from = 2, to = 9 }]
[model.constants]
w_geo = 0.4
w_relevo = 0.6
sobra = 2
[layers]
geologia = "g.tif"
relevo = "r.tif"
)";
  CapturedRows rows;
  const StudyRunReport report = Run("e.toml", study, rows, std::vector<double>{20});
  // 0.4 + 1.8 = 2.2, 1.2 + 0.6 = 1.8, 2: classes 2, 1, 2.
  EXPECT_EQ(rows.Rows(), (std::vector<std::vector<int>>{{2, 1, 2}}));
  const SensitivityReport& s = *report.sensitivity;
  // The constant the index does not use is not moved; each is moved alone:
  //   w_geo +20 %:    2.28, 2.04, 2.16: the second changes
  //   w_geo -20 %:    2.12, 1.56, 1.84: the third
  //   w_relevo +20 %: 2.56, 1.92, 2.24: none
  //   w_relevo -20 %: 1.84, 1.68, 1.76: the first and the third
  ASSERT_EQ(s.variants.size(), 4u);
  EXPECT_EQ(s.weightLabels, (std::vector<std::string>{"w_geo", "w_relevo"}));
  const std::vector<std::uint64_t> changed = {
      s.result.variants[0].changed, s.result.variants[1].changed, s.result.variants[2].changed,
      s.result.variants[3].changed};
  EXPECT_EQ(changed, (std::vector<std::uint64_t>{1, 1, 0, 2}));
  EXPECT_EQ(s.description,
            "the [model.constants] of the index, each moved alone by ±20 %: 4 variants");

  // An index without constants has nothing to move.
  WriteText(dir_ / "sem.toml",
            "[model]\nindex = \"geologia + relevo\"\nclasses = [{ from = 0, to = 9 }]\n"
            "[layers]\ngeologia = \"g.tif\"\nrelevo = \"r.tif\"\n");
  StudyRunRequest request;
  request.studyPath = dir_ / "sem.toml";
  request.sensitivitySteps = std::vector<double>{10};
  const StudyPlanResult planned = PlanStudyRun(request);
  ASSERT_FALSE(planned.plan);
  EXPECT_THAT(planned.problems.front().message,
              HasSubstr("sensitivity moves the numbers an index names in [model.constants]"));
}

}  // namespace
