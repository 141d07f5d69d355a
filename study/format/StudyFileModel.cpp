// Reading a study's [model] and [grid] tables.

#include <algorithm>
#include <array>
#include <cmath>

#include "HexColour.h"
#include "Messages.h"
#include "StudyFileReading.h"
#include "TavError.h"

namespace {

// A name a [model] table gives a layer (a weight's, an AHP criterion's): a role's
// key, or a name of the study's own. Whether [layers] has it is checked once the
// whole study is read (CheckOwnModelNames).
void CheckWeightName(const std::string& studyPath, const std::string& at, std::string_view name) {
  // A role's key is accepted at once. Any other name must pass LayerNameProblem, and FailStudy
  // never returns, so returning means the name is well formed; whether [layers] defines it is left
  // to CheckOwnModelNames.
  if (RoleByKey(name)) return;
  if (const std::string problem = LayerNameProblem(std::string(name)); !problem.empty())
    FailStudy(studyPath, at + Quoted(name) + " " + problem);
}

// weights = { layer = weight, ... }: the roles first, in their order, then the
// other names, sorted (as TOML's tables are read).
std::vector<std::pair<std::string, double>> ParseWeights(const std::string& studyPath,
                                                         const std::string& where,
                                                         const toml::node& value) {
  // An empty table is refused along with a value that is not a table, so every list ParseWeights
  // returns holds at least one entry.
  const auto* weights = value.as_table();
  if (!weights || weights->empty()) {
    FailStudy(studyPath,
              Format(Tr("%1weights must be a table of role = weight, e.g. weights = { declividade "
                        "= 125, solo = 25 } (or layer = weight, for a layer named under [layers])"),
                     where));
  }
  // byRole holds role weights by kind, so their final order follows LayerRoles and not the order
  // written; named keeps the other names in the order the table is iterated.
  std::array<std::optional<double>, kLayerKindCount> byRole;
  std::vector<std::pair<std::string, double>> named;
  for (const auto& [layerKey, weightNode] : *weights) {
    const std::string_view name = layerKey.str();
    CheckWeightName(studyPath, Format(Tr("[model] weights (%1): "), Where(weightNode)), name);
    bool ok = false;
    const double weight = NumberOf(weightNode, ok);
    // Integers and floats are both accepted; infinity and NaN are refused because the weights feed
    // a sum and, for a weighted mean, a division by that sum.
    if (!ok || !std::isfinite(weight)) {
      FailStudy(studyPath, Format(Tr("[model] weights (%1): the weight of %2 must be a number"),
                                  Where(weightNode), std::string(name)));
    }
    if (const LayerRole* role = RoleByKey(name))
      byRole[static_cast<std::size_t>(role->kind)] = weight;
    else
      named.emplace_back(std::string(name), weight);
  }
  // Example: weights = { solo = 25, minha = 3, declividade = 125 }, with declividade before solo
  // among the roles, comes out as declividade 125, solo 25, minha 3.
  std::vector<std::pair<std::string, double>> inOrder;
  for (const LayerRole& role : LayerRoles()) {
    if (const auto& w = byRole[static_cast<std::size_t>(role.kind)])
      inOrder.emplace_back(role.studyKey, *w);
  }
  inOrder.insert(inOrder.end(), named.begin(), named.end());
  return inOrder;
}

// index = "..." with [model.terms] and [model.constants], as given; compiled once
// the layers are known (CheckOwnModelNames).
std::string ParseIndexText(const std::string& studyPath, const std::string& where,
                           const toml::node& value) {
  const auto* text = value.as_string();
  // FailStudy throws, so text is non-null past this check. The text is returned uncompiled;
  // ParseOwnModel only marks that an index exists.
  if (!text)
    FailStudy(studyPath,
              Format(Tr("%1index must be a text, e.g. index = \"(geologia + relevo + solo) / 3\""),
                     where));
  return text->get();
}

std::vector<std::pair<std::string, std::string>> ParseTerms(const std::string& studyPath,
                                                            const toml::node& value) {
  const auto* table = value.as_table();
  if (!table)
    FailStudy(studyPath, Format(Tr("[model] (%1): terms must be a table of name = \"expression\", "
                                   "e.g. [model.terms] relevo = \"(amplitude + declividade) / 2\""),
                                Where(value)));
  std::vector<std::pair<std::string, std::string>> terms;
  // Each key names a term; its value must be a string, kept verbatim and in table order for the
  // index compiler.
  for (const auto& [key, node] : *table) {
    const auto* text = node.as_string();
    if (!text)
      FailStudy(
          studyPath,
          Format(
              Tr("[model.terms] %1 (%2): a term is an expression in a text, e.g. \"(a + b) / 2\""),
              std::string(key.str()), Where(node)));
    terms.emplace_back(std::string(key.str()), text->get());
  }
  return terms;
}

std::vector<std::pair<std::string, double>> ParseConstants(const std::string& studyPath,
                                                           const toml::node& value) {
  const auto* table = value.as_table();
  if (!table)
    FailStudy(studyPath, Format(Tr("[model] (%1): constants must be a table of name = number, e.g. "
                                   "[model.constants] w_geo = 0.2"),
                                Where(value)));
  std::vector<std::pair<std::string, double>> constants;
  for (const auto& [key, node] : *table) {
    bool ok = false;
    const double number = NumberOf(node, ok);
    // Constants follow the same rule as weights: an integer or float, finite.
    if (!ok || !std::isfinite(number))
      FailStudy(studyPath,
                Format(Tr("[model.constants] %1 (%2): a constant is a number, e.g. %1 = 0.2"),
                       std::string(key.str()), Where(node)));
    constants.emplace_back(std::string(key.str()), number);
  }
  return constants;
}

// [model.ahp]: layers, pairwise and accept_inconsistency; the weights are computed here.
OwnAhp ParseAhp(const std::string& studyPath, const toml::node& value) {
  const auto* table = value.as_table();
  if (!table)
    FailStudy(studyPath,
              Format(Tr("[model] (%1): ahp must be a table: [model.ahp] with layers and pairwise"),
                     Where(value)));
  OwnAhp ahp;
  bool sawLayers = false, sawPairwise = false;
  for (const auto& [key, node] : *table) {
    const std::string_view k = key.str();
    const std::string where = Format(Tr("[model.ahp] (%1): "), Where(node));
    if (k == "layers") {
      const auto* names = node.as_array();
      if (!names || names->empty())
        FailStudy(studyPath, Format(Tr("%1layers must be a list of the layers compared, e.g. "
                                       "layers = [\"declividade\", \"solo\"]"),
                                    where));
      for (const toml::node& item : *names) {
        const auto* name = item.as_string();
        if (!name)
          FailStudy(studyPath, Format(Tr("%1layers must be a list of layer names"), where));
        CheckWeightName(studyPath, where, name->get());
        // A layer listed twice is refused, so ahp.layers holds distinct names, one for each row
        // and column of the pairwise matrix.
        if (std::find(ahp.layers.begin(), ahp.layers.end(), name->get()) != ahp.layers.end())
          FailStudy(studyPath, Format(Tr("%1the layer %2 is listed twice"), where, name->get()));
        ahp.layers.push_back(name->get());
      }
      sawLayers = true;
    } else if (k == "pairwise") {
      const auto* rows = node.as_array();
      if (!rows)
        FailStudy(studyPath, Format(Tr("%1pairwise must be the matrix of comparisons, a list of "
                                       "rows, e.g. [[1, 3], [\"1/3\", 1]]"),
                                    where));
      for (std::size_t r = 0; r < rows->size(); ++r) {
        const auto* row = rows->get(r)->as_array();
        if (!row)
          FailStudy(studyPath,
                    Format(Tr("%1pairwise row %2 must be a list of numbers, e.g. [1, 3, \"1/5\"]"),
                           where, std::to_string(r + 1)));
        std::vector<double> entries;
        for (std::size_t c = 0; c < row->size(); ++c) {
          const toml::node& entry = *row->get(c);
          bool ok = false;
          double number = NumberOf(entry, ok);
          // A string entry replaces the NumberOf result, which is not ok for strings. It must
          // parse as a fraction such as "1/3"; otherwise ok becomes false and the entry fails.
          if (const auto* text = entry.as_string()) {
            const auto fraction = ParseAhpFraction(text->get());
            ok = fraction.has_value();
            number = fraction.value_or(0);
          }
          if (!ok)
            FailStudy(studyPath, Format(Tr("%1pairwise row %2, column %3: a comparison is a number "
                                           "from 1/9 to 9, e.g. 3 or \"1/3\""),
                                        where, std::to_string(r + 1), std::to_string(c + 1)));
          // Rows are kept as written, and their count and lengths go unchanged to
          // ComputeAhpWeights with the layer names.
          entries.push_back(number);
        }
        ahp.pairwise.push_back(std::move(entries));
      }
      sawPairwise = true;
    } else if (k == "accept_inconsistency") {
      const auto* accept = node.as_boolean();
      if (!accept)
        FailStudy(studyPath, Format(Tr("%1accept_inconsistency must be true or false"), where));
      ahp.acceptInconsistency = accept->get();
    } else {
      FailStudy(
          studyPath,
          Format(
              Tr("%1unknown key %2; [model.ahp] takes layers, pairwise and accept_inconsistency"),
              where, Quoted(k)));
    }
  }
  // Keys may come in any order, so both are required only after the loop; accept_inconsistency is
  // optional and keeps OwnAhp's default.
  if (!sawLayers || !sawPairwise)
    FailStudy(studyPath, Tr("[model.ahp]: give layers = [...] and pairwise = [[...], ...], the "
                            "comparisons of the layers two at a time on Saaty's 1 to 9 scale"));
  try {
    // ComputeAhpWeights reports problems as TavError; re-raising through FailStudy puts the study
    // path in front of its message.
    ahp.result = ComputeAhpWeights(ahp.pairwise, ahp.layers, ahp.acceptInconsistency);
  } catch (const TavError& error) {
    FailStudy(studyPath, error.what());
  }
  return ahp;
}

// A weighted mean divides by the sum of the weights: a sum of 0 (on paper, so
// also one that differs from 0 by rounding alone) is refused.
void CheckMeanWeights(const std::string& studyPath, const OwnModel& model) {
  // Only a weighted mean divides by the sum, so the weights of a weighted sum may cancel out.
  if (model.combination != OwnModel::Combination::WeightedMean) return;
  double sum = 0, size = 0;
  std::string listed;
  for (const auto& [layer, weight] : model.weights) {
    sum += weight;
    size += std::fabs(weight);
    // Builds the list for the message, e.g. "declividade = 125, solo = 25", with numbers written
    // by ReclassNumber.
    listed += (listed.empty() ? "" : ", ") + layer + " = " + ReclassNumber(weight);
  }
  // The test is relative to the sum of absolute weights. Example: 0.1, 0.2 and -0.3 add to about
  // 5.6e-17 in doubles, below 1e-12 × 0.6, and are refused like an exact 0; weights 1 and 1 give
  // 2, above 2e-12, and pass.
  if (std::fabs(sum) <= 1e-12 * size) {
    FailStudy(studyPath,
              Format(Tr("[model]: the weights %1 add up to 0, and a weighted mean divides by their "
                        "sum; change a weight, or write combination = \"weighted sum\""),
                     listed));
  }
}

}  // namespace

