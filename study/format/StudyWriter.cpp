/*
 * Turns a Study into TOML study-file text in two stages. StudyFileText, with LayerLayout,
 * SetModelForm and ZonesLayoutOf, first turns every value into ready TOML text inside a
 * StudyFileLayout. ComposeStudyFile then lays that text out as keys and tables in a fixed order.
 * Because an empty string in the layout means the key is left out, the composing stage only tests
 * for emptiness and never formats numbers. The helpers in the anonymous namespace sort rules and
 * codes and build the inline tables, the per-layer tables and the [model] table.
 */
#include "StudyWriter.h"

#include <algorithm>
#include <cmath>

#include "HexColour.h"
#include "Resampling.h"

namespace {

// A number of a rule written as TOML text, for sorting; NaN where it is none.
double SortValue(const std::string& text) {
  // The text comes from TomlNumber, so infinities appear as "inf" or "-inf". They map to HUGE_VAL,
  // which lets a range that starts at -inf sort first. NaN marks a start that is not a number.
  if (text == "inf" || text == "+inf") return HUGE_VAL;
  if (text == "-inf") return -HUGE_VAL;
  if (const auto number = CodeAsNumber(text)) return *number;
  return NAN;
}

// Orders ranges by the value of their start. A range whose start is not a number goes after every
// numeric one. Two non-numeric starts compare as equal, so stable_sort keeps them in their given
// order. For example, starts "5", "x" and "-inf" come out as -inf, 5, x.
bool RangeBefore(const std::array<std::string, 3>& a, const std::array<std::string, 3>& b) {
  const double x = SortValue(a[0]), y = SortValue(b[0]);
  // True only when a's start is a number and b's is not.
  if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
  return x < y;
}

// Numbers first, by value; then texts.
bool CodeBefore(const std::pair<std::string, std::string>& a,
                const std::pair<std::string, std::string>& b) {
  // Codes that read as numbers come first and are compared by value, so "10", "a" and "2" sort as
  // 2, 10, a rather than in plain text order.
  const auto x = CodeAsNumber(a.first), y = CodeAsNumber(b.first);
  if (x.has_value() != y.has_value()) return x.has_value();
  if (x) return *x < *y;
  return a.first < b.first;
}

// Decides between the one-line form `key = "path"` and an inline table. The one-line form is used
// when the source key is "file" and band, scale, attribute, layer, ranges, encoding, resample and
// exclude are all empty.
bool InlineTable(const StudyFileLayout::Layer& layer) {
  return layer.sourceKey != "file" || !layer.band.empty() || !layer.scale.empty() ||
         !layer.attribute.empty() || !layer.layer.empty() || !layer.ranges.empty() ||
         !layer.encoding.empty() || !layer.resample.empty() || !layer.exclude.empty();
}

// An inline table of codes in numeric order, then texts: { 24 = "Área urbana", 33 = "Corpos d'água"
// }.
std::string InlineCodes(std::vector<std::pair<std::string, std::string>> codes) {
  // The vector is taken by value, so sorting reorders only this copy. Being stable, the sort keeps
  // equal codes in their given order.
  std::stable_sort(codes.begin(), codes.end(), CodeBefore);
  std::string text = "{";
  // The first item is preceded by a space and each later one by ", ". Two codes give `{ 1 = "a", 2
  // = "b" }`, and no codes give `{ }`.
  const char* separator = " ";
  for (const auto& [code, value] : codes) {
    text += separator + TomlKey(code) + " = " + value;
    separator = ", ";
  }
  return text + " }";
}

// Each range goes on its own line with a trailing comma. For example, one range gives "[\n  [0, 5,
// 1],\n]".
std::string RangeLines(std::vector<std::array<std::string, 3>> ranges) {
  std::stable_sort(ranges.begin(), ranges.end(), RangeBefore);
  std::string text = "[\n";
  for (const auto& r : ranges) text += "  [" + r[0] + ", " + r[1] + ", " + r[2] + "],\n";
  return text + "]";
}

// The keys of a layer other than its rules, as `key = value` items.
std::vector<std::string> LayerItems(const StudyFileLayout::Layer& layer) {
  // The source item always comes first, keyed by sourceKey, with the file already quoted. The
  // other keys follow in a fixed order and empty ones are skipped. Ranges and codes are left to
  // the callers.
  std::vector<std::string> items{layer.sourceKey + " = " + layer.file};
  const std::pair<const char*, const std::string*> keys[] = {{"band", &layer.band},
                                                             {"scale", &layer.scale},
                                                             {"attribute", &layer.attribute},
                                                             {"layer", &layer.layer}};
  for (const auto& [key, value] : keys) {
    if (!value->empty()) items.push_back(std::string(key) + " = " + *value);
  }
  if (!layer.encoding.empty()) items.push_back("encoding = " + layer.encoding);
  if (!layer.resample.empty()) items.push_back("resample = " + layer.resample);
  if (!layer.exclude.empty()) items.push_back("exclude = " + InlineCodes(layer.exclude));
  if (!layer.colours.empty()) items.push_back("colours = " + InlineCodes(layer.colours));
  return items;
}

// Under [layers]: `role = "file"`, or an inline table whose ranges take a line each.
// A layer's key under [layers]: its name, or its role's.
std::string KeyOf(const StudyFileLayout::Layer& layer) {
  return layer.name.empty() ? std::string(StudyRoleName(layer.role)) : layer.name;
}

// A layer with nothing but a plain file becomes `key = "path"`. Any other layer becomes an inline
// table of its items, with reclass placed last because its array runs over several lines.
std::string InlineLayer(const StudyFileLayout::Layer& layer) {
  const std::string role = KeyOf(layer);
  if (!InlineTable(layer)) return role + " = " + layer.file + "\n";
  std::string text = role + " = {";
  const char* separator = " ";
  for (const std::string& item : LayerItems(layer)) {
    text += separator + item;
    separator = ", ";
  }
  // LayerItems always returns at least the source item, so the separator here is already ", ".
  if (!layer.ranges.empty())
    text += std::string(separator) + "reclass = " + RangeLines(layer.ranges);
  return text + " }\n";
}

// A table of its own, [layers.role], with its codes in [layers.role.values].
std::string LayerTable(const StudyFileLayout::Layer& layer) {
  const std::string role = KeyOf(layer);
  std::string text = "\n[layers." + role + "]\n";
  for (const std::string& item : LayerItems(layer)) text += item + "\n";
  if (!layer.ranges.empty()) text += "reclass = " + RangeLines(layer.ranges) + "\n";
  if (!layer.codes.empty()) {
    auto codes = layer.codes;
    std::stable_sort(codes.begin(), codes.end(), CodeBefore);
    text += "\n[layers." + role + ".values]\n";
    for (const auto& [code, grade] : codes) text += TomlKey(code) + " = " + grade + "\n";
  }
  return text;
}

// `[model.name]` with a `key = value` line each.
std::string SubTable(const char* name,
                     const std::vector<std::pair<std::string, std::string>>& keys) {
  // With no keys nothing is written, so no empty subtable header appears.
  if (keys.empty()) return {};
  std::string text = std::string("\n[model.") + name + "]\n";
  for (const auto& [key, value] : keys) text += TomlKey(key) + " = " + value + "\n";
  return text;
}

// Layer names are raw and are quoted here. Pairwise entries are already TOML text and are written
// as they are, one row a line. accept_inconsistency is written only when it is true.
std::string AhpTable(const StudyFileLayout::Model& model) {
  std::string text = "\n[model.ahp]\nlayers = [";
  const char* separator = "";
  for (const std::string& layer : model.ahpLayers) {
    text += separator + TomlString(layer);
    separator = ", ";
  }
  text += "]\npairwise = [\n";
  for (const auto& row : model.ahpPairwise) {
    text += "  [";
    separator = "";
    for (const std::string& entry : row) {
      text += separator + entry;
      separator = ", ";
    }
    text += "],\n";
  }
  text += "]\n";
  if (model.acceptInconsistency) text += "accept_inconsistency = true\n";
  return text;
}

// [model]: an index, [model.ahp]'s weighted mean, or a combination of weights;
// then the classes, one a line; then the tables within it.
std::string ModelTable(const StudyFileLayout::Model& model) {
  std::string text = "\n[model]\n";
  // A layout filled with AHP layers but no flag still counts as AHP.
  const bool ahp = model.ahp || !model.ahpLayers.empty();
  // An index takes precedence and suppresses combination, offset and weights. Under AHP only the
  // combination is dropped, and the offset is kept.
  if (!model.index.empty()) {
    text += "index = " + model.index + "\n";
  } else {
    if (!model.combination.empty() && !ahp) text += "combination = " + model.combination + "\n";
    if (!model.offset.empty()) text += "offset = " + model.offset + "\n";
  }
  // Weights are written whenever there is neither an index nor AHP, even when there are none,
  // which gives `weights = {}`.
  if (model.index.empty() && !ahp) {
    text += "weights = {";
    const char* separator = " ";
    for (const auto& [layer, weight] : model.weights) {
      text += separator + TomlKey(layer) + " = " + weight;
      separator = ", ";
    }
    // With items, the last one has no trailing space, so " }" closes it. With no items, the text
    // after "{" is just "}".
    text += model.weights.empty() ? "}\n" : " }\n";
  }
  if (!model.classes.empty()) {
    text += "classes = [\n";
    for (const auto& c : model.classes) {
      text += "  { from = " + c.from + ", to = " + c.to;
      if (!c.name.empty()) text += ", name = " + c.name;
      if (!c.colour.empty()) text += ", colour = " + c.colour;
      text += " },\n";
    }
    text += "]\n";
  }
  // Terms and constants are written only with an index. They are subtables, so they must follow
  // every [model] key and the classes.
  if (!model.index.empty())
    text += SubTable("terms", model.terms) + SubTable("constants", model.constants);
  if (ahp) text += AhpTable(model);
  return text;
}

}  // namespace

