// The study editor's model, without a window: fields refused where they are typed
// with the study file's own reasons, problems of the study as it stands, the
// presets, and the file it saves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "StudyEditModel.h"
#include "StudyPresets.h"
#include "StudyWriter.h"
#include "TavError.h"
#include "TestSupport.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Touch(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "x";
}

class StudyEditModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"dados/dem.tif", "dados/solos.gpkg", "dados/uso.tif",
                             "dados/intensidade.tif", "dados/geologia.gpkg"})
      Touch(dir_ / file);
  }
  std::string Study() const { return dir_ / "estudo.toml"; }

  TempDir dir_;
};

// A study made from the Crepani preset, its files chosen and its land-use values
// graded, is saved as a person would write it.
TEST_F(StudyEditModelTest, ANewStudyFromAPresetIsSavedAsWrittenByHand) {
  StudyEditModel model = NewStudyFromPreset(spCrepani5, Study(), "Bacia do Pardo");
  EXPECT_TRUE(model.Modified());
  // The land use has no rules until its values are read; the others are the method's.
  EXPECT_TRUE(model.Layer(lkCoberturaVegetal).rules.empty());
  EXPECT_EQ(model.Layer(lkDeclividade).rules.size(), 21u);
  EXPECT_EQ(model.Layer(lkDeclividade).source, StudyLayer::Source::Dem);
  EXPECT_EQ(model.Layer(lkSolo).source, StudyLayer::Source::Vector);
  for (LayerKind role : {lkDeclividade, lkSolo, lkCoberturaVegetal, lkClima, lkRocha}) {
    EXPECT_TRUE(model.HasLayer(role));
    EXPECT_EQ(model.Layer(role).file, "");
  }
  // Without files the study is not one yet: each layer says so, and it cannot be saved.
  const auto problems = model.Problems();
  ASSERT_EQ(problems.size(), 5u);
  EXPECT_EQ(problems[0].role, lkDeclividade);
  EXPECT_THAT(problems[0].message, HasSubstr("the file name is empty"));
  EXPECT_THROW(model.Save(), TavError);
  EXPECT_FALSE(std::filesystem::exists(Study()));

  EXPECT_EQ(model.ChooseFile(lkDeclividade, dir_ / "dados/dem.tif"), "");
  EXPECT_EQ(model.Layer(lkDeclividade).file, "dados/dem.tif");
  EXPECT_EQ(model.FilePath(lkDeclividade), dir_ / "dados/dem.tif");
  EXPECT_EQ(model.SetFile(lkSolo, "dados/solos.gpkg"), "");
  EXPECT_EQ(model.SetFile(lkClima, dir_ / "dados/intensidade.tif"), "");
  EXPECT_EQ(model.Layer(lkClima).file, dir_ / "dados/intensidade.tif");
  EXPECT_EQ(model.ChooseFile(lkClima, dir_ / "dados/intensidade.tif"), "");
  EXPECT_EQ(model.ChooseFile(lkRocha, dir_ / "dados/geologia.gpkg"), "");
  EXPECT_EQ(model.ChooseFile(lkCoberturaVegetal, dir_ / "dados/uso.tif"), "");
  // The values the land use holds, as "Ler valores" finds them, graded by hand.
  model.FillRulesWithValues(
      lkCoberturaVegetal,
      {{"15", 900}, {"3", 4000}, {"41", 12}, {"24", 300}, {"4", 77}, {"12", 5}});
  const auto& rows = model.Layer(lkCoberturaVegetal).rules;
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].value, "3");
  EXPECT_EQ(rows[5].value, "41");
  EXPECT_EQ(rows[0].count, 4000u);
  const std::pair<const char*, const char*> grades[] = {
      {"3", "1.6"}, {"4", "2,1"}, {"12", "2.70"}, {"15", "2.8"}, {"41", "3"}};
  for (std::size_t n = 0; n < rows.size(); ++n) {
    for (const auto& [value, grade] : grades) {
      if (rows[n].value == value) {
        RuleRow row = rows[n];
        row.grade = grade;
        EXPECT_EQ(model.SetRule(lkCoberturaVegetal, n, row), "") << value;
      }
    }
  }
  EXPECT_TRUE(model.Problems().empty()) << model.Problems().front().message;
  model.Save();
  EXPECT_FALSE(model.Modified());
  EXPECT_FALSE(std::filesystem::exists(StudyBackupPath(Study())));

  const std::string text = ReadText(Study());
  EXPECT_EQ(text, model.Text());
  // The method's citations, without the example's notes on how to run it.
  EXPECT_THAT(text, StartsWith("# Crepani et al. (2001): vulnerability to soil loss"));
  EXPECT_THAT(text, HasSubstr("#       half-open: 75 mm is 1.2).\nname = \"Bacia do Pardo\"\n"));
  EXPECT_THAT(text, Not(HasSubstr("In this folder")));
  // The layers in the roles' order, a rule a line, codes in numeric order, numbers short;
  // the value no rule covers (24, urban) is not written: it is no data.
  const std::size_t slope = text.find(
      "[layers.declividade]\ndem = \"dados/dem.tif\"\nreclass = [\n"
      "  [0, 3.5, 1],\n  [3.5, 5.8, 1.1],\n");
  const std::size_t soil = text.find("[layers.solo]\nvector = \"dados/solos.gpkg\"\n");
  const std::size_t landUse = text.find(
      "[layers.cobertura_vegetal]\nfile = \"dados/uso.tif\"\n\n"
      "[layers.cobertura_vegetal.values]\n3 = 1.6\n4 = 2.1\n12 = 2.7\n15 = 2.8\n41 = 3\n\n");
  const std::size_t climate =
      text.find("[layers.clima]\nfile = \"" + dir_ / "dados/intensidade.tif");
  ASSERT_NE(slope, std::string::npos) << text;
  ASSERT_NE(landUse, std::string::npos) << text;
  EXPECT_TRUE(slope < soil && soil < landUse && landUse < climate) << text;
  // Read back, it is the same study; written again, the same text.
  const ::Study back = LoadStudyFile(Study());
  EXPECT_EQ(back.Layer(lkCoberturaVegetal)->rules->Describe(),
            "3 -> 1.6; 4 -> 2.1; 12 -> 2.7; 15 -> 2.8; 41 -> 3");
  EXPECT_EQ(StudyEditModel::Of(back).Text(), text);
  EXPECT_FALSE(StudyEditModel::Of(back).Modified());

  // Saving again keeps the file as it was beside it.
  EXPECT_EQ(model.SetName("Bacia do Rio Pardo"), "");
  EXPECT_TRUE(model.Modified());
  model.Save();
  EXPECT_EQ(ReadText(StudyBackupPath(Study())), text);
}

