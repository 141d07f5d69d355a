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

namespace {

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

StudyEditModel::StudyEditModel(std::string path, std::string name)
    : path_(std::move(path)), name_(std::move(name)) {}

StudyEditModel StudyEditModel::Of(const Study& study) {
  StudyEditModel model(study.path, study.name);
  model.header_ = StudyHeader(study.text);
  model.network_ = study.network;
  model.builtIn_ = study.model;
  model.own_ = study.ownModel.has_value();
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
    SetModelForm(own, model.form_);
    // [model.ahp]'s weights are the comparisons', not the user's to type.
    for (const auto& [name, weight] : own.weights) {
      if (own.ahp) break;
      const LayerRole* role = RoleByKey(name);
      if (!role) {
        model.namedWeights_.emplace_back(name, TomlNumber(weight));
      } else if (model.layers_[Index(role->kind)]) {
        model.layers_[Index(role->kind)]->weight = TomlNumber(weight);
      }
    }
    for (const OwnClass& c : own.classes) {
      model.classes_.push_back(
          {TomlNumber(c.from), TomlNumber(c.to), c.name, HexColour(c.red, c.green, c.blue)});
    }
  }
  for (const StudyLayer& layer : study.namedLayers)
    model.namedLayers_.push_back(LayerLayout(layer));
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
      return TrCannotOpenMessage(path.string(), ENOENT);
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
  if (WeighsByFormula() && !Trimmed(typed).empty())
    return form_.index.empty()
               ? Tr("[model.ahp] gives the weights; edit its comparisons in the file")
               : Tr("the index gives the model; edit it in the file");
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
    return Tr("the range needs its end (inf for none)");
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
    return Format(Tr("a model has at most %1 classes"), kMostOwnClasses);
  if (row >= classes_.size()) row = classes_.size() - 1;
  const ClassFields& c = classes_[row];
  const auto from = TypedNumber(c.from), to = TypedNumber(c.to);
  if (!from || !to) return Tr("the class's bounds are not numbers");
  const double middle = SplitPoint(*from, *to);
  if (!(*from < middle && middle < *to)) return Tr("the class is too narrow to split");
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
  if (classes_.size() <= 1) return Tr("the model needs at least one class");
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
