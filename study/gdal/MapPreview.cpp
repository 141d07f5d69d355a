#include "MapPreview.h"

#include <cpl_error.h>
#include <gdal_priv.h>

#include <algorithm>
#include <cmath>

#include "GdalSupport.h"
#include "Messages.h"
#include "TavError.h"

MapPreview ReadMapPreview(const std::string& path, std::int32_t maxSide) {
  RegisterGdalDrivers();
  QuietGdal quiet;
  auto reason = [] { return GdalReason(Tr("GDAL cannot read it")); };
  GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
      GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  if (!dataset || dataset->GetRasterCount() < 1) {
    throw TavError(Format(Tr("%1: the map cannot be read"), path), path, reason());
  }
  MapPreview preview;
  preview.mapWidth = dataset->GetRasterXSize();
  preview.mapHeight = dataset->GetRasterYSize();
  if (preview.mapWidth <= 0 || preview.mapHeight <= 0)
    throw TavError(Format(Tr("%1: the map is empty"), path), path);
  const std::int32_t side = std::max(maxSide, 1);
  const double shrink =
      std::max(1.0, static_cast<double>(std::max(preview.mapWidth, preview.mapHeight)) / side);
  preview.width = std::max(1, static_cast<std::int32_t>(std::lround(preview.mapWidth / shrink)));
  preview.height = std::max(1, static_cast<std::int32_t>(std::lround(preview.mapHeight / shrink)));
  preview.width = std::min(preview.width, side);
  preview.height = std::min(preview.height, side);
  preview.classes.assign(
      static_cast<std::size_t>(preview.width) * static_cast<std::size_t>(preview.height), 0);

  GDALRasterIOExtraArg extra;
  INIT_RASTERIO_EXTRA_ARG(extra);
  extra.eResampleAlg = GRIORA_NearestNeighbour;
  GDALRasterBand* band = dataset->GetRasterBand(1);
  if (band->RasterIO(GF_Read, 0, 0, preview.mapWidth, preview.mapHeight, preview.classes.data(),
                     preview.width, preview.height, GDT_Byte, 0, 0, &extra) != CE_None) {
    throw TavError(Format(Tr("%1: the map cannot be read"), path), path, reason());
  }
  std::array<double, 6> gt{};
  if (dataset->GetGeoTransform(gt.data()) == CE_None) preview.geoTransform = gt;
  return preview;
}
