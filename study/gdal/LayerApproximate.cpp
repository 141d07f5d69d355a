#include <gdal_priv.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>

#include "GdalSupport.h"
#include "LayerSample.h"
#include "LayerSet.h"
#include "StudyLayerGdal.h"

namespace {

// About this many pixels of a band are sampled.
constexpr double kSampledPixels = 1 << 20;

// A sample of a band, with its mask where it has one more than its no-data value.
struct ThinnedBand {
  std::vector<double> values;
  std::vector<std::uint8_t> mask;
  double stands = 1;  // the pixels of the band each sampled one stands for
};

// The blocks in `blocks` read whole, one after another, each standing for the
// blocks around it. None where the band cannot be read.
std::optional<ThinnedBand> ReadBlocks(GDALRasterBand& band, const std::vector<Window>& blocks) {
  ThinnedBand sample;
  std::size_t pixels = 0;
  for (const Window& block : blocks) pixels += block.Pixels();
  sample.values.resize(pixels);
  const int flags = band.GetMaskFlags();
  if ((flags & (GMF_ALL_VALID | GMF_NODATA)) == 0) sample.mask.resize(pixels);
  std::size_t at = 0;
  for (const Window& block : blocks) {
    if (band.RasterIO(GF_Read, block.firstColumn, block.firstRow, block.columnCount, block.rowCount,
                      sample.values.data() + at, block.columnCount, block.rowCount, GDT_Float64, 0,
                      0, nullptr) != CE_None)
      return std::nullopt;
    if (!sample.mask.empty() &&
        band.GetMaskBand()->RasterIO(GF_Read, block.firstColumn, block.firstRow, block.columnCount,
                                     block.rowCount, sample.mask.data() + at, block.columnCount,
                                     block.rowCount, GDT_Byte, 0, 0, nullptr) != CE_None)
      return std::nullopt;
    at += block.Pixels();
  }
  const double all = static_cast<double>(band.GetXSize()) * band.GetYSize();
  sample.stands = all / static_cast<double>(std::max<std::size_t>(pixels, 1));
  return sample;
}

// The band thinned to about a million pixels, the nearest of each (GDAL takes an
// overview where one is fine enough), each standing for the pixels around it. A
// large band without overviews gives whole blocks spread over it instead
// (SampledBlocks): thinned, it would have every block read. None where the band
// cannot be read.
std::optional<ThinnedBand> ReadThinned(GDALRasterBand& band) {
  const int columns = band.GetXSize(), rows = band.GetYSize();
  if (columns <= 0 || rows <= 0) return std::nullopt;
  const double pixels = static_cast<double>(columns) * rows;
  if (pixels > kSampledPixels && band.GetOverviewCount() == 0) {
    int blockWidth = 0, blockHeight = 0;
    band.GetBlockSize(&blockWidth, &blockHeight);
    const std::vector<Window> blocks =
        SampledBlocks(columns, rows, blockWidth, blockHeight, kSampledPixels);
    std::size_t sampled = 0;
    for (const Window& block : blocks) sampled += block.Pixels();
    if (static_cast<double>(sampled) < pixels) return ReadBlocks(band, blocks);
  }
  const double thin = std::max(1.0, std::sqrt(pixels / kSampledPixels));
  const int sampleColumns = std::max(1, static_cast<int>(columns / thin));
  const int sampleRows = std::max(1, static_cast<int>(rows / thin));
  ThinnedBand thinned;
  thinned.stands = pixels / (static_cast<double>(sampleColumns) * sampleRows);
  std::vector<double>& sample = thinned.values;
  sample.resize(static_cast<std::size_t>(sampleColumns) * static_cast<std::size_t>(sampleRows));
  GDALRasterIOExtraArg extra;
  INIT_RASTERIO_EXTRA_ARG(extra);
  if (band.RasterIO(GF_Read, 0, 0, columns, rows, sample.data(), sampleColumns, sampleRows,
                    GDT_Float64, 0, 0, &extra) != CE_None)
    return std::nullopt;
  std::vector<std::uint8_t>& mask = thinned.mask;
  if (const int flags = band.GetMaskFlags(); (flags & (GMF_ALL_VALID | GMF_NODATA)) == 0) {
    mask.resize(sample.size());
    if (band.GetMaskBand()->RasterIO(GF_Read, 0, 0, columns, rows, mask.data(), sampleColumns,
                                     sampleRows, GDT_Byte, 0, 0, &extra) != CE_None)
      return std::nullopt;
  }
  return thinned;
}

// The sampled values counted in buckets: one a whole number for a band of whole
// numbers spanning at most 65536 of them, else 1000 over the values' range.
struct Buckets {
  bool whole = false;
  int count = 0;
  double first = 0;  // the least value
  double low = 0, high = 0;
  std::vector<std::uint64_t> pixels;  // of the band, by bucket
};

std::optional<Buckets> BucketsOf(const ThinnedBand& thinned, GDALDataType type,
                                 const std::function<bool(std::size_t)>& valid) {
  const std::vector<double>& sample = thinned.values;
  double minmax[2] = {std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity()};
  for (std::size_t i = 0; i < sample.size(); ++i) {
    if (!valid(i)) continue;
    minmax[0] = std::min(minmax[0], sample[i]);
    minmax[1] = std::max(minmax[1], sample[i]);
  }
  if (minmax[0] > minmax[1]) return std::nullopt;  // no value but no data
  Buckets b;
  b.whole = !GDALDataTypeIsFloating(type) && minmax[1] - minmax[0] <= 65535;
  b.count = b.whole ? static_cast<int>(minmax[1] - minmax[0]) + 1 : 1000;
  b.first = minmax[0];
  b.low = b.whole ? minmax[0] - 0.5 : minmax[0];
  b.high = b.whole ? minmax[1] + 0.5 : (minmax[1] > minmax[0] ? minmax[1] : minmax[0] + 1);
  std::vector<double> sampled(static_cast<std::size_t>(b.count), 0);
  for (std::size_t i = 0; i < sample.size(); ++i) {
    if (!valid(i)) continue;
    const auto at = static_cast<std::size_t>(std::clamp(
        static_cast<int>((sample[i] - b.low) / (b.high - b.low) * b.count), 0, b.count - 1));
    sampled[at] += 1;
  }
  b.pixels.assign(static_cast<std::size_t>(b.count), 0);
  for (std::size_t at = 0; at < b.pixels.size(); ++at)
    b.pixels[at] = static_cast<std::uint64_t>(std::llround(sampled[at] * thinned.stands));
  return b;
}

}  // namespace

