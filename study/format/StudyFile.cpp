/*
 * Reads study text, which is TOML, into a Study and resolves which layers a fragility model reads.
 * LoadStudyFile checks that the file exists, is a regular file and is at most 1 MiB, then hands
 * the text to ParseStudy. ParseStudy rejects bad TOML syntax by line and column. It then reads
 * each top-level key through ParseTopKey and requires a [layers] table. Checks that need the whole
 * study wait until every key has been read, because the model may come after the layers.
 * LayersForModel and LayersForOwnModel fail on layers the model needs but the study lacks, and add
 * a note for each layer that is ignored.
 */
#include "StudyFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "StudyFileReading.h"
#include "TavError.h"

namespace {

namespace fs = std::filesystem;

// A study file is a few lines of text; anything far larger is not one.
constexpr std::uintmax_t kLargestStudyFile = 1 << 20;

// Does nothing for a layer without rules. Otherwise it fails at the first range, and then at the
// first code, whose grade IsBuiltInGrade rejects; ranges are checked before codes.
void CheckBuiltInGrades(const std::string& studyPath, const StudyLayer& layer,
                        FragilityModel model) {
  if (!layer.rules) return;
  const std::string upper = ModelOf(model).caption;
  for (std::size_t n = 0; n < layer.rules->Ranges().size(); ++n) {
    const ReclassRange& r = layer.rules->Ranges()[n];
    if (!IsBuiltInGrade(r.grade)) {
      FailStudy(studyPath, "layer " + layer.Name() + ", rule [" + ReclassNumber(r.from) + ", " +
                               ReclassNumber(r.to) + ", " + ReclassNumber(r.grade) + "]: the " +
                               upper +
                               " model takes whole grades 1 to 5; for other grades write a [model] "
                               "table of your own");
    }
  }
  for (const ReclassCode& c : layer.rules->Codes()) {
    if (!IsBuiltInGrade(c.grade)) {
      FailStudy(studyPath, "layer " + layer.Name() + ", code " + c.code + " = " +
                               ReclassNumber(c.grade) + ": the " + upper +
                               " model takes whole grades 1 to 5; for other grades write a [model] "
                               "table of your own");
    }
  }
}

// The layers under [layers]: a role's in its slot, others in namedLayers, sorted;
// `placeOf` gets where each of those is, for the checks once the model is known.
void ParseLayers(const std::string& studyPath, const toml::table& layers, Study& study,
                 std::map<std::string, std::string>& placeOf) {
  // A role key fills the slot indexed by its kind. Any other key is parsed as a named layer, and
  // its place is recorded for later messages.
  for (const auto& [layerKey, layerNode] : layers) {
    const std::string name(layerKey.str());
    if (const LayerRole* role = RoleByKey(name)) {
      study.layers[static_cast<std::size_t>(role->kind)] = ParseLayer(studyPath, name, layerNode);
    } else {
      placeOf[name] = Where(layerNode);
      study.namedLayers.push_back(ParseLayer(studyPath, name, layerNode));
    }
  }
  // Sorting by name makes the order of namedLayers, and so of AllLayers and LayerNames,
  // independent of the order in the file.
  std::sort(study.namedLayers.begin(), study.namedLayers.end(),
            [](const StudyLayer& a, const StudyLayer& b) { return a.name < b.name; });
}

// A layer named otherwise than a role is for a [model] of the study's own, and
// its name one an index can use; otherwise it is an unknown role, as it always was.
void CheckLayerNames(const Study& study, const std::map<std::string, std::string>& placeOf) {
  // A named layer is accepted only when the study has its own model and LayerNameProblem finds
  // nothing wrong with the name. The first layer that fails stops the parse. This runs after all
  // keys are read, since model may follow [layers].
  for (const StudyLayer& layer : study.namedLayers) {
    const std::string problem = LayerNameProblem(layer.name);
    if (study.ownModel && problem.empty()) continue;
    FailStudy(study.path,
              "[layers] (" + placeOf.at(layer.name) + "): unknown role " + Quoted(layer.name) +
                  "; the roles are " + RoleList() +
                  (study.ownModel ? "; a layer of a [model] of one's own may have another name, "
                                    "but this one " +
                                        problem
                                  : "; layers of other names are for a [model] table of the "
                                    "study's own"));
  }
}

// One key of the study's top level, read into `study`.
void ParseTopKey(const std::string& studyPath, std::string_view k, const toml::node& value,
                 Study& study, bool& sawLayers, std::map<std::string, std::string>& placeOf) {
  if (k == "name") {
    const auto* name = value.as_string();
    if (!name)
      FailStudy(studyPath,
                Where(value) + ": name must be a text, e.g. name = \"Bacia do Rio Pardo\"");
    study.name = name->get();
  } else if (k == "model") {
    // A table is a model of the study's own. A string is looked up among the built-in models, and
    // a value of any other type fails the same way as an unknown name.
    if (const auto* table = value.as_table()) {
      study.ownModel = ParseOwnModel(studyPath, *table);
      return;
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
    // Set even for an empty [layers] table; ParseStudy fails only when the table is absent.
    sawLayers = true;
    ParseLayers(studyPath, *layers, study, placeOf);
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
    // Any top-level key not listed above is rejected, with the list of keys that are allowed.
    FailStudy(studyPath, Where(value) + ": unknown key " + Quoted(k) +
                             "; a study takes name, model, network, [grid], [layers] and [zones]");
  }
}

// [grid] like names a raster or DEM layer of the study.
void CheckGridLike(const Study& study) {
  // LayerNamed accepts a role key or a name. A role key whose slot is empty counts as missing.
  const std::string& studyPath = study.path;
  const StudyLayer* like = study.LayerNamed(study.grid->like);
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

}  // namespace

// Only codes that carry a number match, and they match by exact equality.
const ExcludedCode* StudyLayer::ExcludedNumber(double value) const {
  for (const ExcludedCode& code : exclude)
    if (code.number && *code.number == value) return &code;
  return nullptr;
}

// Text is matched first. Text that reads as a number is then matched against the numeric codes.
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
    // A syntax error is reported by the line and column where it begins.
    const auto& begin = error.source().begin;
    FailStudy(studyPath, "line " + std::to_string(begin.line) + ", column " +
                             std::to_string(begin.column) + ": " +
                             std::string(error.description()) + "; fix the TOML syntax there");
  }