// Uses exact double equality with 1.0/n. 1.0/3 gives "1/3" and 0.5 gives "1/2", but 0.4 and 1 go
// to TomlNumber. n starts at 2, so 1 is never written as a fraction.
std::string ComparisonText(double value) {
  for (int n = 2; n <= 9; ++n) {
    if (value == 1.0 / n) return "1/" + std::to_string(n);
  }
  return TomlNumber(value);
}

// Scans line by line from the top and stops at the first line whose first non-whitespace character
// is not '#'. Comment lines, including indented ones, and blank lines are kept. Empty text gives
// an empty header.
std::string StudyHeader(const std::string& text) {
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t lineEnd = text.find('\n', end);
    const std::size_t next = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
    const std::string_view line(text.data() + end, next - end);
    // A line of whitespace only has no such character and counts as blank, so scanning goes on.
    const std::size_t first = line.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && line[first] != '#') break;
    end = next;
  }
  std::string header = text.substr(0, end);
  // When the text is all comments and has no final newline, one is added so the keys that follow
  // start on a new line.
  if (!header.empty() && header.back() != '\n') header += '\n';
  return header;
}

// Writes, in order, the header, the top-level keys, [model], [grid], the layers and [zones]. The
// top-level keys must precede every table header, or TOML would place them in the last table.
std::string ComposeStudyFile(const StudyFileLayout& layout) {
  std::string text = layout.header;
  if (!layout.name.empty()) text += "name = " + layout.name + "\n";
  if (layout.network) text += "network = true\n";
  if (!layout.model.empty()) text += "model = " + layout.model + "\n";
  if (layout.own) text += ModelTable(*layout.own);
  if (layout.grid) {
    const StudyFileLayout::Grid& grid = *layout.grid;
    text += "\n[grid]\n";
    if (!grid.like.empty()) text += "like = " + grid.like + "\n";
    // Only xmin is tested, and the other three coordinates are written with it.
    if (!grid.xmin.empty()) {
      text +=
          "extent = [" + grid.xmin + ", " + grid.ymin + ", " + grid.xmax + ", " + grid.ymax + "]\n";
    }
    if (!grid.pixel.empty()) text += "pixel = " + grid.pixel + "\n";
    if (!grid.crs.empty()) text += "crs = " + grid.crs + "\n";
    if (!grid.clip.empty()) text += "clip = " + grid.clip + "\n";
    if (!grid.clipLayer.empty()) text += "clip_layer = " + grid.clipLayer + "\n";
    if (!grid.clipWhere.empty()) text += "clip_where = " + grid.clipWhere + "\n";
  }
  // A copy, because the layout is const and the layers are sorted here.
  std::vector<StudyFileLayout::Layer> layers = layout.layers;
  // RoleOf gives the records of LayerRoles(), which lie in the roles' order; layers
  // of names of their own follow, by name.
  std::stable_sort(layers.begin(), layers.end(), [](const auto& a, const auto& b) {
    // Layers keyed by their role come first, in the address order of their RoleOf records. Named
    // layers follow, sorted by name.
    if (a.name.empty() != b.name.empty()) return a.name.empty();
    if (!a.name.empty()) return a.name < b.name;
    return &RoleOf(a.role) < &RoleOf(b.role);
  });
  // Codes take a line each in a table of their own, and a table cannot be followed
  // by keys of [layers]: with codes anywhere, every layer is a table.
  const bool tables = std::any_of(layers.begin(), layers.end(),
                                  [](const auto& layer) { return !layer.codes.empty(); });
  if (tables) {
    // Each LayerTable opens its own [layers.<key>] header, so no bare [layers] header is written
    // in this case.
    for (const auto& layer : layers) text += LayerTable(layer);
  } else {
    text += "\n[layers]\n";
    for (const auto& layer : layers) text += InlineLayer(layer);
  }
  if (layout.zones) {
    // file is always written, and the other keys only when they are set.
    const StudyFileLayout::Zones& zones = *layout.zones;
    text += "\n[zones]\nfile = " + zones.file + "\n";
    const std::pair<const char*, const std::string*> keys[] = {
        {"attribute", &zones.attribute}, {"layer", &zones.layer}, {"where", &zones.where}};
    for (const auto& [key, value] : keys) {
      if (!value->empty()) text += std::string(key) + " = " + *value + "\n";
    }
  }
  return text;
}

