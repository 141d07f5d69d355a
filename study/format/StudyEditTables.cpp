// The study's tables other than its layers as the editor edits them: a model of
// the study's own (its offset, index with terms and constants, [model.ahp],
// classes), the [grid] and the [zones].

#include <algorithm>
#include <cmath>

#include "AhpWeights.h"
#include "HexColour.h"
#include "Messages.h"
#include "StudyEditFields.h"
#include "StudyEditModel.h"
#include "StudyWriter.h"
#include "TavError.h"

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

// A model of one's own that weighs one plain layer, to read one of its keys with.
StudyFileLayout OneWeightModel() {
  StudyFileLayout layout;
  StudyFileLayout::Layer plain;
  plain.role = lkDeclividade;
  plain.file = TomlString("x");
  layout.layers.push_back(plain);
  layout.own = StudyFileLayout::Model{};
  layout.own->weights.emplace_back("declividade", "1");
  return layout;
}

// The name a reason says is not there yet, which the study lacks rather than
// refuses; empty for any other reason.
std::string MissingName(const std::string& reason) {
  // The reason as the messages' language words it, up to the name.
  const std::string pattern =
      Tr("unknown name \"%1\"%2; the layers are %3; the terms %4; the constants %5");
  const std::string marker = pattern.substr(0, pattern.find("%1"));
  const std::size_t at = reason.find(marker);
  if (at == std::string::npos) return {};
  const std::size_t begin = at + marker.size(), end = reason.find('"', begin);
  return end == std::string::npos ? std::string() : reason.substr(begin, end - begin);
}

// The rows that are written: those with a name and a text.
std::vector<std::pair<std::string, std::string>> WrittenRows(const std::vector<NamedText>& rows,
                                                             bool numbers) {
  std::vector<std::pair<std::string, std::string>> written;
  for (const NamedText& row : rows) {
    const std::string name = Trimmed(row.name), text = Trimmed(row.text);
    if (name.empty() || text.empty()) continue;
    written.emplace_back(name, numbers ? TypedValue(text) : TomlString(text));
  }
  return written;
}

// The reciprocal of a comparison as typed: "3" and "1/3" each other's, any other
// number by its value; empty where the text is no comparison.
std::string Reciprocal(const std::string& typed) {
  const std::string text = Trimmed(typed);
  if (text.rfind("1/", 0) == 0 && CodeAsNumber(text.substr(2))) return Trimmed(text.substr(2));
  const auto value = TypedNumber(text);
  if (!value || *value == 0 || !std::isfinite(*value)) return {};
  if (*value == std::round(*value)) return *value == 1 ? "1" : "1/" + TomlNumber(*value);
  return ComparisonText(1 / *value);
}

}  // namespace

StudyFileLayout::Model StudyEditModel::OwnLayout() const {
  StudyFileLayout::Model own;
  if (form_ == Form::Weights) {
    own.combination = TomlString(CombinationName(combination_));
    for (const LayerKey& key : LayerKeys()) {
      const std::string& weight = Layer(key).weight;
      if (!Trimmed(weight).empty()) own.weights.emplace_back(key.Name(), TypedValue(weight));
    }
  }
  if (form_ != Form::Index) own.offset = TypedValue(offset_);
  if (form_ == Form::Index) {
    own.index = TomlString(index_);
    own.terms = WrittenRows(terms_, false);
    own.constants = WrittenRows(constants_, true);
  }
  if (form_ == Form::Ahp) {
    own.ahp = true;
    own.ahpLayers = ahp_.layers;
    for (const auto& row : ahp_.pairwise) {
      std::vector<std::string> entries;
      for (const std::string& entry : row) entries.push_back(TypedValue(entry));
      own.ahpPairwise.push_back(std::move(entries));
    }
    own.acceptInconsistency = ahp_.acceptInconsistency;
  }
  for (const ClassFields& c : classes_) {
    own.classes.push_back({TypedValue(c.from), TypedValue(c.to), TomlString(Trimmed(c.name)),
                           TomlString(Trimmed(c.colour))});
  }
  return own;
}

std::string StudyEditModel::SetOffset(const std::string& typed) {
  StudyFileLayout layout = OneWeightModel();
  layout.own->offset = TypedValue(typed);
  if (std::string reason = Check(layout); !reason.empty()) return reason;
  offset_ = Trimmed(typed);
  return {};
}

