#pragma once

// A study as its editor holds it while the user works on it: every field as it
// was typed, checked the moment it is typed by the study file's own reader, and
// written back as a person would write the file (StudyWriter).
//
// A value that cannot be what its field is (a band of 1.5, a rule [6, 0), a
// colour "vermelho", a grade 2.5 for a built-in model) is refused: the setter
// returns the reason and the model stays as it was. What a study still lacks
// (a layer's file, a DEM's rules, ranges that overlap) is no refusal: it is a
// Problem of the study as it stands, told next to its place, and it keeps the
// study from being saved or run until it is mended. Rows of rules without a
// grade are values found in the data that no rule covers yet: they are not
// written, and their pixels are no data.
//
// Reasons are the reader's own messages, without the study file's path.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "StudyFile.h"
#include "StudyWriter.h"

struct RuleRow {
  std::string value;                   // a code, or a range's start
  std::string to;                      // a range's end; empty for a code
  std::string grade;                   // empty: no grade yet
  std::optional<std::uint64_t> count;  // pixels or features holding the value, when read
};

// A code kept out of the index, as typed: written once it has a code and a name.
struct ExcludedRow {
  std::string code, name;
  std::string colour;  // "#rrggbb"; empty: a grey of the map's own
};

struct LayerFields {
  StudyLayer::Source source = StudyLayer::Source::Raster;
  std::string file;       // as written in the study: relative to its folder, or absolute
  std::string band;       // empty: band 1
  std::string scale;      // a DEM in a geographic CRS: ground units per degree
  std::string attribute;  // a polygon theme's field
  std::string layer;      // a polygon theme's layer; empty: the first
  std::string encoding;   // a polygon theme's text encoding; empty: UTF-8
  std::string resample;   // how a raster or DEM is warped onto the grid; empty: the default
  bool ranges = true;     // the rules are ranges [from, to); else codes
  std::vector<RuleRow> rules;
  std::vector<ExcludedRow> exclude;
  std::string weight;  // in a model of the study's own; empty: not weighed
};

struct ClassFields {
  std::string from, to, name, colour;  // colour "#rrggbb"
};

// The study's grid: a layer's (like), or a CRS and a pixel with an extent; and the
// boundary it is clipped to.
struct GridFields {
  std::string xmin, ymin, xmax, ymax, pixel, crs;
  std::string like, clip, clipLayer, clipWhere;
};

// The zones whose areas a run counts ([zones]).
struct ZoneFields {
  std::string file, attribute, layer, where;
};

// A term of an index (its expression) or a constant (its number), as typed: written
// once it has a name and a text.
struct NamedText {
  std::string name, text;
};

// [model.ahp] as typed: the layers compared and the comparisons, row over column
// ("3", "1/3").
struct AhpFields {
  std::vector<std::string> layers;
  std::vector<std::vector<std::string>> pairwise;
  bool acceptInconsistency = false;
};

// A layer of the study being edited, by its key under [layers]: a role's, or a
// name of its own (for a [model] of the study's own).
class LayerKey {
 public:
  LayerKey(LayerKind role) : name_(StudyRoleName(role)), role_(role) {}
  LayerKey(std::string name) : name_(std::move(name)) {
    if (const LayerRole* role = RoleByKey(name_)) role_ = role->kind;
  }
  LayerKey(const char* name) : LayerKey(std::string(name)) {}
  const std::string& Name() const { return name_; }
  // The role, for a role's key.
  const std::optional<LayerKind>& Role() const { return role_; }
  bool operator==(const LayerKey& other) const { return name_ == other.name_; }

 private:
  std::string name_;
  std::optional<LayerKind> role_;
};

// A value found in a layer's data and how often: what "Ler valores" fills a
// layer's rules with.
struct FoundValue {
  std::string value;
  std::uint64_t count = 0;
};

class StudyEditModel {
 public:
  // Where a problem lies.
  enum class Place { Study, Model, Classes, Grid, Layer, Zones };
  struct Problem {
    Place place = Place::Study;
    LayerKind role = lkSolo;  // for Place::Layer, a role's layer
    std::string layer;        // for Place::Layer, the layer's key
    std::string message;
  };
  // How a model of the study's own gives its index: weights with a combination, an
  // index with its terms and constants, or [model.ahp]'s weighted mean.
  enum class Form { Weights, Index, Ahp };

  // A new study, not written yet, to be saved at `path`, named `name`.
  StudyEditModel(std::string path, std::string name);
  // The study of a file, as read.
  static StudyEditModel Of(const Study& study);
  // A new study at `path` that starts from the text of a study file (a preset):
  // its top comment, model, classes, weights and rules, with `name` and without
  // any layer file. The layers keep their roles and sources for the user to pick files.
  static StudyEditModel FromText(const std::string& text, std::string path, std::string name);

