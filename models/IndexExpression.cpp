#include "IndexExpression.h"

#include <muParser.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "ExpressionText.h"
#include "Messages.h"

using namespace expression;

IndexExpressionError::IndexExpressionError(std::string where, std::string text,
                                           std::size_t position, const std::string& what)
    : TavError(Place(where) +
               (position == 0 ? std::string()
                : position > text.size()
                    ? std::string(Tr(", at the end"))
                    : Format(Tr(", character %1"), CharacterAt(text, position))) +
               ": " + what),
      where_(std::move(where)),
      text_(std::move(text)),
      position_(position == 0 || position > text_.size() ? position
                                                         : CharacterAt(text_, position)) {}

const std::vector<std::string>& ExpressionFunctionNames() {
  static const std::vector<std::string> names = [] {
    mu::Parser parser;
    DefineExpressionFunctions(parser);
    std::vector<std::string> found;
    for (const auto& entry : parser.GetFunDef()) found.push_back(entry.first);
    std::sort(found.begin(), found.end());
    return found;
  }();
  return names;
}

std::string ExpressionNameProblem(const std::string& name) {
  if (name.empty()) return Tr("is empty");
  if (!(std::islower(static_cast<unsigned char>(name[0])) || name[0] == '_') ||
      !std::all_of(name.begin(), name.end(), [](char c) {
        return std::islower(static_cast<unsigned char>(c)) || IsDigit(c) || c == '_';
      })) {
    return Tr(
        "is not a name: a name is lower-case letters, digits and _, not starting with a "
        "digit");
  }
  const auto& functions = ExpressionFunctionNames();
  if (std::binary_search(functions.begin(), functions.end(), name))
    return Tr("is the name of a function of the expression language");
  if (BuiltInConstants().count(name))
    return Tr("is the name of a constant of the expression language");
  return {};
}

