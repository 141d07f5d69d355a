#include <cpl_conv.h>
#include <gdal_priv.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "GdalSupport.h"
#include "LayerFiles.h"
#include "TavError.h"
#include "ZoneAreas.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

[[noreturn]] void Fail(const std::string& file, const std::string& what) {
  throw TavError(file + ": " + what, file);
}

}  // namespace

TavClassMap OpenTavClassMap(const std::string& path) {
  QuietGdal quiet;
  RegisterGdalDrivers();
  std::error_code code;
  if (!std::filesystem::exists(path, code)) Fail(path, "does not exist");
  CheckLayerFile(path);
  GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
      GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  if (!dataset) Fail(path, "cannot be read as a raster (" + GdalReason("unknown format") + ")");
  const std::string notOurs =
      " so it is not a class map TAV wrote; give a map written by tav-batch or tav-study";
  if (dataset->GetRasterCount() != 1 ||
      dataset->GetRasterBand(1)->GetRasterDataType() != GDT_Byte) {
    Fail(path, "has " + std::to_string(dataset->GetRasterCount()) +
                   " bands or values other than bytes," + notOurs);
  }
  const char* model = dataset->GetMetadataItem("TAV_MODEL");
  if (model == nullptr) Fail(path, "has no TAV_MODEL in its metadata," + notOurs);
  GDALRasterBand* band = dataset->GetRasterBand(1);

  TavClassMap map;
  map.path = path;
  ClassMapLayout& layout = map.layout;
  layout.width = dataset->GetRasterXSize();
  layout.height = dataset->GetRasterYSize();
  std::array<double, 6> gt{};
  if (dataset->GetGeoTransform(gt.data()) == CE_None) layout.geoTransform = gt;
  layout.crsWkt = WktOf(dataset->GetSpatialRef());
  char** names = band->GetCategoryNames();
  const GDALColorTable* colours = band->GetColorTable();
  const int named = std::min(CSLCount(names), 251);
  for (int value = 1; value < named; ++value) {
    const std::string name = names[value];
    if (name.empty()) continue;
    MapClass c{static_cast<std::uint8_t>(value), name, 0, 0, 0};
    if (colours && value < colours->GetColorEntryCount()) {
      const GDALColorEntry* entry = colours->GetColorEntry(value);
      c.red = static_cast<std::uint8_t>(entry->c1);
      c.green = static_cast<std::uint8_t>(entry->c2);
      c.blue = static_cast<std::uint8_t>(entry->c3);
    }
    layout.classes.push_back(std::move(c));
  }
  if (layout.classes.empty()) Fail(path, "has no class names," + notOurs);
  if (char** items = dataset->GetMetadata()) {
    for (int i = 0; items[i] != nullptr; ++i) {
      char* key = nullptr;
      const char* value = CPLParseNameValue(items[i], &key);
      if (key != nullptr && value != nullptr) layout.metadata.emplace_back(key, value);
      CPLFree(key);
    }
  }
  int blockWidth = 0, blockHeight = 0;
  band->GetBlockSize(&blockWidth, &blockHeight);
  map.blockWidth = std::max(blockWidth, 1);
  map.blockHeight = std::max(blockHeight, 1);
  return map;
}

ZoneAreaTable CountZonesOnMap(const TavClassMap& map, const ZoneSource& source,
                              std::size_t memoryBudgetMiB,
                              const std::function<void(std::int64_t, std::int64_t)>& progress) {
  LayerGrid grid;
  grid.file = map.path;
  grid.width = map.layout.width;
  grid.height = map.layout.height;
  grid.geoTransform = map.layout.geoTransform;
  grid.crsWkt = map.layout.crsWkt;
  ZoneTally tally(PrepareZones(source, grid), map.layout);

  QuietGdal quiet;
  GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
      GDALOpenEx(map.path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  if (!dataset) Fail(map.path, "cannot be read as a raster (" + GdalReason("unknown format") + ")");
  GDALRasterBand* band = dataset->GetRasterBand(1);

  // Strips of whole rows of the map's blocks: each block is decoded once and copied
  // out of GDAL's block cache at once, so the cache needs to hold few blocks. Where a
  // row of blocks is more than a quarter of the budget, strips are thinner and the
  // cache holds the row of blocks they are read from.
  const std::size_t budget = std::max<std::size_t>(memoryBudgetMiB, 16) * kMiB;
  const auto width = static_cast<std::size_t>(std::max(map.layout.width, 1));
  const std::int32_t height = map.layout.height;
  const std::size_t blockRowBytes = static_cast<std::size_t>(map.blockHeight) * width;
  std::size_t rows = static_cast<std::size_t>(map.blockHeight);
  std::size_t cacheBytes = kMiB;
  if (blockRowBytes > budget / 4) {
    rows = std::max<std::size_t>(1, budget / 4 / width);
    cacheBytes = std::min(blockRowBytes + kMiB, budget / 2);
  }
  rows = std::min(rows, static_cast<std::size_t>(std::max(height, 1)));
  GdalCacheCap cap(cacheBytes);
  std::vector<std::uint8_t> strip(rows * width);
  for (std::int32_t y = 0; y < height;) {
    const std::int32_t count = std::min(static_cast<std::int32_t>(rows), height - y);
    if (band->RasterIO(GF_Read, 0, y, map.layout.width, count, strip.data(), map.layout.width,
                       count, GDT_Byte, 0, 0, nullptr) != CE_None) {
      Fail(map.path, "cannot be read at rows " + std::to_string(y) + " to " +
                         std::to_string(y + count - 1) + " (" + GdalReason("read error") + ")");
    }
    tally.AddRows(y, count, strip.data());
    y += count;
    if (progress) progress(y, height);
  }
  return tally.Finish();
}