// Each value that cannot be what its field is, is refused with the reader's own
// reason, and the field keeps what it had; a value that can, is taken.
TEST_F(StudyEditModelTest, FieldsAreRefusedWithTheReadersReasons) {
  StudyEditModel model = NewStudyFromPreset(spTav, Study(), "t");
  model.ChooseFile(lkSolo, dir_ / "dados/uso.tif");
  model.SetSource(lkRocha, StudyLayer::Source::Vector);
  struct Case {
    const char* what;
    std::function<std::string()> edit;
    const char* reason;  // nullptr: taken
  };
  const RuleRow noRange{"6", "0", "1", {}};
  const Case cases[] = {
      {"band 1.5", [&] { return model.SetBand(lkSolo, "1.5"); }, "band must be a whole number"},
      {"band 0", [&] { return model.SetBand(lkSolo, "0"); }, "band must be a whole number"},
      {"band x", [&] { return model.SetBand(lkSolo, "x"); }, "band must be a whole number"},
      {"band -2", [&] { return model.SetBand(lkSolo, "-2"); }, "band must be a whole number"},
      {"band 70000", [&] { return model.SetBand(lkSolo, "70000"); }, "band must be a whole number"},
      {"band 2", [&] { return model.SetBand(lkSolo, "2"); }, nullptr},
      {"scale -1", [&] { return model.SetScale(lkDeclividade, "-1"); }, "scale must be a positive"},
      {"scale 111120", [&] { return model.SetScale(lkDeclividade, "111120"); }, nullptr},
      {"range [6, 0)", [&] { return model.SetRule(lkDeclividade, 0, noRange); },
       "from must be below to"},
      {"range without its end",
       [&] {
         return model.SetRule(lkDeclividade, 0, {"0", "", "1", {}});
       },
       "needs its end"},
      {"grade x",
       [&] {
         return model.SetRule(lkDeclividade, 0, {"0", "6", "x", {}});
       },
       "the grade must be a number"},
      {"TAV takes whole grades",
       [&] {
         return model.SetRule(lkDeclividade, 0, {"0", "6", "2.5", {}});
       },
       "takes whole grades 1 to 5"},
      {"grade 2 in decimals",
       [&] {
         return model.SetRule(lkDeclividade, 0, {"0", "6", "2,0", {}});
       },
       nullptr},
      {"a raster holds numbers",
       [&] {
         model.SetRulesAreRanges(lkSolo, false);
         return model.SetRule(lkSolo, 0, {"LVA", "", "1", {}});
       },
       "a raster holds numbers"},
      {"a polygon theme's text code",
       [&] {
         return model.SetRule(lkRocha, 0, {"granito", "", "1", {}});
       },
       nullptr},
      {"a file that is not there", [&] { return model.SetFile(lkClima, "nada.tif"); },
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = model.Text();
    const std::string reason = c.edit();
    if (c.reason) {
      EXPECT_THAT(reason, HasSubstr(c.reason));
      EXPECT_THAT(reason, Not(HasSubstr(Study())));  // the reason, not the file's name
      EXPECT_EQ(model.Text(), before);
    } else {
      EXPECT_EQ(reason, "");
    }
  }
  EXPECT_EQ(model.Layer(lkSolo).band, "2");
  EXPECT_EQ(model.Layer(lkDeclividade).rules[0].grade, "2,0");
  EXPECT_THAT(model.Text(), HasSubstr("  [0, 6, 2],\n"));

  // A model of one's own takes any grade; its weights and classes are checked too.
  model.SetModel(std::nullopt);
  EXPECT_EQ(model.SetRule(lkDeclividade, 0, {"0", "6", "2.5", {}}), "");
  EXPECT_THAT(model.SetWeight(lkSolo, "x"), HasSubstr("the weight of solo must be a number"));
  EXPECT_EQ(model.SetWeight(lkSolo, "1.5"), "");
  EXPECT_EQ(model.SetWeight(lkDeclividade, "3"), "");
  EXPECT_EQ(model.SetWeight(lkSolo, ""), "");
  // The model weighs at least one layer.
  EXPECT_THAT(model.SetWeight(lkDeclividade, ""), HasSubstr("weights must be a table"));
  EXPECT_EQ(model.Layer(lkDeclividade).weight, "3");
  model.SetClasses({{"-inf", "2", "Baixa", "#38a800"}, {"2", "inf", "Alta", "#e60000"}});
  EXPECT_THAT(model.SetClass(1, {"2", "inf", "Alta", "vermelho"}),
              HasSubstr("colour must be written \"#rrggbb\""));
  EXPECT_THAT(model.SetClass(1, {"1", "inf", "Alta", "#e60000"}), HasSubstr("class 2"));
  EXPECT_THAT(model.SetClass(0, {"3", "2", "Baixa", "#38a800"}), HasSubstr("class 1"));
  EXPECT_EQ(model.SetClass(1, {"2.5", "inf", "Muito alta", "#C00000"}), "");
  EXPECT_THAT(
      model.Text(),
      HasSubstr("  { from = 2.5, to = inf, name = \"Muito alta\", colour = \"#C00000\" },"));
}

// What the study still lacks is told at its place, not refused where it is typed:
// ranges may overlap while they are being moved.
TEST_F(StudyEditModelTest, ProblemsOfTheStudyAsItStands) {
  StudyEditModel model(Study(), "p");
  model.SetModel(fmRoss);
  model.SetSource(lkDeclividade, StudyLayer::Source::Dem);
  model.SetFile(lkDeclividade, "dados/dem.tif");
  EXPECT_EQ(model.SetRule(lkDeclividade, 0, {"0", "6", "1", {}}), "");
  EXPECT_EQ(model.SetRule(lkDeclividade, 1, {"5", "inf", "2", {}}), "");
  model.SetSource(lkSolo, StudyLayer::Source::Vector);
  model.SetFile(lkSolo, "dados/solos.gpkg");
  auto problems = model.Problems();
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].place, StudyEditModel::Place::Layer);
  EXPECT_EQ(problems[0].role, lkDeclividade);
  EXPECT_THAT(problems[0].message, HasSubstr("overlaps"));
  EXPECT_EQ(problems[1].role, lkSolo);
  EXPECT_THAT(problems[1].message, HasSubstr("needs the field to read"));

  EXPECT_EQ(model.SetRule(lkDeclividade, 1, {"6", "inf", "2", {}}), "");
  EXPECT_EQ(model.SetAttribute(lkSolo, "ordem"), "");
  problems = model.Problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].place, StudyEditModel::Place::Model);
  EXPECT_THAT(problems[0].message,
              HasSubstr("the ROSS model reads the layers cobertura_vegetal, clima"));
  // Such a study can be saved; it cannot run until the layers are there.
  model.Save();
  EXPECT_TRUE(std::filesystem::exists(Study()));
}

