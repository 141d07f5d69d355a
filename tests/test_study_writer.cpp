// Writing a study file back: the text parses to the same study, and saving keeps
// the previous file beside it.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "StudyWriter.h"
#include "TavError.h"
#include "TestSupport.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void ExpectSameStudy(const Study& a, const Study& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.model, b.model);
  ASSERT_EQ(a.LayerNames(), b.LayerNames());
  for (const std::string& name : a.LayerNames()) {
    SCOPED_TRACE(name);
    const StudyLayer* x = a.LayerNamed(name);
    const StudyLayer* y = b.LayerNamed(name);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(x->file, y->file);
    EXPECT_EQ(x->path, y->path);
    EXPECT_EQ(x->band, y->band);
    EXPECT_EQ(x->source, y->source);
    EXPECT_EQ(x->scale, y->scale);
    EXPECT_EQ(x->attribute, y->attribute);
    EXPECT_EQ(x->vectorLayer, y->vectorLayer);
    ASSERT_EQ(x->rules.has_value(), y->rules.has_value());
    if (x->rules) {
      EXPECT_EQ(x->rules->Describe(), y->rules->Describe());
    }
    EXPECT_EQ(x->resample, y->resample);
    EXPECT_EQ(x->encoding, y->encoding);
    ASSERT_EQ(x->exclude.size(), y->exclude.size());
    for (std::size_t n = 0; n < x->exclude.size(); ++n) {
      EXPECT_EQ(x->exclude[n].code, y->exclude[n].code);
      EXPECT_EQ(x->exclude[n].name, y->exclude[n].name);
      EXPECT_EQ(x->exclude[n].colour, y->exclude[n].colour);
    }
  }
  ASSERT_EQ(a.ownModel.has_value(), b.ownModel.has_value());
  if (a.ownModel) {
    EXPECT_EQ(a.ownModel->combination, b.ownModel->combination);
    EXPECT_EQ(a.ownModel->offset, b.ownModel->offset);
    EXPECT_EQ(a.ownModel->weights, b.ownModel->weights);
    ASSERT_EQ(a.ownModel->ahp.has_value(), b.ownModel->ahp.has_value());
    if (a.ownModel->ahp) {
      EXPECT_EQ(a.ownModel->ahp->layers, b.ownModel->ahp->layers);
      EXPECT_EQ(a.ownModel->ahp->pairwise, b.ownModel->ahp->pairwise);
      EXPECT_EQ(a.ownModel->ahp->acceptInconsistency, b.ownModel->ahp->acceptInconsistency);
    }
    ASSERT_EQ(a.ownModel->index.has_value(), b.ownModel->index.has_value());
    if (a.ownModel->index) {
      EXPECT_EQ(a.ownModel->index->index, b.ownModel->index->index);
      EXPECT_EQ(a.ownModel->index->terms, b.ownModel->index->terms);
      EXPECT_EQ(a.ownModel->index->constants, b.ownModel->index->constants);
    }
    EXPECT_EQ(OwnModelMetadata(*a.ownModel, a.ownModel->classes),
              OwnModelMetadata(*b.ownModel, b.ownModel->classes));
    ASSERT_EQ(a.ownModel->classes.size(), b.ownModel->classes.size());
    for (std::size_t n = 0; n < a.ownModel->classes.size(); ++n) {
      const OwnClass& x = a.ownModel->classes[n];
      const OwnClass& y = b.ownModel->classes[n];
      EXPECT_EQ(x.from, y.from);
      EXPECT_EQ(x.to, y.to);
      EXPECT_EQ(x.name, y.name);
      EXPECT_EQ((std::array<int, 3>{x.red, x.green, x.blue}),
                (std::array<int, 3>{y.red, y.green, y.blue}));
    }
  }
  EXPECT_EQ(a.network, b.network);
  ASSERT_EQ(a.grid.has_value(), b.grid.has_value());
  if (a.grid) {
    EXPECT_EQ((std::array<double, 5>{a.grid->xmin, a.grid->ymin, a.grid->xmax, a.grid->ymax,
                                     a.grid->pixel}),
              (std::array<double, 5>{b.grid->xmin, b.grid->ymin, b.grid->xmax, b.grid->ymax,
                                     b.grid->pixel}));
    EXPECT_EQ(a.grid->crs, b.grid->crs);
    EXPECT_EQ(a.grid->hasExtent, b.grid->hasExtent);
    EXPECT_EQ(a.grid->like, b.grid->like);
    EXPECT_EQ(a.grid->clip, b.grid->clip);
    EXPECT_EQ(a.grid->clipPath, b.grid->clipPath);
    EXPECT_EQ(a.grid->clipLayer, b.grid->clipLayer);
    EXPECT_EQ(a.grid->clipWhere, b.grid->clipWhere);
  }
  ASSERT_EQ(a.zones.has_value(), b.zones.has_value());
  if (a.zones) {
    EXPECT_EQ((std::array<std::string, 5>{a.zones->file, a.zones->path, a.zones->attribute,
                                          a.zones->layer, a.zones->where}),
              (std::array<std::string, 5>{b.zones->file, b.zones->path, b.zones->attribute,
                                          b.zones->layer, b.zones->where}));
  }
}

