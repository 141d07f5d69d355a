#pragma once

// The GDAL side of a StudyLayerReader: the band read, its no data and mask, and
// the scratch of its reads. Shared by the files of the reader.

#include <gdal_priv.h>

#include <memory>
#include <optional>
#include <vector>

#include "Reclass.h"
#include "Slope.h"
#include "StudyLayers.h"
#include "VrtMosaic.h"
#include "WarpedRaster.h"

struct StudyLayerReader::Gdal {
  GDALDatasetUniquePtr dataset;
  std::unique_ptr<TileMosaic> mosaic;    // the file's band read tile by tile (VrtMosaic.h)
  std::shared_ptr<WarpedRaster> warped;  // the layer seen on the study's grid, when warped
  GDALRasterBand* band = nullptr;        // the band read: the file's, or the warped one
  GDALDataType type = GDT_Byte;          // of the file's band
  bool hasNoData = false;
  double noData = 0;
  GDALRasterBand* mask = nullptr;  // only when the mask is more than the no-data value
  std::int32_t bandWidth = 0, bandHeight = 0;
  // Added to a study grid's column and row to find the band's.
  std::int32_t columnShift = 0, rowShift = 0;
  // A DEM: the spacing of its heights on the study's grid, and whether they are read
  // as whole numbers (as gdaldem reads integer DEMs).
  SlopeSpacing spacing;
  bool integerHeights = false;
  std::optional<Reclass> rules;  // the layer's, compared in the band's own type
  std::vector<double> values;    // scratch for bands that are not read as grades
  std::vector<std::uint8_t> valid;
  std::vector<std::uint8_t> maskRows;
  std::vector<float> heights;
  std::vector<std::int32_t> wholeHeights;
  std::vector<float> slope;
};
