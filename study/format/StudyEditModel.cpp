/*
 * Holds a study as the editor's typed fields and converts between it and a parsed Study. Of fills
 * the fields from a parsed study and records their text as saved. FromText parses text the same
 * way, then clears every layer's file and the saved text. Layer reads a layer's fields, giving an
 * empty set for an absent layer; Edit creates the slot on first use, so reading never adds a
 * layer. Most setters check a candidate copy and store the trimmed typed text only when the check
 * returns an empty reason. A non-empty string is the message to show, and nothing changes.
 */
#include "StudyEditModel.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <map>

#include "HexColour.h"
#include "Messages.h"
#include "StudyEditFields.h"
#include "StudyWriter.h"
#include "TavError.h"

namespace fs = std::filesystem;

namespace study_edit {

// A comma counts as the decimal mark only when there is no point and exactly one comma. So "1,5"
// is 1.5, while "1,000.5" and "1,2,3" are passed on unchanged and fail. Trimming first lets " inf
// " count as inf.
std::optional<double> TypedNumber(const std::string& typed) {
  std::string text = Trimmed(typed);
  if (text == "inf" || text == "+inf") return HUGE_VAL;
  if (text == "-inf") return -HUGE_VAL;
  if (text.find('.') == std::string::npos && std::count(text.begin(), text.end(), ',') == 1)
    std::replace(text.begin(), text.end(), ',', '.');
  return CodeAsNumber(text);
}

}  // namespace study_edit

using namespace study_edit;

StudyEditModel::StudyEditModel(std::string path, std::string name)
    : path_(std::move(path)), name_(std::move(name)) {}

namespace {

// A layer as the editor's fields hold it.
LayerFields FieldsOf(const StudyLayer& layer) {
  LayerFields fields;
  fields.source = layer.source;
  fields.file = layer.file;
  // Defaults stay blank so the fields show only what the study sets: band 1 gives no band text,
  // and an absent scale or resample stays empty.
  if (layer.band != 1) fields.band = std::to_string(layer.band);
  if (layer.scale) fields.scale = TomlNumber(*layer.scale);
  fields.attribute = layer.attribute;
  fields.layer = layer.vectorLayer;
  fields.encoding = layer.encoding;
  if (layer.resample) fields.resample = std::string(ResamplingName(*layer.resample));
  for (const ExcludedCode& code : layer.exclude) {
    const std::string colour =
        code.colour ? HexColour((*code.colour)[0], (*code.colour)[1], (*code.colour)[2]) : "";
    fields.exclude.push_back({code.code, code.name, colour});
  }
  if (layer.rules) {
    fields.ranges = layer.rules->IsRanges();
    for (const ReclassRange& r : layer.rules->Ranges())
      fields.rules.push_back({TomlNumber(r.from), TomlNumber(r.to), TomlNumber(r.grade), {}});
    for (const ReclassCode& c : layer.rules->Codes())
      fields.rules.push_back({c.code, {}, TomlNumber(c.grade), {}});
  } else {
    // With no rules, the range/code choice follows the source: vector layers start with codes, all
    // others with ranges.
    fields.ranges = layer.source != StudyLayer::Source::Vector;
  }
  return fields;
}

// The form of a model of one's own into the editor's fields.
void FormOf(const OwnModel& own, StudyEditModel::Form& form, std::string& index,
            std::vector<NamedText>& terms, std::vector<NamedText>& constants, AhpFields& ahp) {
  // The index form takes precedence over AHP. A model with neither leaves form, and the other
  // out-parameters, untouched.
  if (own.index) {
    form = StudyEditModel::Form::Index;
    index = own.index->index;
    for (const auto& [name, text] : own.index->terms) terms.push_back({name, text});
    for (const auto& [name, value] : own.index->constants)
      constants.push_back({name, TomlNumber(value)});
  } else if (own.ahp) {
    form = StudyEditModel::Form::Ahp;
    ahp.layers = own.ahp->layers;
    for (const auto& row : own.ahp->pairwise) {
      std::vector<std::string> entries;
      for (double value : row) entries.push_back(ComparisonText(value));
      ahp.pairwise.push_back(std::move(entries));
    }
    ahp.acceptInconsistency = own.ahp->acceptInconsistency;
  }
}

GridFields GridFieldsOf(const ExplicitGrid& g) {
  GridFields fields;
  // Extent fields are filled only when the grid has an extent, and pixel only when it is positive,
  // so unset values stay blank.
  if (g.hasExtent) {
    fields.xmin = TomlNumber(g.xmin);
    fields.ymin = TomlNumber(g.ymin);
    fields.xmax = TomlNumber(g.xmax);
    fields.ymax = TomlNumber(g.ymax);
  }
  if (g.pixel > 0) fields.pixel = TomlNumber(g.pixel);
  fields.crs = g.crs;
  fields.like = g.like;
  fields.clip = g.clip;
  fields.clipLayer = g.clipLayer;
  fields.clipWhere = g.clipWhere;
  return fields;
}

}  // namespace