namespace {

// What the keys of a [model] table said, for the checks made once all are read.
struct ModelKeys {
  // The flags record which keys were written, because combination and offset look the same in the
  // model whether given or left at their defaults.
  bool sawWeights = false, sawCombination = false, sawOffset = false, sawClasses = false;
  // Each position both marks that its table was given and keeps where it began, for the message
  // when no index uses it.
  std::optional<toml::source_position> termsAt, constantsAt;
  // The index text, terms and constants wait here until FinishOwnModel moves them into
  // model.index, which happens only in the index form.
  std::string index;
  std::vector<std::pair<std::string, std::string>> terms;
  std::vector<std::pair<std::string, double>> constants;
};

// The forms of a model that exclude each other, and what each needs.
void FinishOwnModel(const std::string& studyPath, ModelKeys& keys, OwnModel& model) {
  // The forms are tried in the order AHP, index, weights; weights or an index beside an AHP table
  // fail instead of being ignored.
  if (model.ahp) {
    if (keys.sawWeights || model.index)
      FailStudy(
          studyPath,
          Tr("[model.ahp] gives the weights of a weighted mean; leave out weights and index"));
    if (keys.sawCombination && model.combination != OwnModel::Combination::WeightedMean)
      FailStudy(studyPath, Tr("[model.ahp] gives the weights of a weighted mean; leave out "
                              "combination, or write combination = \"weighted mean\""));
    model.combination = OwnModel::Combination::WeightedMean;
    // result.weights[n] belongs to layers[n], so the copied weights keep the order in which the
    // AHP layers were listed.
    for (std::size_t n = 0; n < model.ahp->layers.size(); ++n)
      model.weights.emplace_back(model.ahp->layers[n], model.ahp->result.weights[n]);
  } else if (model.index) {
    if (keys.sawWeights || keys.sawCombination || keys.sawOffset)
      FailStudy(studyPath, Tr("[model] index is the whole formula; leave out combination, offset "
                              "and weights, or write them into the index"));
    if (!keys.sawClasses)
      FailStudy(studyPath, Tr("[model] index needs classes of its own: give classes = [{ from = "
                              "..., to = ..., name = ... }, ...] over the values the index takes"));
    model.index->index = std::move(keys.index);
    model.index->terms = std::move(keys.terms);
    model.index->constants = std::move(keys.constants);
  } else if (!keys.sawWeights) {
    FailStudy(studyPath, Tr("[model]: no weights; write weights = { declividade = 1, solo = 1, ... "
                            "}, an index = \"...\" with classes, or a [model.ahp] table"));
  }
  // Checked after the forms, so terms or constants beside weights or AHP are refused too; when
  // both are given, the terms table's line is reported.
  if (!model.index && (keys.termsAt || keys.constantsAt)) {
    FailStudy(
        studyPath,
        Format(Tr("[model.%1] (%2) is for an index; add index = \"...\" to [model]"),
               keys.termsAt ? "terms" : "constants",
               Format(Tr("line %1"), (keys.termsAt ? keys.termsAt : keys.constantsAt)->line)));
  }
}

}  // namespace