  const std::string& Path() const { return path_; }
  // The study file's text for the fields as they stand.
  std::string Text() const;
  // Whether the fields differ from the file as last read or saved (a new study: always).
  bool Modified() const { return saved_ != Text(); }

  // What keeps the study from being saved or run, one problem per place at most.
  std::vector<Problem> Problems() const;
  // The study of the fields, read back from Text() by the study file's reader; a
  // TavError (without the path) when it is not one yet.
  Study ToStudy() const;
  // Writes Text() to the file, the previous file kept beside it (SaveStudyFile);
  // refused with a TavError while the text is not a study.
  void Save();

  // The study's own fields.
  const std::string& Name() const { return name_; }
  std::string SetName(const std::string& typed);
  // network = true: GDAL may reach the network for the layers.
  bool Network() const { return network_; }
  void SetNetwork(bool allowed) { network_ = allowed; }
  // The model: a built-in one, or none for the study's own [model] table. A study
  // read without either has none until one is chosen.
  const std::optional<FragilityModel>& BuiltInModel() const { return builtIn_; }
  bool HasOwnModel() const { return own_; }
  void SetModel(std::optional<FragilityModel> builtIn);
  OwnModel::Combination Combination() const { return combination_; }
  void SetCombination(OwnModel::Combination combination) { combination_ = combination; }
  const std::string& Offset() const { return offset_; }
  std::string SetOffset(const std::string& typed);

  // The layers: the roles', present or not, and those of names of their own.
  bool HasLayer(const LayerKey& key) const { return Slot(key) != nullptr; }
  const LayerFields& Layer(const LayerKey& key) const;
  // Every layer the study has: the roles' in their order, then the others by name.
  std::vector<LayerKey> LayerKeys() const;
  // The layers of names of their own, by name.
  std::vector<std::string> OwnLayerNames() const;
  // A layer of a name of its own is refused where the name cannot be one (a
  // function's name) or the model is a built-in one.
  std::string AddLayer(const LayerKey& key);
  void RemoveLayer(const LayerKey& key);
  // Each setter adds the layer where it is not there yet.
  void SetSource(const LayerKey& key, StudyLayer::Source source);
  // A file typed; refused when it does not exist.
  std::string SetFile(const LayerKey& key, const std::string& typed);
  // A file chosen in a dialog, by its full path: written relative to the study's
  // folder when it lies below it.
  std::string ChooseFile(const LayerKey& key, const std::string& fullPath);
  // The file's full path, resolved against the study's folder; empty without one.
  std::string FilePath(const LayerKey& key) const;
  std::string SetBand(const LayerKey& key, const std::string& typed);
  std::string SetScale(const LayerKey& key, const std::string& typed);
  std::string SetAttribute(const LayerKey& key, const std::string& typed);
  std::string SetVectorLayer(const LayerKey& key, const std::string& typed);
  std::string SetEncoding(const LayerKey& key, const std::string& typed);
  // A method's name (ResamplingNames); empty: the default.
  std::string SetResample(const LayerKey& key, const std::string& typed);
  // Refused where an index or [model.ahp] gives the model (WeighsByFormula).
  std::string SetWeight(const LayerKey& key, const std::string& typed);

  // The codes a layer keeps out of the index, a row each.
  std::string SetExcluded(const LayerKey& key, std::size_t row, const ExcludedRow& excluded);
  void AddExcluded(const LayerKey& key) { Edit(key).exclude.emplace_back(); }
  void RemoveExcluded(const LayerKey& key, std::size_t row);

  // A layer's rules, as rows.
  void SetRulesAreRanges(const LayerKey& key, bool ranges);
  std::string SetRule(const LayerKey& key, std::size_t row, const RuleRow& rule);
  void AddRule(const LayerKey& key);
  void RemoveRule(const LayerKey& key, std::size_t row);
  // Ranges by their start, codes by number, then by text.
  void SortRules(const LayerKey& key);
  // The values found in the layer's data, as code rows with their counts: each
  // keeps the grade the rules give it; a code with a grade that was not found
  // stays, with a count of 0.
  void FillRulesWithValues(const LayerKey& key, const std::vector<FoundValue>& values);

