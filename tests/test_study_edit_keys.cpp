// Every key of a study file, edited through the study editor's model: a value
// taken is saved as a person would write it and read back by the study file's
// reader; a value the reader refuses is refused where it is typed, with the
// reader's reason, and changes nothing; keys that do not go together yet are
// told as a problem of the study at their place.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "Messages.h"
#include "StudyEditModel.h"
#include "StudyWriter.h"
#include "TavError.h"
#include "TestSupport.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Tests the study editor model against every key a study file can hold, starting each time from
// the study in kStudy. SetUp writes that study and placeholder data files into a TempDir. Check
// runs one Case on a freshly loaded model and sorts the outcome three ways. A refused edit must
// leave the text unchanged. A problem must stop Save with TavError. A taken edit is saved, read
// back by LoadStudyFile and written again to the same text. The other two tests cover layers of
// names of their own under a built-in model, and Portuguese messages checked in a child process.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A model of the study's own over three roles and a layer of a name of its own.
const char* const kStudy = R"(name = "Chaves"

[model]
combination = "weighted mean"
weights = { declividade = 1, solo = 1, cobertura_vegetal = 1, amplitude = 2 }
classes = [{ from = -inf, to = 2, name = "Baixa" }, { from = 2, to = inf, name = "Alta" }]

[layers]
declividade = { dem = "dados/dem.tif", reclass = [[0, 6, 1], [6, inf, 3]] }
solo = { vector = "dados/solos.gpkg", attribute = "ordem", values = { LVA = 1, PVA = 3 } }
cobertura_vegetal = { file = "dados/uso.tif", values = { 3 = 1, 15 = 3 } }
amplitude = { file = "dados/amplitude.tif", reclass = [[0, 50, 1], [50, inf, 3]] }
)";

using Edit = std::function<std::string(StudyEditModel&)>;

// One row of the table, filled with designated initializers. Check uses refusal first, then
// problem; only when both are null are saved and readBack used, and neither is checked for null,
// so a taken case must set both.
struct Case {
  const char* what;
  Edit edit;  // the edits; the last one's answer is looked at
  // Done before the edit, and kept whether the edit is taken or not.
  std::function<void(StudyEditModel&)> before = {};
  // The reason the edit is refused with; nullptr: it is taken.
  const char* refusal = nullptr;
  // What the study then lacks, and where; nullptr: nothing.
  const char* problem = nullptr;
  // Compared with the first problem's place only when problem is set; cases that lack a problem
  // leave the default.
  StudyEditModel::Place place = StudyEditModel::Place::Study;
  // Taken and whole: a text the saved file holds, and a look at the study read back.
  const char* saved = nullptr;
  // Called on the study read back from the saved file, not on the model.
  std::function<void(const Study&)> readBack = {};
};

// The grid's fields as typed over those the study has (none).
Edit Grid(std::function<void(GridFields&)> set) {
  // Starts from the grid the model already has, or from empty GridFields when it has none, applies
  // set, and returns SetGrid's answer. kStudy has no [grid], so each Grid case here starts from
  // empty fields.
  return [set](StudyEditModel& model) {
    GridFields grid = model.Grid().value_or(GridFields{});
    set(grid);
    return model.SetGrid(grid);
  };
}

