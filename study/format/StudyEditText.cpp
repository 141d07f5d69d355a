/*
 * Turns the study editor's fields into study-file text and checks that text by parsing it back.
 * Each part of the editor model becomes a StudyFileLayout. ComposeStudyFile writes that layout and
 * ParseStudy reads it. Errors from the reader come back as TavError, and EditReason shortens them
 * for display. Layer checks parse a one-layer study built by MiniText, so a reason is about that
 * layer alone. Problems runs the layer checks first, then the tables with placeholder layers, and
 * only when both pass does it resolve the whole study's model. Save writes only text that ToStudy
 * accepts.
 */
#include <algorithm>

#include "Messages.h"
#include "StudyEditFields.h"
#include "StudyEditModel.h"
#include "StudyWriter.h"
#include "TavError.h"

using namespace study_edit;

namespace {

// What fills a field that is merely missing, so that the rest can be read.
const std::string kFilled = "x";

}  // namespace

std::string study_edit::EditReason(const TavError& error, const std::string& path) {
  std::string what = error.what();
  const std::string prefix = path + ": ";
  if (what.rfind(prefix, 0) == 0) what.erase(0, prefix.size());
  // " (line 12)", in the messages' language.
  const std::string line = " (" + Format(Tr("line %1"), "");
  // Each search starts again where the last removal was made. A " (line" with no closing ')' stops
  // the loop and stays in the text.
  for (std::size_t at = what.find(line); at != std::string::npos; at = what.find(line, at)) {
    const std::size_t end = what.find(')', at);
    if (end == std::string::npos) break;
    what.erase(at, end + 1 - at);
  }
  return what;
}

namespace {

// Raster, and any value not listed here, is written with the key "file".
const char* SourceKey(StudyLayer::Source source) {
  switch (source) {
    case StudyLayer::Source::Dem:
      return "dem";
    case StudyLayer::Source::Vector:
      return "vector";
    case StudyLayer::Source::Raster:
      break;
  }
  return "file";
}

// The layer as the writer lays it out; `onlyRule` keeps one row of its rules.
StudyFileLayout::Layer LayoutOf(const LayerKey& key, const LayerFields& fields,
                                std::optional<std::size_t> onlyRule) {
  StudyFileLayout::Layer layer;
  // A role layer is written under its role; any other layer is written under its own name.
  if (key.Role())
    layer.role = *key.Role();
  else
    layer.name = key.Name();
  layer.sourceKey = SourceKey(fields.source);
  layer.file = TomlString(Trimmed(fields.file));
  layer.band = TypedValue(fields.band);
  // When the typed band comes out as "1" it is not written at all.
  if (layer.band == "1") layer.band.clear();
  layer.scale = TypedValue(fields.scale);
  if (!Trimmed(fields.attribute).empty()) layer.attribute = TomlString(Trimmed(fields.attribute));
  if (!Trimmed(fields.layer).empty()) layer.layer = TomlString(Trimmed(fields.layer));
  if (!Trimmed(fields.encoding).empty()) layer.encoding = TomlString(Trimmed(fields.encoding));
  if (!Trimmed(fields.resample).empty()) layer.resample = TomlString(Trimmed(fields.resample));
  // Rows missing a code or a name are skipped. A colour is kept only for a row that is kept, and
  // it is paired with that row's code.
  for (const ExcludedRow& row : fields.exclude) {
    if (Trimmed(row.code).empty() || Trimmed(row.name).empty()) continue;
    layer.exclude.emplace_back(Trimmed(row.code), TomlString(Trimmed(row.name)));
    if (!Trimmed(row.colour).empty())
      layer.colours.emplace_back(Trimmed(row.code), TomlString(Trimmed(row.colour)));
  }
  for (std::size_t n = 0; n < fields.rules.size(); ++n) {
    const RuleRow& row = fields.rules[n];
    // Only graded rows are written. With onlyRule set to n, only row n is kept, and n counts every
    // row, graded or not.
    if (!Graded(row) || (onlyRule && *onlyRule != n)) continue;
    if (fields.ranges) {
      // An empty upper bound is still written, as an empty TOML string, instead of being dropped.
      const std::string to = Trimmed(row.to).empty() ? TomlString("") : TypedValue(row.to);
      layer.ranges.push_back({TypedValue(row.value), to, TypedValue(row.grade)});
    } else {
      // Code values stay as trimmed text and are never turned into numbers.
      layer.codes.emplace_back(Trimmed(row.value), TypedValue(row.grade));
    }
  }
  return layer;
}

}  // namespace

// Blank input gives an empty string, which callers treat as "leave the key out". " 12 " gives
// TomlNumber(12), and "clay" gives TomlString("clay").
std::string TypedValue(const std::string& typed) {
  const std::string text = Trimmed(typed);
  if (text.empty()) return {};
  if (const auto number = TypedNumber(text)) return TomlNumber(*number);
  return TomlString(text);
}

