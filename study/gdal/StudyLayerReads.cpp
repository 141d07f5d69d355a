#include <cpl_error.h>
#include <gdal_priv.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "GdalSupport.h"
#include "GradeCounts.h"
#include "LayerSet.h"
#include "RasterImage.h"
#include "StudyLayerGdal.h"
#include "TavError.h"

namespace {

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw TavError(path + ": " + what, path);
}

// Bytes turned into grades in place, written without tables or branches so that
// the compiler can use vector instructions: a byte v is a grade when v - 1 < 5
// (unsigned) and v is not the no-data value. Returns how many bytes were neither
// grades nor no data; those inside the study's area go into `counts` with their
// values (a second look at the chunks that hold any, before they are turned).
std::uint64_t ByteGrades(std::uint8_t* bytes, std::size_t count, std::uint8_t noData,
                         const std::uint8_t* inside, LayerReadCounts& counts) {
  constexpr std::size_t kChunk = 1 << 16;
  std::uint64_t counted = 0;
  for (std::size_t start = 0; start < count; start += kChunk) {
    const std::size_t end = std::min(count, start + kChunk);
    std::uint32_t chunk = 0;
    for (std::size_t i = start; i < end; ++i) {
      const std::uint8_t v = bytes[i];
      const bool missing = (v == NoDataGrade) | (v == noData);
      const bool grade = (static_cast<std::uint8_t>(v - 1) < 5) & !missing;
      chunk += static_cast<std::uint32_t>(!grade & !missing);
    }
    if (chunk > 0) {
      for (std::size_t i = start; i < end; ++i) {
        const std::uint8_t v = bytes[i];
        const bool missing = (v == NoDataGrade) | (v == noData);
        const bool grade = (static_cast<std::uint8_t>(v - 1) < 5) & !missing;
        if (!grade && !missing && (inside == nullptr || inside[i] != 0)) {
          ++counts.unmatched;
          counts.unmatchedValues.Add(v);
        }
      }
    }
    for (std::size_t i = start; i < end; ++i) {
      const std::uint8_t v = bytes[i];
      const bool missing = (v == NoDataGrade) | (v == noData);
      const bool grade = (static_cast<std::uint8_t>(v - 1) < 5) & !missing;
      bytes[i] = grade ? v : kNoGrade;
    }
    counted += chunk;
  }
  return counted;
}

}  // namespace

void StudyLayerReader::CountInside(const Window& window, const std::uint8_t* grades,
                                   const std::uint8_t* inside, std::uint64_t unmatched) {
  static_assert(kNoGrade == 0, "CountGradeCodes counts 0 as no grade");
  const GradeCodeCounts counted =
      CountGradeCodes(grades, inside, window.Pixels(), static_cast<std::uint8_t>(GradeCodes()));
  counts_.graded += counted.graded;
  counts_.excluded += counted.excluded;
  // Pixels without a grade that held a value no rule covers are counted apart.
  counts_.noData += counted.empty - std::min(counted.empty, unmatched);
}