StudyEditModel StudyEditModel::Of(const Study& study) {
  StudyEditModel model(study.path, study.name);
  model.header_ = StudyHeader(study.text);
  model.network_ = study.network;
  model.builtIn_ = study.model;
  model.own_ = study.ownModel.has_value();
  for (const LayerRole& role : LayerRoles()) {
    // Only roles that have a layer get a slot; named layers are keyed by their name.
    if (const StudyLayer* layer = study.Layer(role.kind))
      model.layers_[Index(role.kind)] = FieldsOf(*layer);
  }
  for (const StudyLayer& layer : study.namedLayers) model.named_[layer.name] = FieldsOf(layer);
  if (study.ownModel) {
    const OwnModel& own = *study.ownModel;
    model.combination_ = own.combination;
    // A zero offset is left blank.
    if (own.offset != 0) model.offset_ = TomlNumber(own.offset);
    FormOf(own, model.form_, model.index_, model.terms_, model.constants_, model.ahp_);
    // [model.ahp]'s weights are the comparisons', not the user's to type.
    for (const auto& [name, weight] : own.weights) {
      if (own.ahp) break;
      // Weights go only to layers already present, so Edit never creates a layer here.
      if (model.HasLayer(name)) model.Edit(name).weight = TomlNumber(weight);
    }
    for (const OwnClass& c : own.classes) {
      model.classes_.push_back(
          {TomlNumber(c.from), TomlNumber(c.to), c.name, HexColour(c.red, c.green, c.blue)});
    }
  }
  if (study.grid) model.grid_ = GridFieldsOf(*study.grid);
  if (study.zones) {
    const StudyZones& z = *study.zones;
    model.zones_ = ZoneFields{z.file, z.attribute, z.layer, z.where};
  }
  // saved_ is the text the freshly loaded fields produce.
  model.saved_ = model.Text();
  return model;
}

StudyEditModel StudyEditModel::FromText(const std::string& text, std::string path,
                                        std::string name) {
  // The given name replaces the parsed one. Every layer's file and the saved text are emptied, so
  // the result names no file and has no saved text.
  StudyEditModel model = Of(ParseStudy(text, path));
  model.name_ = std::move(name);
  for (auto& layer : model.layers_) {
    if (layer) layer->file.clear();
  }
  for (auto& [key, layer] : model.named_) layer.file.clear();
  model.saved_.clear();
  return model;
}

const LayerFields* StudyEditModel::Slot(const LayerKey& key) const {
  // Role keys look in the fixed array, other keys in named_. Either way the result is nullptr
  // where absent, and no slot is created.
  if (key.Role()) {
    const auto& layer = layers_[Index(*key.Role())];
    return layer ? &*layer : nullptr;
  }
  const auto found = named_.find(key.Name());
  return found == named_.end() ? nullptr : &found->second;
}

const LayerFields& StudyEditModel::Layer(const LayerKey& key) const {
  // One shared empty set lets Layer return a reference for an absent layer without adding one.
  static const LayerFields kNone;
  const LayerFields* layer = Slot(key);
  return layer ? *layer : kNone;
}

LayerFields& StudyEditModel::Edit(const LayerKey& key) {
  // Named keys are created by operator[], role keys by assigning empty fields, so the returned
  // reference is always to a live slot.
  if (!key.Role()) return named_[key.Name()];
  auto& layer = layers_[Index(*key.Role())];
  if (!layer) layer = LayerFields{};
  return *layer;
}

