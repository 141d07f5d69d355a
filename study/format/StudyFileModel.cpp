// Reading a study's [model] and [grid] tables.

#include <array>
#include <cmath>

#include "HexColour.h"
#include "StudyFileReading.h"
#include "TavError.h"

namespace {

// weights = { role = weight, ... }, in the roles' order whatever the file's.
std::vector<std::pair<LayerKind, double>> ParseWeights(const std::string& studyPath,
                                                       const std::string& where,
                                                       const toml::node& value) {
  const auto* weights = value.as_table();
  if (!weights || weights->empty()) {
    FailStudy(studyPath, where +
                             "weights must be a table of role = weight, e.g. weights = { "
                             "declividade = 125, solo = 25 }");
  }
  std::array<std::optional<double>, kLayerKindCount> byRole;
  for (const auto& [roleKey, weightNode] : *weights) {
    const LayerRole* role = RoleByKey(roleKey.str());
    if (!role) {
      FailStudy(studyPath, "[model] weights (" + Where(weightNode) + "): unknown role " +
                               Quoted(roleKey.str()) + "; the roles are " + RoleList());
    }
    bool ok = false;
    const double weight = NumberOf(weightNode, ok);
    if (!ok || !std::isfinite(weight)) {
      FailStudy(studyPath, "[model] weights (" + Where(weightNode) + "): the weight of " +
                               std::string(roleKey.str()) + " must be a number");
    }
    byRole[static_cast<std::size_t>(role->kind)] = weight;
  }
  std::vector<std::pair<LayerKind, double>> inOrder;
  for (const LayerRole& role : LayerRoles()) {
    if (const auto& w = byRole[static_cast<std::size_t>(role.kind)])
      inOrder.emplace_back(role.kind, *w);
  }
  return inOrder;
}

// One class of the classes list; `sawColour` says whether it gave its colour.
OwnClass ParseOwnClass(const std::string& studyPath, const std::string& at,
                       const toml::table& entry, bool& sawColour) {
  OwnClass own;
  bool sawFrom = false, sawTo = false;
  sawColour = false;
  for (const auto& [ck, cv] : entry) {
    const std::string_view name = ck.str();
    bool ok = true;
    if (name == "from" || name == "to") {
      (name == "from" ? own.from : own.to) = NumberOf(cv, ok);
      (name == "from" ? sawFrom : sawTo) = true;
      if (!ok)
        FailStudy(studyPath,
                  at + std::string(name) + " must be a number (inf and -inf for open ends)");
    } else if (name == "name") {
      const auto* text = cv.as_string();
      if (!text) FailStudy(studyPath, at + "name must be a text");
      own.name = text->get();
      if (const std::string what = XmlCannotHold(own.name); !what.empty())
        FailStudy(studyPath, at + "its name holds " + what + kXmlCannotHoldIt);
    } else if (name == "colour" || name == "color") {
      const auto* text = cv.as_string();
      const auto rgb = text ? ParseHexColour(text->get()) : std::nullopt;
      if (!rgb) FailStudy(studyPath, at + "colour must be written \"#rrggbb\", e.g. \"#38a800\"");
      own.red = (*rgb)[0];
      own.green = (*rgb)[1];
      own.blue = (*rgb)[2];
      sawColour = true;
    } else {
      FailStudy(studyPath,
                at + "unknown key " + Quoted(name) + "; a class takes from, to, name and colour");
    }
  }
  if (!sawFrom || !sawTo) FailStudy(studyPath, at + "a class needs from and to");
  if (own.name.empty())
    own.name = std::string("[") + ReclassNumber(own.from) + ", " + ReclassNumber(own.to) + ")";
  return own;
}

// classes = [{ from, to, name, colour }, ...]: a class without a colour takes its
// place on the built-in classes' ramp, green to red.
std::vector<OwnClass> ParseClasses(const std::string& studyPath, const std::string& where,
                                   const toml::node& value) {
  std::vector<OwnClass> result;
  const auto* classes = value.as_array();
  if (!classes)
    FailStudy(studyPath, where + "classes must be a list of { from, to, name, colour }");
  std::vector<std::size_t> uncoloured;
  for (std::size_t n = 0; n < classes->size(); ++n) {
    const toml::node& item = *classes->get(n);
    const std::string at = "[model] class " + std::to_string(n + 1) + " (" + Where(item) + "): ";
    const auto* entry = item.as_table();
    if (!entry)
      FailStudy(studyPath,
                at + "write { from = 0, to = 1.5, name = \"Baixa\", colour = \"#38a800\" }");
    bool sawColour = false;
    OwnClass own = ParseOwnClass(studyPath, at, *entry, sawColour);
    if (!sawColour) uncoloured.push_back(result.size());
    result.push_back(std::move(own));
  }
  for (std::size_t n : uncoloured) {
    const double t =
        result.size() > 1 ? static_cast<double>(n) / static_cast<double>(result.size() - 1) : 0;
    const std::array<std::uint8_t, 3> rgb = RampColour(t);
    result[n].red = rgb[0];
    result[n].green = rgb[1];
    result[n].blue = rgb[2];
  }
  try {
    CheckOwnClasses(result);
  } catch (const TavError& error) {
    FailStudy(studyPath, error.what());
  }
  return result;
}

// A weighted mean divides by the sum of the weights: a sum of 0 (on paper, so
// also one that differs from 0 by rounding alone) is refused.
void CheckMeanWeights(const std::string& studyPath, const OwnModel& model) {
  if (model.combination != OwnModel::Combination::WeightedMean) return;
  double sum = 0, size = 0;
  std::string listed;
  for (const auto& [role, weight] : model.weights) {
    sum += weight;
    size += std::fabs(weight);
    listed += (listed.empty() ? "" : ", ") + std::string(StudyRoleName(role)) + " = " +
              ReclassNumber(weight);
  }
  if (std::fabs(sum) <= 1e-12 * size) {
    FailStudy(studyPath, "[model]: the weights " + listed +
                             " add up to 0, and a weighted mean divides by their sum; change a "
                             "weight, or write combination = \"weighted sum\"");
  }
}

}  // namespace