TEST(StudyWriter, TextParsesBackToTheSameStudy) {
  const char* const texts[] = {
      "name = \"Bacia do Rio Pardo\"\nmodel = \"ross\"\n[layers]\n"
      "declividade = \"slope.tif\"\nsolo = { file = \"solos.tif\", band = 3 }\n"
      "cobertura_vegetal = \"/dados/uso.tif\"\nclima = \"../clima/clima.tif\"\n",
      "# comentário\nname = 'Aspas \"duplas\" e \\\\ barra'\n[layers]\napp = { band = 1, file = "
      "\"a b.tif\" }\n",
      "model = \"crepani\"\n[layers]\n",
      // Rules, sources other than a raster, and a model of one's own.
      "name = \"Regras\"\n[layers]\n"
      "declividade = { dem = \"srtm.tif\", scale = 111120, reclass = [[-inf, 6, 1], [6, 12.5, 2], "
      "[12.5, inf, 5]] }\n"
      "solo = { file = \"solos.tif\", band = 2, values = { 3 = 1, 4 = 2, \"2.5\" = 3 } }\n"
      "cobertura_vegetal = { vector = \"uso.gpkg\", attribute = \"classe\", layer = \"uso\", "
      "values = { LVA = 1, \"Mata atlântica\" = 0.5 } }\n"
      "[model]\ncombination = \"weighted mean\"\noffset = -1.5\n"
      "weights = { declividade = 3, solo = 1.25, cobertura_vegetal = 2 }\n"
      "classes = [{ from = -inf, to = 2, name = \"Baixa\", colour = \"#38A800\" },"
      " { from = 2, to = inf, name = \"Alta\", color = \"#e60000\" }]\n"
      "[grid]\nextent = [300000, 7400000, 303000, 7403000]\npixel = 30\ncrs = \"EPSG:31983\"\n",
      "[model]\nweights = { clima = 1 }\n[layers]\nclima = \"c.tif\"\n",
      // Layers of any name, an index with its terms and constants.
      "[model]\nindex = \"w_geo * geologia + (1 - w_geo) * relevo\"\n"
      "classes = [{ from = 1, to = 2 }, { from = 2, to = 3.5 }]\n"
      "[model.terms]\nrelevo = \"(amplitude + declividade + dissecacao) / 3\"\n"
      "[model.constants]\nw_geo = 0.25\nnada = -3\n"
      "[layers]\ngeologia = { vector = \"geo.gpkg\", attribute = \"rocha\", values = { granito = "
      "1.1 } }\n"
      "amplitude = { file = \"amp.tif\", reclass = [[0, 20, 1], [20, inf, 3]] }\n"
      "declividade = \"d.tif\"\ndissecacao = { file = \"dis.tif\", band = 2 }\n",
      // AHP comparisons, fractions written as text, an inconsistency accepted; and
      // weights of layers of any name.
      "[model]\noffset = 0.5\n[model.ahp]\nlayers = [\"solo\", \"geologia\", \"declividade\"]\n"
      "pairwise = [[1, 9, \"1/9\"], [\"1/9\", 1, 9], [9, \"1/9\", 1]]\naccept_inconsistency = "
      "true\n"
      "[layers]\nsolo = \"s.tif\"\ngeologia = \"g.tif\"\ndeclividade = \"d.tif\"\n",
      "[model.ahp]\nlayers = [\"a\", \"b\"]\npairwise = [[1, 2.5], [0.4, 1]]\n"
      "[layers]\na = \"a.tif\"\nb = \"b.tif\"\n",
      "[model]\ncombination = \"weighted mean\"\nweights = { solo = 2, uso_da_terra = 1, _x1 = 0.5 "
      "}\n"
      "[layers]\nsolo = \"s.tif\"\nuso_da_terra = \"u.tif\"\n_x1 = \"x.tif\"\n",
      // Zones, with and without their optional keys.
      "model = \"tav\"\n[layers]\n[zones]\nfile = \"municipios.gpkg\"\nattribute = \"nome\"\n"
      "layer = \"mun\"\nwhere = \"uf = 'PA' AND area > 1.5\"\n",
      "model = \"tav\"\n[layers]\n[zones]\nfile = \"../sub-bacias.shp\"\n",
      // Raw data: a grid like a layer and clipped, resampling, excluded codes with
      // colours, an encoding.
      "[model]\nweights = { declividade = 1, cobertura_vegetal = 1, solo = 1 }\n"
      "[grid]\nlike = \"declividade\"\nclip = \"bacias.gpkg\"\nclip_layer = \"bacias\"\n"
      "clip_where = \"NOME = 'Rio Pardo'\"\n[layers]\n"
      "declividade = { dem = \"srtm.tif\", resample = \"cubic\", reclass = [[0, inf, 1]] }\n"
      "cobertura_vegetal = { file = \"uso.tif\", resample = \"mode\", values = { 3 = 1 }, "
      "exclude = { 33 = \"Corpos d'água\", 24 = \"Área urbana\", 25 = \"Outra\" }, "
      "colours = { 24 = \"#9e9e9e\", 33 = \"#3F7FFF\" } }\n"
      "solo = { vector = \"solos.shp\", attribute = \"LEGENDA\", encoding = \"ISO-8859-1\", "
      "values = { LVA = 1 }, exclude = { \"Água\" = \"Corpos d'água\" } }\n",
      "model = \"ross\"\n[grid]\ncrs = \"EPSG:31983\"\npixel = 30\nclip = \"../b.gpkg\"\n[layers]\n"
      "cobertura_vegetal = \"u.tif\"\n",
      "model = \"ross\"\n[grid]\nclip = \"b.gpkg\"\n[layers]\nclima = { file = \"c.tif\", resample "
      "= "
      "\"average\" }\n",
      "network = true\nmodel = \"ross\"\n[layers]\nsolo = "
      "\"/vsicurl/https://dados.br/solos.tif\"\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const Study study = ParseStudy(text, "/estudos/e.toml");
    const std::string written = StudyFileText(study);
    const Study back = ParseStudy(written, "/estudos/e.toml");
    ExpectSameStudy(back, study);
    // Written twice, the same text.
    EXPECT_EQ(StudyFileText(back), written);
  }
}

