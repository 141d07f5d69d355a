/*
 * Tallies each class's pixels and ground area row by row and turns the tallies into the area
 * table. CellArea reads the geotransform and CRS once; each row then asks it for one cell's area,
 * which is a constant in a projected or local CRS and an ellipsoidal quadrangle area in a
 * geographic one. AreaTally::AddRow adds one row's counts per class value, weighted by that area.
 * MakeAreaTable then sums the wholes for the two percents and builds one row per class, then
 * nodata, then outside when clipped. The rows are written as tab text, CSV or JSON, or handed to
 * TableFormats as a Table that reads them in place.
 */
#include "Areas.h"

#include <cpl_error.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "GdalSupport.h"
#include "Messages.h"
#include "TableFormats.h"
#include "TavError.h"

namespace {

constexpr double kSquareMetresPerHectare = 10000.0;

// q(φ) of the authalic latitude (Snyder, "Map Projections: A Working Manual",
// USGS Professional Paper 1395, 1987, eq. 3-12):
//   q = (1 − e²) [ sin φ / (1 − e² sin² φ) − 1/(2e) ln((1 − e sin φ) / (1 + e sin φ)) ].
// The area of the quadrangle of an ellipsoid of semi-major axis a between the
// latitudes φ1 and φ2 and spanning Δλ radians of longitude is
//   A = a² Δλ |q(φ2) − q(φ1)| / 2,
// which on a sphere (e = 0, q = 2 sin φ) is the familiar a² Δλ |sin φ2 − sin φ1|.
// Long double keeps the difference of two close q values accurate for cells of
// a fraction of an arc-second.
long double AuthalicQ(long double phi, long double e2) {
  const long double s = std::sin(phi);
  // On a sphere q is 2 sin φ; this also avoids dividing by e = 0 below.
  if (e2 == 0) return 2 * s;
  const long double e = std::sqrt(e2);
  return (1 - e2) * (s / (1 - e2 * s * s) - std::log((1 - e * s) / (1 + e * s)) / (2 * e));
}

// A row reaching past a pole counts only up to the pole, e.g. a row from 89.5° to 90.5° counts
// from 89.5° to 90°; this also keeps sin φ within −1 to 1 for the log.
long double ClampLatitude(long double phi) {
  const long double half = std::numbers::pi_v<long double> / 2;
  return std::clamp(phi, -half, half);
}

// Fixed decimals, the same in every locale.
std::string Fixed(double value, int decimals) {
  char buffer[64];
  // Fixed notation rounds to `decimals` places without the locale, e.g. 12.345678 with 4 decimals
  // gives "12.3457".
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

std::string HectaresText(const AreaRow& row) {
  // An absent value is empty text; the JSON writer writes null in its place.
  return row.hectares ? Fixed(*row.hectares, 4) : std::string();
}
std::string PercentText(const std::optional<double>& percent) {
  return percent ? Fixed(*percent, 2) : std::string();
}

}  // namespace

CellArea::CellArea(const std::optional<std::array<double, 6>>& geoTransform,
                   const std::string& crsWkt) {
  // Without a geotransform or a CRS, known_ stays false and every row's cell area is 0, so only
  // pixels are counted.
  if (!geoTransform || crsWkt.empty()) return;
  gt_ = *geoTransform;
  if (!std::all_of(gt_.begin(), gt_.end(), [](double v) { return std::isfinite(v); }))
    throw TavError(
        Tr("The geotransform holds a value that is not a number; cell areas cannot be known"));

  OGRSpatialReference srs;
  QuietGdal quiet;  // the reason goes into the TavError
  if (srs.importFromWkt(crsWkt.c_str()) != OGRERR_NONE)
    throw TavError(Format(Tr("The CRS cannot be read, so cell areas cannot be known: %1"),
                          crsWkt.substr(0, 80)));

  if (srs.IsGeographic()) {
    // With rotation terms the latitude changes along a row, so one latitude band per row no longer
    // holds.
    if (gt_[2] != 0 || gt_[4] != 0)
      throw TavError(Tr("The grid is rotated in a geographic CRS; cell areas cannot be known"));
    const double radiansPerUnit = srs.GetAngularUnits(nullptr);
    OGRErr err = OGRERR_NONE;
    a_ = srs.GetSemiMajor(&err);
    const double inverseFlattening = srs.GetInvFlattening(&err);
    // The !(x > 0) tests also reject NaN.
    if (!(radiansPerUnit > 0) || !(a_ > 0) || err != OGRERR_NONE)
      throw TavError(
          Tr("The geographic CRS names no usable angular unit or ellipsoid; cell areas cannot be "
             "known"));
    // WGS 84, with an inverse flattening of about 298.257, gives e² of about 0.00669.
    const double f = inverseFlattening == 0 ? 0.0 : 1.0 / inverseFlattening;  // 0: a sphere
    e2_ = f * (2 - f);
    radiansPerUnit_ = radiansPerUnit;
    geographic_ = true;
    known_ = true;
    return;
  }
  if (srs.IsProjected() || srs.IsLocal()) {
    // Example: 30 m pixels in a metre CRS give 900 m² per cell.
    const double metresPerUnit = srs.GetLinearUnits(nullptr);
    if (!(metresPerUnit > 0))
      throw TavError(
          Tr("The CRS's linear unit cannot be turned into metres; cell areas cannot be known"));
    // The determinant is the cell's area in map units also when the grid is rotated.
    projectedCell_ = std::fabs(gt_[1] * gt_[5] - gt_[2] * gt_[4]) * metresPerUnit * metresPerUnit;
    known_ = true;
    return;
  }
  throw TavError(Tr("The CRS is neither projected nor geographic; cell areas cannot be known"));
}

bool CellArea::Known() const { return known_; }

double CellArea::SquareMetresInRow(std::int32_t row) const {
  if (!known_) return 0;
  if (!geographic_) return projectedCell_;
  const long double unit = radiansPerUnit_;
  // Row `row` spans from gt[3] + row·gt[5] to gt[3] + (row + 1)·gt[5], in radians after the unit
  // factor; fabs below makes the sign of gt[5] irrelevant. Example, sphere of radius 6371 km with
  // 1° cells at the equator: a² · 0.017453 · sin 1° ≈ 12,364 km².
  const long double top = ClampLatitude((gt_[3] + static_cast<long double>(row) * gt_[5]) * unit);
  const long double bottom =
      ClampLatitude((gt_[3] + static_cast<long double>(row + 1) * gt_[5]) * unit);
  const long double span = std::fabs(static_cast<long double>(gt_[1])) * unit;
  const long double a = a_;
  return static_cast<double>(a * a * span *
                             std::fabs(AuthalicQ(top, e2_) - AuthalicQ(bottom, e2_)) / 2);
}

// One entry more than `classValues`, since index 0 is no-data: MakeAreaTally(250) holds 251.
AreaTally MakeAreaTally(std::size_t classValues) {
  AreaTally tally;
  tally.pixels.assign(classValues + 1, 0);
  tally.squareMetres.assign(classValues + 1, 0);
  return tally;
}

const char* AreaKindName(AreaKind kind) {
  switch (kind) {
    case AreaKind::Class:
      return "class";
    case AreaKind::Excluded:
      return "excluded";
    case AreaKind::NoData:
      return "nodata";
    case AreaKind::Outside:
      return "outside";
  }
  // Reached only for a value outside the enum's four.
  return "class";
}

void AreaTally::AddRow(const CellArea& area, std::int32_t row, const std::uint64_t* classCounts,
                       std::uint64_t outside) {
  // Without known areas each cell weighs 0 m², so pixels are still counted.
  const long double cell = area.Known() ? area.SquareMetresInRow(row) : 0.0;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] += classCounts[i];
    squareMetres[i] += cell * static_cast<long double>(classCounts[i]);
  }
  outsidePixels += outside;
  outsideSquareMetres += cell * static_cast<long double>(outside);
}