std::uint64_t StudyLayerReader::ReadGrades(const Window& window, std::uint8_t* grades,
                                           const std::uint8_t* inside) {
  std::uint64_t invalid = 0;
  const std::uint64_t unmatchedBefore = counts_.unmatched;
  if (bmp_) {
    invalid = ReadBmpGrades(window, grades);
    counts_.unmatched += invalid;
  } else {
    QuietGdal quiet;
    Gdal& g = *gdal_;
    const bool byteGrades = g.type == GDT_Byte && !layer_.rules && layer_.exclude.empty() &&
                            placement_.kind == LayerPlacement::Kind::Same && !coded_ &&
                            layer_.source != StudyLayer::Source::Dem;
    if (!coded_ && layer_.source != StudyLayer::Source::Dem && NoTileUnder(window)) {
      // Where a mosaic has no tile: no data, known without reading a pixel.
      std::fill(grades, grades + window.Pixels(), kNoGrade);
      counts_.noData += inside ? static_cast<std::uint64_t>(std::count_if(
                                     inside, inside + window.Pixels(), [](auto v) { return v; }))
                               : window.Pixels();
      return 0;
    }
    if (coded_) {
      // 0 outside every polygon, 255 a polygon whose value no rule covers; codes
      // above the grades' are excluded values.
      ReadArea(window.firstColumn, window.firstRow, window.columnCount, window.rowCount, GDT_Byte,
               grades, nullptr);
      for (std::size_t i = 0; i < window.Pixels(); ++i) {
        const bool uncovered = grades[i] == kUncoveredCode;
        invalid += uncovered ? 1u : 0u;
        if (uncovered && (inside == nullptr || inside[i] != 0)) ++counts_.unmatched;
        grades[i] = uncovered ? kNoGrade : grades[i];
      }
    } else if (byteGrades) {
      ReadArea(window.firstColumn, window.firstRow, window.columnCount, window.rowCount, GDT_Byte,
               grades, nullptr);
      if (g.mask) {
        g.maskRows.resize(window.Pixels());
        ReadArea(window.firstColumn, window.firstRow, window.columnCount, window.rowCount, GDT_Byte,
                 g.maskRows.data(), nullptr);
        const std::uint8_t* mask = g.maskRows.data();
        for (std::size_t i = 0; i < window.Pixels(); ++i)
          grades[i] = mask[i] != 0 ? grades[i] : NoDataGrade;
      }
      // A no-data value that is not a byte cannot occur in the band; 255 stands in for it.
      const bool byteNoData =
          g.hasNoData && g.noData >= 0 && g.noData <= 255 && g.noData == std::floor(g.noData);
      const std::uint8_t noData = byteNoData ? static_cast<std::uint8_t>(g.noData) : NoDataGrade;
      invalid = ByteGrades(grades, window.Pixels(), noData, inside, counts_);
    } else {
      invalid = ReadValueGrades(window, grades, inside);
      g.values.clear();
      g.values.shrink_to_fit();
      g.maskRows.clear();
      g.maskRows.shrink_to_fit();
      g.valid.clear();
      g.valid.shrink_to_fit();
    }
  }
  CountInside(window, grades, inside, counts_.unmatched - unmatchedBefore);
  return invalid;
}

std::uint64_t StudyLayerReader::ReadBmpGrades(const Window& window, std::uint8_t* grades) const {
  const std::size_t width = static_cast<std::size_t>(window.columnCount);
  std::uint64_t invalid = 0;
  for (std::int32_t r = 0; r < window.rowCount; ++r) {
    const std::uint8_t* row = bmp_->ScanRow(window.firstRow + r);
    std::uint8_t* out = grades + static_cast<std::size_t>(r) * width;
    for (std::size_t x = 0; x < width; ++x) {
      const Grade g = GradeAt(row, window.firstColumn + static_cast<std::int32_t>(x));
      const bool grade = g >= 1 && g <= 5;
      out[x] = grade ? g : kNoGrade;
      invalid += (!grade && g != NoDataGrade) ? 1u : 0u;
    }
  }
  return invalid;
}

bool StudyLayerReader::NoTileUnder(const Window& window) const {
  const Gdal& g = *gdal_;
  if (g.mask || g.warped || !EmptyAreaReadsAsNoData(*g.band)) return false;
  // The part of the window inside the band (ReadArea's).
  const std::int64_t c0 = std::int64_t{window.firstColumn} + g.columnShift;
  const std::int64_t r0 = std::int64_t{window.firstRow} + g.rowShift;
  const std::int64_t x0 = std::clamp<std::int64_t>(c0, 0, g.bandWidth);
  const std::int64_t x1 = std::clamp<std::int64_t>(c0 + window.columnCount, 0, g.bandWidth);
  const std::int64_t y0 = std::clamp<std::int64_t>(r0, 0, g.bandHeight);
  const std::int64_t y1 = std::clamp<std::int64_t>(r0 + window.rowCount, 0, g.bandHeight);
  const auto x = static_cast<int>(x0), y = static_cast<int>(y0);
  const auto w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);
  return g.mosaic ? g.mosaic->HoldsNoTile(x, y, w, h) : AreaHoldsNoTile(*g.band, x, y, w, h);
}

