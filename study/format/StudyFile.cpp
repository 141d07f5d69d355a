#include "StudyFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "StudyFileReading.h"
#include "TavError.h"

namespace {

namespace fs = std::filesystem;

// A study file is a few lines of text; anything far larger is not one.
constexpr std::uintmax_t kLargestStudyFile = 1 << 20;

void CheckBuiltInGrades(const std::string& studyPath, const StudyLayer& layer,
                        FragilityModel model) {
  if (!layer.rules) return;
  const std::string upper = ModelOf(model).caption;
  for (std::size_t n = 0; n < layer.rules->Ranges().size(); ++n) {
    const ReclassRange& r = layer.rules->Ranges()[n];
    if (!IsBuiltInGrade(r.grade)) {
      FailStudy(studyPath, "layer " + std::string(StudyRoleName(layer.role)) + ", rule [" +
                               ReclassNumber(r.from) + ", " + ReclassNumber(r.to) + ", " +
                               ReclassNumber(r.grade) + "]: the " + upper +
                               " model takes whole grades 1 to 5; for other grades write a [model] "
                               "table of your own");
    }
  }
  for (const ReclassCode& c : layer.rules->Codes()) {
    if (!IsBuiltInGrade(c.grade)) {
      FailStudy(studyPath, "layer " + std::string(StudyRoleName(layer.role)) + ", code " + c.code +
                               " = " + ReclassNumber(c.grade) + ": the " + upper +
                               " model takes whole grades 1 to 5; for other grades write a [model] "
                               "table of your own");
    }
  }
}

}  // namespace

const ExcludedCode* StudyLayer::ExcludedNumber(double value) const {
  for (const ExcludedCode& code : exclude)
    if (code.number && *code.number == value) return &code;
  return nullptr;
}

const ExcludedCode* StudyLayer::ExcludedText(std::string_view text) const {
  for (const ExcludedCode& code : exclude)
    if (code.code == text) return &code;
  if (const auto number = CodeAsNumber(text)) return ExcludedNumber(*number);
  return nullptr;
}

Study ParseStudy(const std::string& text, const std::string& studyPath) {
  toml::table root;
  try {
    root = toml::parse(text, studyPath);
  } catch (const toml::parse_error& error) {
    const auto& begin = error.source().begin;
    FailStudy(studyPath, "line " + std::to_string(begin.line) + ", column " +
                             std::to_string(begin.column) + ": " +
                             std::string(error.description()) + "; fix the TOML syntax there");
  }

  if (const std::string found = XmlCannotHoldInText(text); !found.empty())
    FailStudy(studyPath, found + kXmlCannotHoldIt);

  Study study;
  study.path = studyPath;
  study.text = text;
  study.name = fs::path(studyPath).stem().string();
  bool sawLayers = false;
  for (const auto& [key, value] : root) {
    const std::string_view k = key.str();
    if (k == "name") {
      const auto* name = value.as_string();
      if (!name)
        FailStudy(studyPath,
                  Where(value) + ": name must be a text, e.g. name = \"Bacia do Rio Pardo\"");
      study.name = name->get();
    } else if (k == "model") {
      if (const auto* table = value.as_table()) {
        study.ownModel = ParseOwnModel(studyPath, *table);
        continue;
      }
      const auto* name = value.as_string();
      const auto model = name ? ModelFromName(name->get()) : std::nullopt;
      if (!model) {
        FailStudy(studyPath, Where(value) + ": model must be " +
                                 ModelList(&BuiltInModel::key, ", ", " or ", "\"") +
                                 ", or a [model] table of your own");
      }
      study.model = model;
    } else if (k == "layers") {
      const auto* layers = value.as_table();
      if (!layers)
        FailStudy(
            studyPath,
            Where(value) + ": layers must be a table: [layers] followed by role = \"file\" lines");
      sawLayers = true;
      for (const auto& [roleKey, layerNode] : *layers) {
        const LayerRole* role = RoleByKey(roleKey.str());
        if (!role) {
          FailStudy(studyPath, "[layers] (" + Where(layerNode) + "): unknown role " +
                                   Quoted(roleKey.str()) + "; the roles are " + RoleList());
        }
        study.layers[static_cast<std::size_t>(role->kind)] =
            ParseLayer(studyPath, role->kind, layerNode);
      }
    } else if (k == "network") {
      const auto* allowed = value.as_boolean();
      if (!allowed)
        FailStudy(studyPath, Where(value) +
                                 ": network must be true or false (false unless the layers are "
                                 "read from the network)");
      study.network = allowed->get();
    } else if (k == "grid") {
      const auto* grid = value.as_table();
      if (!grid)
        FailStudy(studyPath, Where(value) +
                                 ": grid must be a table: [grid] with like, or crs, pixel and "
                                 "extent, and clip");
      study.grid = ParseGrid(studyPath, *grid);
    } else if (k == "zones") {
      const auto* zones = value.as_table();
      if (!zones) {
        FailStudy(studyPath, Where(value) +
                                 ": zones must be a table: [zones] with file, attribute, layer "
                                 "and where");
      }
      study.zones = ParseZones(studyPath, *zones);
    } else {
      FailStudy(studyPath,
                Where(value) + ": unknown key " + Quoted(k) +
                    "; a study takes name, model, network, [grid], [layers] and [zones]");
    }
  }
  if (!sawLayers)
    FailStudy(studyPath,
              "no [layers] table; list the layer files under [layers], e.g. solo = \"solos.tif\"");
  if (study.grid && !study.grid->like.empty()) {
    const StudyLayer* like = study.Layer(RoleByKey(study.grid->like)->kind);
    if (!like) {
      FailStudy(studyPath, "[grid]: like names " + study.grid->like +
                               ", which [layers] does not hold; name a raster or DEM layer");
    }
    if (like->source == StudyLayer::Source::Vector) {
      FailStudy(studyPath, "[grid]: like names " + study.grid->like +
                               ", a polygon theme, which has no grid of its own; name a raster "
                               "or DEM layer");
    }
  }
  // Names, codes and paths go into the map's metadata and sidecar files.
  if (const std::string found = XmlCannotHoldInTable(root); !found.empty())
    FailStudy(studyPath, found + kXmlCannotHoldIt);
  return study;
}