StudyFileLayout::Grid study_edit::GridLayout(const GridFields& fields) {
  const auto text = [](const std::string& typed) {
    const std::string trimmed = Trimmed(typed);
    return trimmed.empty() ? std::string() : TomlString(trimmed);
  };
  StudyFileLayout::Grid grid;
  std::string* sides[] = {&grid.xmin, &grid.ymin, &grid.xmax, &grid.ymax};
  const std::string* typed[] = {&fields.xmin, &fields.ymin, &fields.xmax, &fields.ymax};
  // The sides are paired in the order xmin, ymin, xmax, ymax.
  for (int i = 0; i < 4; ++i) *sides[i] = TypedValue(*typed[i]);
  // An extent typed in part is written with what it lacks as "": the reader tells it.
  const bool any = std::any_of(sides, sides + 4, [](const auto* side) { return !side->empty(); });
  for (std::string* side : sides) {
    if (any && side->empty()) *side = TomlString("");
  }
  grid.pixel = TypedValue(fields.pixel);
  grid.crs = text(fields.crs);
  grid.like = text(fields.like);
  grid.clip = text(fields.clip);
  grid.clipLayer = text(fields.clipLayer);
  grid.clipWhere = text(fields.clipWhere);
  return grid;
}

StudyFileLayout::Zones study_edit::ZonesLayout(const ZoneFields& fields) {
  const auto text = [](const std::string& typed) {
    const std::string trimmed = Trimmed(typed);
    return trimmed.empty() ? std::string() : TomlString(trimmed);
  };
  StudyFileLayout::Zones zones;
  // The zones file is always written, even when it is empty, unlike the other zone keys.
  zones.file = TomlString(Trimmed(fields.file));
  zones.attribute = text(fields.attribute);
  zones.layer = text(fields.layer);
  zones.where = text(fields.where);
  return zones;
}

std::string StudyEditModel::Text() const {
  StudyFileLayout layout;
  layout.header = header_;
  layout.name = TomlString(name_);
  layout.network = network_;
  // A built-in model wins; the model of one's own is written only when no built-in model is
  // chosen.
  if (builtIn_) {
    layout.model = TomlString(ModelName(*builtIn_));
  } else if (own_) {
    layout.own = OwnLayout();
  }
  if (grid_) layout.grid = GridLayout(*grid_);
  // Every layer is written with all of its graded rules.
  for (const LayerKey& key : LayerKeys())
    layout.layers.push_back(LayoutOf(key, Layer(key), std::nullopt));
  if (zones_) layout.zones = ZonesLayout(*zones_);
  return ComposeStudyFile(layout);
}

// Makes each layer with only its key and source, plus the minimum the reader needs, so that a
// check of the tables does not report faults in the layers.
std::vector<StudyFileLayout::Layer> StudyEditModel::PlainLayers() const {
  std::vector<StudyFileLayout::Layer> plain;
  for (const LayerKey& key : LayerKeys()) {
    LayerFields fields;
    fields.source = Layer(key).source;
    StudyFileLayout::Layer layer = LayoutOf(key, fields, std::nullopt);
    layer.file = TomlString(kFilled);
    if (fields.source == StudyLayer::Source::Vector) layer.attribute = TomlString(kFilled);
    // A DEM layer gets one range from -inf to inf, graded 1.
    if (fields.source == StudyLayer::Source::Dem) layer.ranges.push_back({"-inf", "inf", "1"});
    plain.push_back(std::move(layer));
  }
  return plain;
}

// Returns an empty string when the composed layout parses, and otherwise the shortened reason.
std::string StudyEditModel::Check(const StudyFileLayout& layout) const {
  try {
    ParseStudy(ComposeStudyFile(layout), path_);
  } catch (const TavError& error) {
    return EditReason(error, path_);
  }
  return {};
}

// Builds a study holding just this layer. With fill set, a missing file or vector attribute
// becomes kFilled, so that faults elsewhere in the layer can still be reached.
std::string StudyEditModel::MiniText(const LayerKey& key, const LayerFields& fields, bool fill,
                                     std::optional<std::size_t> onlyRule) const {
  LayerFields layer = fields;
  if (fill) {
    if (Trimmed(layer.file).empty()) layer.file = kFilled;
    if (layer.source == StudyLayer::Source::Vector && Trimmed(layer.attribute).empty())
      layer.attribute = kFilled;
  }
  StudyFileLayout layout;
  if (builtIn_) layout.model = TomlString(ModelName(*builtIn_));
  // A role layer without a built-in model gets no model at all.
  if (!builtIn_ && !key.Role()) {
    // A layer of a name of its own is for a model of one's own.
    layout.own = StudyFileLayout::Model{};
    layout.own->weights.emplace_back(key.Name(), "1");
  }
  layout.layers.push_back(LayoutOf(key, layer, onlyRule));
  StudyFileLayout::Layer& written = layout.layers.back();
  // A filled DEM layer with no rules gets the catch-all range.
  if (fill && layer.source == StudyLayer::Source::Dem && written.ranges.empty() &&
      written.codes.empty())
    written.ranges.push_back({"-inf", "inf", "1"});
  // Filler layers are added only for a built-in model, because LayersForModel fails on any role
  // the model reads that is not present.
  if (fill && builtIn_) {
    // The other layers the model reads, so that only this one is looked at.
    for (LayerKind other : ModelOf(*builtIn_).layers) {
      if (key.Role() == other) continue;
      StudyFileLayout::Layer plain;
      plain.role = other;
      plain.file = TomlString(kFilled);
      layout.layers.push_back(plain);
    }
  }
  return ComposeStudyFile(layout);
}

