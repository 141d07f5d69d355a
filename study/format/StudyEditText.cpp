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

// A layer of a file and a weight alone, to check the model's fields with.
LayerFields WeighedLayer(const std::string& weight) {
  LayerFields plain;
  plain.file = kFilled;
  plain.weight = weight;
  return plain;
}

// The reader's message without the study file's path before it, nor the lines of
// the text the model made to check it, which are not the file's.
std::string ReasonOf(const TavError& error, const std::string& path) {
  std::string what = error.what();
  const std::string prefix = path + ": ";
  if (what.rfind(prefix, 0) == 0) what.erase(0, prefix.size());
  // " (line 12)", in the messages' language.
  const std::string line = " (" + Format(Tr("line %1"), "");
  for (std::size_t at = what.find(line); at != std::string::npos; at = what.find(line, at)) {
    const std::size_t end = what.find(')', at);
    if (end == std::string::npos) break;
    what.erase(at, end + 1 - at);
  }
  return what;
}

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
StudyFileLayout::Layer LayoutOf(LayerKind role, const LayerFields& fields,
                                std::optional<std::size_t> onlyRule) {
  StudyFileLayout::Layer layer;
  layer.role = role;
  layer.sourceKey = SourceKey(fields.source);
  layer.file = TomlString(Trimmed(fields.file));
  layer.band = TypedValue(fields.band);
  if (layer.band == "1") layer.band.clear();
  layer.scale = TypedValue(fields.scale);
  if (!Trimmed(fields.attribute).empty()) layer.attribute = TomlString(Trimmed(fields.attribute));
  if (!Trimmed(fields.layer).empty()) layer.layer = TomlString(Trimmed(fields.layer));
  layer.encoding = fields.encoding;
  layer.resample = fields.resample;
  layer.exclude = fields.exclude;
  layer.colours = fields.colours;
  for (std::size_t n = 0; n < fields.rules.size(); ++n) {
    const RuleRow& row = fields.rules[n];
    if (!Graded(row) || (onlyRule && *onlyRule != n)) continue;
    if (fields.ranges) {
      const std::string to = Trimmed(row.to).empty() ? TomlString("") : TypedValue(row.to);
      layer.ranges.push_back({TypedValue(row.value), to, TypedValue(row.grade)});
    } else {
      layer.codes.emplace_back(Trimmed(row.value), TypedValue(row.grade));
    }
  }
  return layer;
}

}  // namespace

std::string TypedValue(const std::string& typed) {
  const std::string text = Trimmed(typed);
  if (text.empty()) return {};
  if (const auto number = TypedNumber(text)) return TomlNumber(*number);
  return TomlString(text);
}

std::string StudyEditModel::Text() const {
  StudyFileLayout layout;
  layout.header = header_;
  layout.name = TomlString(name_);
  layout.network = network_;
  if (builtIn_) {
    layout.model = TomlString(ModelName(*builtIn_));
  } else if (own_) {
    StudyFileLayout::Model own;
    own.combination = TomlString(CombinationName(combination_));
    own.offset = TypedValue(offset_);
    for (const LayerRole& role : LayerRoles()) {
      const auto& layer = layers_[Index(role.kind)];
      if (layer && !Trimmed(layer->weight).empty())
        own.weights.emplace_back(StudyRoleName(role.kind), TypedValue(layer->weight));
    }
    own.weights.insert(own.weights.end(), namedWeights_.begin(), namedWeights_.end());
    own.index = form_.index;
    own.terms = form_.terms;
    own.constants = form_.constants;
    own.ahpLayers = form_.ahpLayers;
    own.ahpPairwise = form_.ahpPairwise;
    own.acceptInconsistency = form_.acceptInconsistency;
    for (const ClassFields& c : classes_) {
      own.classes.push_back({TypedValue(c.from), TypedValue(c.to), TomlString(Trimmed(c.name)),
                             TomlString(Trimmed(c.colour))});
    }
    layout.own = std::move(own);
  }
  if (grid_) {
    StudyFileLayout::Grid grid;
    grid.xmin = TypedValue(grid_->xmin);
    grid.ymin = TypedValue(grid_->ymin);
    grid.xmax = TypedValue(grid_->xmax);
    grid.ymax = TypedValue(grid_->ymax);
    grid.pixel = TypedValue(grid_->pixel);
    const auto text = [](const std::string& typed) {
      const std::string trimmed = Trimmed(typed);
      return trimmed.empty() ? std::string() : TomlString(trimmed);
    };
    grid.crs = text(grid_->crs);
    grid.like = text(grid_->like);
    grid.clip = text(grid_->clip);
    grid.clipLayer = text(grid_->clipLayer);
    grid.clipWhere = text(grid_->clipWhere);
    layout.grid = std::move(grid);
  }
  for (const LayerRole& role : LayerRoles()) {
    if (const auto& layer = layers_[Index(role.kind)])
      layout.layers.push_back(LayoutOf(role.kind, *layer, std::nullopt));
  }
  layout.layers.insert(layout.layers.end(), namedLayers_.begin(), namedLayers_.end());
  if (zones_) layout.zones = ZonesLayoutOf(*zones_);
  return ComposeStudyFile(layout);
}