Study LoadStudyFile(const std::string& studyPath) {
  std::error_code code;
  const auto status = fs::status(studyPath, code);
  if (code || !fs::exists(status)) {
    throw TavError(CannotOpenMessage(studyPath, code ? code.value() : ENOENT), studyPath);
  }
  if (!fs::is_regular_file(status)) {
    throw TavError("Cannot open file \"" + studyPath + "\". Not a regular file", studyPath);
  }
  const auto size = fs::file_size(studyPath, code);
  if (code) throw TavError(CannotOpenMessage(studyPath, code.value()), studyPath);
  if (size > kLargestStudyFile) {
    FailStudy(studyPath, "is " + std::to_string(size) +
                             " bytes long; a study file is a short text file (at most 1 MiB)");
  }
  std::ifstream in(studyPath, std::ios::binary);
  if (!in) throw TavError(CannotOpenMessage(studyPath, errno), studyPath);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw TavError(kStreamReadError, studyPath);
  return ParseStudy(text.str(), studyPath);
}

std::vector<const StudyLayer*> LayersForModel(const Study& study, FragilityModel model,
                                              std::vector<std::string>& notes) {
  // The layers whose grades enter the model's index.
  const std::span<const LayerKind> read = ModelOf(model).layers;
  std::vector<const StudyLayer*> layers;
  std::string missing;
  for (LayerKind kind : read) {
    if (const StudyLayer* layer = study.Layer(kind)) {
      CheckBuiltInGrades(study.path, *layer, model);
      layers.push_back(layer);
    } else {
      missing += missing.empty() ? "" : ", ";
      missing += StudyRoleName(kind);
    }
  }
  const std::string upper = ModelOf(model).caption;
  if (!missing.empty()) {
    FailStudy(study.path, "the " + upper + " model reads the layer" +
                              (missing.find(',') != std::string::npos ? "s " : " ") + missing +
                              "; add " + (missing.find(',') != std::string::npos ? "them" : "it") +
                              " under [layers]");
  }
  for (const LayerRole& role : LayerRoles()) {
    const LayerKind kind = role.kind;
    if (study.Layer(kind) && std::find(read.begin(), read.end(), kind) == read.end()) {
      notes.push_back(std::string(StudyRoleName(kind)) + ": not read by the " + upper +
                      " model; ignored");
    }
  }
  return layers;
}

std::vector<const StudyLayer*> LayersForOwnModel(const Study& study, const OwnModel& model,
                                                 std::vector<std::string>& notes) {
  std::vector<const StudyLayer*> layers;
  std::string missing;
  for (const auto& [kind, weight] : model.weights) {
    if (const StudyLayer* layer = study.Layer(kind)) {
      layers.push_back(layer);
    } else {
      missing += missing.empty() ? "" : ", ";
      missing += StudyRoleName(kind);
    }
  }
  if (!missing.empty()) {
    FailStudy(study.path,
              "the [model] weighs the layer" +
                  std::string(missing.find(',') != std::string::npos ? "s " : " ") + missing +
                  " that [layers] does not name; add it under [layers] or remove its weight");
  }
  for (const LayerRole& role : LayerRoles()) {
    const LayerKind kind = role.kind;
    const bool weighed = std::any_of(model.weights.begin(), model.weights.end(),
                                     [kind](const auto& w) { return w.first == kind; });
    if (study.Layer(kind) && !weighed) {
      notes.push_back(std::string(StudyRoleName(kind)) + ": not weighed by the [model]; ignored");
    }
  }
  return layers;
}
