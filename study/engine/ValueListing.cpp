/*
 * Lists the values each layer of a planned study holds inside its grid and clip, with counts of
 * pixels or features, hectares and the grade the layer's rules give them, and writes the lists as
 * tab-separated text or CSV. Raster layers are read window by window through the plan's readers. A
 * band of whole numbers is tallied value by value; any other band is read twice, once for its
 * range and once into ten bins over it. Polygon themes come from PolygonValues. The plan must
 * already be on its grid, with a reader opened for each raster layer, before ReadLayerValues is
 * called.
 */
#include "ValueListing.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <unordered_map>

#include "Areas.h"
#include "ClipBoundary.h"
#include "GdalSupport.h"
#include "StudyEngine.h"
#include "StudyLayers.h"
#include "StudyPrepare.h"
#include "TableFormats.h"
#include "WindowPlan.h"

namespace {

// The text listing stops whole-value and feature rows here; bins are always shown in full, and the
// CSV writes every row.
constexpr std::size_t kShownValues = 200;
constexpr long double kSquareMetresPerHectare = 10000;

// std::to_chars is independent of the locale, so the decimal point is always '.', as a CSV needs.
std::string Fixed(double value, int decimals) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

// The grade a value gets: its rule's, its excluded class, or none.
std::string GradeOfValue(const StudyLayer& layer, double value) {
  // An excluded code is checked before the rules, so it wins even where a rule also covers the
  // value.
  if (const ExcludedCode* excluded = layer.ExcludedNumber(value))
    return "excluded: " + excluded->name;
  // With no rules of its own, a value is its own grade only where IsBuiltInGrade accepts it.
  const std::optional<double> grade =
      layer.rules ? layer.rules->GradeOf(value)
                  : (IsBuiltInGrade(value) ? std::optional<double>(value) : std::nullopt);
  return grade ? ReclassNumber(*grade) : "no rule";
}

std::string GradeOfText(const StudyLayer& layer, const std::string& text) {
  if (const ExcludedCode* excluded = layer.ExcludedText(text)) return "excluded: " + excluded->name;
  std::optional<double> grade;
  if (layer.rules) {
    grade = layer.rules->GradeOfText(text);
  } else if (const auto number = CodeAsNumber(text); number && IsBuiltInGrade(*number)) {
    grade = number;
  }
  return grade ? ReclassNumber(*grade) : "no rule";
}

// The grades of the rules a bin [lo, hi) meets, and "no rule" where part of it
// meets none.
std::string GradesOfBin(const StudyLayer& layer, double lo, double hi, bool last) {
  // Rules that are not ranges grade the bin by its midpoint: a bin [10, 20) takes the grade of 15.
  if (!layer.rules || !layer.rules->IsRanges()) return GradeOfValue(layer, (lo + hi) / 2);
  std::vector<double> grades;
  double covered = lo;
  bool gap = false;
  for (const ReclassRange& r : layer.rules->Ranges()) {
    // Only the last bin is closed at hi, so a range that starts exactly at hi meets it; every
    // other bin is half-open.
    const bool meets = last ? (r.from <= hi && r.to > lo) : (r.from < hi && r.to > lo);
    if (!meets) continue;
    if (std::find(grades.begin(), grades.end(), r.grade) == grades.end()) grades.push_back(r.grade);
    // A range starting past what is covered so far leaves a gap. For a bin [0, 10) with ranges [0,
    // 4) grade 1 and [6, 12) grade 3, covered goes 0 to 4, then 6 > 4 marks the gap and covered
    // becomes 12: "1; 3; no rule".
    if (r.from > covered) gap = true;
    covered = std::max(covered, r.to);
  }
  // A range's end is exclusive, so the closed last bin is covered only when some range reaches
  // past hi.
  if (covered < hi || (last && !(covered > hi))) gap = true;
  std::sort(grades.begin(), grades.end());
  std::string text;
  for (double g : grades) text += (text.empty() ? "" : "; ") + ReclassNumber(g);
  if (gap) text += text.empty() ? "no rule" : "; no rule";
  return text;
}

std::string SourceText(const StudyLayer& layer, const StudyLayerReader* reader,
                       const LayerGrid& grid) {
  std::string text = layer.file;
  if (layer.source == StudyLayer::Source::Vector) return text + ", attribute " + layer.attribute;
  text += ", band " + std::to_string(layer.band);
  // A DEM is listed by its slope, the value its reader gives, not by its heights.
  if (layer.source == StudyLayer::Source::Dem) text = "slope in percent of " + text;
  if (reader && reader->Placement().kind == LayerPlacement::Kind::Warp)
    text += ", resampled: " + PlacementText(reader->Placement(), reader->Grid(), grid);
  return text;
}

// Runs `each(window, values, inside)` over the grid, window by window.
template <typename Each>
void ForEachWindow(StudyPlan& plan, StudyLayerReader& reader, Each each) {
  WindowPlanInputs in;
  in.width = plan.grid.width;
  in.height = plan.grid.height;
  in.layerCount = 2;
  in.blockWidth = reader.BlockWidth();
  in.blockHeight = reader.BlockHeight();
  // The extra double per pixel is the values buffer this file fills for each window.
  in.scratchBytesPerPixel = reader.ScratchBytesPerPixel() + sizeof(double);
  in.budgetMiB = plan.memoryBudgetMiB;
  const WindowPlan windows = PlanWindows(in);
  // The cache cap holds for every window read below and is lifted when the loop ends.
  GdalCacheCap cap(windows.cacheBytes);
  std::vector<double> values;
  std::vector<std::uint8_t> inside;
  for (std::size_t n = 0; n < windows.WindowCount(); ++n) {
    const Window window = windows.WindowAt(n);
    values.resize(window.Pixels());
    reader.ReadRawValues(window, values.data());
    // With no clip, `inside` is passed as null and every pixel counts.
    if (plan.clip) {
      inside.resize(window.Pixels());
      plan.clip->Mask(plan.grid, window, inside.data());
    }
    each(window, values, plan.clip ? inside.data() : nullptr);
  }
}

// Runs `each(value, squareMetres)` for every pixel with a value inside the study's
// area, with the ground area of its cell (0 where it is not known).
template <typename Each>
void ForEachValue(StudyPlan& plan, StudyLayerReader& reader, const CellArea& cells, Each each) {
  ForEachWindow(
      plan, reader,
      [&](const Window& w, const std::vector<double>& values, const std::uint8_t* inside) {
        for (std::int32_t r = 0; r < w.rowCount; ++r) {
          // The area is taken per row because a cell's ground area can change with the row; it is
          // 0 when unknown, and the hectares are then left empty.
          const long double cell = cells.Known() ? cells.SquareMetresInRow(w.firstRow + r) : 0;
          for (std::int32_t c = 0; c < w.columnCount; ++c) {
            const std::size_t i =
                static_cast<std::size_t>(r) * static_cast<std::size_t>(w.columnCount) +
                static_cast<std::size_t>(c);
            // NaN is the reader's no data; such pixels and those outside the clip are not counted.
            if (std::isnan(values[i]) || (inside && inside[i] == 0)) continue;
            each(values[i], cell);
          }
        }
      });
}

// A band of whole numbers: each value with its pixels and hectares, most pixels first.
void WholeValueRows(StudyPlan& plan, const StudyLayer& layer, StudyLayerReader& reader,
                    const CellArea& cells, LayerValueListing& result) {
  // At most 1048576 distinct values are kept. Once full, a pixel of a new value only adds to
  // `uncounted`, while values already kept go on being counted.
  constexpr std::size_t kMostDistinct = std::size_t{1} << 20;
  std::unordered_map<double, std::pair<std::uint64_t, long double>> counted;
  ForEachValue(plan, reader, cells, [&](double value, long double cell) {
    auto found = counted.find(value);
    if (found == counted.end()) {
      if (counted.size() >= kMostDistinct) {
        ++result.uncounted;
        return;
      }
      found = counted.emplace(value, std::pair<std::uint64_t, long double>{0, 0}).first;
    }
    ++found->second.first;
    found->second.second += cell;
  });
  std::vector<std::pair<double, std::pair<std::uint64_t, long double>>> sorted(counted.begin(),
                                                                               counted.end());
  // Most pixels first; equal counts fall back to the smaller value first, so the order does not
  // depend on the hash map.
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return a.second.first != b.second.first ? a.second.first > b.second.first : a.first < b.first;
  });
  for (const auto& [value, tally] : sorted) {
    LayerValueRow row{ReclassNumber(value), tally.first, {}, GradeOfValue(layer, value)};
    // Areas are summed as long double and converted to double only after the division into
    // hectares.
    if (cells.Known()) row.hectares = static_cast<double>(tally.second / kSquareMetresPerHectare);
    result.rows.push_back(std::move(row));
  }
}

