// Writing a study file back: the text parses to the same study, and saving keeps
// the previous file beside it.

#include <gtest/gtest.h>

#include <array>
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
  for (int k = 0; k < kLayerKindCount; ++k) {
    SCOPED_TRACE(StudyRoleName(static_cast<LayerKind>(k)));
    const StudyLayer* x = a.Layer(static_cast<LayerKind>(k));
    const StudyLayer* y = b.Layer(static_cast<LayerKind>(k));
    ASSERT_EQ(x == nullptr, y == nullptr);
    if (x == nullptr) continue;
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
  }
  ASSERT_EQ(a.ownModel.has_value(), b.ownModel.has_value());
  if (a.ownModel) {
    EXPECT_EQ(a.ownModel->combination, b.ownModel->combination);
    EXPECT_EQ(a.ownModel->offset, b.ownModel->offset);
    EXPECT_EQ(a.ownModel->weights, b.ownModel->weights);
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
  ASSERT_EQ(a.grid.has_value(), b.grid.has_value());
  if (a.grid) {
    EXPECT_EQ((std::array<double, 5>{a.grid->xmin, a.grid->ymin, a.grid->xmax, a.grid->ymax,
                                     a.grid->pixel}),
              (std::array<double, 5>{b.grid->xmin, b.grid->ymin, b.grid->xmax, b.grid->ymax,
                                     b.grid->pixel}));
    EXPECT_EQ(a.grid->crs, b.grid->crs);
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
      // Zones, with and without their optional keys.
      "model = \"tav\"\n[layers]\n[zones]\nfile = \"municipios.gpkg\"\nattribute = \"nome\"\n"
      "layer = \"mun\"\nwhere = \"uf = 'PA' AND area > 1.5\"\n",
      "model = \"tav\"\n[layers]\n[zones]\nfile = \"../sub-bacias.shp\"\n",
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