// Turns a study layer into TOML text fields. Band 1 is left out, and so are any scale, attribute,
// vector layer, encoding or resampling that are not set.
StudyFileLayout::Layer LayerLayout(const StudyLayer& layer) {
  StudyFileLayout::Layer out;
  out.role = layer.role;
  out.name = layer.name;
  // Any source other than Dem or Vector is written under "file".
  out.sourceKey = layer.source == StudyLayer::Source::Dem      ? "dem"
                  : layer.source == StudyLayer::Source::Vector ? "vector"
                                                               : "file";
  out.file = TomlString(layer.file);
  if (layer.band != 1) out.band = std::to_string(layer.band);
  if (layer.scale) out.scale = TomlNumber(*layer.scale);
  if (!layer.attribute.empty()) out.attribute = TomlString(layer.attribute);
  if (!layer.vectorLayer.empty()) out.layer = TomlString(layer.vectorLayer);
  if (!layer.encoding.empty()) out.encoding = TomlString(layer.encoding);
  if (layer.resample) out.resample = TomlString(ResamplingName(*layer.resample));
  // Each excluded code gives an exclude entry. If it has a colour, it also gives a colours entry
  // with the same code, so colours holds only codes that are also in exclude, in the same order.
  for (const ExcludedCode& code : layer.exclude) {
    out.exclude.emplace_back(code.code, TomlString(code.name));
    if (code.colour) {
      out.colours.emplace_back(code.code, TomlString(HexColour((*code.colour)[0], (*code.colour)[1],
                                                               (*code.colour)[2])));
    }
  }
  // Grades and range bounds go through TomlNumber, while each code keeps the text it has in the
  // rules.
  if (layer.rules) {
    for (const ReclassRange& r : layer.rules->Ranges())
      out.ranges.push_back({TomlNumber(r.from), TomlNumber(r.to), TomlNumber(r.grade)});
    for (const ReclassCode& c : layer.rules->Codes())
      out.codes.emplace_back(c.code, TomlNumber(c.grade));
  }
  return out;
}

