#pragma once

// A raster seen on the study's grid, for a layer on another grid or CRS: GDAL's
// warper behind a warped VRT. Reading a window warps the VRT blocks it touches and
// keeps them in GDAL's block cache; no copy of the raster is ever written, so the
// layer's size does not matter. The VRT is made by GDAL's gdalwarp library with the
// exact transformer (-et 0) and the full-resolution source (-ovr NONE), so that a
// window read equals
//
//   gdalwarp -et 0 -ovr NONE -r METHOD -te XMIN YMIN XMAX YMAX -ts WIDTH HEIGHT
//            -t_srs CRS [-dstalpha] [-wo XSCALE=X -wo YSCALE=Y] SOURCE OUT.tif
//
// pixel for pixel, whatever the windows. Where a pixel of the grid takes no valid
// source pixel (outside the source, or over its no data only) it is no data:
//   - bands with a no-data value keep it there (-dstnodata, GDAL's default), each
//     band by its own no data (UNIFIED_SRC_NODATA=NO), so that several such bands
//     of one grid are warped together, their pixels' positions computed once;
//   - a band without one (valid everywhere, or with a mask) is warped alone with an
//     alpha band (-dstalpha), 0 there.
// Errors are raised as TavError naming the layer's file.

#include <gdal_priv.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "GridCheck.h"
#include "Resampling.h"

struct WarpRequest {
  LayerGrid grid;  // the study's grid: north-up, with a geotransform
  Resampling method = Resampling::Nearest;
  std::optional<GDALDataType> outputType;  // none: the source band's own
  // The warper's working memory. A read warps the VRT's blocks (GDAL's own size,
  // up to 512 x 128) whole.
  std::size_t warpMemoryBytes = std::size_t{16} << 20;
  int threads = 1;  // the warper's threads within a block
  // Grid pixels per source pixel along each axis. GDAL otherwise works them out for
  // each block it warps, from the block's shape, so that a kernel's reach (bilinear,
  // cubic, average, ... when the grid is coarser) would change from block to block.
  std::optional<double> xScale, yScale;
};

// GDAL's name of a method: "near", "mode", "bilinear", …
const char* GdalResamplingName(Resampling method);

// The arguments GDAL's gdalwarp library is given for `bandCount` bands, with an
// alpha band or not.
std::vector<std::string> WarpArguments(const WarpRequest& request, std::size_t bandCount,
                                       bool alpha);

// Whether a band's no data is its no-data value alone, so that it can be warped
// without an alpha band.
bool HasNoDataValueOnly(GDALRasterBand& band);

// A band of a file, for StackBands.
struct StackedBand {
  std::string path;
  int band = 1;
  GDALDataType type = GDT_Byte;
  double noData = 0;
};

// The bands of several files on one grid (`grid`, the files' own) as the bands of
// one VRT, each with its no-data value, so that they are warped together.
GDALDatasetUniquePtr StackBands(const std::vector<StackedBand>& bands, const LayerGrid& grid);

class WarpedRaster {
 public:
  // Warps bands `bands` (1-based) of `source`, which the caller keeps open for the
  // view's life: one band, or several that each have a no-data value.
  // `file` names the layer in messages.
  WarpedRaster(GDALDataset& source, const std::vector<int>& bands, const WarpRequest& request,
               const std::string& file);
  // The same over a source the view keeps (a stack of bands), all of its bands.
  WarpedRaster(GDALDatasetUniquePtr source, const WarpRequest& request, const std::string& file);
  ~WarpedRaster();
  WarpedRaster(const WarpedRaster&) = delete;
  WarpedRaster& operator=(const WarpedRaster&) = delete;

  GDALDataset& Dataset() { return *warped_; }
  // The n-th of the bands asked for (0-based), and the alpha band where there is one.
  GDALRasterBand& Band(std::size_t n) { return *warped_->GetRasterBand(static_cast<int>(n) + 1); }
  GDALRasterBand* Alpha() {
    return alpha_ ? warped_->GetRasterBand(warped_->GetRasterCount()) : nullptr;
  }

 private:
  void Warp(GDALDataset& input, std::size_t bandCount, const WarpRequest& request,
            const std::string& file);

  GDALDatasetUniquePtr selected_;  // the bands asked for as a VRT, or a source kept
  GDALDatasetUniquePtr warped_;    // destroyed first: it refers to the source
  bool alpha_ = false;
};
