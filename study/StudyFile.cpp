#include "StudyFile.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <toml++/toml.h>

#include "TavError.h"

namespace {

namespace fs = std::filesystem;

// A study file is a few lines of text; anything far larger is not one.
constexpr std::uintmax_t kLargestStudyFile = 1 << 20;

constexpr std::array<LayerKind, kLayerKindCount> kRoleOrder = {
    lkDeclividade, lkSolo, lkCoberturaVegetal, lkClima, lkRocha, lkAntropica, lkAPP};

// Keys a later version reads; this one says so instead of calling them unknown.
constexpr std::array<const char*, 5> kLaterLayerKeys = {"reclass", "values", "dem", "vector",
                                                         "attribute"};

[[noreturn]] void Fail(const std::string& studyPath, const std::string& what) {
  throw TavError(studyPath + ": " + what, studyPath);
}

std::string Where(const toml::node& node) {
  const auto& begin = node.source().begin;
  return "line " + std::to_string(begin.line);
}

std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted.append(text);
  quoted += '"';
  return quoted;
}

std::string RoleList() {
  std::string list;
  for (LayerKind kind : kRoleOrder) {
    if (!list.empty()) list += ", ";
    list += StudyRoleName(kind);
  }
  return list;
}

std::optional<LayerKind> RoleFromName(std::string_view name) {
  for (LayerKind kind : kRoleOrder) {
    if (name == StudyRoleName(kind)) return kind;
  }
  return std::nullopt;
}

std::string ResolvePath(const std::string& studyPath, const std::string& file) {
  const fs::path given(file);
  if (given.is_absolute()) return given.lexically_normal().string();
  const fs::path folder = fs::path(studyPath).parent_path();
  return (folder / given).lexically_normal().string();
}

StudyLayer ParseLayer(const std::string& studyPath, LayerKind role, const toml::node& node) {
  const std::string roleName = StudyRoleName(role);
  StudyLayer layer;
  layer.role = role;
  if (const auto* text = node.as_string()) {
    layer.file = text->get();
  } else if (const auto* table = node.as_table()) {
    for (const auto& [key, value] : *table) {
      const std::string_view k = key.str();
      if (k == "file") {
        const auto* file = value.as_string();
        if (!file) Fail(studyPath, "layer " + roleName + " (" + Where(value) + "): file must be a text, e.g. file = \"solos.tif\"");
        layer.file = file->get();
      } else if (k == "band") {
        const auto* band = value.as_integer();
        if (!band || band->get() < 1 || band->get() > 65535) {
          Fail(studyPath, "layer " + roleName + " (" + Where(value) + "): band must be a whole number from 1, e.g. band = 1");
        }
        layer.band = static_cast<int>(band->get());
      } else {
        bool later = false;
        for (const char* name : kLaterLayerKeys) later = later || k == name;
        std::string what = "layer " + roleName + " (" + Where(value) + "): ";
        what += later ? "key " : "unknown key ";
        what += Quoted(k);
        what += later ? " is not supported by this version of TAV" : "; a layer takes file and band";
        Fail(studyPath, what);
      }
    }
    if (layer.file.empty()) {
      Fail(studyPath, "layer " + roleName + " (" + Where(node) + "): no file; write " + roleName +
                          " = { file = \"...\", band = 1 }");
    }
  } else {
    Fail(studyPath, "layer " + roleName + " (" + Where(node) + "): write a file name, " + roleName +
                        " = \"file.tif\", or a table, " + roleName + " = { file = \"file.tif\", band = 1 }");
  }
  if (layer.file.empty()) Fail(studyPath, "layer " + roleName + ": the file name is empty");
  layer.path = ResolvePath(studyPath, layer.file);
  return layer;
}

}  // namespace

const char* StudyRoleName(LayerKind kind) {
  switch (kind) {
    case lkCoberturaVegetal: return "cobertura_vegetal";
    case lkAntropica: return "antropica";
    case lkClima: return "clima";
    case lkRocha: return "rocha";
    case lkAPP: return "app";
    case lkDeclividade: return "declividade";
    case lkSolo: return "solo";
  }
  return "";
}

const char* ModelName(FragilityModel model) {
  switch (model) {
    case fmTav: return "tav";
    case fmRoss: return "ross";
    case fmCrepani: return "crepani";
  }
  return "";
}