  // The raw text is checked once it parses; the parsed tables are checked again at the end.
  if (const std::string found = XmlCannotHoldInText(text); !found.empty())
    FailStudy(studyPath, found + kXmlCannotHoldIt);

  Study study;
  study.path = studyPath;
  study.text = text;
  // The default name is the file's stem, so "bacia.toml" gives "bacia". A name key replaces it.
  study.name = fs::path(studyPath).stem().string();
  bool sawLayers = false;
  std::map<std::string, std::string> placeOf;  // of each layer named otherwise than a role
  for (const auto& [key, value] : root)
    ParseTopKey(studyPath, key.str(), value, study, sawLayers, placeOf);
  if (!sawLayers)
    FailStudy(studyPath,
              "no [layers] table; list the layer files under [layers], e.g. solo = \"solos.tif\"");
  // These checks need the model, the grid and all the layers, which are known only after the loop.
  CheckLayerNames(study, placeOf);
  if (study.ownModel) CheckOwnModelNames(study);
  if (study.grid && !study.grid->like.empty()) CheckGridLike(study);
  // Names, codes and paths go into the map's metadata and sidecar files.
  if (const std::string found = XmlCannotHoldInTable(root); !found.empty())
    FailStudy(studyPath, found + kXmlCannotHoldIt);
  return study;
}

std::string LayerNameProblem(const std::string& name) {
  // Role keys always pass; any other name must meet the rules for a name in an expression.
  if (RoleByKey(name)) return {};
  return ExpressionNameProblem(name);
}

const StudyLayer* Study::LayerNamed(std::string_view key) const {
  // A role key returns its slot, which may be null, and the named layers are not searched.
  if (const LayerRole* role = RoleByKey(key)) return Layer(role->kind);
  for (const StudyLayer& layer : namedLayers)
    if (layer.name == key) return &layer;
  return nullptr;
}

// Role layers come first in LayerRoles order, then the named layers in sorted order. LayerNames
// keeps the same order, so an index place found by name points to the same layer here.
std::vector<const StudyLayer*> Study::AllLayers() const {
  std::vector<const StudyLayer*> all;
  for (const LayerRole& role : LayerRoles())
    if (const StudyLayer* layer = Layer(role.kind)) all.push_back(layer);
  for (const StudyLayer& layer : namedLayers) all.push_back(&layer);
  return all;
}

std::vector<std::string> Study::LayerNames() const {
  std::vector<std::string> names;
  for (const StudyLayer* layer : AllLayers()) names.push_back(layer->Name());
  return names;
}

