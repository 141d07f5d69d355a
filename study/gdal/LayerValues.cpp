#include "LayerValues.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "GdalSupport.h"
#include "Messages.h"
#include "StudyWriter.h"
#include "TavError.h"

namespace {

[[noreturn]] void Fail(const StudyLayer& layer, const std::string& what) {
  throw TavError(layer.file + ": " + what, layer.path);
}

// Numbers first, by value; then texts.
void SortValues(std::vector<FoundValue>& values) {
  std::stable_sort(values.begin(), values.end(), [](const FoundValue& a, const FoundValue& b) {
    const auto x = CodeAsNumber(a.value), y = CodeAsNumber(b.value);
    if (x.has_value() != y.has_value()) return x.has_value();
    if (x) return *x < *y;
    return a.value < b.value;
  });
}

LayerValues RasterValues(const StudyLayer& layer, std::size_t cap) {
  GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(GDALOpenEx(
      layer.path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  if (!dataset)
    Fail(layer, Format(Tr("cannot be read as a raster (%1)"), GdalReason(Tr("unknown format"))));
  if (layer.band < 1 || layer.band > dataset->GetRasterCount())
    Fail(layer, Format(Tr("has no band %1"), std::to_string(layer.band)));
  GDALRasterBand* band = dataset->GetRasterBand(layer.band);
  GDALRasterBand* mask = band->GetMaskBand();
  const bool allValid = band->GetMaskFlags() == GMF_ALL_VALID;
  const int width = dataset->GetRasterXSize(), height = dataset->GetRasterYSize();
  int blockWidth = 0, blockHeight = 0;
  band->GetBlockSize(&blockWidth, &blockHeight);
  const int rows = std::clamp(blockHeight, 1, 256);
  std::vector<double> values(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows));
  std::vector<std::uint8_t> valid(values.size(), 255);
  std::map<double, std::uint64_t> counts;
  LayerValues result;
  for (int y = 0; y < height; y += rows) {
    const int n = std::min(rows, height - y);
    if (band->RasterIO(GF_Read, 0, y, width, n, values.data(), width, n, GDT_Float64, 0, 0,
                       nullptr) != CE_None ||
        (!allValid && mask->RasterIO(GF_Read, 0, y, width, n, valid.data(), width, n, GDT_Byte, 0,
                                     0, nullptr) != CE_None))
      Fail(layer, Format(Tr("cannot be read (%1)"), GdalReason(Tr("read error"))));
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < count; ++i) {
      if (valid[i] == 0 || std::isnan(values[i])) {
        ++result.noData;
        continue;
      }
      auto found = counts.find(values[i]);
      if (found != counts.end()) {
        ++found->second;
      } else if (counts.size() < cap) {
        counts.emplace(values[i], 1);
      } else {
        result.complete = false;
        return result;
      }
    }
  }
  for (const auto& [value, count] : counts) result.values.push_back({TomlNumber(value), count});
  return result;
}

LayerValues VectorValues(const StudyLayer& layer, std::size_t cap) {
  GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(GDALOpenEx(
      layer.path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  if (!dataset || dataset->GetLayerCount() < 1)
    Fail(layer, Format(Tr("cannot be read as a vector (%1)"), GdalReason(Tr("no vector layer"))));
  OGRLayer* source = layer.vectorLayer.empty() ? dataset->GetLayer(0)
                                               : dataset->GetLayerByName(layer.vectorLayer.c_str());
  if (!source) Fail(layer, Format(Tr("has no layer \"%1\""), layer.vectorLayer));
  const int field = source->GetLayerDefn()->GetFieldIndex(layer.attribute.c_str());
  if (field < 0)
    Fail(layer, Format(Tr("has no field \"%1\"; choose the field first"), layer.attribute));
  const OGRFieldType type = source->GetLayerDefn()->GetFieldDefn(field)->GetType();
  const bool numeric = type == OFTInteger || type == OFTInteger64 || type == OFTReal;
  std::map<std::string, std::uint64_t> counts;
  LayerValues result;
  source->ResetReading();
  for (auto& feature : *source) {
    if (!feature->IsFieldSetAndNotNull(field)) {
      ++result.noData;
      continue;
    }
    const std::string value = numeric ? TomlNumber(feature->GetFieldAsDouble(field))
                                      : std::string(feature->GetFieldAsString(field));
    auto found = counts.find(value);
    if (found != counts.end()) {
      ++found->second;
    } else if (counts.size() < cap) {
      counts.emplace(value, 1);
    } else {
      result.complete = false;
      return result;
    }
  }
  for (const auto& [value, count] : counts) result.values.push_back({value, count});
  SortValues(result.values);
  return result;
}

}  // namespace

LayerValues ListLayerValues(const StudyLayer& layer, std::size_t cap) {
  QuietGdal quiet;
  RegisterGdalDrivers();
  if (layer.source == StudyLayer::Source::Dem)
    Fail(layer, Tr("a DEM's slope is a continuous value; give its grades as ranges"));
  return layer.source == StudyLayer::Source::Vector ? VectorValues(layer, cap)
                                                    : RasterValues(layer, cap);
}

int RasterBandCount(const std::string& path) {
  QuietGdal quiet;
  RegisterGdalDrivers();
  GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
      GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  return dataset ? dataset->GetRasterCount() : 0;
}

std::vector<VectorLayerFields> VectorFileLayers(const std::string& path) {
  QuietGdal quiet;
  RegisterGdalDrivers();
  std::vector<VectorLayerFields> layers;
  GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
      GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  if (!dataset) return layers;
  for (OGRLayer* layer : dataset->GetLayers()) {
    VectorLayerFields entry{layer->GetName(), {}};
    OGRFeatureDefn* definition = layer->GetLayerDefn();
    for (int i = 0; i < definition->GetFieldCount(); ++i)
      entry.fields.emplace_back(definition->GetFieldDefn(i)->GetNameRef());
    layers.push_back(std::move(entry));
  }
  return layers;
}