TEST_F(StudyEditModelTest, TypedNumbersAreWrittenInTheirShortestForm) {
  const std::pair<const char*, const char*> cases[] = {{"5.01", "5.01"},
                                                       {"5.0099999999999998", "5.01"},
                                                       {"1,5", "1.5"},
                                                       {" 2.50 ", "2.5"},
                                                       {"-inf", "-inf"},
                                                       {"inf", "inf"},
                                                       {"1e3", "1000"},
                                                       {"12", "12"},
                                                       {"", ""},
                                                       {"LVA", "\"LVA\""},
                                                       {"1,5,2", "\"1,5,2\""}};
  for (const auto& [typed, written] : cases) EXPECT_EQ(TypedValue(typed), written) << typed;
}

// The editor does not show a study's [zones]; an edit saved keeps them as they were.
TEST_F(StudyEditModelTest, ZonesOfAStudyAreKeptThroughAnEdit) {
  std::ofstream(Study())
      << "name = \"Zonas\"\nmodel = \"ross\"\n[layers]\nsolo = \"dados/uso.tif\"\n"
         "[zones]\nfile = \"dados/solos.gpkg\"\nattribute = \"nome\"\n"
         "layer = \"solos\"\nwhere = \"area > 1.5 AND nome <> 'X'\"\n";
  StudyEditModel model = StudyEditModel::Of(LoadStudyFile(Study()));
  EXPECT_FALSE(model.Modified());
  EXPECT_EQ(model.SetName("Zonas do Pardo"), "");
  model.Save();
  const ::Study saved = LoadStudyFile(Study());
  EXPECT_EQ(saved.name, "Zonas do Pardo");
  ASSERT_TRUE(saved.zones);
  EXPECT_EQ(saved.zones->file, "dados/solos.gpkg");
  EXPECT_EQ(saved.zones->attribute, "nome");
  EXPECT_EQ(saved.zones->layer, "solos");
  EXPECT_EQ(saved.zones->where, "area > 1.5 AND nome <> 'X'");
}