// The text reads as a person would write it: the top comment block kept as it was,
// one rule a line, codes in numeric order, the shortest numbers that read back
// exactly, the layers in the roles' order (declividade first).
TEST(StudyWriter, TextReadsLikeAHandWrittenFile) {
  const std::string written =
      "# Estudo de teste\n"
      "#   (tabelas de methods.md)\n"
      "\n"
      "name = 'Pardo'   # this comment goes\n"
      "[model]\n"
      "weights = { solo = 1, declividade = 1 }\n"
      "classes = [{ from = 1.0, to = 5.01, name = \"Todas\", colour = \"#E60000\" }]\n"
      "[layers]\n"
      "solo = { file = \"uso.tif\", values = { 12 = 2, 15 = 3, 21 = 1, 3 = 1, 39 = 4, 4 = 2, "
      "41 = 5, \"2.5\" = 1 } }\n"
      "declividade = { dem = \"dem.tif\", reclass = [[6, 12, 2], [0, 6, 1.1], [12, inf, 3]] }\n";
  const std::string expected =
      "# Estudo de teste\n"
      "#   (tabelas de methods.md)\n"
      "\n"
      "name = \"Pardo\"\n"
      "\n"
      "[model]\n"
      "combination = \"weighted sum\"\n"
      "weights = { declividade = 1, solo = 1 }\n"
      "classes = [\n"
      "  { from = 1, to = 5.01, name = \"Todas\", colour = \"#e60000\" },\n"
      "]\n"
      "\n"
      "[layers.declividade]\n"
      "dem = \"dem.tif\"\n"
      "reclass = [\n"
      "  [0, 6, 1.1],\n"
      "  [6, 12, 2],\n"
      "  [12, inf, 3],\n"
      "]\n"
      "\n"
      "[layers.solo]\n"
      "file = \"uso.tif\"\n"
      "\n"
      "[layers.solo.values]\n"
      "\"2.5\" = 1\n"
      "3 = 1\n"
      "4 = 2\n"
      "12 = 2\n"
      "15 = 3\n"
      "21 = 1\n"
      "39 = 4\n"
      "41 = 5\n";
  const Study study = ParseStudy(written, "/estudos/e.toml");
  EXPECT_EQ(StudyFileText(study), expected);
  // Without codes every layer stays under [layers], its ranges still a line each.
  const Study ranges = ParseStudy(
      "name = \"r\"\nmodel = \"ross\"\n[layers]\nclima = \"c.tif\"\n"
      "declividade = { file = \"d.tif\", band = 2, reclass = [[0.1, 0.30000000000000004, 1]] }\n",
      "/estudos/r.toml");
  EXPECT_EQ(StudyFileText(ranges),
            "name = \"r\"\nmodel = \"ross\"\n\n[layers]\n"
            "declividade = { file = \"d.tif\", band = 2, reclass = [\n"
            "  [0.1, 0.30000000000000004, 1],\n] }\n"
            "clima = \"c.tif\"\n");
}

