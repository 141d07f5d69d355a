// Reading a study's [grid] table.

#include <array>
#include <cmath>

#include "Messages.h"
#include "StudyFileReading.h"
#include "TavError.h"

namespace {

// Reads a text key of [grid]. An empty text is refused as well as a non-text, and `example`
// completes the message.
std::string GridText(const std::string& studyPath, const std::string& where, const char* key,
                     const toml::node& value, const char* example) {
  const auto* text = value.as_string();
  if (!text || text->get().empty())
    FailStudy(studyPath, Format(Tr("%1%2 must be a text, e.g. %2 = %3"), where, key, example));
  return text->get();
}

// The keys of a [grid] table checked against each other.
void CheckGridKeys(const std::string& studyPath, const ExplicitGrid& grid) {
  // Any one of crs, pixel or extent puts the table in the crs-and-pixel mode, so a lone pixel or
  // extent is caught by the checks below.
  const bool byCrs = !grid.crs.empty() || grid.pixel > 0 || grid.hasExtent;
  if (!grid.like.empty() && byCrs) {
    FailStudy(
        studyPath,
        Tr("[grid]: like takes the grid of a layer; leave out crs, pixel and extent, or like"));
  }
  // `!(pixel > 0)` also catches a pixel that was never given, which stays at 0.
  if (byCrs && (grid.crs.empty() || !(grid.pixel > 0))) {
    FailStudy(studyPath, Tr("[grid]: give crs = \"EPSG:...\" and pixel = size together, with "
                            "extent = [xmin, ymin, xmax, ymax] or clip = \"boundary.gpkg\""));
  }
  // Without an extent, the grid's box must come from the clip.
  if (byCrs && !grid.hasExtent && grid.clip.empty()) {
    FailStudy(studyPath, Tr("[grid]: crs and pixel need an extent = [xmin, ymin, xmax, ymax], or a "
                            "clip = \"boundary.gpkg\" whose box gives it"));
  }
  if (grid.clip.empty() && (!grid.clipLayer.empty() || !grid.clipWhere.empty()))
    FailStudy(studyPath, Tr("[grid]: clip_layer and clip_where go with clip = \"boundary.gpkg\""));
  // An empty [grid] table, or one with only clip_layer or clip_where, reaches this point.
  if (!byCrs && grid.like.empty() && grid.clip.empty()) {
    FailStudy(
        studyPath,
        Tr("[grid]: give like = \"role\", or crs and pixel with extent or clip, or clip alone"));
  }
  // hasExtent implies the crs-and-pixel mode, which passed the pixel > 0 check above, so these
  // divisions never divide by zero. For example, xmin 0, xmax 3000 and pixel 30 give 100 columns.
  if (grid.hasExtent) {
    const double columns = std::round((grid.xmax - grid.xmin) / grid.pixel);
    const double rows = std::round((grid.ymax - grid.ymin) / grid.pixel);
    if (columns < 1 || rows < 1 || columns > 1e6 || rows > 1e6) {
      FailStudy(studyPath, Format(Tr("[grid]: the extent holds %1 x %2 pixels of that size; give a "
                                     "pixel size that makes 1 to 1000000 pixels a side"),
                                  ReclassNumber(columns), ReclassNumber(rows)));
    }
  }
}

}  // namespace

// Keys may come in any order, so each one is read on its own here and checked against the others
// only after the loop, in CheckGridKeys.
ExplicitGrid ParseGrid(const std::string& studyPath, const toml::table& table) {
  ExplicitGrid grid;
  for (const auto& [key, value] : table) {
    const std::string_view k = key.str();
    const std::string where = "[grid] (" + Where(value) + "): ";
    if (k == "extent") {
      const auto* extent = value.as_array();
      std::array<double, 4> v{};
      bool ok = extent && extent->size() == 4;
      // The loop stops at the first element that is not a number, because NumberOf clears ok.
      for (std::size_t i = 0; ok && i < 4; ++i) v[i] = NumberOf(*extent->get(i), ok);
      if (!ok || !(v[0] < v[2]) || !(v[1] < v[3]) || !std::isfinite(v[0]) || !std::isfinite(v[3])) {
        FailStudy(
            studyPath,
            Format(Tr("%1extent must be [xmin, ymin, xmax, ymax] with xmin < xmax and ymin < ymax"),
                   where));
      }
      grid.xmin = v[0];
      grid.ymin = v[1];
      grid.xmax = v[2];
      grid.ymax = v[3];
      grid.hasExtent = true;
    } else if (k == "pixel") {
      bool ok = false;
      grid.pixel = NumberOf(value, ok);
      // `!(pixel > 0)` also refuses NaN.
      if (!ok || !(grid.pixel > 0) || !std::isfinite(grid.pixel))
        FailStudy(studyPath, Format(Tr("%1pixel must be a positive size, e.g. pixel = 30"), where));
    } else if (k == "crs") {
      grid.crs = GridText(studyPath, where, "crs", value, "\"EPSG:31983\"");
      // Any text containing "://" is refused, so a CRS is never something to fetch.
      if (grid.crs.find("://") != std::string::npos) {
        FailStudy(studyPath, Format(Tr("%1crs must be an EPSG code, WKT or a PROJ string, not a "
                                       "URL to fetch; e.g. crs = \"EPSG:31983\""),
                                    where));
      }
      // The line is kept so that later messages about the CRS can point at it.
      grid.crsLine = static_cast<int>(value.source().begin.line);
    } else if (k == "like") {
      grid.like = GridText(studyPath, where, "like", value, "\"declividade\"");
      // Only the form of the name is checked here: a role's key, or any name LayerNameProblem
      // accepts. Whether [layers] actually has that layer is not checked here.
      if (!RoleByKey(grid.like) && !LayerNameProblem(grid.like).empty()) {
        FailStudy(studyPath, Format(Tr("%1like must name a layer of [layers]: a role (%2) or a "
                                       "layer's name of its own"),
                                    where, RoleList()));
      }
    } else if (k == "clip") {
      grid.clip = GridText(studyPath, where, "clip", value, "\"bacia.gpkg\"");
      // Resolved against the study file's folder, as the layer files are.
      grid.clipPath = ResolvePath(studyPath, grid.clip);
    } else if (k == "clip_layer") {
      grid.clipLayer = GridText(studyPath, where, "clip_layer", value, "\"bacias\"");
    } else if (k == "clip_where") {
      grid.clipWhere = GridText(studyPath, where, "clip_where", value, "\"NOME = 'Rio Pardo'\"");
    } else {
      FailStudy(studyPath, Format(Tr("%1unknown key %2; [grid] takes like, crs, pixel, extent, "
                                     "clip, clip_layer and clip_where"),
                                  where, Quoted(k)));
    }
  }
  CheckGridKeys(studyPath, grid);
  return grid;
}