// Measures: the range first, then ten bins over it.
void BinnedValueRows(StudyPlan& plan, const StudyLayer& layer, StudyLayerReader& reader,
                     const CellArea& cells, LayerValueListing& result) {
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  ForEachWindow(plan, reader,
                [&](const Window&, const std::vector<double>& values, const std::uint8_t* inside) {
                  for (std::size_t i = 0; i < values.size(); ++i) {
                    if (std::isnan(values[i]) || (inside && inside[i] == 0)) continue;
                    lo = std::min(lo, values[i]);
                    hi = std::max(hi, values[i]);
                  }
                });
  // When no pixel had a value, lo stays HUGE_VAL, the test fails and the listing has no minimum
  // and no rows.
  if (!(lo <= hi)) return;
  result.minimum = lo;
  result.maximum = hi;
  ValueHistogram histogram;
  histogram.min = lo;
  histogram.max = hi;
  std::array<long double, ValueHistogram::kBins> squareMetres{};
  // The second pass reads the whole layer again, now with the range fixed, so every value falls
  // into one of the bins.
  ForEachValue(plan, reader, cells, [&](double value, long double cell) {
    const std::size_t bin = histogram.BinOf(value);
    ++histogram.counts[bin];
    squareMetres[bin] += cell;
  });
  // Every bin gets a row, empty bins included.
  for (std::size_t b = 0; b < ValueHistogram::kBins; ++b) {
    LayerValueRow row{histogram.BinText(b),
                      histogram.counts[b],
                      {},
                      GradesOfBin(layer, histogram.BinStart(b), histogram.BinEnd(b),
                                  b + 1 == ValueHistogram::kBins)};
    if (cells.Known())
      row.hectares = static_cast<double>(squareMetres[b] / kSquareMetresPerHectare);
    result.rows.push_back(std::move(row));
  }
}

