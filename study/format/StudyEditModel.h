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

struct LayerFields {
  StudyLayer::Source source = StudyLayer::Source::Raster;
  std::string file;       // as written in the study: relative to its folder, or absolute
  std::string band;       // empty: band 1
  std::string scale;      // a DEM in a geographic CRS: ground units per degree
  std::string attribute;  // a polygon theme's field
  std::string layer;      // a polygon theme's layer; empty: the first
  bool ranges = true;     // the rules are ranges [from, to); else codes
  std::vector<RuleRow> rules;
  std::string weight;  // in a model of the study's own; empty: not weighed
  // Keys the editor does not show, kept as the study file has them (TOML text):
  // the text encoding, the resampling, codes kept out of the index and their colours.
  std::string encoding, resample;
  std::vector<std::pair<std::string, std::string>> exclude, colours;
};

struct ClassFields {
  std::string from, to, name, colour;  // colour "#rrggbb"
};

struct GridFields {
  std::string xmin, ymin, xmax, ymax, pixel, crs;
  // Kept as the study file has them: a layer whose grid the study takes, and the
  // boundary it is clipped to.
  std::string like, clip, clipLayer, clipWhere;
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
  enum class Place { Study, Model, Classes, Grid, Layer };
  struct Problem {
    Place place = Place::Study;
    LayerKind role = lkSolo;  // for Place::Layer
    std::string message;
  };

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
  // The model: a built-in one, or none for the study's own [model] table. A study
  // read without either has none until one is chosen.
  const std::optional<FragilityModel>& BuiltInModel() const { return builtIn_; }
  bool HasOwnModel() const { return own_; }
  void SetModel(std::optional<FragilityModel> builtIn);
  OwnModel::Combination Combination() const { return combination_; }
  void SetCombination(OwnModel::Combination combination) { combination_ = combination; }
  const std::string& Offset() const { return offset_; }
  std::string SetOffset(const std::string& typed);

  // The layers, by role: present or not, and their fields.
  bool HasLayer(LayerKind role) const { return layers_[Index(role)].has_value(); }
  const LayerFields& Layer(LayerKind role) const;
  void AddLayer(LayerKind role);
  void RemoveLayer(LayerKind role);
  // Each setter adds the layer where it is not there yet.
  void SetSource(LayerKind role, StudyLayer::Source source);
  // A file typed; refused when it does not exist.
  std::string SetFile(LayerKind role, const std::string& typed);
  // A file chosen in a dialog, by its full path: written relative to the study's
  // folder when it lies below it.
  std::string ChooseFile(LayerKind role, const std::string& fullPath);
  // The file's full path, resolved against the study's folder; empty without one.
  std::string FilePath(LayerKind role) const;
  std::string SetBand(LayerKind role, const std::string& typed);
  std::string SetScale(LayerKind role, const std::string& typed);
  std::string SetAttribute(LayerKind role, const std::string& typed);
  std::string SetVectorLayer(LayerKind role, const std::string& typed);
  // Refused where an index or [model.ahp] gives the model (WeighsByFormula).
  std::string SetWeight(LayerKind role, const std::string& typed);

  // What the editor keeps as the file had it and does not edit: layers of names of
  // their own (with their weights), and an index with its terms and constants or
  // [model.ahp] in place of the weights.
  const std::vector<StudyFileLayout::Layer>& NamedLayers() const { return namedLayers_; }
  bool WeighsByFormula() const { return !form_.index.empty() || !form_.ahpLayers.empty(); }

  // A layer's rules, as rows.
  void SetRulesAreRanges(LayerKind role, bool ranges);
  std::string SetRule(LayerKind role, std::size_t row, const RuleRow& rule);
  void AddRule(LayerKind role);
  void RemoveRule(LayerKind role, std::size_t row);
  // Ranges by their start, codes by number, then by text.
  void SortRules(LayerKind role);
  // The values found in the layer's data, as code rows with their counts: each
  // keeps the grade the rules give it; a code with a grade that was not found
  // stays, with a count of 0.
  void FillRulesWithValues(LayerKind role, const std::vector<FoundValue>& values);

  // The classes of the study's own model; none: five equal classes.
  const std::vector<ClassFields>& Classes() const { return classes_; }
  std::string SetClass(std::size_t row, const ClassFields& fields);
  void SetClasses(std::vector<ClassFields> classes) { classes_ = std::move(classes); }
  // Splits class `row` in two at its middle (one unit from its one finite end); the
  // upper half takes a colour between its neighbours'. Refused for a class too narrow.
  std::string SplitClass(std::size_t row);
  // The last class stays.
  std::string RemoveClass(std::size_t row);

  // The study's own grid, for a study of polygon themes alone; none: the layers'.
  const std::optional<GridFields>& Grid() const { return grid_; }
  std::string SetGrid(const std::optional<GridFields>& grid);

  // The comment block written at the top of the file.
  const std::string& Header() const { return header_; }

 private:
  static std::size_t Index(LayerKind role) { return static_cast<std::size_t>(role); }
  LayerFields& Edit(LayerKind role);
  // The reason `candidate` cannot be `role`'s layer, looked at alone: its values
  // and each rule by itself, with what is merely missing filled in. Empty when it can.
  std::string CheckLayerValues(LayerKind role, const LayerFields& candidate) const;
  // The reason the layer cannot be read as it stands; empty when it can.
  std::string CheckLayer(LayerKind role, const LayerFields& fields) const;
  // The file's text with `role`'s layer as `fields`; with `fill`, what is merely
  // missing (a file, a field, a DEM's rules) filled in and the other roles the model
  // reads given plain files, and only the rules of `onlyRule`'s row when given.
  std::string MiniText(LayerKind role, const LayerFields& fields, bool fill,
                       std::optional<std::size_t> onlyRule) const;
  // The reason the model fields (weights, classes, offset, grid) cannot be read;
  // empty when they can. With `fillWeights`, a model weighing no layer yet is let be.
  std::string CheckModelFields(bool fillWeights) const;
  std::string SetLayerValue(LayerKind role, std::string LayerFields::*member,
                            const std::string& typed);

  std::string path_;
  std::string header_;
  std::string name_;
  std::optional<FragilityModel> builtIn_;
  bool own_ = false;
  bool network_ = false;  // network = true, kept as the study file has it
  OwnModel::Combination combination_ = OwnModel::Combination::WeightedSum;
  std::string offset_;
  std::array<std::optional<LayerFields>, kLayerKindCount> layers_;
  std::vector<ClassFields> classes_;
  std::optional<GridFields> grid_;
  std::vector<StudyFileLayout::Layer> namedLayers_;
  std::vector<std::pair<std::string, std::string>> namedWeights_;  // layer name, TOML number
  StudyFileLayout::Model form_;      // its index, terms, constants or AHP table only
  std::optional<StudyZones> zones_;  // the study's [zones], kept as read
  std::string saved_;                // the text as last read or saved; empty for a new study
};

// A value as the study file writes it: a number in its shortest exact form
// ("1,5" and "1.50" are "1.5"), anything else as a quoted text.
std::string TypedValue(const std::string& typed);
