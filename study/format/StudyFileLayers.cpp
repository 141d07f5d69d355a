// Reading a layer under [layers]: its source, band, rules and the keys that go with each;
// and the [zones] table, a vector file as well.

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "FileNames.h"
#include "HexColour.h"
#include "Messages.h"
#include "StudyFileReading.h"
#include "TavError.h"

namespace {

namespace fs = std::filesystem;

// Each [from, to, grade] rule is read as three numbers. Reclass::FromRanges then judges the list
// as a whole, and its TavError is raised again with the study file's path.
Reclass ParseRanges(const std::string& studyPath, const std::string& roleName,
                    const toml::node& node) {
  const auto* rules = node.as_array();
  if (!rules) {
    FailStudy(studyPath, Format(Tr("layer %1 (%2): reclass must be a list of [from, to, grade], "
                                   "e.g. reclass = [[0, 6, 1], [6, inf, 2]]"),
                                roleName, Where(node)));
  }
  std::vector<ReclassRange> ranges;
  for (std::size_t n = 0; n < rules->size(); ++n) {
    const toml::node& rule = *rules->get(n);
    const auto* triple = rule.as_array();
    // Rules are numbered from 1 in messages.
    const std::string where = Format(Tr("layer %1, rule %2 (%3): "), roleName, n + 1, Where(rule));
    if (!triple || triple->size() != 3)
      FailStudy(studyPath, Format(Tr("%1write [from, to, grade], e.g. [0, 6, 1]"), where));
    ReclassRange range;
    // All three numbers are read before any check, so a bad from or to is reported ahead of a bad
    // grade.
    bool okFrom = false, okTo = false, okGrade = false;
    range.from = NumberOf(*triple->get(0), okFrom);
    range.to = NumberOf(*triple->get(1), okTo);
    range.grade = NumberOf(*triple->get(2), okGrade);
    if (!okFrom || !okTo)
      FailStudy(studyPath,
                Format(Tr("%1from and to must be numbers (inf and -inf for open ends)"), where));
    if (!okGrade)
      FailStudy(studyPath, Format(Tr("%1the grade must be a number, e.g. [0, 6, 1]"), where));
    ranges.push_back(range);
  }
  try {
    return Reclass::FromRanges(roleName, std::move(ranges));
  } catch (const TavError& error) {
    FailStudy(studyPath, error.what());
  }
}

// The codes are the table's keys, kept as text as written (values = { 3 = 1, LVA = 2 }). Only the
// grades must be numbers.
Reclass ParseCodes(const std::string& studyPath, const std::string& roleName,
                   const toml::node& node) {
  const auto* table = node.as_table();
  if (!table) {
    FailStudy(studyPath, Format(Tr("layer %1 (%2): values must be a table of code = grade, e.g. "
                                   "values = { 3 = 1, LVA = 2 }"),
                                roleName, Where(node)));
  }
  std::vector<ReclassCode> codes;
  for (const auto& [key, value] : *table) {
    ReclassCode code;
    code.code = std::string(key.str());
    bool ok = false;
    code.grade = NumberOf(value, ok);
    if (!ok) {
      FailStudy(studyPath,
                Format(Tr("layer %1, code %2 (%3): the grade must be a number, e.g. %2 = 2"),
                       roleName, code.code, Where(value)));
    }
    codes.push_back(std::move(code));
  }
  try {
    return Reclass::FromCodes(roleName, std::move(codes));
  } catch (const TavError& error) {
    FailStudy(studyPath, error.what());
  }
}

// exclude = { code = "name", ... }: numbers ascending, then texts.
std::vector<ExcludedCode> ParseExclude(const std::string& studyPath, const std::string& roleName,
                                       const toml::node& node) {
  const auto* table = node.as_table();
  // An empty exclude table is refused along with a non-table.
  if (!table || table->empty()) {
    FailStudy(studyPath,
              Format(Tr("layer %1 (%2): exclude must be a table of code = \"name\", e.g. exclude = "
                        "{ 24 = \"Área urbana\", 33 = \"Corpos d'água\" }"),
                     roleName, Where(node)));
  }
  std::vector<ExcludedCode> codes;
  for (const auto& [key, value] : *table) {
    ExcludedCode code;
    code.code = std::string(key.str());
    // A code that reads as a number also keeps its number, so that raster values and numeric codes
    // can be matched by value.
    code.number = CodeAsNumber(code.code);
    const auto* name = value.as_string();
    if (!name || name->get().empty()) {
      FailStudy(
          studyPath,
          Format(
              Tr("layer %1, exclude %2 (%3): the name must be a text, e.g. %2 = \"Área urbana\""),
              roleName, code.code, Where(value)));
    }
    code.name = name->get();
    codes.push_back(std::move(code));
  }
  // The sort puts numeric codes first, in ascending order, and text codes after them. Being
  // stable, it leaves the text codes in the order the table gave them. For example, keys "33",
  // "UR", "24" become 24, 33, UR.
  std::stable_sort(codes.begin(), codes.end(), [](const ExcludedCode& a, const ExcludedCode& b) {
    if (a.number && b.number) return *a.number < *b.number;
    return a.number.has_value() && !b.number.has_value();
  });
  // After the sort, codes with equal numbers sit next to each other, so comparing neighbours finds
  // two keys written differently that read as the same number.
  for (std::size_t i = 1; i < codes.size(); ++i) {
    if (codes[i].number && codes[i - 1].number && *codes[i].number == *codes[i - 1].number) {
      FailStudy(studyPath, Format(Tr("layer %1, exclude: the codes %2 and %3 are the same number"),
                                  roleName, codes[i - 1].code, codes[i].code));
    }
  }
  return codes;
}

// What a layer's table has said so far, for the checks made once it is read.
struct LayerKeys {
  // Counts the file, dem and vector keys seen; ParseLayer requires exactly one.
  int sources = 0;
  bool sawBand = false, sawScale = false, sawLayer = false;
  bool sawResample = false, sawEncoding = false;
  // Kept as a pointer into the parsed TOML because colours may come before exclude in the table.
  // It is matched against the excluded codes only in CheckExcluded, after every key is read.
  const toml::table* colours = nullptr;  // applied once the exclude table is read
};

// One key of a layer's table.
void ParseLayerKey(const std::string& studyPath, const std::string& roleName, const toml::key& key,
                   const toml::node& value, StudyLayer& layer, LayerKeys& keys) {
  const std::string_view k = key.str();
  const std::string where = Format(Tr("layer %1 (%2): "), roleName, Where(value));
  // Each of the three keys sets both the file and the source kind. If more than one is given, the
  // last one is kept, but the count makes that an error.
  if (k == "file" || k == "dem" || k == "vector") {
    const auto* file = value.as_string();
    if (!file)
      FailStudy(studyPath,
                Format(Tr("%1%2 must be a text, e.g. %2 = \"solos.tif\""), where, std::string(k)));
    layer.file = file->get();
    layer.source = k == "file"  ? StudyLayer::Source::Raster
                   : k == "dem" ? StudyLayer::Source::Dem
                                : StudyLayer::Source::Vector;
    ++keys.sources;
  } else if (k == "band") {
    const auto* band = value.as_integer();
    // The band must be a whole number from 1 to 65535, so the cast to int below cannot overflow.
    if (!band || band->get() < 1 || band->get() > 65535) {
      FailStudy(studyPath,
                Format(Tr("%1band must be a whole number from 1, e.g. band = 1"), where));
    }
    layer.band = static_cast<int>(band->get());
    keys.sawBand = true;
  } else if (k == "scale") {
    bool ok = false;
    const double scale = NumberOf(value, ok);
    if (!ok || !(scale > 0) || !std::isfinite(scale)) {
      FailStudy(
          studyPath,
          Format(Tr("%1scale must be a positive number, e.g. scale = 111120 (metres per degree)"),
                 where));
    }
    layer.scale = scale;
    keys.sawScale = true;
  } else if (k == "attribute") {
    const auto* attribute = value.as_string();
    if (!attribute || attribute->get().empty())
      FailStudy(
          studyPath,
          Format(Tr("%1attribute must be a field's name, e.g. attribute = \"classe\""), where));
    layer.attribute = attribute->get();
  } else if (k == "layer") {
    const auto* name = value.as_string();
    if (!name || name->get().empty())
      FailStudy(studyPath,
                Format(Tr("%1layer must be the name of a layer of the vector file"), where));
    layer.vectorLayer = name->get();
    keys.sawLayer = true;
  } else if (k == "reclass" || k == "values") {
    // Rules already present means the other of reclass and values was given too.
    if (layer.rules)
      FailStudy(studyPath, Format(Tr("%1give either reclass or values, not both"), where));
    layer.rules = k == "reclass" ? ParseRanges(studyPath, roleName, value)
                                 : ParseCodes(studyPath, roleName, value);
  } else if (k == "resample") {
    const auto* name = value.as_string();
    const auto method = name ? ResamplingByName(name->get()) : std::nullopt;
    if (!method) {
      FailStudy(studyPath, Format(Tr("%1resample must be one of %2, e.g. resample = \"nearest\""),
                                  where, std::string(ResamplingNames())));
    }
    layer.resample = method;
    keys.sawResample = true;
  } else if (k == "exclude") {
    layer.exclude = ParseExclude(studyPath, roleName, value);
  } else if (k == "colours" || k == "colors") {
    // The colours table is only stored here; it is matched against the excluded codes once the
    // exclude key, wherever it stands, has been read.
    keys.colours = value.as_table();
    if (!keys.colours) {
      FailStudy(studyPath, Format(Tr("%1colours must be a table of code = \"#rrggbb\", e.g. "
                                     "colours = { 24 = \"#9e9e9e\" }"),
                                  where));
    }
  } else if (k == "encoding") {
    const auto* name = value.as_string();
    if (!name || name->get().empty())
      FailStudy(
          studyPath,
          Format(Tr("%1encoding must name an encoding, e.g. encoding = \"ISO-8859-1\""), where));
    layer.encoding = name->get();
    keys.sawEncoding = true;
  } else {
    FailStudy(studyPath, Format(Tr("%1unknown key %2; a layer takes file (with band), dem (with "
                                   "scale) or vector (with attribute, layer and encoding), reclass "
                                   "or values, resample, and exclude with colours"),
                                where, Quoted(k)));
  }
}

// The excluded codes against the source and the rules, and their colours.
void CheckExcluded(const std::string& studyPath, const std::string& roleName,
                   const std::string& where, StudyLayer& layer, const LayerKeys& keys) {
  using Source = StudyLayer::Source;
  // A DEM's values are slopes, not codes, so it takes no exclude.
  if (!layer.exclude.empty() && layer.source == Source::Dem)
    FailStudy(
        studyPath,
        Format(Tr("%1exclude is for codes of a raster or a polygon theme, not a slope"), where));
  for (const ExcludedCode& code : layer.exclude) {
    const std::string at = Format(Tr("layer %1, exclude %2: "), roleName, code.code);
    if (layer.source == Source::Raster && !code.number)
      FailStudy(studyPath,
                Format(Tr("%1a raster holds numbers; text codes are for a polygon theme"), at));
    // A code may be either excluded or graded in values, not both. Two codes are compared as
    // numbers where both are numbers, and as text otherwise.
    if (layer.rules && !layer.rules->IsRanges()) {
      for (const ReclassCode& rule : layer.rules->Codes()) {
        const bool same =
            code.number && rule.number ? *code.number == *rule.number : code.code == rule.code;
        if (same)
          FailStudy(
              studyPath,
              Format(Tr("%1the code has a grade in values too; give it one or the other"), at));
      }
    }
  }
  // Without a colours table, every excluded code keeps no colour.
  if (!keys.colours) return;
  for (const auto& [key, value] : *keys.colours) {
    const std::string code(key.str());
    const auto number = CodeAsNumber(code);
    auto found =
        std::find_if(layer.exclude.begin(), layer.exclude.end(), [&](const ExcludedCode& e) {
          // The same rule as above: a colour's key finds its excluded code by number where both
          // are numbers, and by text otherwise.
          return number && e.number ? *number == *e.number : e.code == code;
        });
    if (found == layer.exclude.end()) {
      FailStudy(studyPath, Format(Tr("layer %1, colours %2 (%3): only excluded codes take a "
                                     "colour; add %2 to exclude or remove its colour"),
                                  roleName, code, Where(value)));
    }
    const auto* text = value.as_string();
    const auto rgb = text ? ParseHexColour(text->get()) : std::nullopt;
    if (!rgb) {
      FailStudy(
          studyPath,
          Format(Tr("layer %1, colours %2 (%3): a colour is written \"#rrggbb\", e.g. \"#9e9e9e\""),
                 roleName, code, Where(value)));
    }
    found->colour = rgb;
  }
}

// The keys of a layer's table, checked against each other.
void CheckLayerKeys(const std::string& studyPath, const std::string& roleName,
                    const toml::node& node, StudyLayer& layer, const LayerKeys& keys) {
  // Also catches the shorthand form `role = ""`.
  if (layer.file.empty())
    FailStudy(studyPath, Format(Tr("layer %1: the file name is empty"), roleName));
  const std::string where = Format(Tr("layer %1 (%2): "), roleName, Where(node));
  using Source = StudyLayer::Source;
  // The checks below pair each key with the source kind it belongs to, and they run only once
  // every key is read, since the source key may come anywhere in the table.
  if (keys.sawBand && layer.source == Source::Vector)
    FailStudy(studyPath,
              Format(Tr("%1band is for rasters; a polygon theme takes attribute"), where));
  if (keys.sawScale && layer.source != Source::Dem)
    FailStudy(studyPath, Format(Tr("%1scale is for a DEM's slope (dem = \"...\")"), where));
  if (keys.sawLayer && layer.source != Source::Vector)
    FailStudy(studyPath, Format(Tr("%1layer names a layer of a vector file"), where));
  if (layer.source == Source::Vector && layer.attribute.empty()) {
    FailStudy(studyPath,
              Format(Tr("%1a polygon theme needs the field to read, e.g. attribute = \"classe\""),
                     where));
  }
  if (layer.source != Source::Vector && !layer.attribute.empty()) {
    FailStudy(studyPath,
              Format(Tr("%1attribute is for a polygon theme (vector = \"...\")"), where));
  }
  // A DEM yields slope in percent, not grades 1 to 5, so a DEM layer must give reclass or values.
  if (layer.source == Source::Dem && !layer.rules) {
    FailStudy(studyPath,
              Format(Tr("%1the slope of a DEM is in percent; give its grades, e.g. reclass = [[0, "
                        "6, 1], [6, 12, 2], [12, 20, 3], [20, 30, 4], [30, inf, 5]]"),
                     where));
  }
  if (keys.sawResample && layer.source == Source::Vector)
    FailStudy(
        studyPath,
        Format(Tr("%1resample is for rasters and DEMs; a polygon theme is rasterised"), where));
  if (keys.sawEncoding && layer.source != Source::Vector)
    FailStudy(studyPath,
              Format(Tr("%1encoding is for a polygon theme's texts (vector = \"...\")"), where));
  // Run after the source kind is settled, because what an excluded code may be depends on it.
  CheckExcluded(studyPath, roleName, where, layer, keys);
  // A raster or DEM holds numbers only. When values has any text code, the loop finds the first
  // one and names it.
  if (layer.source != Source::Vector && layer.rules && !layer.rules->IsRanges() &&
      !layer.rules->AllCodesNumeric()) {
    for (const ReclassCode& code : layer.rules->Codes()) {
      if (!code.number) {
        FailStudy(studyPath, Format(Tr("layer %1, code %2: a raster holds numbers; text codes are "
                                       "for a polygon theme's attribute"),
                                    roleName, code.code));
      }
    }
  }
}

}  // namespace