// "Ler valores": each value found keeps the grade the rules give it; a graded code
// not found stays, with a count of 0; ranges become the codes found.
TEST_F(StudyEditModelTest, ValuesFoundFillTheRules) {
  StudyEditModel model(Study(), "v");
  model.SetModel(std::nullopt);
  model.SetRulesAreRanges(lkCoberturaVegetal, false);
  model.SetRule(lkCoberturaVegetal, 0, {"3", "", "1.6", {}});
  model.SetRule(lkCoberturaVegetal, 1, {"99", "", "2", {}});
  model.FillRulesWithValues(lkCoberturaVegetal, {{"15", 10}, {"3", 20}});
  const auto& codes = model.Layer(lkCoberturaVegetal).rules;
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_EQ(codes[0].value, "3");
  EXPECT_EQ(codes[0].grade, "1.6");
  EXPECT_EQ(codes[0].count, 20u);
  EXPECT_EQ(codes[1].value, "15");
  EXPECT_EQ(codes[1].grade, "");
  EXPECT_EQ(codes[2].value, "99");
  EXPECT_EQ(codes[2].count, 0u);

  model.SetRule(lkClima, 0, {"0", "1000", "1", {}});
  model.SetRule(lkClima, 1, {"1000", "inf", "2", {}});
  model.FillRulesWithValues(lkClima, {{"500", 1}, {"1500", 2}, {"-3", 4}});
  const auto& found = model.Layer(lkClima);
  EXPECT_FALSE(found.ranges);
  ASSERT_EQ(found.rules.size(), 3u);
  EXPECT_EQ(found.rules[0].value, "-3");
  EXPECT_EQ(found.rules[0].grade, "");
  EXPECT_EQ(found.rules[1].grade, "1");
  EXPECT_EQ(found.rules[2].grade, "2");
}