std::vector<AreaRow> MakeAreaTable(const AreaTally& tally, const std::vector<MapClass>& classes,
                                   bool withHectares, std::size_t modelClasses, bool clipped) {
  // Class values beyond the tally count as zero instead of being read out of range.
  auto pixelsOf = [&](std::size_t value) {
    return value < tally.pixels.size() ? tally.pixels[value] : 0;
  };
  auto areaOf = [&](std::size_t value) {
    return value < tally.squareMetres.size() ? tally.squareMetres[value] : 0.0L;
  };

  // The wholes of the two percents: the model's classes, and all inside the boundary.
  long double classArea = 0, classPixels = 0;
  // The inside whole starts with nodata and adds every class, model or excluded; only the first
  // `modelClasses` (all of them by default) add to the model's whole.
  long double insideArea = areaOf(0), insidePixels = static_cast<long double>(pixelsOf(0));
  for (std::size_t n = 0; n < classes.size(); ++n) {
    const std::size_t value = classes[n].value;
    if (n < modelClasses) {
      classArea += areaOf(value);
      classPixels += static_cast<long double>(pixelsOf(value));
    }
    insideArea += areaOf(value);
    insidePixels += static_cast<long double>(pixelsOf(value));
  }
  // One basis serves both percents: area only when hectares are asked for and some area lies
  // inside, otherwise pixels.
  const bool byArea = withHectares && insideArea > 0;
  auto share = [&](long double area, std::uint64_t pixels, long double wholeArea,
                   long double wholePixels) -> std::optional<double> {
    // Example by pixels: model classes of 300 and 100 px, an excluded class of 50 and nodata of 50
    // give the first class a percent of 75 and a percent_of_area of 60; a whole of zero gives no
    // percent.
    const long double whole = byArea ? wholeArea : wholePixels;
    if (!(whole > 0)) return std::nullopt;
    const long double part = byArea ? area : static_cast<long double>(pixels);
    return static_cast<double>(100 * part / whole);
  };
  auto hectaresOf = [&](long double squareMetres) -> std::optional<double> {
    if (!withHectares) return std::nullopt;
    return static_cast<double>(squareMetres / kSquareMetresPerHectare);
  };

  std::vector<AreaRow> rows;
  for (std::size_t n = 0; n < classes.size(); ++n) {
    const MapClass& c = classes[n];
    AreaRow row;
    row.key = std::to_string(c.value);
    row.name = c.name;
    row.pixels = pixelsOf(c.value);
    row.hectares = hectaresOf(areaOf(c.value));
    row.kind = n < modelClasses ? AreaKind::Class : AreaKind::Excluded;
    // Excluded classes keep percent absent; they count only toward percent_of_area.
    if (row.kind == AreaKind::Class)
      row.percent = share(areaOf(c.value), row.pixels, classArea, classPixels);
    row.percentOfArea = share(areaOf(c.value), row.pixels, insideArea, insidePixels);
    rows.push_back(std::move(row));
  }
  // The nodata row has an empty name and no percent, only its share of the inside.
  AreaRow nodata;
  nodata.key = "nodata";
  nodata.pixels = pixelsOf(0);
  nodata.hectares = hectaresOf(areaOf(0));
  nodata.percentOfArea = share(areaOf(0), nodata.pixels, insideArea, insidePixels);
  nodata.kind = AreaKind::NoData;
  rows.push_back(std::move(nodata));
  if (clipped) {
    // Outside pixels are outside both wholes, so this row has neither percent.
    AreaRow outside;
    outside.key = "outside";
    outside.pixels = tally.outsidePixels;
    outside.hectares = hectaresOf(tally.outsideSquareMetres);
    outside.kind = AreaKind::Outside;
    rows.push_back(std::move(outside));
  }
  return rows;
}

