#include "StudyWriter.h"

#include <toml++/toml.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "FileLayer.h"
#include "HexColour.h"
#include "TavError.h"

namespace {

void Replace(const std::string& path, const std::string& bytes) {
  ReplacementFile file(path);
  file.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  file.Commit();
}

toml::table LayerEntry(const StudyLayer& layer) {
  toml::table entry;
  const char* sourceKey = layer.source == StudyLayer::Source::Dem      ? "dem"
                          : layer.source == StudyLayer::Source::Vector ? "vector"
                                                                       : "file";
  entry.insert(sourceKey, layer.file);
  if (layer.band != 1) entry.insert("band", static_cast<std::int64_t>(layer.band));
  if (layer.scale) entry.insert("scale", *layer.scale);
  if (!layer.attribute.empty()) entry.insert("attribute", layer.attribute);
  if (!layer.vectorLayer.empty()) entry.insert("layer", layer.vectorLayer);
  if (layer.rules && layer.rules->IsRanges()) {
    toml::array ranges;
    for (const ReclassRange& r : layer.rules->Ranges())
      ranges.push_back(toml::array{r.from, r.to, r.grade});
    entry.insert("reclass", std::move(ranges));
  } else if (layer.rules) {
    toml::table codes;
    for (const ReclassCode& c : layer.rules->Codes()) codes.insert(c.code, c.grade);
    codes.is_inline(true);
    entry.insert("values", std::move(codes));
  }
  entry.is_inline(true);
  return entry;
}

toml::table ModelTable(const OwnModel& model) {
  toml::table table;
  table.insert("combination", std::string(CombinationName(model.combination)));
  if (model.offset != 0) table.insert("offset", model.offset);
  toml::table weights;
  for (const auto& [role, weight] : model.weights) weights.insert(StudyRoleName(role), weight);
  weights.is_inline(true);
  table.insert("weights", std::move(weights));
  if (!model.classes.empty()) {
    toml::array classes;
    for (const OwnClass& c : model.classes) {
      toml::table entry{{"from", c.from},
                        {"to", c.to},
                        {"name", c.name},
                        {"colour", HexColour(c.red, c.green, c.blue)}};
      entry.is_inline(true);
      classes.push_back(std::move(entry));
    }
    table.insert("classes", std::move(classes));
  }
  return table;
}

}  // namespace

std::string StudyFileText(const Study& study) {
  toml::table root;
  root.insert("name", study.name);
  if (study.ownModel) {
    root.insert("model", ModelTable(*study.ownModel));
  } else if (study.model) {
    root.insert("model", std::string(ModelName(*study.model)));
  }
  toml::table layers;
  for (int k = 0; k < kLayerKindCount; ++k) {
    const StudyLayer* layer = study.Layer(static_cast<LayerKind>(k));
    if (layer == nullptr) continue;
    const bool plain =
        layer->source == StudyLayer::Source::Raster && layer->band == 1 && !layer->rules;
    if (plain) {
      layers.insert(StudyRoleName(layer->role), layer->file);
    } else {
      layers.insert(StudyRoleName(layer->role), LayerEntry(*layer));
    }
  }
  root.insert("layers", std::move(layers));
  if (study.grid) {
    const ExplicitGrid& grid = *study.grid;
    toml::table table{{"extent", toml::array{grid.xmin, grid.ymin, grid.xmax, grid.ymax}},
                      {"pixel", grid.pixel},
                      {"crs", grid.crs}};
    root.insert("grid", std::move(table));
  }
  if (study.zones) {
    const StudyZones& zones = *study.zones;
    toml::table table{{"file", zones.file}};
    if (!zones.attribute.empty()) table.insert("attribute", zones.attribute);
    if (!zones.layer.empty()) table.insert("layer", zones.layer);
    if (!zones.where.empty()) table.insert("where", zones.where);
    root.insert("zones", std::move(table));
  }
  std::ostringstream text;
  text << toml::toml_formatter(root) << "\n";
  return text.str();
}

std::string StudyBackupPath(const std::string& studyPath) { return studyPath + "~"; }

void SaveStudyFile(const std::string& studyPath, const std::string& text) {
  std::ifstream old(studyPath, std::ios::binary);
  if (old) {
    const std::string bytes((std::istreambuf_iterator<char>(old)),
                            std::istreambuf_iterator<char>());
    if (old.bad()) throw TavError(CannotOpenMessage(studyPath, EIO), studyPath);
    Replace(StudyBackupPath(studyPath), bytes);
  }
  Replace(studyPath, text);
}