std::vector<LayerKey> StudyEditModel::LayerKeys() const {
  std::vector<LayerKey> keys;
  // Role layers come first, in LayerRoles' order, then named layers in named_'s iteration order.
  for (const LayerRole& role : LayerRoles())
    if (layers_[Index(role.kind)]) keys.emplace_back(role.kind);
  for (const auto& [name, layer] : named_) keys.emplace_back(name);
  return keys;
}

std::vector<std::string> StudyEditModel::OwnLayerNames() const {
  std::vector<std::string> names;
  for (const auto& [name, layer] : named_) names.push_back(name);
  return names;
}

std::string StudyEditModel::AddLayer(const LayerKey& key) {
  // Adding a layer that already exists does nothing and gives no message. A named layer is first
  // checked with empty fields, so a name CheckLayerValues rejects is never added.
  if (HasLayer(key)) return {};
  if (!key.Role()) {
    if (std::string reason = CheckLayerValues(key, LayerFields{}); !reason.empty()) return reason;
  }
  Edit(key);
  return {};
}

void StudyEditModel::RemoveLayer(const LayerKey& key) {
  if (key.Role())
    layers_[Index(*key.Role())].reset();
  else
    named_.erase(key.Name());
}

std::string StudyEditModel::SetName(const std::string& typed) {
  name_ = Trimmed(typed);
  return {};
}

void StudyEditModel::SetModel(std::optional<FragilityModel> builtIn) {
  // A built-in model and an own model exclude each other: passing none switches to the own model.
  builtIn_ = builtIn;
  own_ = !builtIn;
}

void StudyEditModel::SetSource(const LayerKey& key, StudyLayer::Source source) {
  LayerFields& layer = Edit(key);
  // Setting the same source again leaves every field as it is. Otherwise, fields the new source
  // cannot use are cleared. Vector drops band and resample and starts with codes; other sources
  // drop attribute, layer and encoding. Only a DEM keeps scale, and it always uses ranges with no
  // excluded codes.
  if (layer.source == source) return;
  layer.source = source;
  // What belongs to another source goes with it.
  if (source == StudyLayer::Source::Vector) {
    layer.band.clear();
    layer.ranges = false;
  } else {
    layer.attribute.clear();
    layer.layer.clear();
  }
  if (source != StudyLayer::Source::Dem) layer.scale.clear();
  if (source == StudyLayer::Source::Dem) {
    layer.ranges = true;
    layer.exclude.clear();
  }
  if (source == StudyLayer::Source::Vector) layer.resample.clear();
  if (source != StudyLayer::Source::Vector) layer.encoding.clear();
}

std::string StudyEditModel::SetFile(const LayerKey& key, const std::string& typed) {
  const std::string file = Trimmed(typed);
  // A relative path is resolved from the study file's folder and normalised. A non-empty path that
  // is neither a regular file nor a folder is refused with a cannot-open message for ENOENT; the
  // error_code keeps the filesystem calls from throwing. An empty entry clears the file.
  if (!file.empty()) {
    const fs::path given(file);
    const fs::path path =
        (given.is_absolute() ? given : fs::path(path_).parent_path() / given).lexically_normal();
    std::error_code error;
    if (!fs::is_regular_file(path, error) && !fs::is_directory(path, error))
      return TrCannotOpenMessage(path.string(), ENOENT);
  }
  Edit(key).file = file;
  return {};
}

std::string StudyEditModel::ChooseFile(const LayerKey& key, const std::string& fullPath) {
  const fs::path folder = fs::path(path_).parent_path().lexically_normal();
  const fs::path file = fs::path(fullPath).lexically_normal();
  const fs::path relative = file.lexically_relative(folder);
  // A file below the study's folder is stored relative to it. A path that must climb through "..",
  // or that lexically_relative cannot relate, stays absolute. Example: a study at /s/a.toml and a
  // file /s/d/x.tif store "d/x.tif". Either form then goes through SetFile's check.
  const bool below = !relative.empty() && *relative.begin() != "..";
  return SetFile(key, below ? relative.string() : file.string());
}

std::string StudyEditModel::FilePath(const LayerKey& key) const {
  const std::string file = Trimmed(Layer(key).file);
  if (file.empty()) return {};
  const fs::path given(file);
  // Resolves the path as SetFile does, so the path returned here is the one that was checked.
  if (given.is_absolute()) return given.lexically_normal().string();
  return (fs::path(path_).parent_path() / given).lexically_normal().string();
}