namespace {

// What every name stands for.
enum class Kind { Layer, Term, Constant };
using NameTable = std::map<std::string, std::pair<Kind, std::size_t>>;

// Every text once: its names known, no assignment. Text 0 is the index, text
// 1 + n term n.
struct Text {
  std::string where;
  const std::string* text;
  std::vector<std::pair<std::size_t, std::size_t>> terms;  // term, 0-based place of its use
  std::vector<std::size_t> layers;
  std::vector<std::size_t> constants;
};

// The names of the layers, the terms and the constants, each refused where it
// cannot be a name or is taken already.
NameTable DeclareNames(const IndexDefinition& definition,
                       const std::vector<std::string>& layerNames) {
  NameTable names;
  const auto declare = [&](const std::string& table, const std::string& name, Kind kind,
                           std::size_t n) {
    if (auto problem = ExpressionNameProblem(name); !problem.empty())
      throw IndexExpressionError(table + "." + name, name, 0,
                                 Format(Tr("\"%1\" %2"), name, problem));
    if (!names.emplace(name, std::make_pair(kind, n)).second) {
      throw IndexExpressionError(
          table + "." + name, name, 0,
          Format(Tr("\"%1\" names a layer, a term or a constant already; give each its own name"),
                 name));
    }
  };
  for (std::size_t n = 0; n < layerNames.size(); ++n)
    declare("layers", layerNames[n], Kind::Layer, n);
  for (std::size_t n = 0; n < definition.terms.size(); ++n)
    declare("terms", definition.terms[n].first, Kind::Term, n);
  for (std::size_t n = 0; n < definition.constants.size(); ++n) {
    const auto& [name, value] = definition.constants[n];
    declare("constants", name, Kind::Constant, n);
    if (!std::isfinite(value))
      throw IndexExpressionError("constants." + name, name, 0,
                                 Tr("the value must be a finite number"));
  }
  return names;
}

// The names a text uses, sorted into its layers, terms and constants; an
// empty text, an assignment, an unknown function or name is refused.
struct NameLists {
  const std::vector<std::string>& layers;
  std::vector<std::string> terms;
  std::vector<std::string> constants;
};
void ReadNames(Text& t, const NameTable& names, const NameLists& lists) {
  const std::string& text = *t.text;
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    throw IndexExpressionError(t.where, text, 0, Tr("the expression is empty"));
  if (const auto at = AssignmentAt(text); at != std::string::npos) {
    throw IndexExpressionError(t.where, text, at + 1,
                               Tr("\"=\" assigns, which an index cannot; compare with \"==\""));
  }
  for (const NameUse& use : ScanNames(text)) {
    if (use.call) {
      const auto& functions = ExpressionFunctionNames();
      if (std::binary_search(functions.begin(), functions.end(), use.name)) continue;
      throw IndexExpressionError(
          t.where, text, use.at + 1,
          Format(Tr("unknown function \"%1\"; the functions are %2"), use.name, List(functions)));
    }
    const auto found = names.find(use.name);
    if (found == names.end()) {
      if (BuiltInConstants().count(use.name)) continue;
      std::string lower = use.name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const bool ascii = std::none_of(use.name.begin(), use.name.end(), IsNonAscii);
      const std::string hint = !ascii ? std::string(Tr(" (a name is ASCII letters, digits and _)"))
                               : lower != use.name && names.count(lower)
                                   ? Format(Tr(" (names are lower case: %1)"), lower)
                                   : "";
      throw IndexExpressionError(
          t.where, text, use.at + 1,
          Format(Tr("unknown name \"%1\"%2; the layers are %3; the terms %4; the constants %5"),
                 use.name, hint, List(lists.layers), List(lists.terms), List(lists.constants)));
    }
    const auto [kind, n] = found->second;
    if (kind == Kind::Layer) t.layers.push_back(n);
    if (kind == Kind::Term) t.terms.emplace_back(n, use.at);
    if (kind == Kind::Constant) t.constants.push_back(n);
  }
}

// No term reaches itself. Depth first, keeping the path for the message.
void RefuseTermsThatReachThemselves(const std::vector<Text>& texts,
                                    const std::vector<std::string>& termNames) {
  enum class Mark { None, OnPath, Done };
  std::vector<Mark> mark(termNames.size(), Mark::None);
  std::vector<std::size_t> path;
  std::function<void(std::size_t)> visit = [&](std::size_t term) {
    mark[term] = Mark::OnPath;
    path.push_back(term);
    for (const auto& [next, at] : texts[1 + term].terms) {
      if (mark[next] == Mark::OnPath) {
        std::string chain;
        const auto from = std::find(path.begin(), path.end(), next);
        for (auto it = from; it != path.end(); ++it) chain += termNames[*it] + " → ";
        chain += termNames[next];
        throw IndexExpressionError(
            texts[1 + term].where, *texts[1 + term].text, at + 1,
            Format(Tr("the term %1 refers to itself (%2)"), termNames[next], chain));
      }
      if (mark[next] == Mark::None) visit(next);
    }
    path.pop_back();
    mark[term] = Mark::Done;
  };
  for (std::size_t term = 0; term < termNames.size(); ++term)
    if (mark[term] == Mark::None) visit(term);
}

// The text parses, to one value. The names are all defined, so what muParser
// refuses is a fault of the syntax.
void CheckParses(const Text& t, const NameTable& names, const IndexDefinition& definition) {
  const std::string& text = *t.text;
  mu::Parser parser;
  DefineExpressionFunctions(parser);
  std::vector<double> dummies(names.size(), 1.0);
  std::size_t next = 0;
  for (const auto& [name, what] : names) {
    if (what.first == Kind::Constant)
      parser.DefineConst(name, definition.constants[what.second].second);
    else
      parser.DefineVar(name, &dummies[next++]);
  }
  try {
    parser.SetExpr(text);
    parser.Eval();
  } catch (const mu::Parser::exception_type& error) {
    const auto at = static_cast<std::size_t>(std::max(0, error.GetPos()));
    throw IndexExpressionError(t.where, text, std::min(at + 1, text.size() + 1),
                               ParserMessage(error.GetMsg()));
  }
  if (parser.GetNumResults() != 1) {
    const auto at = TopLevelCommaAt(text);
    throw IndexExpressionError(t.where, text, at == std::string::npos ? 0 : at + 1,
                               Tr("the expression gives more than one value; a comma separates "
                                  "only a function's arguments"));
  }
}

}  // namespace