OwnModel ParseOwnModel(const std::string& studyPath, const toml::table& table) {
  OwnModel model;
  bool sawWeights = false;
  for (const auto& [key, value] : table) {
    const std::string_view k = key.str();
    const std::string where = "[model] (" + Where(value) + "): ";
    if (k == "combination") {
      const auto* text = value.as_string();
      const std::string name = text ? text->get() : "";
      if (name == "weighted sum")
        model.combination = OwnModel::Combination::WeightedSum;
      else if (name == "weighted mean")
        model.combination = OwnModel::Combination::WeightedMean;
      else
        FailStudy(studyPath, where + "combination must be \"weighted sum\" or \"weighted mean\"");
    } else if (k == "offset") {
      bool ok = false;
      model.offset = NumberOf(value, ok);
      if (!ok || !std::isfinite(model.offset))
        FailStudy(studyPath, where + "offset must be a number, e.g. offset = 0");
    } else if (k == "weights") {
      model.weights = ParseWeights(studyPath, where, value);
      sawWeights = true;
    } else if (k == "classes") {
      model.classes = ParseClasses(studyPath, where, value);
    } else {
      FailStudy(studyPath, where + "unknown key " + Quoted(k) +
                               "; [model] takes combination, offset, weights and classes");
    }
  }
  if (!sawWeights)
    FailStudy(studyPath, "[model]: no weights; write weights = { declividade = 1, solo = 1, ... }");
  CheckMeanWeights(studyPath, model);
  return model;
}