StudyLayer ParseLayer(const std::string& studyPath, const std::string& name,
                      const toml::node& node) {
  // The [layers] key as written names the layer in every message, whether it is a role's key or a
  // name of its own.
  const std::string& roleName = name;
  StudyLayer layer;
  // A key that is a role fills the role, and any other key becomes the layer's name. Whether that
  // name is allowed is not judged here.
  if (const LayerRole* role = RoleByKey(name))
    layer.role = role->kind;
  else
    layer.name = name;
  LayerKeys keys;
  // The plain-text form is shorthand for a raster file, with the default band 1 and no rules.
  if (const auto* text = node.as_string()) {
    layer.file = text->get();
    keys.sources = 1;
  } else if (const auto* table = node.as_table()) {
    // Keys may come in any order. The checks that compare keys with each other wait until
    // CheckLayerKeys, after the whole table is read.
    for (const auto& [key, value] : *table)
      ParseLayerKey(studyPath, roleName, key, value, layer, keys);
    if (keys.sources == 0) {
      FailStudy(studyPath, Format(Tr("layer %1 (%2): no file; write %1 = { file = \"...\", band = "
                                     "1 }, or dem = \"...\", or vector = \"...\""),
                                  roleName, Where(node)));
    }
    if (keys.sources > 1)
      FailStudy(studyPath, Format(Tr("layer %1 (%2): give one of file, dem and vector"), roleName,
                                  Where(node)));
  } else {
    FailStudy(studyPath, Format(Tr("layer %1 (%2): write a file name, %1 = \"file.tif\", or a "
                                   "table, %1 = { file = \"file.tif\", band = 1 }"),
                                roleName, Where(node)));
  }
  CheckLayerKeys(studyPath, roleName, node, layer, keys);
  // The path is resolved only after every check on the layer has passed.
  layer.path = ResolvePath(studyPath, layer.file);
  return layer;
}

