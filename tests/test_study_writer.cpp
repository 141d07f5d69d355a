// Writing a study file back: the text parses to the same study, and saving keeps
// the previous file beside it.

#include <gtest/gtest.h>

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
  }
}

TEST(StudyWriter, TextParsesBackToTheSameStudy) {
  const char* const texts[] = {
      "name = \"Bacia do Rio Pardo\"\nmodel = \"ross\"\n[layers]\n"
      "declividade = \"slope.tif\"\nsolo = { file = \"solos.tif\", band = 3 }\n"
      "cobertura_vegetal = \"/dados/uso.tif\"\nclima = \"../clima/clima.tif\"\n",
      "# comentário\nname = 'Aspas \"duplas\" e \\\\ barra'\n[layers]\napp = { band = 1, file = \"a b.tif\" }\n",
      "model = \"crepani\"\n[layers]\n",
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