TEST_F(StudyEditModelTest, ClassesAreSplitAndRemoved) {
  StudyEditModel model(Study(), "c");
  model.SetModel(std::nullopt);
  model.SetClasses({{"-inf", "4", "Baixa", "#38a800"},
                    {"4", "7.25", "Média", "#ffff00"},
                    {"7.25", "inf", "Alta", "#e60000"}});
  EXPECT_EQ(model.SplitClass(1), "");
  ASSERT_EQ(model.Classes().size(), 4u);
  EXPECT_EQ(model.Classes()[1].to, "5.625");
  EXPECT_EQ(model.Classes()[2].from, "5.625");
  EXPECT_EQ(model.Classes()[2].name, "[5.625, 7.25)");
  EXPECT_EQ(model.Classes()[2].colour, "#f27f00");  // between yellow and red
  EXPECT_EQ(model.SplitClass(3), "");               // an open end: one unit from the other
  EXPECT_EQ(model.Classes()[4].from, "8.25");
  model.SetClasses({{"1", "1", "x", "#000000"}});
  EXPECT_THAT(model.SplitClass(0), HasSubstr("too narrow"));
  EXPECT_THAT(model.RemoveClass(0), HasSubstr("at least one class"));
  EXPECT_EQ(model.Classes().size(), 1u);
}

// Every preset is a study the reader takes once its files are chosen, with the
// layers its method reads.
TEST_F(StudyEditModelTest, EveryPresetIsAStudyOnceItsFilesAreChosen) {
  for (const StudyPreset& preset : StudyPresets()) {
    SCOPED_TRACE(preset.key);
    StudyEditModel model = NewStudyFromPreset(preset.kind, Study(), preset.key);
    EXPECT_FALSE(model.Header().empty());
    for (const LayerRole& role : LayerRoles()) {
      if (!model.HasLayer(role.kind)) continue;
      const std::string file = dir_ / (std::string("dados/") + role.studyKey + ".x");
      Touch(file);
      EXPECT_EQ(model.ChooseFile(role.kind, file), "");
      if (model.Layer(role.kind).source == StudyLayer::Source::Vector) {
        EXPECT_NE(model.Layer(role.kind).attribute, "");
      }
    }
    const auto problems = model.Problems();
    EXPECT_TRUE(problems.empty()) << problems.front().message;
    const ::Study study = model.ToStudy();
    EXPECT_EQ(study.name, preset.key);
    EXPECT_EQ(study.model.has_value(), preset.kind == spTav);
  }
}

}  // namespace