void StudyLayerReader::ReadArea(std::int32_t column, std::int32_t row, std::int32_t columns,
                                std::int32_t rows, GDALDataType type, void* into,
                                std::uint8_t* valid) {
  Gdal& g = *gdal_;
  const std::int64_t c0 = std::int64_t{column} + g.columnShift;
  const std::int64_t r0 = std::int64_t{row} + g.rowShift;
  // The part of the area inside the band.
  const std::int64_t x0 = std::clamp<std::int64_t>(c0, 0, g.bandWidth);
  const std::int64_t x1 = std::clamp<std::int64_t>(c0 + columns, 0, g.bandWidth);
  const std::int64_t y0 = std::clamp<std::int64_t>(r0, 0, g.bandHeight);
  const std::int64_t y1 = std::clamp<std::int64_t>(r0 + rows, 0, g.bandHeight);
  const std::size_t stride = static_cast<std::size_t>(columns);
  if (valid) {
    for (std::int32_t y = 0; y < rows; ++y) {
      const bool rowIn = r0 + y >= y0 && r0 + y < y1;
      std::uint8_t* v = valid + static_cast<std::size_t>(y) * stride;
      for (std::int32_t x = 0; x < columns; ++x) v[x] = rowIn && c0 + x >= x0 && c0 + x < x1;
    }
  }
  if (x1 <= x0 || y1 <= y0) return;
  const int size = GDALGetDataTypeSizeBytes(type);
  auto* first = static_cast<std::uint8_t*>(into) +
                (static_cast<std::size_t>(y0 - r0) * stride + static_cast<std::size_t>(x0 - c0)) *
                    static_cast<std::size_t>(size);
  const auto width = static_cast<int>(x1 - x0), height = static_cast<int>(y1 - y0);
  GDALRasterBand* band = into == g.maskRows.data() && g.mask ? g.mask : g.band;
  const bool read = g.mosaic && band == g.band
                        ? g.mosaic->Read(static_cast<int>(x0), static_cast<int>(y0), width, height,
                                         type, first, size, static_cast<GSpacing>(stride) * size)
                        : band->RasterIO(GF_Read, static_cast<int>(x0), static_cast<int>(y0), width,
                                         height, first, width, height, type, size,
                                         static_cast<GSpacing>(stride) * size, nullptr) == CE_None;
  if (!read) FailRead(Window{column, columns, row, rows});
}

void StudyLayerReader::FailRead(const Window& window) const {
  Fail(layer_.file, "cannot read rows " + std::to_string(window.firstRow) + " to " +
                        std::to_string(window.firstRow + window.rowCount - 1) + " (" +
                        GdalReason("read error") + ")");
}

// The window's values as doubles with where they are valid: inside the band, its
// mask, not its no-data value and not NaN.
void StudyLayerReader::ReadValues(const Window& window) {
  Gdal& g = *gdal_;
  const std::size_t count = window.Pixels();
  g.values.assign(count, 0);
  g.valid.resize(count);
  ReadArea(window.firstColumn, window.firstRow, window.columnCount, window.rowCount, GDT_Float64,
           g.values.data(), g.valid.data());
  if (g.mask) {
    g.maskRows.assign(count, 0);
    ReadArea(window.firstColumn, window.firstRow, window.columnCount, window.rowCount, GDT_Byte,
             g.maskRows.data(), nullptr);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const double v = g.values[i];
    const bool noData = (g.mask && g.maskRows[i] == 0) ||
                        (g.hasNoData && (v == g.noData || (std::isnan(g.noData) && std::isnan(v))));
    g.valid[i] = g.valid[i] && !noData;
  }
}

