#include "StudyEditModel.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <map>

#include "HexColour.h"
#include "StudyWriter.h"
#include "TavError.h"

namespace {

namespace fs = std::filesystem;

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A number as typed: "1,5" is 1.5 where the text has no point; inf and -inf for open ends.
std::optional<double> TypedNumber(const std::string& typed) {
  std::string text = Trimmed(typed);
  if (text == "inf" || text == "+inf") return HUGE_VAL;
  if (text == "-inf") return -HUGE_VAL;
  if (text.find('.') == std::string::npos && std::count(text.begin(), text.end(), ',') == 1)
    std::replace(text.begin(), text.end(), ',', '.');
  return CodeAsNumber(text);
}

// The reader's message without the study file's path before it, nor the lines of
// the text the model made to check it, which are not the file's.
std::string ReasonOf(const TavError& error, const std::string& path) {
  std::string what = error.what();
  const std::string prefix = path + ": ";
  if (what.rfind(prefix, 0) == 0) what.erase(0, prefix.size());
  for (std::size_t at = what.find(" (line "); at != std::string::npos;
       at = what.find(" (line ", at)) {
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

bool Graded(const RuleRow& row) {
  return !Trimmed(row.grade).empty() && !Trimmed(row.value).empty();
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

// The colour halfway between two.
Rgb Between(const Rgb& a, const Rgb& b) {
  return {static_cast<std::uint8_t>((a[0] + b[0]) / 2),
          static_cast<std::uint8_t>((a[1] + b[1]) / 2),
          static_cast<std::uint8_t>((a[2] + b[2]) / 2)};
}

// Where a class [from, to) is split in two: halfway, or one unit from its one finite end.
double SplitPoint(double from, double to) {
  if (std::isfinite(from) && std::isfinite(to)) return from + (to - from) / 2;
  if (std::isfinite(from)) return from + 1;
  if (std::isfinite(to)) return to - 1;
  return 0;
}

// Numbers first, by value; then texts; rows with nothing in them last.
bool RowBefore(const RuleRow& a, const RuleRow& b) {
  const auto x = TypedNumber(a.value), y = TypedNumber(b.value);
  if (x.has_value() != y.has_value()) return x.has_value();
  if (x) return *x < *y;
  const std::string s = Trimmed(a.value), t = Trimmed(b.value);
  if (s.empty() != t.empty()) return t.empty();
  return s < t;
}

}  // namespace

std::string TypedValue(const std::string& typed) {
  const std::string text = Trimmed(typed);
  if (text.empty()) return {};
  if (const auto number = TypedNumber(text)) return TomlNumber(*number);
  return TomlString(text);
}

StudyEditModel::StudyEditModel(std::string path, std::string name)
    : path_(std::move(path)), name_(std::move(name)) {}

StudyEditModel StudyEditModel::Of(const Study& study) {
  StudyEditModel model(study.path, study.name);
  model.header_ = StudyHeader(study.text);
  model.builtIn_ = study.model;
  model.own_ = study.ownModel.has_value();
  model.network_ = study.network;
  for (const LayerRole& role : LayerRoles()) {
    const StudyLayer* layer = study.Layer(role.kind);
    if (!layer) continue;
    LayerFields fields;
    fields.source = layer->source;
    fields.file = layer->file;
    if (layer->band != 1) fields.band = std::to_string(layer->band);
    if (layer->scale) fields.scale = TomlNumber(*layer->scale);
    fields.attribute = layer->attribute;
    fields.layer = layer->vectorLayer;
    // The keys the editor does not show, as the study file's writer writes them.
    const StudyFileLayout::Layer kept = LayerLayout(*layer);
    fields.encoding = kept.encoding;
    fields.resample = kept.resample;
    fields.exclude = kept.exclude;
    fields.colours = kept.colours;
    if (layer->rules) {
      fields.ranges = layer->rules->IsRanges();
      for (const ReclassRange& r : layer->rules->Ranges())
        fields.rules.push_back({TomlNumber(r.from), TomlNumber(r.to), TomlNumber(r.grade), {}});
      for (const ReclassCode& c : layer->rules->Codes())
        fields.rules.push_back({c.code, {}, TomlNumber(c.grade), {}});
    } else {
      fields.ranges = layer->source != StudyLayer::Source::Vector;
    }
    model.layers_[Index(role.kind)] = std::move(fields);
  }
  if (study.ownModel) {
    const OwnModel& own = *study.ownModel;
    model.combination_ = own.combination;
    if (own.offset != 0) model.offset_ = TomlNumber(own.offset);
    for (const auto& [role, weight] : own.weights) {
      if (model.layers_[Index(role)]) model.layers_[Index(role)]->weight = TomlNumber(weight);
    }
    for (const OwnClass& c : own.classes) {
      model.classes_.push_back(
          {TomlNumber(c.from), TomlNumber(c.to), c.name, HexColour(c.red, c.green, c.blue)});
    }
  }
  if (study.grid) {
    const ExplicitGrid& g = *study.grid;
    GridFields fields;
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
    model.grid_ = std::move(fields);
  }
  model.zones_ = study.zones;
  model.saved_ = model.Text();
  return model;
}

StudyEditModel StudyEditModel::FromText(const std::string& text, std::string path,
                                        std::string name) {
  StudyEditModel model = Of(ParseStudy(text, path));
  model.name_ = std::move(name);
  for (auto& layer : model.layers_) {
    if (layer) layer->file.clear();
  }
  model.saved_.clear();
  return model;
}

const LayerFields& StudyEditModel::Layer(LayerKind role) const {
  static const LayerFields kNone;
  const auto& layer = layers_[Index(role)];
  return layer ? *layer : kNone;
}

LayerFields& StudyEditModel::Edit(LayerKind role) {
  auto& layer = layers_[Index(role)];
  if (!layer) layer = LayerFields{};
  return *layer;
}

void StudyEditModel::AddLayer(LayerKind role) { Edit(role); }

void StudyEditModel::RemoveLayer(LayerKind role) { layers_[Index(role)].reset(); }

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
        own.weights.emplace_back(role.kind, TypedValue(layer->weight));
    }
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
  if (zones_) layout.zones = ZonesLayoutOf(*zones_);
  return ComposeStudyFile(layout);
}

std::string StudyEditModel::MiniText(LayerKind role, const LayerFields& fields, bool fill,
                                     std::optional<std::size_t> onlyRule) const {
  LayerFields layer = fields;
  if (fill) {
    if (Trimmed(layer.file).empty()) layer.file = "x";
    if (layer.source == StudyLayer::Source::Vector && Trimmed(layer.attribute).empty())
      layer.attribute = "x";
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
      plain.file = TomlString("x");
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
  for (const LayerRole& role : LayerRoles()) {
    const auto& layer = layers_[Index(role.kind)];
    if (layer && !Trimmed(layer->weight).empty()) {
      LayerFields plain;
      plain.file = "x";
      plain.weight = layer->weight;
      alone.layers_[Index(role.kind)] = plain;
    }
  }
  if (fillWeights && own_ &&
      std::none_of(alone.layers_.begin(), alone.layers_.end(),
                   [](const auto& layer) { return layer.has_value(); })) {
    // A model not weighing any layer yet is told by Problems, not by each field.
    LayerFields plain;
    plain.file = "x";
    plain.weight = "1";
    alone.layers_[Index(lkDeclividade)] = plain;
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
    const Place place = reason.rfind("[model] class", 0) == 0 ? Place::Classes
                        : reason.rfind("[grid]", 0) == 0      ? Place::Grid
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
      problems.push_back({Place::Model, lkSolo, "no model; choose one"});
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

std::string StudyEditModel::SetName(const std::string& typed) {
  name_ = Trimmed(typed);
  return {};
}

void StudyEditModel::SetModel(std::optional<FragilityModel> builtIn) {
  builtIn_ = builtIn;
  own_ = !builtIn;
}

std::string StudyEditModel::SetOffset(const std::string& typed) {
  const std::string before = offset_;
  offset_ = typed;
  std::string reason = own_ ? CheckModelFields(true) : std::string();
  if (!reason.empty()) offset_ = before;
  return reason;
}

void StudyEditModel::SetSource(LayerKind role, StudyLayer::Source source) {
  LayerFields& layer = Edit(role);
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
  if (source == StudyLayer::Source::Dem) layer.ranges = true;
}

std::string StudyEditModel::SetFile(LayerKind role, const std::string& typed) {
  const std::string file = Trimmed(typed);
  if (!file.empty()) {
    const fs::path given(file);
    const fs::path path =
        (given.is_absolute() ? given : fs::path(path_).parent_path() / given).lexically_normal();
    std::error_code error;
    if (!fs::is_regular_file(path, error) && !fs::is_directory(path, error))
      return CannotOpenMessage(path.string(), ENOENT);
  }
  Edit(role).file = file;
  return {};
}

std::string StudyEditModel::ChooseFile(LayerKind role, const std::string& fullPath) {
  const fs::path folder = fs::path(path_).parent_path().lexically_normal();
  const fs::path file = fs::path(fullPath).lexically_normal();
  const fs::path relative = file.lexically_relative(folder);
  const bool below = !relative.empty() && *relative.begin() != "..";
  return SetFile(role, below ? relative.string() : file.string());
}

std::string StudyEditModel::FilePath(LayerKind role) const {
  const std::string file = Trimmed(Layer(role).file);
  if (file.empty()) return {};
  const fs::path given(file);
  if (given.is_absolute()) return given.lexically_normal().string();
  return (fs::path(path_).parent_path() / given).lexically_normal().string();
}

std::string StudyEditModel::SetLayerValue(LayerKind role, std::string LayerFields::*member,
                                          const std::string& typed) {
  LayerFields candidate = Layer(role);
  candidate.*member = typed;
  if (std::string reason = CheckLayerValues(role, candidate); !reason.empty()) return reason;
  Edit(role).*member = Trimmed(typed);
  return {};
}

std::string StudyEditModel::SetBand(LayerKind role, const std::string& typed) {
  return SetLayerValue(role, &LayerFields::band, typed);
}

std::string StudyEditModel::SetScale(LayerKind role, const std::string& typed) {
  return SetLayerValue(role, &LayerFields::scale, typed);
}

std::string StudyEditModel::SetAttribute(LayerKind role, const std::string& typed) {
  return SetLayerValue(role, &LayerFields::attribute, typed);
}

std::string StudyEditModel::SetVectorLayer(LayerKind role, const std::string& typed) {
  return SetLayerValue(role, &LayerFields::layer, typed);
}

std::string StudyEditModel::SetWeight(LayerKind role, const std::string& typed) {
  LayerFields& layer = Edit(role);
  const std::string before = layer.weight;
  layer.weight = Trimmed(typed);
  std::string reason = own_ ? CheckModelFields(false) : std::string();
  if (!reason.empty()) layers_[Index(role)]->weight = before;
  return reason;
}

void StudyEditModel::SetRulesAreRanges(LayerKind role, bool ranges) {
  LayerFields& layer = Edit(role);
  if (layer.ranges == ranges) return;
  layer.ranges = ranges;
  // A code keeps its value as a range's start; a range's end goes.
  for (RuleRow& row : layer.rules) row.to.clear();
}

std::string StudyEditModel::SetRule(LayerKind role, std::size_t row, const RuleRow& rule) {
  LayerFields candidate = Layer(role);
  if (row >= candidate.rules.size()) candidate.rules.resize(row + 1);
  candidate.rules[row] = rule;
  if (candidate.ranges && Graded(rule) && Trimmed(rule.to).empty())
    return "the range needs its end (inf for none)";
  if (std::string reason = CheckLayerValues(role, candidate); !reason.empty()) return reason;
  Edit(role).rules = std::move(candidate.rules);
  return {};
}

void StudyEditModel::AddRule(LayerKind role) { Edit(role).rules.emplace_back(); }

void StudyEditModel::RemoveRule(LayerKind role, std::size_t row) {
  auto& rules = Edit(role).rules;
  if (row < rules.size()) rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(row));
}

void StudyEditModel::SortRules(LayerKind role) {
  auto& rules = Edit(role).rules;
  std::stable_sort(rules.begin(), rules.end(), RowBefore);
}

void StudyEditModel::FillRulesWithValues(LayerKind role, const std::vector<FoundValue>& values) {
  LayerFields& layer = Edit(role);
  // The grade the rules as they stand give each value.
  std::optional<Reclass> rules;
  try {
    const Study study = ParseStudy(MiniText(role, layer, true, std::nullopt), path_);
    if (const StudyLayer* read = study.Layer(role)) rules = read->rules;
  } catch (const TavError&) {
    // Rules that cannot be read give no grades.
  }
  std::vector<RuleRow> rows;
  std::map<std::string, bool> found;
  for (const FoundValue& value : values) {
    RuleRow row{value.value, {}, {}, value.count};
    if (rules) {
      if (const auto grade = rules->GradeOfText(value.value)) row.grade = TomlNumber(*grade);
    }
    found[value.value] = true;
    rows.push_back(row);
  }
  if (!layer.ranges) {
    for (const RuleRow& old : layer.rules) {
      if (Graded(old) && !found.count(Trimmed(old.value)))
        rows.push_back({Trimmed(old.value), {}, old.grade, 0});
    }
  }
  layer.ranges = false;
  layer.rules = std::move(rows);
  SortRules(role);
}

std::string StudyEditModel::SetClass(std::size_t row, const ClassFields& fields) {
  if (row >= classes_.size()) return {};
  const ClassFields before = classes_[row];
  classes_[row] = fields;
  std::string reason = CheckModelFields(true);
  if (!reason.empty()) classes_[row] = before;
  return reason;
}

std::string StudyEditModel::SplitClass(std::size_t row) {
  if (classes_.empty()) return {};
  if (classes_.size() >= kMostOwnClasses)
    return "a model has at most " + std::to_string(kMostOwnClasses) + " classes";
  if (row >= classes_.size()) row = classes_.size() - 1;
  const ClassFields& c = classes_[row];
  const auto from = TypedNumber(c.from), to = TypedNumber(c.to);
  if (!from || !to) return "the class's bounds are not numbers";
  const double middle = SplitPoint(*from, *to);
  if (!(*from < middle && middle < *to)) return "the class is too narrow to split";
  const Rgb colour = ParseHexColour(c.colour).value_or(Rgb{128, 128, 128});
  Rgb next{static_cast<std::uint8_t>(colour[0] * 2 / 3),
           static_cast<std::uint8_t>(colour[1] * 2 / 3),
           static_cast<std::uint8_t>(colour[2] * 2 / 3)};
  if (row + 1 < classes_.size()) next = ParseHexColour(classes_[row + 1].colour).value_or(next);
  const Rgb upper = Between(colour, next);
  // Named by its bounds, as the study file names a class without a name.
  ClassFields added{TomlNumber(middle), TomlNumber(*to),
                    "[" + TomlNumber(middle) + ", " + ReclassNumber(*to) + ")",
                    HexColour(upper[0], upper[1], upper[2])};
  classes_[row].to = TomlNumber(middle);
  classes_.insert(classes_.begin() + static_cast<std::ptrdiff_t>(row) + 1, added);
  return {};
}

std::string StudyEditModel::RemoveClass(std::size_t row) {
  if (classes_.size() <= 1) return "the model needs at least one class";
  if (row >= classes_.size()) row = classes_.size() - 1;
  classes_.erase(classes_.begin() + static_cast<std::ptrdiff_t>(row));
  return {};
}

std::string StudyEditModel::SetGrid(const std::optional<GridFields>& grid) {
  const auto before = grid_;
  grid_ = grid;
  if (grid_ && before) {
    // The keys the grid's page does not show stay as they were.
    grid_->like = before->like;
    grid_->clip = before->clip;
    grid_->clipLayer = before->clipLayer;
    grid_->clipWhere = before->clipWhere;
  }
  std::string reason = CheckModelFields(true);
  if (!reason.empty()) grid_ = before;
  return reason;
}