// Every test gets its own TempDir. The data files only need to exist, so each holds "x";
// dissecacao.tif is there for the case that adds a layer of a name of its own.
class StudyEditKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"dados/dem.tif", "dados/solos.gpkg", "dados/uso.tif",
                             "dados/amplitude.tif", "dados/dissecacao.tif"}) {
      // The paths go through the "dados" folder, which has to exist before the ofstream can create
      // the file in it.
      std::filesystem::create_directories(std::filesystem::path(dir_ / file).parent_path());
      std::ofstream(dir_ / file) << "x";
    }
    // The study every case starts from, written over whatever the last saved case left.
    std::ofstream(Path()) << kStudy;
  }
  std::string Path() const { return dir_ / "estudo.toml"; }

  // Runs one Case and checks the answer of its last edit against the outcome the case names.
  void Check(const Case& c) {
    SCOPED_TRACE(c.what);
    // A fresh model for each case. The start must have no problems, so any problem seen later
    // comes from the edit.
    StudyEditModel model = StudyEditModel::Of(LoadStudyFile(Path()));
    ASSERT_THAT(model.Problems(), ::testing::IsEmpty());
    if (c.before) c.before(model);
    // Taken after before has run, so a refusal is checked only against what the edit itself would
    // change.
    const std::string before = model.Text();
    const std::string reason = c.edit(model);
    if (c.refusal) {
      EXPECT_THAT(reason, HasSubstr(c.refusal));
      EXPECT_THAT(reason, Not(HasSubstr(Path())));  // the reason, not the file's name
      EXPECT_EQ(model.Text(), before);
      return;
    }
    EXPECT_EQ(reason, "");
    // A taken edit must change the text; an edit that changes nothing would pass as taken
    // otherwise.
    EXPECT_NE(model.Text(), before);
    const auto problems = model.Problems();
    if (c.problem) {
      // Only the first problem is checked. While it stands, Save must throw, so nothing is written
      // and the file stays kStudy.
      ASSERT_FALSE(problems.empty());
      EXPECT_THAT(problems.front().message, HasSubstr(c.problem));
      EXPECT_EQ(problems.front().place, c.place);
      EXPECT_THROW(model.Save(), TavError);
      return;
    }
    // The streamed message is built only when the assertion fails, that is when problems is not
    // empty, so front() has a problem to give.
    ASSERT_THAT(problems, ::testing::IsEmpty()) << problems.front().message;
    model.Save();
    const std::string text = ReadText(Path());
    EXPECT_THAT(text, HasSubstr(c.saved));
    const Study read = LoadStudyFile(Path());
    c.readBack(read);
    // Read again, the study gives the same file.
    EXPECT_EQ(StudyEditModel::Of(read).Text(), text);
    // Save overwrote the file, so kStudy is put back for the next case. Refused and problem cases
    // return before saving and leave the file as it was.
    std::ofstream(Path()) << kStudy;
  }

  TempDir dir_;
};

