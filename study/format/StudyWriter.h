#pragma once

// Writing a study file as a person would write it by hand: the comment block the
// file had at its top, kept verbatim; `name` and `model`; the [model] table with
// one class a line, then its [model.terms], [model.constants] or [model.ahp]; the
// [grid]; the layers in the roles' order (declividade first), then those of names
// of their own in the order of their names, each rule on a line of its own, codes in numeric order
// where they are numbers, and every number in its shortest form that reads back exactly (5.01,
// never 5.0099999999999998).
//
// Comments other than the top block are not kept: SaveStudyFile keeps the file as
// it was beside it, as `STUDY.toml~`, and that copy alone holds them.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "StudyFile.h"

// A study file laid out as the writer writes it, every value already TOML text (a
// number, a quoted text): StudyFileText fills it from a study, the study editor
// from what is typed. An empty value is not written.
struct StudyFileLayout {
  struct Layer {
    LayerKind role = lkSolo;
    std::string name;                // a name of its own (a bare key); empty: the role's
    std::string sourceKey = "file";  // "file", "dem" or "vector"
    std::string file, band, scale, attribute, layer;
    // The rules: ranges [from, to, grade], or codes (the code as it is, its grade).
    std::vector<std::array<std::string, 3>> ranges;
    std::vector<std::pair<std::string, std::string>> codes;
    std::string encoding, resample;
    // Codes kept out of the index (the code as it is, its name), and their colours.
    std::vector<std::pair<std::string, std::string>> exclude, colours;
  };
  struct Class {
    std::string from, to, name, colour;
  };
  struct Model {
    std::string combination, offset;
    // A layer's key and its weight, the roles' in their order first.
    std::vector<std::pair<std::string, std::string>> weights;
    std::vector<Class> classes;
    // An index with its terms and constants (keys and TOML text) in place of the
    // combination and weights.
    std::string index;
    std::vector<std::pair<std::string, std::string>> terms, constants;
    // Or the [model.ahp] table (written where `ahp` is set or it has layers): the
    // names of its layers, each row of comparisons (numbers or quoted fractions) and
    // whether an inconsistency is accepted.
    bool ahp = false;
    std::vector<std::string> ahpLayers;
    std::vector<std::vector<std::string>> ahpPairwise;
    bool acceptInconsistency = false;
  };
  struct Grid {
    std::string xmin, ymin, xmax, ymax;      // an extent (empty: none), with
    std::string pixel, crs;                  // a pixel size and a CRS; or
    std::string like;                        // a layer's grid
    std::string clip, clipLayer, clipWhere;  // the boundary
  };
  struct Zones {
    std::string file, attribute, layer, where;
  };
  std::string header;  // comment lines, each with its newline
  std::string name;
  bool network = false;  // the study may reach the network: written only when true
  std::string model;     // a built-in model's name, or empty with `own`
  std::optional<Model> own;
  std::optional<Grid> grid;
  std::vector<Layer> layers;
  std::optional<Zones> zones;  // the [zones] table, after the layers
};

// The text of a study file. Ranges are sorted by their start and codes by number,
// then by text, whatever order they come in.
std::string ComposeStudyFile(const StudyFileLayout& layout);

// A study's [zones] as the writer writes them.
StudyFileLayout::Zones ZonesLayoutOf(const StudyZones& zones);

// A study's layer as StudyFileText lays it out; and the form of a model of the
// study's own other than its combination and weights (an index with its terms and
// constants, or [model.ahp]) set into `out`.
StudyFileLayout::Layer LayerLayout(const StudyLayer& layer);
void SetModelForm(const OwnModel& model, StudyFileLayout::Model& out);

// The study file's text for `study`, its top comment block taken from study.text.
// Parsing the text (ParseStudy) gives the same study back.
std::string StudyFileText(const Study& study);

// The comment block at the top of a study file's text: its leading lines that are
// comments or blank.
std::string StudyHeader(const std::string& text);

// A comparison of [model.ahp] as a person types it: "1/3" where it is the reciprocal
// of a whole 2 to 9, the number itself otherwise ("3", "0.4").
std::string ComparisonText(double value);

// Values as TOML text: the shortest number that reads back exactly ("5.01", "6",
// "inf", "-inf"), a quoted text, a key (bare where it can be).
std::string TomlNumber(double value);
std::string TomlString(std::string_view text);
std::string TomlKey(std::string_view key);

// The path of the copy SaveStudyFile keeps: the study file's path with "~" added.
std::string StudyBackupPath(const std::string& studyPath);

// Writes `text` to the study file at `studyPath`, after copying the file that is
// there (if any) to StudyBackupPath. Both files are replaced atomically: a
// failure leaves the study file as it was. Errors are raised as TavError naming the file.
void SaveStudyFile(const std::string& studyPath, const std::string& text);