  // The form of the study's own model. An index, or names it uses that are not
  // there yet, is told by Problems, not refused where it is typed.
  Form ModelForm() const { return form_; }
  void SetForm(Form form) { form_ = form; }
  bool WeighsByFormula() const { return form_ != Form::Weights; }
  const std::string& IndexText() const { return index_; }
  std::string SetIndex(const std::string& typed);
  const std::vector<NamedText>& Terms() const { return terms_; }
  std::string SetTerm(std::size_t row, const NamedText& term);
  const std::vector<NamedText>& Constants() const { return constants_; }
  std::string SetConstant(std::size_t row, const NamedText& constant);
  void AddTerm() { terms_.emplace_back(); }
  void RemoveTerm(std::size_t row);
  void AddConstant() { constants_.emplace_back(); }
  void RemoveConstant(std::size_t row);
  // [model.ahp]: the layers compared (the comparisons kept for those that stay, 1
  // for new ones), and a comparison typed above or below the diagonal, its
  // reciprocal set across it. An inconsistency is told by Problems.
  const AhpFields& Ahp() const { return ahp_; }
  std::string SetAhpLayers(const std::vector<std::string>& layers);
  std::string SetComparison(std::size_t row, std::size_t column, const std::string& typed);
  void SetAcceptInconsistency(bool accept) { ahp_.acceptInconsistency = accept; }

  // The classes of the study's own model; none: five equal classes.
  const std::vector<ClassFields>& Classes() const { return classes_; }
  std::string SetClass(std::size_t row, const ClassFields& fields);
  void SetClasses(std::vector<ClassFields> classes) { classes_ = std::move(classes); }
  // Splits class `row` in two at its middle (one unit from its one finite end); the
  // upper half takes a colour between its neighbours'. Refused for a class too narrow.
  std::string SplitClass(std::size_t row);
  // The last class stays.
  std::string RemoveClass(std::size_t row);

  // The study's own grid and clip; none: the layers'. A value that cannot be its
  // key's is refused; keys that do not go together yet are told by Problems.
  const std::optional<GridFields>& Grid() const { return grid_; }
  std::string SetGrid(const std::optional<GridFields>& grid);
  // The zones a run counts areas in; none: no [zones].
  const std::optional<ZoneFields>& Zones() const { return zones_; }
  std::string SetZones(const std::optional<ZoneFields>& zones);

  // The comment block written at the top of the file.
  const std::string& Header() const { return header_; }

 private:
  static std::size_t Index(LayerKind role) { return static_cast<std::size_t>(role); }
  const LayerFields* Slot(const LayerKey& key) const;
  LayerFields& Edit(const LayerKey& key);
  // The reason `candidate` cannot be `key`'s layer, looked at alone: its values
  // and each rule by itself, with what is merely missing filled in. Empty when it can.
  std::string CheckLayerValues(const LayerKey& key, const LayerFields& candidate) const;
  // The reason the layer cannot be read as it stands; empty when it can.
  std::string CheckLayer(const LayerKey& key, const LayerFields& fields) const;
  // The file's text with `key`'s layer as `fields`; with `fill`, what is merely
  // missing (a file, a field, a DEM's rules) filled in and the other roles the model
  // reads given plain files, and only the rules of `onlyRule`'s row when given.
  std::string MiniText(const LayerKey& key, const LayerFields& fields, bool fill,
                       std::optional<std::size_t> onlyRule) const;
  // The [model] table as the fields stand, and every layer as a plain file of its
  // source, for the checks of the model's fields.
  StudyFileLayout::Model OwnLayout() const;
  std::vector<StudyFileLayout::Layer> PlainLayers() const;
  // The reader's reason `layout` is no study; empty when it is.
  std::string Check(const StudyFileLayout& layout) const;
  // The formula's fields checked together, a name not there yet let be.
  std::string CheckFormula(const std::string& index, const std::vector<NamedText>& terms,
                           const std::vector<NamedText>& constants) const;
  std::string SetLayerValue(const LayerKey& key, std::string LayerFields::*member,
                            const std::string& typed);

  std::string path_;
  std::string header_;
  std::string name_;
  std::optional<FragilityModel> builtIn_;
  bool own_ = false;
  bool network_ = false;
  OwnModel::Combination combination_ = OwnModel::Combination::WeightedSum;
  std::string offset_;
  std::array<std::optional<LayerFields>, kLayerKindCount> layers_;
  std::map<std::string, LayerFields> named_;  // the layers of names of their own
  std::vector<ClassFields> classes_;
  Form form_ = Form::Weights;
  std::string index_;
  std::vector<NamedText> terms_, constants_;
  AhpFields ahp_;
  std::optional<GridFields> grid_;
  std::optional<ZoneFields> zones_;
  std::string saved_;  // the text as last read or saved; empty for a new study
};

// A value as the study file writes it: a number in its shortest exact form
// ("1,5" and "1.50" are "1.5"), anything else as a quoted text.
std::string TypedValue(const std::string& typed);