TEST_F(StudyEditKeysTest, EachKeyIsEditedRefusedSavedAndReadBack) {
  using Place = StudyEditModel::Place;
  const Case cases[] = {
      // A layer's keys.
      {.what = "resample",
       .edit = [](auto& m) { return m.SetResample(lkCoberturaVegetal, "mode"); },
       .saved = "file = \"dados/uso.tif\"\nresample = \"mode\"\n",
       .readBack =
           [](const Study& s) {
             EXPECT_EQ(s.Layer(lkCoberturaVegetal)->resample, Resampling::Mode);
           }},
      {.what = "resample of no method",
       .edit = [](auto& m) { return m.SetResample(lkCoberturaVegetal, "closest"); },
       .refusal = "resample must be one of"},
      {.what = "resample of a polygon theme",
       .edit = [](auto& m) { return m.SetResample(lkSolo, "nearest"); },
       .refusal = "resample is for rasters and DEMs"},
      {.what = "encoding",
       .edit = [](auto& m) { return m.SetEncoding(lkSolo, " ISO-8859-1 "); },
       .saved = "attribute = \"ordem\"\nencoding = \"ISO-8859-1\"\n",
       .readBack = [](const Study& s) { EXPECT_EQ(s.Layer(lkSolo)->encoding, "ISO-8859-1"); }},
      {.what = "encoding of a raster",
       .edit = [](auto& m) { return m.SetEncoding(lkCoberturaVegetal, "ISO-8859-1"); },
       .refusal = "encoding is for a polygon theme"},
      {.what = "excluded codes with a colour",
       .edit =
           [](auto& m) {
             // Typed as 33 then 24, but saved in numeric order (24 before 33). An empty colour
             // writes no entry in colours, so only 24 gets one.
             m.SetExcluded(lkCoberturaVegetal, 0, {"33", "Corpos d'água", ""});
             return m.SetExcluded(lkCoberturaVegetal, 1, {"24", "Área urbana", "#9e9e9e"});
           },
       .saved = "exclude = { 24 = \"Área urbana\", 33 = \"Corpos d'água\" }\n"
                "colours = { 24 = \"#9e9e9e\" }\n",
       .readBack =
           [](const Study& s) {
             const auto& exclude = s.Layer(lkCoberturaVegetal)->exclude;
             ASSERT_EQ(exclude.size(), 2u);
             EXPECT_EQ(exclude[0].name, "Área urbana");
             EXPECT_EQ(exclude[0].colour, (Rgb{0x9e, 0x9e, 0x9e}));
             // The empty colour typed for 33 reads back as no colour at all.
             EXPECT_FALSE(exclude[1].colour);
           }},
      {.what = "a text code excluded from a raster",
       .edit =
           [](auto& m) {
             return m.SetExcluded(lkCoberturaVegetal, 0, {"LVA", "x", ""});
           },
       .refusal = "a raster holds numbers"},
      {.what = "an excluded code's colour that is no colour",
       .edit =
           [](auto& m) {
             return m.SetExcluded(lkCoberturaVegetal, 0, {"24", "x", "cinza"});
           },
       .refusal = "a colour is written \"#rrggbb\""},
      {.what = "an excluded code that has a grade",
       .edit =
           [](auto& m) {
             // Refused because kStudy's land use already grades code 15 in values.
             return m.SetExcluded(lkCoberturaVegetal, 0, {"15", "x", ""});
           },
       .refusal = "the code has a grade in values too"},
      {.what = "a code excluded from a slope",
       .edit =
           [](auto& m) {
             // declividade is read from a DEM with reclass ranges, so it has no codes to exclude.
             return m.SetExcluded(lkDeclividade, 0, {"3", "x", ""});
           },
       .refusal = "exclude is for codes of a raster or a polygon theme"},
      {.what = "a polygon theme's code excluded, its name not typed yet",
       .edit =
           [](auto& m) {
             // The same row 0 is set twice. With the name still empty the edit is taken, and the
             // second edit fills in the name.
             m.SetExcluded(lkSolo, 0, {"RQ", "", ""});
             return m.SetExcluded(lkSolo, 0, {"RQ", "Afloramento", ""});
           },
       .saved = "exclude = { RQ = \"Afloramento\" }\n",
       .readBack = [](const Study& s) { EXPECT_EQ(s.Layer(lkSolo)->exclude[0].code, "RQ"); }},
      // The study's own keys.
      {.what = "network",
       .edit =
           [](auto& m) {
             m.SetNetwork(true);
             // SetNetwork gives no answer; the empty string stands for a taken edit.
             return std::string();
           },
       .saved = "name = \"Chaves\"\nnetwork = true\n",
       .readBack = [](const Study& s) { EXPECT_TRUE(s.network); }},
      // A layer of a name of its own.
      {.what = "a layer of a name of its own",
       .edit =
           [](auto& m) {
             EXPECT_EQ(m.AddLayer("dissecacao"), "");
             EXPECT_EQ(m.SetFile("dissecacao", "dados/dissecacao.tif"), "");
             // The grade is typed with a decimal comma, "1,5", and saved as 1.5.
             EXPECT_EQ(m.SetRule("dissecacao", 0, {"0", "10", "1,5", {}}), "");
             return m.SetWeight("dissecacao", "0.5");
           },
       .saved = "[layers.dissecacao]\nfile = \"dados/dissecacao.tif\"\nreclass = [\n  [0, 10, "
                "1.5],\n]\n",
       .readBack =
           [](const Study& s) {
             ASSERT_NE(s.LayerNamed("dissecacao"), nullptr);
             EXPECT_EQ(s.LayerNamed("dissecacao")->rules->Describe(), "[0, 10) -> 1.5");
             // The new layer's weight goes to the end of the model's weights.
             EXPECT_EQ(s.ownModel->weights.back(),
                       (std::pair<std::string, double>{"dissecacao", 0.5}));
           }},
      {.what = "a layer named as a function",
       .edit = [](auto& m) { return m.AddLayer("log"); },
       .refusal = "is the name of a function"},
      {.what = "a weight of a layer of a name of its own",
       .edit = [](auto& m) { return m.SetWeight("amplitude", "x"); },
       .refusal = "the weight of amplitude must be a number"},
      // The grid and its clip.
      {.what = "a grid like a layer's",
       .edit = Grid([](GridFields& g) { g.like = "amplitude"; }),
       .saved = "[grid]\nlike = \"amplitude\"\n",
       .readBack = [](const Study& s) { EXPECT_EQ(s.grid->like, "amplitude"); }},
      {.what = "a grid like a polygon theme",
       .edit = Grid([](GridFields& g) { g.like = "solo"; }),
       .problem = "a polygon theme, which has no grid of its own",
       .place = Place::Grid},
      {.what = "like with a CRS",
       .edit = Grid([](GridFields& g) {
         // like and crs each pass alone. Together they are a problem of the grid, not a refusal.
         g.like = "amplitude";
         g.crs = "EPSG:31983";
       }),
       .problem = "like takes the grid of a layer",
       .place = Place::Grid},
      {.what = "a pixel that is no size",
       .edit = Grid([](GridFields& g) { g.pixel = "x"; }),
       .refusal = "pixel must be a positive size"},
      {.what = "a CRS to fetch",
       .edit = Grid([](GridFields& g) { g.crs = "https://epsg.io/31983.wkt"; }),
       .refusal = "not a URL to fetch"},
      {.what = "a CRS, a pixel and an extent",
       .edit = Grid([](GridFields& g) {
         g.crs = "EPSG:31983";
         g.pixel = "30";
         g.xmin = "650000";
         g.ymin = "7192800";
         g.xmax = "659000";
         // A decimal comma here too: "7200000,5" is saved as 7200000.5. The saved order is extent,
         // pixel, crs, not the order they were typed.
         g.ymax = "7200000,5";
       }),
       .saved = "extent = [650000, 7192800, 659000, 7200000.5]\npixel = 30\ncrs = \"EPSG:31983\"\n",
       .readBack = [](const Study& s) { EXPECT_EQ(s.grid->ymax, 7200000.5); }},
      {.what = "an extent typed in part",
       .edit = Grid([](GridFields& g) {
         // Only ymin of the extent is typed. That is a problem at the grid while the other sides
         // are missing, whereas a side that is not a number is refused at once.
         g.crs = "EPSG:31983";
         g.pixel = "30";
         g.ymin = "7192800";
       }),
       .problem = "extent must be [xmin, ymin, xmax, ymax]",
       .place = Place::Grid},
      {.what = "a side of an extent typed in part that is no number",
       .edit = Grid([](GridFields& g) { g.xmax = "leste"; }),
       .refusal = "extent must be [xmin, ymin, xmax, ymax]"},
      {.what = "a clip with its layer and filter",
       .edit = Grid([](GridFields& g) {
         g.clip = "dados/bacia.gpkg";
         g.clipLayer = "bacias";
         g.clipWhere = "NOME = 'Rio Pardo'";
       }),
       .saved = "clip = \"dados/bacia.gpkg\"\nclip_layer = \"bacias\"\n"
                "clip_where = \"NOME = 'Rio Pardo'\"\n",
       .readBack =
           [](const Study& s) {
             EXPECT_EQ(s.grid->clipWhere, "NOME = 'Rio Pardo'");
             EXPECT_EQ(s.grid->clipLayer, "bacias");
           }},
      {.what = "a filter without a clip",
       .edit = Grid([](GridFields& g) { g.clipWhere = "NOME = 'Rio Pardo'"; }),
       .problem = "clip_layer and clip_where go with clip",
       .place = Place::Grid},
      // The zones.
      {.what = "zones",
       .edit =
           [](auto& m) {
             // The fields in order: file, attribute, then two left empty, which add no keys to
             // [zones].
             return m.SetZones(ZoneFields{"dados/solos.gpkg", "nome", "", ""});
           },
       .saved = "\n[zones]\nfile = \"dados/solos.gpkg\"\nattribute = \"nome\"\n",
       .readBack = [](const Study& s) { EXPECT_EQ(s.zones->attribute, "nome"); }},
      {.what = "zones without their file",
       .edit =
           [](auto& m) {
             return m.SetZones(ZoneFields{"", "nome", "", ""});
           },
       .problem = "file must be a text",
       .place = Place::Zones},
      // An index with its terms and constants.
      {.what = "an index, a term and a constant",
       .edit =
           [](auto& m) {
             // An index whose names do not exist yet is taken and shown as a problem. Defining the
             // constant w and the term relevo makes every name known. The saved classes then carry
             // colours that kStudy's classes did not have.
             m.SetForm(StudyEditModel::Form::Index);
             // Names not there yet are what the study lacks, not refused.
             EXPECT_EQ(m.SetIndex("relevo * w + solo * (1 - w)"), "");
             EXPECT_THAT(m.Problems().front().message, HasSubstr("unknown name \"relevo\""));
             EXPECT_EQ(m.SetConstant(0, {"w", "0,75"}), "");
             return m.SetTerm(0, {"relevo", "(declividade + amplitude) / 2"});
           },
       .saved = "[model]\nindex = \"relevo * w + solo * (1 - w)\"\nclasses = [\n"
                "  { from = -inf, to = 2, name = \"Baixa\", colour = \"#ffff80\" },\n"
                "  { from = 2, to = inf, name = \"Alta\", colour = \"#6b0000\" },\n]\n\n"
                "[model.terms]\nrelevo = \"(declividade + amplitude) / 2\"\n\n"
                "[model.constants]\nw = 0.75\n",
       .readBack =
           [](const Study& s) {
             ASSERT_TRUE(s.ownModel->index);
             // The constant typed as "0,75" reads back as 0.75.
             EXPECT_EQ(s.ownModel->index->constants,
                       (std::vector<std::pair<std::string, double>>{{"w", 0.75}}));
           }},
      {.what = "an index that does not parse",
       .edit = [](auto& m) { return m.SetIndex("declividade + * 2"); },
       .before = [](auto& m) { m.SetForm(StudyEditModel::Form::Index); },
       .refusal = "[model] index"},
      {.what = "a term that does not parse, the index's names not there yet",
       .edit =
           [](auto& m) {
             return m.SetTerm(0, {"relevo", "(declividade + * 2"});
           },
       .before =
           [](auto& m) {
             m.SetForm(StudyEditModel::Form::Index);
             // The index's names are unknown when the term is set, so the refusal names
             // [model.terms] relevo and not the index.
             m.SetIndex("relevo * w + outro");
           },
       .refusal = "[model.terms] relevo"},
      {.what = "a term named as a function",
       .edit =
           [](auto& m) {
             return m.SetTerm(0, {"log", "declividade"});
           },
       .before = [](auto& m) { m.SetForm(StudyEditModel::Form::Index); },
       .refusal = "is the name of a function"},
      {.what = "a constant that is no number",
       .edit =
           [](auto& m) {
             return m.SetConstant(0, {"w", "x"});
           },
       .before = [](auto& m) { m.SetForm(StudyEditModel::Form::Index); },
       .refusal = "a constant is a number"},
      {.what = "an index without its text",
       .edit =
           [](auto& m) {
             m.SetForm(StudyEditModel::Form::Index);
             // Switching to the index form with no expression typed leaves a problem at the model.
             return std::string();
           },
       .problem = "the expression is empty",
       .place = Place::Model},
      // [model.ahp].
      {.what = "AHP comparisons",
       .edit =
           [](auto& m) {
             // Each comparison also sets its mirror cell. (0,1)=3 gives [1][0]=1/3, (2,0)=1/5
             // gives [0][2]=5, and (1,2)=2 gives [2][1]=1/2. Fractions are saved as quoted texts.
             m.SetForm(StudyEditModel::Form::Ahp);
             EXPECT_EQ(m.SetAhpLayers({"declividade", "solo", "amplitude"}), "");
             EXPECT_EQ(m.SetComparison(0, 1, "3"), "");
             EXPECT_EQ(m.SetComparison(2, 0, "1/5"), "");
             return m.SetComparison(1, 2, "2");
           },
       .saved = "[model.ahp]\nlayers = [\"declividade\", \"solo\", \"amplitude\"]\npairwise = [\n"
                "  [1, 3, 5],\n  [\"1/3\", 1, 2],\n  [\"1/5\", \"1/2\", 1],\n]\n",
       .readBack =
           [](const Study& s) {
             ASSERT_TRUE(s.ownModel->ahp);
             EXPECT_EQ(s.ownModel->combination, OwnModel::Combination::WeightedMean);
             // The model keeps the weighted mean combination, and the consistency ratio of these
             // comparisons stays under 0.1.
             EXPECT_LT(s.ownModel->ahp->result.cr, 0.1);
           }},
      {.what = "a comparison off Saaty's scale",
       .edit = [](auto& m) { return m.SetComparison(0, 1, "12"); },
       .before =
           [](auto& m) {
             m.SetForm(StudyEditModel::Form::Ahp);
             // Only two layers, so cell (0,1) exists; 12 is refused by its value alone.
             m.SetAhpLayers({"declividade", "solo"});
           },
       .refusal = "12 is off Saaty's scale"},
      {.what = "an inconsistent AHP",
       .edit =
           [](auto& m) {
             m.SetForm(StudyEditModel::Form::Ahp);
             m.SetAhpLayers({"declividade", "solo", "amplitude"});
             // declividade beats solo by 9 and solo beats amplitude by 9, yet declividade loses to
             // amplitude (1/9). The ratio CR then goes past its limit, which is a problem at the
             // model.
             m.SetComparison(0, 1, "9");
             m.SetComparison(1, 2, "9");
             return m.SetComparison(0, 2, "1/9");
           },
       .problem = "CR",
       .place = Place::Model},
      {.what = "an inconsistent AHP accepted",
       .edit =
           [](auto& m) {
             m.SetForm(StudyEditModel::Form::Ahp);
             m.SetAhpLayers({"declividade", "solo", "amplitude"});
             m.SetComparison(0, 1, "9");
             m.SetComparison(1, 2, "9");
             m.SetComparison(0, 2, "1/9");
             // The same comparisons are taken once inconsistency is accepted. The saved last row
             // [9, "1/9", 1] is the mirror of cells (0,2) and (1,2).
             m.SetAcceptInconsistency(true);
             return std::string();
           },
       .saved = "  [9, \"1/9\", 1],\n]\naccept_inconsistency = true\n",
       .readBack = [](const Study& s) { EXPECT_GT(s.ownModel->ahp->result.cr, 0.1); }},
  };
  // The cases run in order, each from kStudy, since Check puts the file back after every save.
  for (const Case& c : cases) Check(c);
}

