#pragma once

// The area of every class of a study map: pixels, hectares and percent of the
// valid area. Hectares come from the georeference: in a projected CRS the pixel's
// area from the geotransform (linear unit converted to metres); in a geographic
// CRS the true area of each row's cells on the CRS's ellipsoid; without a CRS
// there are pixels only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ClassMapWriter.h"
#include "TableFormats.h"

// The ground area of the cells of one raster row, in square metres.
class CellArea {
 public:
  // `geoTransform` and `crsWkt` as in ClassMapLayout; without either, no areas.
  // A rotated geotransform in a geographic CRS, or a CRS whose units cannot be
  // turned into metres, is a TavError naming the reason.
  CellArea(const std::optional<std::array<double, 6>>& geoTransform, const std::string& crsWkt);
  bool Known() const;                                // false without a CRS or geotransform
  double SquareMetresInRow(std::int32_t row) const;  // one cell of that row

 private:
  bool known_ = false;
  bool geographic_ = false;
  double projectedCell_ = 0;  // m² per cell in a projected CRS
  std::array<double, 6> gt_{};
  double a_ = 0, e2_ = 0;      // ellipsoid: semi-major axis (m), eccentricity squared
  double radiansPerUnit_ = 0;  // the geographic CRS's angular unit
};

// What a row of the area table counts: a class of the model, a class kept out of
// the index (exclude), the pixels without data, or those outside the clip.
enum class AreaKind { Class, Excluded, NoData, Outside };
// "class", "excluded", "nodata", "outside", as the tables' kind column writes it.
const char* AreaKindName(AreaKind kind);

struct AreaRow {
  std::string key;   // "1".."N" (excluded classes after the model's), "nodata" or "outside"
  std::string name;  // class name; empty for nodata and outside
  std::uint64_t pixels = 0;
  std::optional<double> hectares;  // absent without a CRS
  // Of the area with data (the model's classes); absent for the other rows.
  std::optional<double> percent;
  // Of everything inside the boundary (of the whole grid without a clip); absent for outside.
  std::optional<double> percentOfArea;
  AreaKind kind = AreaKind::Class;
};

// Pixels and square metres per class value (index 0 = no-data), summed over rows,
// and those outside the clip.
struct AreaTally {
  std::vector<std::uint64_t> pixels;      // size: the largest class value + 1
  std::vector<long double> squareMetres;  // same size
  std::uint64_t outsidePixels = 0;
  long double outsideSquareMetres = 0;
  // `classCounts` holds pixels.size() counts of one row, indexed by class value;
  // `outside` the row's pixels outside the clip, which no class value counts.
  void AddRow(const CellArea& area, std::int32_t row, const std::uint64_t* classCounts,
              std::uint64_t outside = 0);
};
// A tally of zeros for class values 0 to `classValues`.
AreaTally MakeAreaTally(std::size_t classValues);

// One row per class in the order given (the first `modelClasses` the model's, the
// rest excluded classes), then `nodata`, then `outside` where `clipped`. Percent is
// of the model's classes' area where hectares are known, else of their pixels;
// percent_of_area of all rows but outside the same way; each absent when its
// whole is nothing.
std::vector<AreaRow> MakeAreaTable(const AreaTally& tally, const std::vector<MapClass>& classes,
                                   bool withHectares, std::size_t modelClasses = SIZE_MAX,
                                   bool clipped = false);

// The table as the columns class,name,pixels,hectares,percent,percent_of_area,kind:
// tab-separated for a terminal, CSV with that header (names quoted where RFC 4180
// asks), or JSON, an array of objects with the same fields and null where a value
// is absent. Hectares with four decimals, percents with two, the same in every locale.
void WriteAreaTableText(std::ostream& out, const std::vector<AreaRow>& rows);
void WriteAreaTableCsv(std::ostream& out, const std::vector<AreaRow>& rows);
void WriteAreaTableJson(std::ostream& out, const std::vector<AreaRow>& rows);

// A number with fixed decimals, the same in every locale, for the other tables of a
// run (their CSV fields and JSON strings are TableFormats.h's).
std::string TableFixed(double value, int decimals);

// The map's area table (class,name,pixels,hectares,percent) as a Table reading
// `rows`; its plain CSV and JSON are those of WriteAreaTableCsv and WriteAreaTableJson.
Table AreaTableOf(const std::vector<AreaRow>& rows);