// Checks the layer's values with fill on. Under a built-in model it also runs LayersForModel,
// which rejects grades the model does not take.
std::string StudyEditModel::CheckLayerValues(const LayerKey& key,
                                             const LayerFields& candidate) const {
  const auto check = [&](std::optional<std::size_t> rule) -> std::string {
    try {
      const Study study = ParseStudy(MiniText(key, candidate, true, rule), path_);
      std::vector<std::string> notes;
      if (builtIn_) LayersForModel(study, *builtIn_, notes);
    } catch (const TavError& error) {
      return EditReason(error, path_);
    }
    return {};
  };
  bool anyRule = false;
  for (std::size_t n = 0; n < candidate.rules.size(); ++n) {
    const RuleRow& row = candidate.rules[n];
    if (!Graded(row)) continue;
    anyRule = true;
    // Each graded row is parsed on its own, so the first reason found belongs to row n alone.
    if (std::string reason = check(n); !reason.empty()) return reason;
  }
  // With no graded rows, the layer is checked once as a whole.
  return anyRule ? std::string() : check(std::nullopt);
}

// Fill is off here, so a missing file or attribute is reported.
std::string StudyEditModel::CheckLayer(const LayerKey& key, const LayerFields& fields) const {
  try {
    ParseStudy(MiniText(key, fields, false, std::nullopt), path_);
  } catch (const TavError& error) {
    return EditReason(error, path_);
  }
  return {};
}

namespace {

// Where a reason about the study's tables lies.
StudyEditModel::Place PlaceOf(const std::string& reason) {
  using Place = StudyEditModel::Place;
  // A class's reason starts as "[model] class 2 (line 9): ", in the messages' language.
  const std::string classAt = Tr("[model] class %1 (%2): ");
  // The translated prefix is cut at "%1", for example "[model] class ". The grid and zones
  // prefixes are matched without translation.
  if (reason.rfind(classAt.substr(0, classAt.find("%1")), 0) == 0) return Place::Classes;
  if (reason.rfind("[grid]", 0) == 0) return Place::Grid;
  if (reason.rfind("[zones]", 0) == 0) return Place::Zones;
  return Place::Model;
}

}  // namespace

std::vector<StudyEditModel::Problem> StudyEditModel::Problems() const {
  std::vector<Problem> problems;
  for (const LayerKey& key : LayerKeys()) {
    if (std::string reason = CheckLayer(key, Layer(key)); !reason.empty())
      problems.push_back({Place::Layer, key.Role().value_or(lkSolo), key.Name(), reason});
  }
  // The tables with every layer a plain file: what they lack, at their place.
  StudyFileLayout tables;
  // The tables check uses placeholder layers, so a layer fault found above is not reported a
  // second time here.
  tables.layers = PlainLayers();
  if (builtIn_) tables.model = TomlString(ModelName(*builtIn_));
  if (own_) tables.own = OwnLayout();
  if (grid_) tables.grid = GridLayout(*grid_);
  if (zones_) tables.zones = ZonesLayout(*zones_);
  if (std::string reason = Check(tables); !reason.empty())
    problems.push_back({PlaceOf(reason), lkSolo, {}, reason});
  // The whole study is resolved only when the layers and tables pass.
  if (!problems.empty()) return problems;
  try {
    const Study study = ToStudy();
    std::vector<std::string> notes;
    if (study.ownModel) {
      LayersForOwnModel(study, *study.ownModel, notes);
    } else if (study.model) {
      LayersForModel(study, *study.model, notes);
    } else {
      // There is neither a built-in model nor one of the study's own.
      problems.push_back({Place::Model, lkSolo, {}, Tr("no model; choose one")});
    }
  } catch (const TavError& error) {
    problems.push_back({Place::Model, lkSolo, {}, EditReason(error, path_)});
  }
  return problems;
}

Study StudyEditModel::ToStudy() const {
  try {
    return ParseStudy(Text(), path_);
  } catch (const TavError& error) {
    // Rethrows with the shortened message and keeps the original path and reason.
    throw TavError(EditReason(error, path_), error.Path(), error.Reason());
  }
}

// ToStudy throws on text it rejects, so such text is never written. saved_ changes only after
// SaveStudyFile has returned.
void StudyEditModel::Save() {
  const std::string text = Text();
  ToStudy();
  SaveStudyFile(path_, text);
  saved_ = text;
}