// A layer of a name of its own belongs to a model of the study's own; switching to a
// built-in model makes it a problem of the study, and a new one is refused.
TEST_F(StudyEditKeysTest, LayersOfOtherNamesAreForAModelOfOnesOwn) {
  StudyEditModel model = StudyEditModel::Of(LoadStudyFile(Path()));
  EXPECT_EQ(model.OwnLayerNames(), std::vector<std::string>{"amplitude"});
  // A built-in model replaces the study's own, so amplitude no longer has a role to fill.
  model.SetModel(fmTav);
  // A new layer is refused outright and not added, unlike amplitude, which was already there and
  // becomes a problem at its layer.
  EXPECT_THAT(model.AddLayer("dissecacao"), HasSubstr("unknown role \"dissecacao\""));
  EXPECT_FALSE(model.HasLayer("dissecacao"));
  const auto problems = model.Problems();
  ASSERT_FALSE(problems.empty());
  EXPECT_EQ(problems.front().place, StudyEditModel::Place::Layer);
  EXPECT_EQ(problems.front().layer, "amplitude");
  // Removing the layer clears its name from the text too, weights included.
  model.RemoveLayer("amplitude");
  EXPECT_TRUE(model.OwnLayerNames().empty());
  EXPECT_THAT(model.Text(), Not(HasSubstr("amplitude")));
}

// The window speaks Portuguese: what the study lacks and what it refuses are told
// apart there as in English (a child process, so that the language stays its own).
TEST_F(StudyEditKeysTest, LackingAndRefusedAreToldApartInPortuguese) {
  // The block runs in a child process, so the Portuguese set by UsePortuguese does not reach the
  // other tests. It exits with 0 only if the unknown name was taken as a problem in Portuguese and
  // the bad pixel was refused with a reason naming pixel.
  EXPECT_EXIT(
      {
        UsePortuguese();
        StudyEditModel model = StudyEditModel::Of(LoadStudyFile(Path()));
        model.SetForm(StudyEditModel::Form::Index);
        const bool lackedNameTaken =
            model.SetIndex("relevo * 2").empty() && !model.Problems().empty() &&
            model.Problems().front().message.find("nome desconhecido") != std::string::npos;
        GridFields grid;
        grid.pixel = "x";
        const std::string refusal = model.SetGrid(grid);
        const bool badPixelRefused = refusal.find("pixel") != std::string::npos;
        std::exit(lackedNameTaken && badPixelRefused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