// The window's slope in percent, as values, from its heights and a margin of one pixel.
void StudyLayerReader::ReadSlope(const Window& window) {
  Gdal& g = *gdal_;
  const std::int32_t columns = window.columnCount + 2, rows = window.rowCount + 2;
  const std::size_t padded = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  g.valid.resize(padded);
  if (g.integerHeights) {
    g.wholeHeights.assign(padded, 0);
    ReadArea(window.firstColumn - 1, window.firstRow - 1, columns, rows, GDT_Int32,
             g.wholeHeights.data(), g.valid.data());
  } else {
    g.heights.assign(padded, 0);
    ReadArea(window.firstColumn - 1, window.firstRow - 1, columns, rows, GDT_Float32,
             g.heights.data(), g.valid.data());
  }
  if (g.mask) {
    g.maskRows.assign(padded, 0);
    ReadArea(window.firstColumn - 1, window.firstRow - 1, columns, rows, GDT_Byte,
             g.maskRows.data(), nullptr);
  }
  for (std::size_t i = 0; i < padded; ++i) {
    const double v = g.integerHeights ? static_cast<double>(g.wholeHeights[i])
                                      : static_cast<double>(g.heights[i]);
    const bool noData = (g.mask && g.maskRows[i] == 0) || std::isnan(v) ||
                        (g.hasNoData && (v == g.noData || (std::isnan(g.noData) && std::isnan(v))));
    g.valid[i] = g.valid[i] && !noData;
  }
  g.slope.resize(window.Pixels());
  if (g.integerHeights) {
    SlopePercent(g.wholeHeights.data(), g.valid.data(), window.columnCount, window.rowCount,
                 g.spacing, g.slope.data());
  } else {
    SlopePercent(g.heights.data(), g.valid.data(), window.columnCount, window.rowCount, g.spacing,
                 g.slope.data());
  }
  g.values.resize(window.Pixels());
  g.valid.resize(window.Pixels());
  for (std::size_t i = 0; i < window.Pixels(); ++i) {
    g.values[i] = g.slope[i];
    g.valid[i] = !std::isnan(g.slope[i]);
  }
  g.heights.clear();
  g.heights.shrink_to_fit();
  g.wholeHeights.clear();
  g.wholeHeights.shrink_to_fit();
  g.slope.clear();
  g.slope.shrink_to_fit();
}

// A band of any type, read as values: through the rules, or taken as grades.
std::uint64_t StudyLayerReader::ReadValueGrades(const Window& window, std::uint8_t* grades,
                                                const std::uint8_t* inside) {
  Gdal& g = *gdal_;
  if (layer_.source == StudyLayer::Source::Dem)
    ReadSlope(window);
  else
    ReadValues(window);
  const std::size_t count = window.Pixels();
  const std::size_t gradeCodes = GradeCodes();
  std::uint64_t invalid = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double v = g.values[i];
    if (!g.valid[i]) {
      grades[i] = kNoGrade;
      continue;
    }
    if (!layer_.exclude.empty()) {
      if (const ExcludedCode* excluded = layer_.ExcludedNumber(v)) {
        grades[i] = static_cast<std::uint8_t>(
            gradeCodes + 1 + static_cast<std::size_t>(excluded - &layer_.exclude[0]));
        continue;
      }
    }
    bool graded = false;
    if (layer_.rules) {
      // Through the rules, in the band's own type: 255 is a value like any other, no
      // data is only what the band says; NaN is no data where the band's no-data value
      // is NaN, else a value no rule covers.
      const auto rule = (g.rules ? *g.rules : *layer_.rules).RuleOf(v);
      graded = rule.has_value();
      grades[i] = rule ? codeOfRule_[*rule] : kNoGrade;
    } else if (v == NoDataGrade) {
      grades[i] = kNoGrade;
      continue;
    } else {
      graded = IsBuiltInGrade(v);
      grades[i] = graded ? static_cast<std::uint8_t>(v) : kNoGrade;
    }
    if (!graded) {
      ++invalid;
      if (inside == nullptr || inside[i] != 0) {
        ++counts_.unmatched;
        counts_.unmatchedValues.Add(v);
      }
    }
  }
  return invalid;
}

void StudyLayerReader::ReadRawValues(const Window& window, double* values) {
  QuietGdal quiet;
  if (!gdal_) throw TavError(layer_.file + ": a BMP layer holds grades, not values", layer_.file);
  Gdal& g = *gdal_;
  if (layer_.source == StudyLayer::Source::Dem)
    ReadSlope(window);
  else
    ReadValues(window);
  for (std::size_t i = 0; i < window.Pixels(); ++i)
    values[i] = g.valid[i] ? g.values[i] : std::numeric_limits<double>::quiet_NaN();
}