StudyZones ParseZones(const std::string& studyPath, const toml::table& table) {
  StudyZones zones;
  for (const auto& [key, value] : table) {
    const std::string_view k = key.str();
    const std::string where = Format(Tr("[zones] (%1): "), Where(value));
    const auto* text = value.as_string();
    // The key picks which field to fill, and an unknown key gives nullptr. Because of that, an
    // unknown key is reported before its value is checked.
    std::string* field = k == "file"        ? &zones.file
                         : k == "attribute" ? &zones.attribute
                         : k == "layer"     ? &zones.layer
                         : k == "where"     ? &zones.where
                                            : nullptr;
    if (!field) {
      FailStudy(studyPath,
                Format(Tr("%1unknown key %2; [zones] takes file, attribute, layer and where"),
                       where, Quoted(k)));
    }
    if (!text || text->get().empty()) {
      FailStudy(studyPath, Format(Tr("%1%2 must be a text, e.g. %3"), where, std::string(k),
                                  k == "file"        ? "file = \"municipios.gpkg\""
                                  : k == "attribute" ? "attribute = \"nome\""
                                  : k == "layer"     ? "layer = \"municipios\""
                                                     : "where = \"uf = 'PA'\""));
    }
    *field = text->get();
  }
  // Only file is required; attribute, layer and where may each be left out.
  if (zones.file.empty()) {
    FailStudy(
        studyPath,
        Format(Tr("[zones] (%1): no file; name the polygons, e.g. file = \"municipios.gpkg\""),
               Where(table)));
  }
  zones.path = ResolvePath(studyPath, zones.file);
  return zones;
}