std::string StudyEditModel::CheckFormula(const std::string& index,
                                         const std::vector<NamedText>& terms,
                                         const std::vector<NamedText>& constants) const {
  StudyFileLayout layout;
  layout.layers = PlainLayers();
  layout.own = StudyFileLayout::Model{};
  // An index not written yet lets its terms and constants be read.
  layout.own->index = TomlString(Trimmed(index).empty() ? "0" : index);
  layout.own->terms = WrittenRows(terms, false);
  layout.own->constants = WrittenRows(constants, true);
  layout.own->classes.push_back({"-inf", "inf", TomlString("x"), ""});
  // A name not there yet is taken for a layer, so that the rest is read too.
  for (std::size_t tries = 0; tries <= terms.size() + constants.size() + 8; ++tries) {
    const std::string reason = Check(layout);
    const std::string name = MissingName(reason);
    if (name.empty() || !LayerNameProblem(name).empty() ||
        std::any_of(layout.layers.begin(), layout.layers.end(),
                    [&](const auto& layer) { return layer.name == name; }))
      return reason;
    StudyFileLayout::Layer plain;
    plain.name = name;
    plain.file = TomlString("x");
    layout.layers.push_back(plain);
  }
  return {};
}

std::string StudyEditModel::SetIndex(const std::string& typed) {
  if (std::string reason = CheckFormula(typed, terms_, constants_); !reason.empty()) return reason;
  index_ = Trimmed(typed);
  return {};
}

std::string StudyEditModel::SetTerm(std::size_t row, const NamedText& term) {
  std::vector<NamedText> terms = terms_;
  if (row >= terms.size()) terms.resize(row + 1);
  terms[row] = {Trimmed(term.name), Trimmed(term.text)};
  if (std::string reason = CheckFormula(index_, terms, constants_); !reason.empty()) return reason;
  terms_ = std::move(terms);
  return {};
}

std::string StudyEditModel::SetConstant(std::size_t row, const NamedText& constant) {
  std::vector<NamedText> constants = constants_;
  if (row >= constants.size()) constants.resize(row + 1);
  constants[row] = {Trimmed(constant.name), Trimmed(constant.text)};
  if (std::string reason = CheckFormula(index_, terms_, constants); !reason.empty()) return reason;
  constants_ = std::move(constants);
  return {};
}

void StudyEditModel::RemoveTerm(std::size_t row) {
  if (row < terms_.size()) terms_.erase(terms_.begin() + static_cast<std::ptrdiff_t>(row));
}

void StudyEditModel::RemoveConstant(std::size_t row) {
  if (row < constants_.size())
    constants_.erase(constants_.begin() + static_cast<std::ptrdiff_t>(row));
}

namespace {

// The reader's reason a [model.ahp] cannot be, an inconsistency let be; empty when it
// can. Fewer than two layers are not compared yet.
std::string CheckAhp(const AhpFields& ahp, std::vector<StudyFileLayout::Layer> layers,
                     const std::string& studyPath) {
  if (ahp.layers.size() < 2) return {};
  StudyFileLayout layout;
  layout.layers = std::move(layers);
  layout.own = StudyFileLayout::Model{};
  layout.own->ahp = true;
  layout.own->ahpLayers = ahp.layers;
  for (const auto& row : ahp.pairwise) {
    std::vector<std::string> entries;
    for (const std::string& entry : row) entries.push_back(TypedValue(entry));
    layout.own->ahpPairwise.push_back(std::move(entries));
  }
  layout.own->acceptInconsistency = true;
  try {
    ParseStudy(ComposeStudyFile(layout), studyPath);
  } catch (const TavError& error) {
    return EditReason(error, studyPath);
  }
  return {};
}

}  // namespace

std::string StudyEditModel::SetAhpLayers(const std::vector<std::string>& layers) {
  AhpFields ahp;
  ahp.layers = layers;
  ahp.acceptInconsistency = ahp_.acceptInconsistency;
  for (const std::string& row : layers) {
    std::vector<std::string> entries;
    for (const std::string& column : layers) {
      const auto r = std::find(ahp_.layers.begin(), ahp_.layers.end(), row);
      const auto c = std::find(ahp_.layers.begin(), ahp_.layers.end(), column);
      const bool kept = r != ahp_.layers.end() && c != ahp_.layers.end();
      entries.push_back(kept ? ahp_.pairwise[static_cast<std::size_t>(r - ahp_.layers.begin())]
                                            [static_cast<std::size_t>(c - ahp_.layers.begin())]
                             : "1");
    }
    ahp.pairwise.push_back(std::move(entries));
  }
  if (std::string reason = CheckAhp(ahp, PlainLayers(), path_); !reason.empty()) return reason;
  ahp_ = std::move(ahp);
  return {};
}