std::optional<FragilityModel> ModelFromName(const std::string& name) {
  for (FragilityModel model : {fmTav, fmRoss, fmCrepani}) {
    if (name == ModelName(model)) return model;
  }
  return std::nullopt;
}

Study ParseStudy(const std::string& text, const std::string& studyPath) {
  toml::table root;
  try {
    root = toml::parse(text, studyPath);
  } catch (const toml::parse_error& error) {
    const auto& begin = error.source().begin;
    Fail(studyPath, "line " + std::to_string(begin.line) + ", column " + std::to_string(begin.column) +
                        ": " + std::string(error.description()) + "; fix the TOML syntax there");
  }

  Study study;
  study.path = studyPath;
  study.text = text;
  study.name = fs::path(studyPath).stem().string();
  bool sawLayers = false;
  for (const auto& [key, value] : root) {
    const std::string_view k = key.str();
    if (k == "name") {
      const auto* name = value.as_string();
      if (!name) Fail(studyPath, Where(value) + ": name must be a text, e.g. name = \"Bacia do Rio Pardo\"");
      study.name = name->get();
    } else if (k == "model") {
      if (value.is_table()) {
        Fail(studyPath, Where(value) + ": a [model] table of one's own is not supported by this version of TAV; "
                                       "write model = \"tav\", \"ross\" or \"crepani\"");
      }
      const auto* name = value.as_string();
      const auto model = name ? ModelFromName(name->get()) : std::nullopt;
      if (!model) Fail(studyPath, Where(value) + ": model must be \"tav\", \"ross\" or \"crepani\"");
      study.model = model;
    } else if (k == "layers") {
      const auto* layers = value.as_table();
      if (!layers) Fail(studyPath, Where(value) + ": layers must be a table: [layers] followed by role = \"file\" lines");
      sawLayers = true;
      for (const auto& [roleKey, layerNode] : *layers) {
        const auto role = RoleFromName(roleKey.str());
        if (!role) {
          Fail(studyPath, "[layers] (" + Where(layerNode) + "): unknown role " + Quoted(roleKey.str()) +
                              "; the roles are " + RoleList());
        }
        study.layers[static_cast<std::size_t>(*role)] = ParseLayer(studyPath, *role, layerNode);
      }
    } else if (k == "grid") {
      Fail(studyPath, Where(value) + ": [grid] is not supported by this version of TAV; the layers' own grid is used");
    } else {
      Fail(studyPath, Where(value) + ": unknown key " + Quoted(k) + "; a study takes name, model and [layers]");
    }
  }
  if (!sawLayers) Fail(studyPath, "no [layers] table; list the layer files under [layers], e.g. solo = \"solos.tif\"");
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
    Fail(studyPath, "is " + std::to_string(size) + " bytes long; a study file is a short text file (at most 1 MiB)");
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
  std::vector<LayerKind> read;
  switch (model) {
    case fmTav: read = {lkDeclividade, lkSolo, lkCoberturaVegetal, lkClima, lkRocha, lkAntropica, lkAPP}; break;
    case fmRoss: read = {lkDeclividade, lkSolo, lkCoberturaVegetal, lkClima}; break;
    case fmCrepani: read = {lkDeclividade, lkSolo, lkCoberturaVegetal, lkClima, lkRocha}; break;
  }
  std::vector<const StudyLayer*> layers;
  std::string missing;
  for (LayerKind kind : read) {
    if (const StudyLayer* layer = study.Layer(kind)) {
      layers.push_back(layer);
    } else {
      missing += missing.empty() ? "" : ", ";
      missing += StudyRoleName(kind);
    }
  }
  std::string upper = ModelName(model);
  for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
  if (!missing.empty()) {
    Fail(study.path, "the " + upper + " model reads the layer" + (missing.find(',') != std::string::npos ? "s " : " ") +
                         missing + "; add " + (missing.find(',') != std::string::npos ? "them" : "it") +
                         " under [layers]");
  }
  for (LayerKind kind : kRoleOrder) {
    if (study.Layer(kind) && std::find(read.begin(), read.end(), kind) == read.end()) {
      notes.push_back(std::string(StudyRoleName(kind)) + ": not read by the " + upper + " model; ignored");
    }
  }
  return layers;
}