Study LoadStudyFile(const std::string& studyPath) {
  std::error_code code;
  const auto status = fs::status(studyPath, code);
  // When the status call succeeded but the path does not exist, ENOENT is reported.
  if (code || !fs::exists(status)) {
    throw TavError(CannotOpenMessage(studyPath, code ? code.value() : ENOENT), studyPath);
  }
  if (!fs::is_regular_file(status)) {
    throw TavError("Cannot open file \"" + studyPath + "\". Not a regular file", studyPath);
  }
  const auto size = fs::file_size(studyPath, code);
  if (code) throw TavError(CannotOpenMessage(studyPath, code.value()), studyPath);
  // The limit kLargestStudyFile is 1 << 20, that is 1,048,576 bytes.
  if (size > kLargestStudyFile) {
    FailStudy(studyPath, "is " + std::to_string(size) +
                             " bytes long; a study file is a short text file (at most 1 MiB)");
  }
  // Read in binary so that the bytes reach the parser unchanged.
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
  // Layers are returned in the model's order, and each present layer's grades are checked as it is
  // found.
  for (LayerKind kind : read) {
    if (const StudyLayer* layer = study.Layer(kind)) {
      CheckBuiltInGrades(study.path, *layer, model);
      layers.push_back(layer);
    } else {
      // Missing roles are joined with ", ". A comma in the list selects the plural, as in "layers
      // slope, soil; add them".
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
  // Each study layer the model does not read adds a note and no failure.
  for (const StudyLayer* layer : study.AllLayers()) {
    const bool isRead = std::find(layers.begin(), layers.end(), layer) != layers.end();
    if (!isRead) notes.push_back(layer->Name() + ": not read by the " + upper + " model; ignored");
  }
  return layers;
}

std::vector<const StudyLayer*> LayersForOwnModel(const Study& study, const OwnModel& model,
                                                 std::vector<std::string>& notes) {
  std::vector<const StudyLayer*> layers;
  // With an index, the layers are the ones it reads, and the weights are not consulted.
  if (model.index) {
    // The layers the index reads, itself or through its terms.
    const IndexExpression expression(*model.index, study.LayerNames());
    const std::vector<const StudyLayer*> all = study.AllLayers();
    // Places index into AllLayers, whose order matches the LayerNames the expression was built
    // from.
    for (std::size_t place : expression.LayerPlaces()) layers.push_back(all[place]);
    for (const std::string& name : expression.Unused()) {
      // An unused name that is a key in terms is reported as a term; any other unused name is
      // reported as a constant.
      const bool term = std::any_of(model.index->terms.begin(), model.index->terms.end(),
                                    [&](const auto& t) { return t.first == name; });
      notes.push_back("[model." + std::string(term ? "terms" : "constants") + "] " + name +
                      ": not used by the index; ignored");
    }
    for (const StudyLayer* layer : all) {
      if (std::find(layers.begin(), layers.end(), layer) == layers.end())
        notes.push_back(layer->Name() + ": not read by the [model] index; ignored");
    }
    return layers;
  }
  std::string missing;
  // Without an index, each weighed name must name a layer, and every missing name is listed in one
  // failure.
  for (const auto& [name, weight] : model.weights) {
    if (const StudyLayer* layer = study.LayerNamed(name)) {
      layers.push_back(layer);
    } else {
      missing += missing.empty() ? "" : ", ";
      missing += name;
    }
  }
  const std::string table = model.ahp ? "[model.ahp]" : "[model]";
  if (!missing.empty()) {
    FailStudy(study.path,
              "the " + table + " weighs the layer" +
                  std::string(missing.find(',') != std::string::npos ? "s " : " ") + missing +
                  " that [layers] does not name; add it under [layers] or remove its weight");
  }
  for (const StudyLayer* layer : study.AllLayers()) {
    if (std::find(layers.begin(), layers.end(), layer) == layers.end())
      notes.push_back(layer->Name() + ": not weighed by the " + table + "; ignored");
  }
  // A CR above kMostConsistencyRatio still passes, with a note. The value is shown with three
  // decimals, so 0.1234 appears as "0.123".
  if (model.ahp && model.ahp->result.cr > kMostConsistencyRatio) {
    char cr[32];
    std::snprintf(cr, sizeof cr, "%.3f", model.ahp->result.cr);
    notes.push_back(std::string("[model.ahp]: the consistency ratio CR ") + cr +
                    " is above 0.10; accepted, as accept_inconsistency = true says");
  }
  return layers;
}