// Reads every key of [model] in one pass and fails on the first unknown or malformed one; rules
// that tie keys together wait for FinishOwnModel, since a key may depend on one read after it.
OwnModel ParseOwnModel(const std::string& studyPath, const toml::table& table) {
  OwnModel model;
  ModelKeys keys;
  for (const auto& [key, value] : table) {
    const std::string_view k = key.str();
    const std::string where = Format(Tr("[model] (%1): "), Where(value));
    if (k == "combination") {
      const auto* text = value.as_string();
      // A combination that is not a string becomes the empty name and so fails like an unknown
      // one.
      const std::string name = text ? text->get() : "";
      if (name == "weighted sum")
        model.combination = OwnModel::Combination::WeightedSum;
      else if (name == "weighted mean")
        model.combination = OwnModel::Combination::WeightedMean;
      else
        FailStudy(studyPath,
                  Format(Tr("%1combination must be \"weighted sum\" or \"weighted mean\""), where));
      keys.sawCombination = true;
    } else if (k == "offset") {
      bool ok = false;
      model.offset = NumberOf(value, ok);
      if (!ok || !std::isfinite(model.offset))
        FailStudy(studyPath, Format(Tr("%1offset must be a number, e.g. offset = 0"), where));
      keys.sawOffset = true;
    } else if (k == "weights") {
      model.weights = ParseWeights(studyPath, where, value);
      keys.sawWeights = true;
    } else if (k == "classes") {
      model.classes = ParseClasses(studyPath, where, value);
      keys.sawClasses = true;
    } else if (k == "index") {
      keys.index = ParseIndexText(studyPath, where, value);
      // emplace only records that an index is given; its text waits in keys.index.
      model.index.emplace();
    } else if (k == "terms") {
      keys.terms = ParseTerms(studyPath, value);
      keys.termsAt = value.source().begin;
    } else if (k == "constants") {
      keys.constants = ParseConstants(studyPath, value);
      keys.constantsAt = value.source().begin;
    } else if (k == "ahp") {
      // ParseAhp already computes the weights, so an inconsistent matrix fails here, before the
      // form checks.
      model.ahp = ParseAhp(studyPath, value);
    } else {
      FailStudy(
          studyPath,
          Format(Tr("%1unknown key %2; [model] takes combination, offset, weights and classes, or "
                    "index (with [model.terms] and [model.constants]) and classes, or [model.ahp]"),
                 where, Quoted(k)));
    }
  }
  FinishOwnModel(studyPath, keys, model);
  // An index carries no weights. For AHP, FinishOwnModel has set combination to weighted mean and
  // filled the weights, so the zero-sum check covers them as well.
  if (!model.index) CheckMeanWeights(studyPath, model);
  return model;
}