namespace {

std::string GridText(const std::string& studyPath, const std::string& where, const char* key,
                     const toml::node& value, const char* example) {
  const auto* text = value.as_string();
  if (!text || text->get().empty())
    FailStudy(studyPath, where + key + " must be a text, e.g. " + key + " = " + example);
  return text->get();
}

// The keys of a [grid] table checked against each other.
void CheckGridKeys(const std::string& studyPath, const ExplicitGrid& grid) {
  const bool byCrs = !grid.crs.empty() || grid.pixel > 0 || grid.hasExtent;
  if (!grid.like.empty() && byCrs) {
    FailStudy(studyPath,
              "[grid]: like takes the grid of a layer; leave out crs, pixel and extent, or like");
  }
  if (byCrs && (grid.crs.empty() || !(grid.pixel > 0))) {
    FailStudy(studyPath,
              "[grid]: give crs = \"EPSG:...\" and pixel = size together, with extent = [xmin, "
              "ymin, xmax, ymax] or clip = \"boundary.gpkg\"");
  }
  if (byCrs && !grid.hasExtent && grid.clip.empty()) {
    FailStudy(studyPath,
              "[grid]: crs and pixel need an extent = [xmin, ymin, xmax, ymax], or a clip = "
              "\"boundary.gpkg\" whose box gives it");
  }
  if (grid.clip.empty() && (!grid.clipLayer.empty() || !grid.clipWhere.empty()))
    FailStudy(studyPath, "[grid]: clip_layer and clip_where go with clip = \"boundary.gpkg\"");
  if (!byCrs && grid.like.empty() && grid.clip.empty()) {
    FailStudy(studyPath,
              "[grid]: give like = \"role\", or crs and pixel with extent or clip, or clip alone");
  }
  if (grid.hasExtent) {
    const double columns = std::round((grid.xmax - grid.xmin) / grid.pixel);
    const double rows = std::round((grid.ymax - grid.ymin) / grid.pixel);
    if (columns < 1 || rows < 1 || columns > 1e6 || rows > 1e6) {
      FailStudy(studyPath, "[grid]: the extent holds " + ReclassNumber(columns) + " x " +
                               ReclassNumber(rows) +
                               " pixels of that size; give a pixel size that makes 1 to 1000000 "
                               "pixels a side");
    }
  }
}

}  // namespace

ExplicitGrid ParseGrid(const std::string& studyPath, const toml::table& table) {
  ExplicitGrid grid;
  for (const auto& [key, value] : table) {
    const std::string_view k = key.str();
    const std::string where = "[grid] (" + Where(value) + "): ";
    if (k == "extent") {
      const auto* extent = value.as_array();
      std::array<double, 4> v{};
      bool ok = extent && extent->size() == 4;
      for (std::size_t i = 0; ok && i < 4; ++i) v[i] = NumberOf(*extent->get(i), ok);
      if (!ok || !(v[0] < v[2]) || !(v[1] < v[3]) || !std::isfinite(v[0]) || !std::isfinite(v[3])) {
        FailStudy(
            studyPath,
            where + "extent must be [xmin, ymin, xmax, ymax] with xmin < xmax and ymin < ymax");
      }
      grid.xmin = v[0];
      grid.ymin = v[1];
      grid.xmax = v[2];
      grid.ymax = v[3];
      grid.hasExtent = true;
    } else if (k == "pixel") {
      bool ok = false;
      grid.pixel = NumberOf(value, ok);
      if (!ok || !(grid.pixel > 0) || !std::isfinite(grid.pixel))
        FailStudy(studyPath, where + "pixel must be a positive size, e.g. pixel = 30");
    } else if (k == "crs") {
      grid.crs = GridText(studyPath, where, "crs", value, "\"EPSG:31983\"");
      if (grid.crs.find("://") != std::string::npos) {
        FailStudy(studyPath, where +
                                 "crs must be an EPSG code, WKT or a PROJ string, not a URL to "
                                 "fetch; e.g. crs = \"EPSG:31983\"");
      }
      grid.crsLine = static_cast<int>(value.source().begin.line);
    } else if (k == "like") {
      grid.like = GridText(studyPath, where, "like", value, "\"declividade\"");
      if (!RoleByKey(grid.like)) {
        FailStudy(studyPath, where + "like must name a layer's role; the roles are " + RoleList());
      }
    } else if (k == "clip") {
      grid.clip = GridText(studyPath, where, "clip", value, "\"bacia.gpkg\"");
      grid.clipPath = ResolvePath(studyPath, grid.clip);
    } else if (k == "clip_layer") {
      grid.clipLayer = GridText(studyPath, where, "clip_layer", value, "\"bacias\"");
    } else if (k == "clip_where") {
      grid.clipWhere = GridText(studyPath, where, "clip_where", value, "\"NOME = 'Rio Pardo'\"");
    } else {
      FailStudy(studyPath, where + "unknown key " + Quoted(k) +
                               "; [grid] takes like, crs, pixel, extent, clip, clip_layer and "
                               "clip_where");
    }
  }
  CheckGridKeys(studyPath, grid);
  return grid;
}