LayerValueListing RasterValues(StudyPlan& plan, const StudyLayer& layer, StudyLayerReader& reader,
                               const CellArea& cells) {
  LayerValueListing result;
  result.name = layer.Name();
  result.source = SourceText(layer, &reader, plan.grid);
  if (reader.WholeValues()) {
    result.kind = LayerValueListing::Kind::Whole;
    WholeValueRows(plan, layer, reader, cells, result);
  } else {
    result.kind = LayerValueListing::Kind::Bins;
    BinnedValueRows(plan, layer, reader, cells, result);
  }
  return result;
}

}  // namespace

std::vector<LayerValueListing> ReadLayerValues(StudyPlan& plan,
                                               const std::vector<std::string>& names) {
  // The cell areas come from the grid once and serve each raster layer.
  const CellArea cells(plan.grid.geoTransform, plan.grid.crsWkt);
  std::vector<LayerValueListing> all;
  for (std::size_t i = 0; i < plan.layers.size(); ++i) {
    const StudyLayer& layer = *plan.layers[i];
    // An empty list of names lists every layer; names match Name(), the same text shown in the
    // listing.
    if (!names.empty() && std::find(names.begin(), names.end(), layer.Name()) == names.end())
      continue;
    if (layer.source == StudyLayer::Source::Vector) {
      LayerValueListing values;
      values.name = layer.Name();
      values.source = SourceText(layer, nullptr, plan.grid);
      values.kind = LayerValueListing::Kind::Features;
      // Polygon values are clipped and measured by PolygonValues itself, on the plan's grid.
      for (const ValueEntry& entry : PolygonValues(layer, plan.grid, plan.clip.get()))
        values.rows.push_back(
            {entry.value, entry.count, entry.hectares, GradeOfText(layer, entry.value)});
      all.push_back(std::move(values));
    } else {
      all.push_back(RasterValues(plan, layer, *plan.readers[i], cells));
    }
  }
  return all;
}

void WriteLayerValuesText(std::ostream& out, const std::vector<LayerValueListing>& layers) {
  for (const LayerValueListing& layer : layers) {
    out << layer.name << ": " << layer.source;
    const char* unit = layer.kind == LayerValueListing::Kind::Features ? "features" : "pixels";
    if (layer.kind == LayerValueListing::Kind::Bins) {
      // A bins listing has a minimum only when some value was found, and then the maximum is set
      // with it.
      if (layer.minimum) {
        out << "; minimum " << ShortNumber(*layer.minimum) << ", maximum "
            << ShortNumber(*layer.maximum);
      } else {
        out << "; no value inside the grid";
      }
    } else {
      out << "; " << layer.rows.size() << (layer.rows.size() == 1 ? " value" : " values");
    }
    out << "\n  value\t" << unit << "\thectares\tgrade\n";
    // Bins are few and always shown; whole values and features can run long and stop at
    // kShownValues.
    const std::size_t shown = layer.kind == LayerValueListing::Kind::Bins
                                  ? layer.rows.size()
                                  : std::min(kShownValues, layer.rows.size());
    for (std::size_t n = 0; n < shown; ++n) {
      const LayerValueRow& row = layer.rows[n];
      out << "  " << row.value << '\t' << row.count << '\t'
          << (row.hectares ? Fixed(*row.hectares, 4) : std::string()) << '\t' << row.grade << '\n';
    }
    // For example, 350 values are shown as 200 rows and then "… 150 more values".
    if (layer.rows.size() > shown)
      out << "  \u2026 " << layer.rows.size() - shown << " more values\n";
    // These are the pixels dropped once the tally of distinct values was full; they appear in no
    // row.
    if (layer.uncounted > 0)
      out << "  (" << layer.uncounted << " more pixels of values beyond those counted)\n";
  }
}

void WriteLayerValuesCsv(std::ostream& out, const std::vector<LayerValueListing>& layers) {
  // One table for every layer, each row named by its layer, with no cap on rows.
  out << "layer,value,count,hectares,grade\n";
  for (const LayerValueListing& layer : layers) {
    for (const LayerValueRow& row : layer.rows) {
      out << layer.name << ',' << CsvField(row.value) << ',' << row.count << ','
          << (row.hectares ? Fixed(*row.hectares, 4) : std::string()) << ',' << CsvField(row.grade)
          << '\n';
    }
  }
}