void WriteAreaTableText(std::ostream& out, const std::vector<AreaRow>& rows) {
  // Names are written as they are, unquoted.
  out << "class\tname\tpixels\thectares\tpercent\tpercent_of_area\tkind\n";
  for (const AreaRow& row : rows)
    out << row.key << '\t' << row.name << '\t' << std::to_string(row.pixels) << '\t'
        << HectaresText(row) << '\t' << PercentText(row.percent) << '\t'
        << PercentText(row.percentOfArea) << '\t' << AreaKindName(row.kind) << '\n';
}

void WriteAreaTableCsv(std::ostream& out, const std::vector<AreaRow>& rows) {
  out << "class,name,pixels,hectares,percent,percent_of_area,kind\n";
  for (const AreaRow& row : rows)
    out << CsvField(row.key) << ',' << CsvField(row.name) << ',' << std::to_string(row.pixels)
        << ',' << HectaresText(row) << ',' << PercentText(row.percent) << ','
        << PercentText(row.percentOfArea) << ',' << AreaKindName(row.kind) << '\n';
}

void WriteAreaTableJson(std::ostream& out, const std::vector<AreaRow>& rows) {
  out << "[\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const AreaRow& row = rows[i];
    // Pixels are bare integers and absent values null; key and name are JSON strings.
    out << "  {\"class\": " << JsonString(row.key) << ", \"name\": " << JsonString(row.name)
        << ", \"pixels\": " << std::to_string(row.pixels)
        << ", \"hectares\": " << (row.hectares ? HectaresText(row) : "null")
        << ", \"percent\": " << (row.percent ? PercentText(row.percent) : "null")
        << ", \"percent_of_area\": "
        << (row.percentOfArea ? PercentText(row.percentOfArea) : "null") << ", \"kind\": \""
        << AreaKindName(row.kind) << "\"}" << (i + 1 < rows.size() ? "," : "") << '\n';
  }
  out << "]\n";
}

std::string TableFixed(double value, int decimals) { return Fixed(value, decimals); }

Table AreaTableOf(const std::vector<AreaRow>& rows) {
  Table table;
  table.sheet = "areas";
  // The decimals, 4 and 2, match those of the text, CSV and JSON writers; the text and count
  // columns keep -1.
  table.columns = {{"class"},       {"name"},       {"pixels"},
                   {"hectares", 4}, {"percent", 2}, {"percent_of_area", 2},
                   {"kind"}};
  table.rowCount = rows.size();
  // The table captures `rows` by reference and fixes rowCount now, so the vector must outlive the
  // Table and keep its size; absent values leave their cells unassigned.
  table.cellsOf = [&rows](std::size_t r, std::vector<TableCell>& cells) {
    const AreaRow& row = rows[r];
    cells[0] = row.key;
    cells[1] = row.name;
    cells[2] = row.pixels;
    if (row.hectares) cells[3] = *row.hectares;
    if (row.percent) cells[4] = *row.percent;
    if (row.percentOfArea) cells[5] = *row.percentOfArea;
    cells[6] = std::string(AreaKindName(row.kind));
  };
  return table;
}
