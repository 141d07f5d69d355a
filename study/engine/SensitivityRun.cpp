#include "SensitivityRun.h"

#include <algorithm>
#include <cstdio>

#include "Areas.h"
#include "Messages.h"
#include "ModelCatalog.h"
#include "StudyEngine.h"
#include "TableFormats.h"
#include "TavError.h"

namespace {

constexpr long double kSquareMetresPerHectare = 10000;

std::string Percent(double percent) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", percent);
  return text;
}

// "±5 %, ±10 % and ±20 %".
std::string StepsText(const std::vector<double>& steps) {
  std::string text;
  for (std::size_t n = 0; n < steps.size(); ++n) {
    text += n == 0 ? "" : n + 1 == steps.size() ? " and " : ", ";
    text += "±" + Percent(steps[n]) + " %";
  }
  return text;
}

// Where each layer the expression reads is among the plan's layers.
std::vector<std::size_t> RowsOf(const IndexExpression& expression, const StudyPlan& plan) {
  std::vector<std::size_t> rows;
  for (const std::string& name : expression.Layers()) {
    const auto at = std::find_if(plan.layers.begin(), plan.layers.end(),
                                 [&](const StudyLayer* layer) { return layer->Name() == name; });
    if (at == plan.layers.end())
      throw TavError(Format(Tr("sensitivity: the layer %1 is not among the run's layers"), name));
    rows.push_back(static_cast<std::size_t>(at - plan.layers.begin()));
  }
  return rows;
}

WeightedForm FormOf(const StudyPlan& plan) {
  if (!plan.ownModel) {
    return BuiltInWeightedForm(*plan.model.builtIn,
                               [](LayerKind kind) { return std::string(StudyRoleName(kind)); });
  }
  const OwnModel& own = *plan.ownModel;
  if (!own.index) {
    return OwnWeightedForm(own.combination == OwnModel::Combination::WeightedMean, own.offset,
                           own.weights);
  }
  WeightedForm form;
  form.definition = *own.index;
  form.layers = plan.study->LayerNames();
  form.weights.kind = WeightSet::Kind::Sum;
  const IndexExpression expression(form.definition, form.layers);
  const auto& unused = expression.Unused();
  for (const auto& [name, value] : own.index->constants) {
    if (std::find(unused.begin(), unused.end(), name) != unused.end()) continue;
    form.weights.constants.push_back(name);
    form.weights.labels.push_back(name);
  }
  if (form.weights.constants.empty()) {
    throw TavError(Format(Tr("%1: sensitivity moves the numbers an index names in "
                             "[model.constants], and this index uses none; write its weights there "
                             "(w_geo = 0.2) and use them by name in the index"),
                          plan.study->path),
                   plan.study->path);
  }
  return form;
}

// A class's change of area (or of pixels, without a CRS) against the base map.
std::string ClassChange(const SensitivityReport& report, const SensitivityTally& tally,
                        std::size_t value) {
  const SensitivityTally& base = report.result.base;
  if (report.withHectares)
    return TableFixed(static_cast<double>((tally.squareMetres[value] - base.squareMetres[value]) /
                                          kSquareMetresPerHectare),
                      4);
  return std::to_string(static_cast<long long>(tally.pixels[value]) -
                        static_cast<long long>(base.pixels[value]));
}

// The pixels with data in the base map.
std::uint64_t BasePixels(const SensitivityReport& report) {
  std::uint64_t pixels = 0;
  for (std::size_t c = 1; c < report.result.base.pixels.size(); ++c)
    pixels += report.result.base.pixels[c];
  return pixels;
}

std::string ChangedPercent(const SensitivityReport& report, const SensitivityTally& tally) {
  const std::uint64_t base = BasePixels(report);
  return base > 0
             ? TableFixed(100.0 * static_cast<double>(tally.changed) / static_cast<double>(base), 2)
             : std::string();
}

std::string ChangedHectares(const SensitivityReport& report, const SensitivityTally& tally) {
  return report.withHectares
             ? TableFixed(static_cast<double>(tally.changedSquareMetres / kSquareMetresPerHectare),
                          4)
             : std::string();
}

// The columns of the text and CSV tables, `between` apart.
void WriteWide(std::ostream& out, const SensitivityReport& report, char between,
               std::string (*field)(const std::string&)) {
  out << "variant" << between << "weight" << between << "step_percent" << between
      << "changed_pixels" << between << "changed_percent" << between << "changed_hectares";
  const char* unit = report.withHectares ? "change_hectares_" : "change_pixels_";
  for (const MapClass& c : report.classes) out << between << unit << int{c.value};
  out << '\n';
  for (std::size_t v = 0; v < report.variants.size(); ++v) {
    const WeightVariant& variant = report.variants[v];
    const SensitivityTally& tally = report.result.variants[v];
    out << field(variant.label) << between << field(report.weightLabels[variant.weight]) << between
        << Percent(variant.step * 100) << between << tally.changed << between
        << ChangedPercent(report, tally) << between << ChangedHectares(report, tally);
    for (const MapClass& c : report.classes) out << between << ClassChange(report, tally, c.value);
    out << '\n';
  }
}

