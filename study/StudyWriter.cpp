#include "StudyWriter.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <toml++/toml.h>

#include "FileLayer.h"
#include "TavError.h"

namespace {

void Replace(const std::string& path, const std::string& bytes) {
  ReplacementFile file(path);
  file.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  file.Commit();
}

}  // namespace

std::string StudyFileText(const Study& study) {
  toml::table root;
  root.insert("name", study.name);
  if (study.model) root.insert("model", std::string(ModelName(*study.model)));
  toml::table layers;
  for (int k = 0; k < kLayerKindCount; ++k) {
    const StudyLayer* layer = study.Layer(static_cast<LayerKind>(k));
    if (layer == nullptr) continue;
    if (layer->band == 1) {
      layers.insert(StudyRoleName(layer->role), layer->file);
    } else {
      toml::table entry{{"file", layer->file}, {"band", static_cast<std::int64_t>(layer->band)}};
      entry.is_inline(true);
      layers.insert(StudyRoleName(layer->role), std::move(entry));
    }
  }
  root.insert("layers", std::move(layers));
  std::ostringstream text;
  text << toml::toml_formatter(root) << "\n";
  return text.str();
}

std::string StudyBackupPath(const std::string& studyPath) { return studyPath + "~"; }

void SaveStudyFile(const std::string& studyPath, const std::string& text) {
  std::ifstream old(studyPath, std::ios::binary);
  if (old) {
    const std::string bytes((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    if (old.bad()) throw TavError(CannotOpenMessage(studyPath, EIO), studyPath);
    Replace(StudyBackupPath(studyPath), bytes);
  }
  Replace(studyPath, text);
}