// The index and AHP parts are checked independently, so both can be set into `out`.
void SetModelForm(const OwnModel& model, StudyFileLayout::Model& out) {
  if (model.index) {
    out.index = TomlString(model.index->index);
    for (const auto& [name, text] : model.index->terms)
      out.terms.emplace_back(name, TomlString(text));
    for (const auto& [name, value] : model.index->constants)
      out.constants.emplace_back(name, TomlNumber(value));
  }
  if (model.ahp) {
    out.ahpLayers = model.ahp->layers;
    for (const auto& row : model.ahp->pairwise) {
      std::vector<std::string> entries;
      for (double value : row) {
        const std::string text = ComparisonText(value);
        // A fraction such as "1/3" is not a bare TOML value, so it is quoted. Plain numbers stay
        // bare.
        entries.push_back(text.find('/') == std::string::npos ? text : TomlString(text));
      }
      out.ahpPairwise.push_back(std::move(entries));
    }
    out.acceptInconsistency = model.ahp->acceptInconsistency;
  }
}

// The file is always set, and the other keys only when they are non-empty.
StudyFileLayout::Zones ZonesLayoutOf(const StudyZones& zones) {
  StudyFileLayout::Zones out;
  out.file = TomlString(zones.file);
  if (!zones.attribute.empty()) out.attribute = TomlString(zones.attribute);
  if (!zones.layer.empty()) out.layer = TomlString(zones.layer);
  if (!zones.where.empty()) out.where = TomlString(zones.where);
  return out;
}