std::string StudyEditModel::SetComparison(std::size_t row, std::size_t column,
                                          const std::string& typed) {
  const std::size_t n = ahp_.layers.size();
  if (row >= n || column >= n) return {};
  // The reciprocal across the diagonal; what is no comparison, the reader refuses.
  const std::string reciprocal = Reciprocal(typed);
  AhpFields ahp = ahp_;
  ahp.pairwise[row][column] = Trimmed(typed);
  if (row != column) ahp.pairwise[column][row] = reciprocal.empty() ? Trimmed(typed) : reciprocal;
  if (std::string reason = CheckAhp(ahp, PlainLayers(), path_); !reason.empty()) return reason;
  ahp_ = std::move(ahp);
  return {};
}

std::string StudyEditModel::SetClass(std::size_t row, const ClassFields& fields) {
  if (row >= classes_.size()) return {};
  // The classes alone, in a model that weighs one layer.
  StudyFileLayout layout = OneWeightModel();
  for (std::size_t n = 0; n < classes_.size(); ++n) {
    const ClassFields& c = n == row ? fields : classes_[n];
    layout.own->classes.push_back({TypedValue(c.from), TypedValue(c.to),
                                   TomlString(Trimmed(c.name)), TomlString(Trimmed(c.colour))});
  }
  if (std::string reason = Check(layout); !reason.empty()) return reason;
  classes_[row] = fields;
  return {};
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

namespace {

// An extent typed in part, its missing sides a pixel from those given, so that the
// sides given are read; a whole extent or none as it is.
GridFields WithExtentCompleted(GridFields grid) {
  std::string* sides[] = {&grid.xmin, &grid.ymin, &grid.xmax, &grid.ymax};
  const auto given = [](const std::string* side) { return !Trimmed(*side).empty(); };
  if (std::none_of(sides, sides + 4, given) || std::all_of(sides, sides + 4, given)) return grid;
  double pixel = TypedNumber(grid.pixel).value_or(1);
  if (!(pixel > 0) || !std::isfinite(pixel)) pixel = 1;
  for (int axis = 0; axis < 2; ++axis) {
    std::string& low = *sides[axis];
    std::string& high = *sides[axis + 2];
    if (Trimmed(low).empty()) low = TomlNumber(TypedNumber(high).value_or(pixel) - pixel);
    if (Trimmed(high).empty()) high = TomlNumber(TypedNumber(low).value_or(0) + pixel);
  }
  return grid;
}

}  // namespace

std::string StudyEditModel::SetGrid(const std::optional<GridFields>& grid) {
  if (grid) {
    StudyFileLayout layout;
    layout.layers = PlainLayers();
    if (!named_.empty()) {
      layout.own = StudyFileLayout::Model{};
      layout.own->weights.emplace_back(named_.begin()->first, "1");
    }
    layout.grid = GridLayout(WithExtentCompleted(*grid));
    try {
      ParseStudy(ComposeStudyFile(layout), path_);
    } catch (const TavError& error) {
      // A value of a key is refused; keys that do not go together yet are a
      // problem of the study as it stands.
      const std::string lineAt = "[grid] (" + Format(Tr("line %1"), "");
      if (std::string(error.what()).find(lineAt) != std::string::npos)
        return EditReason(error, path_);
    }
  }
  grid_ = grid;
  return {};
}

std::string StudyEditModel::SetZones(const std::optional<ZoneFields>& zones) {
  if (zones) {
    StudyFileLayout layout;
    ZoneFields filled = *zones;
    if (Trimmed(filled.file).empty()) filled.file = "x";
    layout.zones = ZonesLayout(filled);
    if (std::string reason = Check(layout); !reason.empty()) return reason;
  }
  zones_ = zones;
  if (zones_) {
    for (std::string* field : {&zones_->file, &zones_->attribute, &zones_->layer, &zones_->where})
      *field = Trimmed(*field);
  }
  return {};
}