// What the editor does not edit (an index with its terms and constants, [model.ahp],
// layers of names of their own and their weights, network = true) is saved as the file had it,
// around the edits made to the rest; weights typed where a formula gives the model
// are refused.
TEST_F(StudyEditModelTest, AnIndexAhpAndLayersOfOtherNamesAreKeptAsTheFileHasThem) {
  const std::string classes = "classes = [{ from = 1, to = 3 }, { from = 3, to = inf }]\n";
  const std::string layers =
      "[layers]\ndeclividade = \"dados/uso.tif\"\nsolo = \"dados/uso.tif\"\n"
      "geologia = { file = \"dados/intensidade.tif\", reclass = [[0, 10, 1], [10, inf, 3]] }\n";
  const struct {
    const char* name;
    std::string text;
    const char* refusal;  // of a weight typed for solo; empty: taken
  } cases[] = {
      {"index",
       "[model]\nindex = \"relevo * w + geologia * (1 - w)\"\n" + classes +
           "[model.terms]\nrelevo = \"(declividade + solo) / 2\"\n[model.constants]\nw = 0.75\n" +
           layers,
       "the index gives the model"},
      {"ahp",
       "[model]\noffset = 0.5\n" + classes +
           "[model.ahp]\nlayers = [\"declividade\", \"solo\", \"geologia\"]\n"
           "pairwise = [[1, 3, 5], [\"1/3\", 1, 3], [\"1/5\", \"1/3\", 1]]\n" +
           layers,
       "[model.ahp] gives the weights"},
      {"weights",
       "network = true\n[model]\ncombination = \"weighted mean\"\nweights = { solo = 1, "
       "geologia = 2 }\n" +
           classes + layers,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ::Study read = ParseStudy(c.text, Study());
    StudyEditModel model = StudyEditModel::Of(read);
    EXPECT_FALSE(model.Modified());
    EXPECT_EQ(model.OwnLayerNames(), std::vector<std::string>{"geologia"});
    EXPECT_EQ(model.WeighsByFormula(), *c.refusal != '\0');
    EXPECT_THAT(model.Problems(), ::testing::IsEmpty());

    // An edit elsewhere: the slope's rules. The rest comes back as it was.
    EXPECT_EQ(model.SetRule(lkDeclividade, 0, {"0", "inf", "2", {}}), "");
    const std::string typed = model.SetWeight(lkSolo, "4");
    if (*c.refusal != '\0') {
      EXPECT_THAT(typed, HasSubstr(c.refusal));
    } else {
      EXPECT_EQ(typed, "");
    }
    const ::Study edited = model.ToStudy();
    ASSERT_TRUE(edited.ownModel);
    const OwnModel& before = *read.ownModel;
    const OwnModel& after = *edited.ownModel;
    EXPECT_EQ(after.index.has_value(), before.index.has_value());
    if (before.index) {
      EXPECT_EQ(after.index->index, before.index->index);
      EXPECT_EQ(after.index->terms, before.index->terms);
      EXPECT_EQ(after.index->constants, before.index->constants);
    }
    EXPECT_EQ(after.ahp.has_value(), before.ahp.has_value());
    if (before.ahp) {
      EXPECT_EQ(after.ahp->layers, before.ahp->layers);
      EXPECT_EQ(after.ahp->pairwise, before.ahp->pairwise);
      EXPECT_EQ(after.offset, 0.5);
      EXPECT_EQ(after.weights, before.weights);
    }
    if (!before.index && !before.ahp) {
      EXPECT_EQ(after.weights,
                (std::vector<std::pair<std::string, double>>{{"solo", 4}, {"geologia", 2}}));
    }
    EXPECT_EQ(edited.network, read.network);
    ASSERT_EQ(edited.namedLayers.size(), 1u);
    EXPECT_EQ(edited.namedLayers[0].file, "dados/intensidade.tif");
    ASSERT_TRUE(edited.namedLayers[0].rules);
    EXPECT_EQ(edited.namedLayers[0].rules->Describe(), read.namedLayers[0].rules->Describe());
    ASSERT_TRUE(edited.Layer(lkDeclividade)->rules);
    EXPECT_EQ(edited.Layer(lkDeclividade)->rules->Describe(), "[0, inf) -> 2");
  }
}