std::vector<Window> SampledBlocks(std::int32_t columns, std::int32_t rows, std::int32_t blockWidth,
                                  std::int32_t blockHeight, double pixels) {
  std::vector<Window> blocks;
  if (columns <= 0 || rows <= 0) return blocks;
  const std::int32_t width = std::clamp(blockWidth, 1, columns);
  const std::int32_t height = std::clamp(blockHeight, 1, rows);
  const std::int32_t across = (columns - 1) / width + 1, down = (rows - 1) / height + 1;
  const double wanted = std::max(1.0, std::ceil(pixels / (static_cast<double>(width) * height)));
  // A lattice of blocks about as many across and down as the band has, in proportion.
  const auto nx = static_cast<std::int32_t>(
      std::clamp(std::round(std::sqrt(wanted * across / down)), 1.0, static_cast<double>(across)));
  const auto ny =
      static_cast<std::int32_t>(std::clamp(std::ceil(wanted / nx), 1.0, static_cast<double>(down)));
  for (std::int32_t j = 0; j < ny; ++j) {
    const auto by = static_cast<std::int32_t>((j + 0.5) * down / ny);
    for (std::int32_t i = 0; i < nx; ++i) {
      const auto bx = static_cast<std::int32_t>((i + 0.5) * across / nx);
      blocks.push_back({bx * width, std::min(width, columns - bx * width), by * height,
                        std::min(height, rows - by * height)});
    }
  }
  return blocks;
}

ApproximateValues StudyLayerReader::Approximate() const {
  ApproximateValues result;
  if (!gdal_ || layer_.source == StudyLayer::Source::Dem || coded_) return result;
  QuietGdal quiet;
  // Counted here rather than by GDAL's own histogram, which GDAL keeps in an
  // .aux.xml beside the file or writes into a VRT itself: a check changes no file.
  GDALRasterBand& band = *gdal_->dataset->GetRasterBand(layer_.band);
  const std::optional<ThinnedBand> thinned = ReadThinned(band);
  if (!thinned) return result;
  const auto valid = [&](std::size_t i) {
    const double v = thinned->values[i];
    return !std::isnan(v) && !(gdal_->hasNoData && v == gdal_->noData) &&
           (thinned->mask.empty() || thinned->mask[i] != 0);
  };
  const std::optional<Buckets> buckets = BucketsOf(*thinned, band.GetRasterDataType(), valid);
  if (!buckets) return result;
  const bool whole = buckets->whole;
  const double low = buckets->low, high = buckets->high;
  result.known = true;
  std::map<double, std::uint64_t> unmatched;
  const double width = (high - low) / buckets->count;
  // A bucket of a float band holds a code where the code lies in it: its centre is
  // no value of the band.
  const Reclass* rules = gdal_->rules ? &*gdal_->rules : (layer_.rules ? &*layer_.rules : nullptr);
  const auto codeIn = [&](double from, double to) {
    if (!rules) return false;
    for (const ReclassCode& code : rules->Codes())
      if (code.number && *code.number >= from && *code.number <= to) return true;
    return false;
  };
  const auto excludedIn = [&](double from, double to) {
    for (const ExcludedCode& code : layer_.exclude)
      if (code.number && *code.number >= from && *code.number <= to) return true;
    return false;
  };
  for (int b = 0; b < buckets->count; ++b) {
    const std::uint64_t n = buckets->pixels[static_cast<std::size_t>(b)];
    if (n == 0) continue;
    const double value = whole ? buckets->first + b : low + (b + 0.5) * width;
    const double from = low + b * width, to = from + width;
    if (layer_.ExcludedNumber(value) || (!whole && excludedIn(from, to))) {
      result.excluded += n;
    } else if (rules ? rules->GradeOf(value).has_value() || (!whole && codeIn(from, to))
                     : IsBuiltInGrade(value)) {
      result.graded += n;
    } else if (!(value == NoDataGrade && !layer_.rules)) {
      unmatched[value] += n;
    }
  }
  for (const auto& [value, n] : unmatched)
    result.unmatched.push_back({ReclassNumber(value), n, {}});
  result.unmatched = MostFrequent(std::move(result.unmatched), result.unmatched.size());
  return result;
}