IndexExpression::IndexExpression(IndexDefinition definition,
                                 const std::vector<std::string>& layerNames)
    : definition_(std::move(definition)) {
  const NameTable names = DeclareNames(definition_, layerNames);
  NameLists lists{layerNames, {}, {}};
  for (const auto& term : definition_.terms) lists.terms.push_back(term.first);
  for (const auto& constant : definition_.constants) lists.constants.push_back(constant.first);
  const std::vector<std::string>& termNames = lists.terms;

  std::vector<Text> texts;
  texts.push_back({"index", &definition_.index, {}, {}, {}});
  for (const auto& [name, text] : definition_.terms)
    texts.push_back({"terms." + name, &text, {}, {}, {}});
  for (Text& t : texts) ReadNames(t, names, lists);
  RefuseTermsThatReachThemselves(texts, termNames);
  for (const Text& t : texts) CheckParses(t, names, definition_);

  // The pieces the index reads, each after those it reads.
  std::vector<bool> reached(definition_.terms.size(), false);
  std::vector<std::size_t> order;
  std::function<void(std::size_t)> reach = [&](std::size_t text) {
    for (const auto& use : texts[text].terms) {
      if (reached[use.first]) continue;
      reached[use.first] = true;
      reach(1 + use.first);
      order.push_back(use.first);
    }
  };
  reach(0);
  std::vector<bool> layerRead(layerNames.size(), false);
  std::vector<bool> constantRead(definition_.constants.size(), false);
  for (std::size_t text = 0; text < texts.size(); ++text) {
    if (text > 0 && !reached[text - 1]) continue;
    for (std::size_t layer : texts[text].layers) layerRead[layer] = true;
    for (std::size_t constant : texts[text].constants) constantRead[constant] = true;
  }
  std::vector<std::size_t> layerIndex(layerNames.size(), 0);
  for (std::size_t n = 0; n < layerNames.size(); ++n) {
    if (!layerRead[n]) continue;
    layerIndex[n] = layers_.size();
    layers_.push_back(layerNames[n]);
    layerPlaces_.push_back(n);
  }
  std::vector<std::size_t> pieceOfTerm(definition_.terms.size(), 0);
  const auto addPiece = [&](std::size_t text, const std::string& name) {
    Piece piece;
    piece.name = name;
    piece.text = *texts[text].text;
    for (std::size_t layer : texts[text].layers) piece.layers.push_back(layerIndex[layer]);
    for (const auto& use : texts[text].terms) piece.pieces.push_back(pieceOfTerm[use.first]);
    for (auto* list : {&piece.layers, &piece.pieces}) {
      std::sort(list->begin(), list->end());
      list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    pieces_.push_back(std::move(piece));
  };
  for (std::size_t term : order) {
    pieceOfTerm[term] = pieces_.size();
    addPiece(1 + term, termNames[term]);
  }
  addPiece(0, "index");
  for (std::size_t n = 0; n < termNames.size(); ++n)
    if (!reached[n]) unused_.push_back(termNames[n]);
  for (std::size_t n = 0; n < lists.constants.size(); ++n)
    if (!constantRead[n]) unused_.push_back(lists.constants[n]);
}

std::vector<double> IndexExpression::ConstantValues() const {
  std::vector<double> values;
  for (const auto& constant : definition_.constants) values.push_back(constant.second);
  return values;
}

std::string ExpressionNumber(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  std::string number(text, result.ptr);
  // muParser reads no sign inside a number: a negative one is a negation, in parentheses.
  return value < 0 || (value == 0 && std::signbit(value)) ? "(" + number + ")" : number;
}

IndexDefinition WeightedIndexDefinition(
    bool mean, double offset, const std::vector<std::pair<std::string, double>>& weights) {
  IndexDefinition definition;
  std::set<std::string> layers;
  for (const auto& weight : weights) layers.insert(weight.first);
  std::string products, total;
  double sumOfWeights = 0;
  for (const auto& [layer, weight] : weights) {
    std::string name = "w_" + layer;
    while (layers.count(name)) name = "_" + name;
    definition.constants.emplace_back(name, weight);
    products += (products.empty() ? "" : " + ") + name + " * " + layer;
    total += (total.empty() ? "" : " + ") + name;
    sumOfWeights += weight;
  }
  std::string sum = products.empty() ? "0" : "(" + products + ")";
  if (mean) sum = sumOfWeights != 0 ? sum + " / (" + total + ")" : "0";
  definition.index = offset != 0 ? ExpressionNumber(offset) + " + " + sum : sum;
  return definition;
}