std::string StudyEditModel::MiniText(LayerKind role, const LayerFields& fields, bool fill,
                                     std::optional<std::size_t> onlyRule) const {
  LayerFields layer = fields;
  if (fill) {
    if (Trimmed(layer.file).empty()) layer.file = kFilled;
    if (layer.source == StudyLayer::Source::Vector && Trimmed(layer.attribute).empty())
      layer.attribute = kFilled;
  }
  StudyFileLayout layout;
  if (builtIn_) layout.model = TomlString(ModelName(*builtIn_));
  layout.layers.push_back(LayoutOf(role, layer, onlyRule));
  StudyFileLayout::Layer& written = layout.layers.back();
  if (fill && layer.source == StudyLayer::Source::Dem && written.ranges.empty() &&
      written.codes.empty())
    written.ranges.push_back({"-inf", "inf", "1"});
  if (fill && builtIn_) {
    // The other layers the model reads, so that only this one is looked at.
    for (LayerKind other : ModelOf(*builtIn_).layers) {
      if (other == role) continue;
      StudyFileLayout::Layer plain;
      plain.role = other;
      plain.file = TomlString(kFilled);
      layout.layers.push_back(plain);
    }
  }
  return ComposeStudyFile(layout);
}

std::string StudyEditModel::CheckLayerValues(LayerKind role, const LayerFields& candidate) const {
  const auto check = [&](std::optional<std::size_t> rule) -> std::string {
    try {
      const Study study = ParseStudy(MiniText(role, candidate, true, rule), path_);
      std::vector<std::string> notes;
      if (builtIn_) LayersForModel(study, *builtIn_, notes);
    } catch (const TavError& error) {
      return ReasonOf(error, path_);
    }
    return {};
  };
  bool anyRule = false;
  for (std::size_t n = 0; n < candidate.rules.size(); ++n) {
    const RuleRow& row = candidate.rules[n];
    if (!Graded(row)) continue;
    anyRule = true;
    if (std::string reason = check(n); !reason.empty()) return reason;
  }
  return anyRule ? std::string() : check(std::nullopt);
}

std::string StudyEditModel::CheckLayer(LayerKind role, const LayerFields& fields) const {
  try {
    ParseStudy(MiniText(role, fields, false, std::nullopt), path_);
  } catch (const TavError& error) {
    return ReasonOf(error, path_);
  }
  return {};
}

std::string StudyEditModel::CheckModelFields(bool fillWeights) const {
  StudyEditModel alone(path_, name_);
  alone.builtIn_ = builtIn_;
  alone.own_ = own_;
  alone.combination_ = combination_;
  alone.offset_ = offset_;
  alone.classes_ = classes_;
  alone.grid_ = grid_;
  alone.form_ = form_;
  alone.namedWeights_ = namedWeights_;
  // Every layer the index or the weights may name, as a plain file.
  for (const StudyFileLayout::Layer& named : namedLayers_) {
    StudyFileLayout::Layer plain;
    plain.name = named.name;
    plain.file = TomlString("x");
    alone.namedLayers_.push_back(plain);
  }
  for (const LayerRole& role : LayerRoles()) {
    const auto& layer = layers_[Index(role.kind)];
    if (layer && WeighsByFormula()) {
      alone.layers_[Index(role.kind)] = WeighedLayer("");
    } else if (layer && !Trimmed(layer->weight).empty()) {
      alone.layers_[Index(role.kind)] = WeighedLayer(layer->weight);
    }
  }
  if (fillWeights && own_ && !WeighsByFormula() && namedWeights_.empty() &&
      std::none_of(alone.layers_.begin(), alone.layers_.end(),
                   [](const auto& layer) { return layer.has_value(); })) {
    // A model not weighing any layer yet is told by Problems, not by each field.
    alone.layers_[Index(lkDeclividade)] = WeighedLayer("1");
  }
  try {
    ParseStudy(alone.Text(), path_);
  } catch (const TavError& error) {
    return ReasonOf(error, path_);
  }
  return {};
}

std::vector<StudyEditModel::Problem> StudyEditModel::Problems() const {
  std::vector<Problem> problems;
  for (const LayerRole& role : LayerRoles()) {
    const auto& layer = layers_[Index(role.kind)];
    if (!layer) continue;
    if (std::string reason = CheckLayer(role.kind, *layer); !reason.empty())
      problems.push_back({Place::Layer, role.kind, reason});
  }
  if (std::string reason = CheckModelFields(false); !reason.empty()) {
    // A class's reason starts as "[model] class 2 (line 9): ", in the messages' language.
    const std::string classAt = Tr("[model] class %1 (%2): ");
    const std::string aClass = classAt.substr(0, classAt.find("%1"));
    const Place place = reason.rfind(aClass, 0) == 0     ? Place::Classes
                        : reason.rfind("[grid]", 0) == 0 ? Place::Grid
                                                         : Place::Model;
    problems.push_back({place, lkSolo, reason});
  }
  if (!problems.empty()) return problems;
  try {
    const Study study = ToStudy();
    std::vector<std::string> notes;
    if (study.ownModel) {
      LayersForOwnModel(study, *study.ownModel, notes);
    } else if (study.model) {
      LayersForModel(study, *study.model, notes);
    } else {
      problems.push_back({Place::Model, lkSolo, Tr("no model; choose one")});
    }
  } catch (const TavError& error) {
    problems.push_back({Place::Model, lkSolo, ReasonOf(error, path_)});
  }
  return problems;
}

Study StudyEditModel::ToStudy() const {
  try {
    return ParseStudy(Text(), path_);
  } catch (const TavError& error) {
    throw TavError(ReasonOf(error, path_), error.Path(), error.Reason());
  }
}

void StudyEditModel::Save() {
  const std::string text = Text();
  ToStudy();
  SaveStudyFile(path_, text);
  saved_ = text;
}
