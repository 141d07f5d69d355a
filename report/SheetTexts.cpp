#include "SheetTexts.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "Reclass.h"
#include "SheetFigures.h"
#include "StudyFile.h"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

constexpr LayerKind kRoleOrder[] = {lkDeclividade, lkSolo, lkCoberturaVegetal, lkClima, lkRocha,
                                    lkAntropica,   lkAPP};

std::string Get(const MapMetadata& metadata, const std::string& key) {
  const auto found = metadata.find(key);
  return found == metadata.end() ? std::string() : found->second;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string::npos;
       at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

// A number as the map's metadata writes it ("1.5", "-inf"); none otherwise.
std::optional<double> MetadataNumber(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return value;
}

// "0,2 × declividade", "declividade" (weight 1), "125 (declividade − 1)".
std::string Term(double weight, const std::string& role, bool minusOne) {
  const std::string grade = minusOne ? "(" + role + " − 1)" : role;
  if (weight == 1) return grade;
  return BrazilianShortNumber(weight) + (minusOne ? " " : " × ") + grade;
}

std::string Sum(const std::vector<std::string>& terms) {
  std::string text;
  for (const std::string& term : terms) text += (text.empty() ? "" : " + ") + term;
  return text;
}

// "[1; 1,5)", "abaixo de 1,05", "a partir de 2,95".
std::string HalfOpenRange(double from, double to) {
  if (std::isinf(from) && std::isinf(to)) return "qualquer valor";
  if (std::isinf(from)) return "abaixo de " + BrazilianShortNumber(to);
  if (std::isinf(to)) return "a partir de " + BrazilianShortNumber(from);
  std::string text = "[";
  text += BrazilianShortNumber(from);
  text += "; ";
  text += BrazilianShortNumber(to);
  text += ")";
  return text;
}

// TAV_MODEL_CLASSES as "Muito Fraca [1; 1,5); …"; none when it cannot be read.
std::optional<std::string> OwnClassesText(const std::string& text) {
  const auto classes = ParseOwnClasses(text);
  if (!classes) return std::nullopt;
  std::string out;
  for (const OwnClassText& c : *classes)
    out += (out.empty() ? "" : "; ") + c.name + " " + HalfOpenRange(c.from, c.to);
  return out;
}

bool IsHexColour(const std::string& text, std::size_t at) {
  if (at + 6 > text.size()) return false;
  for (std::size_t i = at; i < at + 6; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

ModelSummary OwnModelSummary(const MapMetadata& metadata) {
  ModelSummary summary;
  const std::string combination = Get(metadata, "TAV_MODEL_COMBINATION");
  const bool mean = combination == "weighted mean";
  summary.title = std::string("Modelo próprio (") +
                  (mean                            ? "média ponderada"
                   : combination == "weighted sum" ? "soma ponderada"
                                                   : combination) +
                  ")";
  // "declividade = 1; solo = 1"
  std::vector<std::string> terms;
  double weightSum = 0;
  bool readable = true;
  for (const std::string& item : Split(Get(metadata, "TAV_MODEL_WEIGHTS"), "; ")) {
    const std::size_t equals = item.find(" = ");
    const auto weight =
        equals == std::string::npos ? std::nullopt : MetadataNumber(item.substr(equals + 3));
    if (!weight) {
      readable = false;
      break;
    }
    terms.push_back(Term(*weight, item.substr(0, equals), false));
    weightSum += *weight;
  }
  if (readable && !terms.empty()) {
    std::string index = Sum(terms);
    if (mean) index = "(" + index + ") / " + BrazilianShortNumber(weightSum);
    const auto offset = MetadataNumber(Get(metadata, "TAV_MODEL_OFFSET"));
    if (offset && *offset != 0)
      index += (*offset > 0 ? " + " : " − ") + BrazilianShortNumber(std::fabs(*offset));
    summary.formula = "Índice = " + index;
  } else {
    summary.formula = "Pesos: " + Get(metadata, "TAV_MODEL_WEIGHTS");
  }
  const std::string classes = Get(metadata, "TAV_MODEL_CLASSES");
  summary.classes = OwnClassesText(classes).value_or(classes);
  return summary;
}

ModelSummary BuiltInSummary(FragilityModel model, const std::vector<MapClass>& classes) {
  const BuiltInModelText& text = BuiltInModelTextOf(model);
  ModelSummary summary;
  summary.title = "Modelo " + Upper(ModelName(model)) + " (embutido)";
  std::vector<std::string> terms;
  for (const BuiltInTerm& term : text.terms)
    terms.push_back(Term(term.weight, StudyRoleName(term.role), text.gradeMinusOne));
  summary.formula = std::string(text.indexName) + " = " + Sum(terms);
  for (std::size_t c = 0; c < text.classes.size(); ++c) {
    const BuiltInClassRange& range = text.classes[c];
    const std::string name = c < classes.size() ? classes[c].name : std::to_string(c + 1);
    summary.classes +=
        (summary.classes.empty() ? "" : "; ") + name + ": " + BrazilianShortNumber(range.low) +
        (std::isinf(range.high) ? " ou mais" : " a " + BrazilianShortNumber(range.high));
  }
  return summary;
}

// Rules as TAV_RULES_<ROLE> writes them, in the sheet's numbers: "[0; 6) → 1; Argissolo → 3".
std::string RulesText(const std::string& role, const std::string& text) {
  try {
    const Reclass rules = ParseReclassText(role, text);
    std::string out;
    auto add = [&out](const std::string& rule) { out += (out.empty() ? "" : "; ") + rule; };
    for (const ReclassRange& r : rules.Ranges())
      add(HalfOpenRange(r.from, r.to) + " → " + BrazilianShortNumber(r.grade));
    for (const ReclassCode& c : rules.Codes())
      add((c.number ? BrazilianShortNumber(*c.number) : c.code) + " → " +
          BrazilianShortNumber(c.grade));
    return out;
  } catch (const std::exception&) {
    return text;
  }
}

// The file of TAV_INPUT_<ROLE>: "dados/dem.tif; 243218 bytes; modified …[; band 2]".
std::string SourceText(const std::string& input) {
  const std::size_t bytes = input.rfind(" bytes; modified ");
  std::string path = input;
  if (bytes != std::string::npos) {
    const std::size_t separator = input.rfind("; ", bytes);
    if (separator != std::string::npos) path = input.substr(0, separator);
  }
  const std::size_t band = input.rfind("; band ");
  if (band != std::string::npos && band > path.size())
    return path + ", banda " + input.substr(band + 7);
  return path;
}

}  // namespace

std::optional<std::vector<OwnClassText>> ParseOwnClasses(const std::string& text) {
  std::vector<OwnClassText> classes;
  std::size_t at = 0;
  while (at < text.size()) {
    // An entry ends in ") #rrggbb", then "; " or the end of the text.
    std::size_t close = text.find(") #", at);
    while (close != std::string::npos &&
           !(IsHexColour(text, close + 3) &&
             (close + 9 == text.size() || text.compare(close + 9, 2, "; ") == 0)))
      close = text.find(") #", close + 1);
    if (close == std::string::npos) return std::nullopt;
    const std::string entry = text.substr(at, close - at);  // "1 Muito Fraca [1, 1.5"
    at = close + 11;
    const std::size_t space = entry.find(' ');
    const std::size_t open = entry.rfind(" [");
    const std::size_t comma = open == std::string::npos ? open : entry.find(", ", open);
    if (space == std::string::npos || open == std::string::npos || open < space ||
        comma == std::string::npos)
      return std::nullopt;
    OwnClassText c;
    const auto value = MetadataNumber(entry.substr(0, space));
    const auto from = MetadataNumber(entry.substr(open + 2, comma - open - 2));
    const auto to = MetadataNumber(entry.substr(comma + 2));
    if (!value || !from || !to || *value < 1 || *value > 255) return std::nullopt;
    c.value = static_cast<int>(*value);
    c.name = entry.substr(space + 1, open - space - 1);
    c.from = *from;
    c.to = *to;
    classes.push_back(std::move(c));
  }
  if (classes.empty()) return std::nullopt;
  return classes;
}

ModelSummary SummariseModel(const MapMetadata& metadata, const std::vector<MapClass>& classes) {
  const std::string model = Get(metadata, "TAV_MODEL");
  if (model == "own") return OwnModelSummary(metadata);
  if (const auto builtIn = ModelFromName(model)) return BuiltInSummary(*builtIn, classes);
  ModelSummary unknown;
  unknown.title = model.empty() ? "Modelo não informado no mapa" : "Modelo " + model;
  return unknown;
}

std::vector<SheetLayer> SheetLayers(const MapMetadata& metadata) {
  std::vector<SheetLayer> layers;
  for (LayerKind kind : kRoleOrder) {
    const std::string role = StudyRoleName(kind);
    const auto input = metadata.find("TAV_INPUT_" + Upper(role));
    if (input == metadata.end()) continue;
    SheetLayer layer;
    layer.role = role;
    layer.source = SourceText(input->second);
    const std::string rules = Get(metadata, "TAV_RULES_" + Upper(role));
    if (!rules.empty()) layer.rules = RulesText(role, rules);
    layers.push_back(std::move(layer));
  }
  return layers;
}

std::optional<std::string> LatestInputDate(const MapMetadata& metadata) {
  static constexpr char kForm[] = "dddd-dd-ddTdd:dd:ddZ";
  static constexpr std::size_t kWidth = sizeof kForm - 1;
  std::optional<std::string> latest;
  for (const auto& [key, value] : metadata) {
    if (key.rfind("TAV_INPUT_", 0) != 0) continue;
    const std::size_t at = value.rfind("; modified ");
    if (at == std::string::npos) continue;
    const std::string date = value.substr(at + 11, kWidth);
    bool valid = date.size() == kWidth;
    for (std::size_t i = 0; valid && i < kWidth; ++i)
      valid = kForm[i] == 'd' ? date[i] >= '0' && date[i] <= '9' : date[i] == kForm[i];
    if (valid && (!latest || date > *latest)) latest = date;
  }
  return latest;
}

std::string BrazilianDate(const std::string& isoUtc) {
  if (isoUtc.size() < 10) return isoUtc;
  return isoUtc.substr(8, 2) + "/" + isoUtc.substr(5, 2) + "/" + isoUtc.substr(0, 4);
}

const BuiltInModelText& BuiltInModelTextOf(FragilityModel model) {
  static const BuiltInModelText kTav{"GFTAV",
                                     false,
                                     {{lkDeclividade, 7},
                                      {lkSolo, 1},
                                      {lkCoberturaVegetal, 6},
                                      {lkClima, 1},
                                      {lkRocha, 1},
                                      {lkAntropica, 5},
                                      {lkAPP, 6}},
                                     {{0, 34}, {34.1, 41}, {41.1, 48}, {48.1, 55}, {55.1, 123}}};
  static const BuiltInModelText kRoss{
      "GFROSS",
      true,
      {{lkDeclividade, 125}, {lkSolo, 25}, {lkCoberturaVegetal, 5}, {lkClima, 1}},
      {{1, 69}, {70, 113}, {114, 140}, {141, 300}, {301, kInfinity}}};
  static const BuiltInModelText kCrepani{"GFCREPANI",
                                         false,
                                         {{lkDeclividade, 0.2},
                                          {lkSolo, 0.2},
                                          {lkCoberturaVegetal, 0.2},
                                          {lkClima, 0.2},
                                          {lkRocha, 0.2}},
                                         {{0, 0.6}, {0.6, 1.6}, {1.6, 2.4}, {2.4, 3.2}, {3.2, 5}}};
  switch (model) {
    case fmTav:
      return kTav;
    case fmRoss:
      return kRoss;
    case fmCrepani:
      return kCrepani;
  }
  return kTav;
}