// A model of the study's own takes the place of a built-in model name, so at most one of `own` and
// `model` is filled. Layers are taken in AllLayers order, and ComposeStudyFile sorts them.
std::string StudyFileText(const Study& study) {
  StudyFileLayout layout;
  layout.header = StudyHeader(study.text);
  layout.name = TomlString(study.name);
  layout.network = study.network;
  if (study.ownModel) {
    const OwnModel& model = *study.ownModel;
    StudyFileLayout::Model own;
    own.combination = TomlString(CombinationName(model.combination));
    // An offset of 0 is left out of the file.
    if (model.offset != 0) own.offset = TomlNumber(model.offset);
    for (const auto& [layer, weight] : model.weights)
      own.weights.emplace_back(layer, TomlNumber(weight));
    SetModelForm(model, own);
    for (const OwnClass& c : model.classes) {
      own.classes.push_back({TomlNumber(c.from), TomlNumber(c.to), TomlString(c.name),
                             TomlString(HexColour(c.red, c.green, c.blue))});
    }
    layout.own = std::move(own);
  } else if (study.model) {
    layout.model = TomlString(ModelName(*study.model));
  }
  if (study.grid) {
    const ExplicitGrid& grid = *study.grid;
    StudyFileLayout::Grid out;
    if (!grid.like.empty()) out.like = TomlString(grid.like);
    if (grid.hasExtent) {
      out.xmin = TomlNumber(grid.xmin);
      out.ymin = TomlNumber(grid.ymin);
      out.xmax = TomlNumber(grid.xmax);
      out.ymax = TomlNumber(grid.ymax);
    }
    // A pixel size of 0 or less means none, so the key is not written.
    if (grid.pixel > 0) out.pixel = TomlNumber(grid.pixel);
    if (!grid.crs.empty()) out.crs = TomlString(grid.crs);
    if (!grid.clip.empty()) out.clip = TomlString(grid.clip);
    if (!grid.clipLayer.empty()) out.clipLayer = TomlString(grid.clipLayer);
    if (!grid.clipWhere.empty()) out.clipWhere = TomlString(grid.clipWhere);
    layout.grid = std::move(out);
  }
  for (const StudyLayer* layer : study.AllLayers()) layout.layers.push_back(LayerLayout(*layer));
  if (study.zones) layout.zones = ZonesLayoutOf(*study.zones);
  return ComposeStudyFile(layout);
}