std::string StudyEditModel::SetLayerValue(const LayerKey& key, std::string LayerFields::*member,
                                          const std::string& typed) {
  // The check sees the untrimmed typed text, while the trimmed text is stored. Edit runs only
  // after the check passes, so a rejected value neither changes nor creates the layer.
  LayerFields candidate = Layer(key);
  candidate.*member = typed;
  if (std::string reason = CheckLayerValues(key, candidate); !reason.empty()) return reason;
  Edit(key).*member = Trimmed(typed);
  return {};
}

std::string StudyEditModel::SetBand(const LayerKey& key, const std::string& typed) {
  return SetLayerValue(key, &LayerFields::band, typed);
}

std::string StudyEditModel::SetScale(const LayerKey& key, const std::string& typed) {
  return SetLayerValue(key, &LayerFields::scale, typed);
}

std::string StudyEditModel::SetAttribute(const LayerKey& key, const std::string& typed) {
  return SetLayerValue(key, &LayerFields::attribute, typed);
}

std::string StudyEditModel::SetVectorLayer(const LayerKey& key, const std::string& typed) {
  return SetLayerValue(key, &LayerFields::layer, typed);
}

std::string StudyEditModel::SetEncoding(const LayerKey& key, const std::string& typed) {
  return SetLayerValue(key, &LayerFields::encoding, typed);
}

std::string StudyEditModel::SetResample(const LayerKey& key, const std::string& typed) {
  return SetLayerValue(key, &LayerFields::resample, typed);
}

std::string StudyEditModel::SetWeight(const LayerKey& key, const std::string& typed) {
  // When an index or AHP gives the model, a non-empty weight is refused with a message for that
  // form. Clearing a weight is still allowed.
  if (WeighsByFormula() && !Trimmed(typed).empty())
    return form_ == Form::Ahp
               ? Tr("[model.ahp] gives the weights; edit its comparisons in the file")
               : Tr("the index gives the model; edit it in the file");
  LayerFields candidate = Layer(key);
  candidate.weight = Trimmed(typed);
  if (own_) {
    // The weights with the combination, over every layer as a plain file.
    StudyFileLayout layout;
    layout.layers = PlainLayers();
    layout.own = OwnLayout();
    // Every layer's current weight is rebuilt, with the candidate standing in for this key's.
    // Classes are dropped, so only the weights and combination are judged.
    layout.own->weights.clear();
    for (const LayerKey& other : LayerKeys()) {
      const std::string& weight = other == key ? candidate.weight : Layer(other).weight;
      if (!weight.empty()) layout.own->weights.emplace_back(other.Name(), TypedValue(weight));
    }
    // A key that is not yet a layer is missing from LayerKeys, so its weight is appended
    // separately. Storing it afterwards creates the layer through Edit.
    if (!HasLayer(key) && !candidate.weight.empty())
      layout.own->weights.emplace_back(key.Name(), TypedValue(candidate.weight));
    layout.own->classes.clear();
    if (std::string reason = Check(layout); !reason.empty()) return reason;
  }
  Edit(key).weight = candidate.weight;
  return {};
}

std::string StudyEditModel::SetExcluded(const LayerKey& key, std::size_t row,
                                        const ExcludedRow& excluded) {
  LayerFields candidate = Layer(key);
  // Typing into a row past the end grows the list with empty rows up to it. The whole list is then
  // checked together.
  if (row >= candidate.exclude.size()) candidate.exclude.resize(row + 1);
  candidate.exclude[row] = {Trimmed(excluded.code), Trimmed(excluded.name),
                            Trimmed(excluded.colour)};
  if (std::string reason = CheckLayerValues(key, candidate); !reason.empty()) return reason;
  Edit(key).exclude = std::move(candidate.exclude);
  return {};
}

void StudyEditModel::RemoveExcluded(const LayerKey& key, std::size_t row) {
  // Edit runs before the row test, so even an out-of-range row, which is ignored, creates the
  // layer's slot if it was absent.
  auto& exclude = Edit(key).exclude;
  if (row < exclude.size()) exclude.erase(exclude.begin() + static_cast<std::ptrdiff_t>(row));
}