std::string Plain(const std::string& text) { return text; }

}  // namespace

SensitivityPlan PlanSensitivity(const StudyPlan& plan, const std::vector<double>& stepsPercent,
                                std::vector<std::string>& notes) {
  SensitivityPlan sensitivity;
  try {
    sensitivity.form = FormOf(plan);
  } catch (const TavError& error) {
    // A model without weights to move: the study's, named.
    if (!error.Path().empty()) throw;
    throw TavError(plan.study->path + ": " + error.what(), plan.study->path);
  }
  sensitivity.expression =
      std::make_shared<const IndexExpression>(sensitivity.form.definition, sensitivity.form.layers);
  sensitivity.rowOf = RowsOf(*sensitivity.expression, plan);
  sensitivity.stepsPercent = stepsPercent;
  sensitivity.variants =
      MakeWeightVariants(*sensitivity.expression, sensitivity.form.weights, stepsPercent, &notes);
  return sensitivity;
}

std::string SensitivityDescription(const StudyPlan& plan, const SensitivityPlan& sensitivity) {
  std::string what;
  if (!plan.ownModel) {
    what = std::string("the weights of the ") + ModelOf(*plan.model.builtIn).caption +
           " model, each moved alone";
  } else if (plan.ownModel->index) {
    what = "the [model.constants] of the index, each moved alone";
  } else {
    const bool mean = sensitivity.form.weights.kind == WeightSet::Kind::Mean;
    what = std::string(plan.ownModel->ahp ? "the AHP weights of the [model]"
                                          : "the weights of the [model]") +
           (mean ? "'s weighted mean, each moved with the others rescaled to keep their sum"
                 : "'s weighted sum, each moved alone");
  }
  const std::size_t n = sensitivity.variants.size();
  const bool rescaled = what.find("rescaled") != std::string::npos;
  return what + (rescaled ? ", by " : " by ") + StepsText(sensitivity.stepsPercent) + ": " +
         std::to_string(n) + (n == 1 ? " variant" : " variants");
}

void WriteSensitivityText(std::ostream& out, const SensitivityReport& report) {
  out << "sensitivity to " << report.description << "\n";
  WriteWide(out, report, '\t', Plain);
}

void WriteSensitivityCsv(std::ostream& out, const SensitivityReport& report) {
  WriteWide(out, report, ',', [](const std::string& text) { return CsvField(text); });
}

void WriteSensitivityJson(std::ostream& out, const SensitivityReport& report) {
  const SensitivityTally& base = report.result.base;
  const auto hectares = [&](long double squareMetres) {
    return report.withHectares
               ? TableFixed(static_cast<double>(squareMetres / kSquareMetresPerHectare), 4)
               : std::string("null");
  };
  out << "{\n  \"description\": " << JsonString(report.description) << ",\n  \"classes\": [";
  for (std::size_t n = 0; n < report.classes.size(); ++n) {
    const MapClass& c = report.classes[n];
    out << (n ? "," : "") << "\n    {\"class\": " << int{c.value}
        << ", \"name\": " << JsonString(c.name) << ", \"pixels\": " << base.pixels[c.value]
        << ", \"hectares\": " << hectares(base.squareMetres[c.value]) << "}";
  }
  out << "\n  ],\n  \"variants\": [";
  for (std::size_t v = 0; v < report.variants.size(); ++v) {
    const WeightVariant& variant = report.variants[v];
    const SensitivityTally& tally = report.result.variants[v];
    const std::string percent = ChangedPercent(report, tally);
    out << (v ? "," : "") << "\n    {\"variant\": " << JsonString(variant.label)
        << ", \"weight\": " << JsonString(report.weightLabels[variant.weight])
        << ", \"step_percent\": " << Percent(variant.step * 100)
        << ", \"changed_pixels\": " << tally.changed
        << ", \"changed_percent\": " << (percent.empty() ? "null" : percent)
        << ", \"changed_hectares\": " << hectares(tally.changedSquareMetres) << ", \"classes\": [";
    for (std::size_t n = 0; n < report.classes.size(); ++n) {
      const std::uint8_t c = report.classes[n].value;
      out << (n ? ", " : "") << "{\"class\": " << int{c} << ", \"pixels\": " << tally.pixels[c]
          << ", \"change_pixels\": "
          << static_cast<long long>(tally.pixels[c]) - static_cast<long long>(base.pixels[c])
          << ", \"change_hectares\": "
          << (report.withHectares ? ClassChange(report, tally, c) : std::string("null")) << "}";
    }
    out << "]}";
  }
  out << "\n  ]\n}\n";
}