TEST(StudyWriter, NumbersTextsAndKeys) {
  const struct {
    double value;
    const char* text;
  } numbers[] = {{5.01, "5.01"},
                 {6, "6"},
                 {-0.5, "-0.5"},
                 {1e-5, "1e-05"},
                 {111120, "111120"},
                 {1e21, "1e+21"},
                 {HUGE_VAL, "inf"},
                 {-HUGE_VAL, "-inf"},
                 {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& n : numbers) {
    EXPECT_EQ(TomlNumber(n.value), n.text);
    // Each finite one reads back as the same number.
    if (std::isinf(n.value)) continue;
    const Study study =
        ParseStudy(std::string("[layers]\nclima = { file = \"c.tif\", reclass = [[-inf, inf, ") +
                       n.text + "]] }\n",
                   "/e.toml");
    EXPECT_EQ(study.Layer(lkClima)->rules->Ranges()[0].grade, n.value) << n.text;
  }
  EXPECT_EQ(TomlString("a \"b\" \\ c\td\x01"), "\"a \\\"b\\\" \\\\ c\\td\\u0001\"");
  EXPECT_EQ(TomlString("Mata atlântica"), "\"Mata atlântica\"");
  EXPECT_EQ(TomlKey("LVA"), "LVA");
  EXPECT_EQ(TomlKey("-3"), "-3");
  EXPECT_EQ(TomlKey("2.5"), "\"2.5\"");
  EXPECT_EQ(TomlKey("Latossolo Vermelho"), "\"Latossolo Vermelho\"");
  EXPECT_EQ(TomlKey(""), "\"\"");
  EXPECT_EQ(StudyHeader("# a\n\n  # b\nname = 1\n# c\n"), "# a\n\n  # b\n");
  EXPECT_EQ(StudyHeader("name = 1\n"), "");
  EXPECT_EQ(StudyHeader("# only"), "# only\n");
}

TEST(StudyWriter, SaveKeepsThePreviousFileBesideIt) {
  TempDir dir;
  const std::string path = dir / "estudo.toml";
  const std::string first = "# mantenha\nname = \"a\"\n[layers]\nsolo = \"s.tif\"\n";
  WriteFileBytes(path, Bytes(first.begin(), first.end()));
  const std::string text = StudyFileText(ParseStudy(first, path));
  SaveStudyFile(path, text);
  EXPECT_EQ(ReadText(path), text);
  EXPECT_EQ(ReadText(StudyBackupPath(path)), first);
  EXPECT_EQ(StudyBackupPath(path), path + "~");

  // A study saved for the first time has nothing to keep.
  const std::string fresh = dir / "novo.toml";
  SaveStudyFile(fresh, text);
  EXPECT_EQ(ReadText(fresh), text);
  EXPECT_FALSE(std::filesystem::exists(fresh + "~"));
}

TEST(StudyWriter, AFailedSaveLeavesTheStudyAsItWas) {
  TempDir dir;
  const std::string path = dir / "estudo.toml";
  const std::string first = "name = \"a\"\n";
  WriteFileBytes(path, Bytes(first.begin(), first.end()));
  // The copy's place is taken by a folder: the save stops before the study is touched.
  std::filesystem::create_directory(StudyBackupPath(path));
  EXPECT_THROW(SaveStudyFile(path, "name = \"b\"\n"), TavError);
  EXPECT_EQ(ReadText(path), first);
}

}  // namespace