// Needs study.ownModel set and the [layers] table read, because the names are checked against the
// whole study.
void CheckOwnModelNames(Study& study) {
  OwnModel& model = *study.ownModel;
  const std::vector<std::string> names = study.LayerNames();
  if (model.index) {
    try {
      // The expression is built only to validate it against the layer names and is then discarded;
      // an IndexExpressionError becomes a study failure.
      const IndexExpression expression(*model.index, names);
    } catch (const IndexExpressionError& error) {
      std::string excerpt;
      if (error.Position() > 0 && !error.Text().empty()) {
        // The text and a caret under the character at fault.
        std::size_t column = 0;
        // column counts characters, skipping UTF-8 continuation bytes, until it reaches Position −
        // 1, so the caret falls under the Position-th character. Example: "é+x" with Position 2
        // counts é's two bytes as one column, giving one space and the caret under +.
        for (std::size_t i = 0; i < error.Text().size() && column + 1 < error.Position(); ++i)
          if ((static_cast<unsigned char>(error.Text()[i]) & 0xC0) != 0x80) ++column;
        excerpt = "\n    " + error.Text() + "\n    " + std::string(column, ' ') + "^";
      }
      FailStudy(study.path, error.what() + excerpt);
    }
    // The index form has no weights or AHP layers to check.
    return;
  }
  const auto check = [&](const std::string& name, const std::string& table) {
    // A name passes if it is a role's key or a layer defined under [layers].
    if (RoleByKey(name) || study.LayerNamed(name)) return;
    FailStudy(study.path,
              Format(Tr("%1: unknown role %2; the roles are %3, and [layers] names no layer %4"),
                     table, Quoted(name), RoleList(), name));
  };
  // For AHP, FinishOwnModel copied the layers into the weights, so only one of the two lists is
  // checked.
  if (model.ahp) {
    for (const std::string& name : model.ahp->layers) check(name, "[model.ahp] layers");
  } else {
    for (const auto& [name, weight] : model.weights) check(name, "[model] weights");
  }
}
