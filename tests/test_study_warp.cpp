// A layer warped onto the study's grid, read window by window, equals gdalwarp's
// output on the same grid with the same method pixel for pixel (the exact
// transformer, -et 0, on both sides): for nearest, mode, bilinear and average, over
// windows that cut across the warped blocks, with a no-data hole in the source (by
// a no-data value, or by a mask with an alpha band out) and grid pixels beyond the
// source's edge; two bands warped together equal each warped alone.

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "GdalSupport.h"
#include "TavError.h"
#include "TestSupport.h"
#include "WarpedRaster.h"

namespace {

// Large enough that the study's grid holds several of the warped VRT's blocks (512 x 128).
constexpr int kSourceWidth = 1301;
constexpr int kSourceHeight = 397;
constexpr double kSourcePixel = 0.0003;  // degrees, about 31 x 28 m here
constexpr double kWest = -46.71, kNorth = -22.31;

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Exact(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// How the source marks its no data: a no-data value, or a per-dataset mask.
enum class NoDataBy { Value, Mask };

// A source in WGS 84 whose bands hold values that encode their position, with a
// no-data hole in band 1, across the warped blocks, where band 2 has values.
void WriteSource(const std::string& path, GDALDataType type, int bands, NoDataBy noDataBy) {
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  CPLStringList options;
  options.AddString("TILED=YES");
  options.AddString("BLOCKXSIZE=32");
  options.AddString("BLOCKYSIZE=32");
  GDALDatasetUniquePtr dataset(
      driver->Create(path.c_str(), kSourceWidth, kSourceHeight, bands, type, options.List()));
  ASSERT_TRUE(dataset);
  std::array<double, 6> gt{kWest, kSourcePixel, 0, kNorth, 0, -kSourcePixel};
  dataset->SetGeoTransform(gt.data());
  OGRSpatialReference wgs84;
  wgs84.importFromEPSG(4326);
  dataset->SetSpatialRef(&wgs84);
  const bool codes = type == GDT_Byte;
  const auto inHole = [](int x, int y) { return x >= 495 && x < 530 && y >= 115 && y < 140; };
  const std::size_t pixels = static_cast<std::size_t>(kSourceWidth) * kSourceHeight;
  for (int b = 1; b <= bands; ++b) {
    GDALRasterBand* band = dataset->GetRasterBand(b);
    const double noData = codes ? 0 : -9999;
    if (noDataBy == NoDataBy::Value) band->SetNoDataValue(noData);
    std::vector<double> values(pixels);
    for (int y = 0; y < kSourceHeight; ++y) {
      for (int x = 0; x < kSourceWidth; ++x) {
        double v = codes ? 10 + (x / 3 + 2 * (y / 4) + b) % 9
                         : 100 * b + 3.25 * x - 1.5 * y + 7 * std::sin(x * 0.3) * std::cos(y * 0.2);
        if (b == 1 && noDataBy == NoDataBy::Value && inHole(x, y)) v = noData;
        values[static_cast<std::size_t>(y) * kSourceWidth + static_cast<std::size_t>(x)] = v;
      }
    }
    ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, kSourceWidth, kSourceHeight, values.data(),
                             kSourceWidth, kSourceHeight, GDT_Float64, 0, 0, nullptr),
              CE_None);
  }
  if (noDataBy == NoDataBy::Mask) {
    ASSERT_EQ(dataset->CreateMaskBand(GMF_PER_DATASET), CE_None);
    std::vector<std::uint8_t> mask(pixels, 255);
    for (int y = 0; y < kSourceHeight; ++y)
      for (int x = 0; x < kSourceWidth; ++x)
        if (inHole(x, y))
          mask[static_cast<std::size_t>(y) * kSourceWidth + static_cast<std::size_t>(x)] = 0;
    ASSERT_EQ(dataset->GetRasterBand(1)->GetMaskBand()->RasterIO(
                  GF_Write, 0, 0, kSourceWidth, kSourceHeight, mask.data(), kSourceWidth,
                  kSourceHeight, GDT_Byte, 0, 0, nullptr),
              CE_None);
  }
}

// A 30 m grid in SIRGAS 2000 / UTM 23S over the source, on whole multiples of 30 m,
// reaching 20 pixels beyond its east edge.
LayerGrid TargetGrid(double pixel) {
  OGRSpatialReference wgs84, utm;
  wgs84.importFromEPSG(4326);
  utm.importFromEPSG(31983);
  wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> transform(
      OGRCreateCoordinateTransformation(&wgs84, &utm));
  double xs[4] = {kWest, kWest + kSourceWidth * kSourcePixel, kWest,
                  kWest + kSourceWidth * kSourcePixel};
  double ys[4] = {kNorth, kNorth, kNorth - kSourceHeight * kSourcePixel,
                  kNorth - kSourceHeight * kSourcePixel};
  transform->Transform(4, xs, ys);
  const double xmin = std::floor(std::min(xs[0], xs[2]) / pixel) * pixel;
  const double xmax = std::ceil(std::max(xs[1], xs[3]) / pixel) * pixel + 20 * pixel;
  const double ymin = std::floor(std::min(ys[2], ys[3]) / pixel) * pixel;
  const double ymax = std::ceil(std::max(ys[0], ys[1]) / pixel) * pixel;
  LayerGrid grid;
  grid.file = "[grid]";
  grid.width = static_cast<std::int32_t>(std::lround((xmax - xmin) / pixel));
  grid.height = static_cast<std::int32_t>(std::lround((ymax - ymin) / pixel));
  grid.geoTransform = std::array<double, 6>{xmin, pixel, 0, ymax, 0, -pixel};
  char* wkt = nullptr;
  const char* options[] = {"FORMAT=WKT2_2019", nullptr};
  utm.exportToWkt(&wkt, options);
  grid.crsWkt = wkt;
  CPLFree(wkt);
  return grid;
}

// All of a band as doubles, read in one go from a file.
std::vector<double> ReadWhole(GDALRasterBand& band) {
  std::vector<double> values(static_cast<std::size_t>(band.GetXSize()) *
                             static_cast<std::size_t>(band.GetYSize()));
  EXPECT_EQ(band.RasterIO(GF_Read, 0, 0, band.GetXSize(), band.GetYSize(), values.data(),
                          band.GetXSize(), band.GetYSize(), GDT_Float64, 0, 0, nullptr),
            CE_None);
  return values;
}

// All of a band as doubles, read window by window in windows of 93 x 41 that cut
// across the warped VRT's blocks.
std::vector<double> ReadInWindows(GDALRasterBand& band) {
  const int width = band.GetXSize(), height = band.GetYSize();
  std::vector<double> values(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y0 = 0; y0 < height; y0 += 41) {
    for (int x0 = 0; x0 < width; x0 += 93) {
      const int w = std::min(93, width - x0), h = std::min(41, height - y0);
      std::vector<double> window(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
      EXPECT_EQ(
          band.RasterIO(GF_Read, x0, y0, w, h, window.data(), w, h, GDT_Float64, 0, 0, nullptr),
          CE_None);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          values[static_cast<std::size_t>(y0 + y) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(x0 + x)] =
              window[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                     static_cast<std::size_t>(x)];
    }
  }
  return values;
}

// Runs gdalwarp on `source` into `target` (a GeoTIFF) onto `grid` with `method`.
int RunGdalwarp(const std::string& source, const std::string& target, const LayerGrid& grid,
                const char* method, const std::string& extra = "") {
  const auto& gt = *grid.geoTransform;
  const std::string command =
      std::string(TAV_GDALWARP) + " -q -overwrite -et 0 -ovr NONE -r " + method + " -te " +
      Exact(gt[0]) + " " + Exact(gt[3] + gt[5] * grid.height) + " " +
      Exact(gt[0] + gt[1] * grid.width) + " " + Exact(gt[3]) + " -ts " +
      std::to_string(grid.width) + " " + std::to_string(grid.height) + " -t_srs EPSG:31983 " +
      extra + " " + Quote(source) + " " + Quote(target);
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct WarpCase {
  Resampling method;
  GDALDataType type;
  double pixel;  // of the study's grid, in metres
  NoDataBy noDataBy;
  bool scaled = false;  // the grid pixels a source pixel spans given to the warper
};

class WarpedRead : public ::testing::TestWithParam<WarpCase> {};

TEST_P(WarpedRead, EqualsGdalwarpPixelForPixel) {
  const WarpCase& c = GetParam();
  TempDir dir;
  const std::string source = dir / "source.tif";
  const bool byValue = c.noDataBy == NoDataBy::Value;
  WriteSource(source, c.type, byValue ? 2 : 1, c.noDataBy);
  const LayerGrid grid = TargetGrid(c.pixel);
  const std::string name = GdalResamplingName(c.method);

  // gdalwarp of each band alone, and of both with each band's own no data; with a
  // mask, an alpha band says where there is no data.
  std::string dstAlpha = byValue ? "" : "-dstalpha";
  WarpRequest request;
  if (c.scaled) {
    request.xScale = 31.0 / c.pixel;
    request.yScale = 33.0 / c.pixel;
    dstAlpha += " -wo XSCALE=" + Exact(*request.xScale) + " -wo YSCALE=" + Exact(*request.yScale);
  }
  const std::string band1 = dir / "band1.tif", band2 = dir / "band2.tif", both = dir / "both.tif";
  if (byValue) {
    ASSERT_EQ(
        RunGdalwarp(source, both, grid, name.c_str(), "-wo UNIFIED_SRC_NODATA=NO " + dstAlpha), 0);
    for (int b : {1, 2}) {
      const std::string alone = dir / ("alone" + std::to_string(b) + ".tif");
      ASSERT_EQ(std::system((std::string(TAV_GDAL_TRANSLATE) + " -q -b " + std::to_string(b) + " " +
                             Quote(source) + " " + Quote(alone))
                                .c_str()),
                0);
      ASSERT_EQ(RunGdalwarp(alone, b == 1 ? band1 : band2, grid, name.c_str(), dstAlpha), 0);
    }
  } else {
    ASSERT_EQ(RunGdalwarp(source, band1, grid, name.c_str(), dstAlpha), 0);
  }

  GDALDatasetUniquePtr sourceSet(
      GDALDataset::Open(source.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  ASSERT_TRUE(sourceSet);
  request.grid = grid;
  request.method = c.method;
  request.threads = 2;

  struct Read {
    std::vector<int> bands;
    std::vector<std::string> expected;  // a file per band asked for
  };
  std::vector<Read> reads{Read{{1}, {band1}}};
  if (byValue) {
    reads.push_back(Read{{2}, {band2}});
    reads.push_back(Read{{1, 2}, {both, both}});
  }
  for (const Read& read : reads) {
    SCOPED_TRACE(std::to_string(read.bands.size()) + " band(s) from band " +
                 std::to_string(read.bands.front()));
    WarpedRaster warped(*sourceSet, read.bands, request, "source.tif");
    ASSERT_EQ(warped.Dataset().GetRasterXSize(), grid.width);
    ASSERT_EQ(warped.Dataset().GetRasterYSize(), grid.height);
    ASSERT_EQ(warped.Alpha() != nullptr, !byValue);
    int blockWidth = 0, blockHeight = 0;
    warped.Band(0).GetBlockSize(&blockWidth, &blockHeight);
    EXPECT_TRUE(blockWidth < grid.width || blockHeight < grid.height);
    for (std::size_t n = 0; n < read.bands.size(); ++n) {
      GDALDatasetUniquePtr file(GDALDataset::Open(read.expected[n].c_str(), GDAL_OF_RASTER));
      ASSERT_TRUE(file);
      const int fileBand = read.bands.size() > 1 ? static_cast<int>(n) + 1 : 1;
      const std::vector<double> expected = ReadWhole(*file->GetRasterBand(fileBand));
      const std::vector<double> got = ReadInWindows(warped.Band(n));
      ASSERT_EQ(got.size(), expected.size());
      std::size_t differ = 0, first = got.size();
      for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::memcmp(&got[i], &expected[i], sizeof(double)) != 0) {
          ++differ;
          if (first == got.size()) first = i;
        }
      }
      EXPECT_EQ(differ, 0u) << "band " << read.bands[n] << ", first at pixel " << first << ": "
                            << (first < got.size() ? got[first] : 0) << " vs "
                            << (first < got.size() ? expected[first] : 0);
      if (!byValue) {
        const std::vector<double> alpha = ReadInWindows(*warped.Alpha());
        EXPECT_EQ(alpha, ReadWhole(*file->GetRasterBand(file->GetRasterCount())));
      }
    }
    // No data where band 1's hole is and beyond the source's east edge: the band's
    // no-data value, or alpha 0.
    const std::vector<double> values = ReadInWindows(byValue ? warped.Band(0) : *warped.Alpha());
    const double noData = byValue ? (c.type == GDT_Byte ? 0 : -9999) : 0;
    std::size_t inHole = 0;
    for (int y = 0; y < grid.height; ++y) {
      const auto row = values.begin() + static_cast<std::ptrdiff_t>(y) * grid.width;
      if (read.bands.front() == 1)
        inHole += static_cast<std::size_t>(std::count(row, row + grid.width - 20, noData));
      EXPECT_EQ(row[grid.width - 1], noData) << y;
    }
    if (read.bands.front() == 1) {
      EXPECT_GT(inHole, 20u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, WarpedRead,
    ::testing::Values(WarpCase{Resampling::Nearest, GDT_Byte, 30, NoDataBy::Value},
                      WarpCase{Resampling::Mode, GDT_Byte, 60, NoDataBy::Value},
                      WarpCase{Resampling::Bilinear, GDT_Float32, 30, NoDataBy::Value},
                      WarpCase{Resampling::Average, GDT_Float32, 60, NoDataBy::Value},
                      WarpCase{Resampling::Nearest, GDT_Float32, 60, NoDataBy::Value},
                      WarpCase{Resampling::Mode, GDT_Byte, 30, NoDataBy::Value},
                      WarpCase{Resampling::Nearest, GDT_Byte, 30, NoDataBy::Mask},
                      WarpCase{Resampling::Mode, GDT_Byte, 60, NoDataBy::Mask},
                      WarpCase{Resampling::Bilinear, GDT_Float32, 30, NoDataBy::Mask},
                      WarpCase{Resampling::Average, GDT_Float32, 60, NoDataBy::Mask},
                      // A grid a little coarser than the source: the kernel's reach is
                      // the same in every block only when the scale is given.
                      WarpCase{Resampling::Bilinear, GDT_Float32, 34, NoDataBy::Value, true},
                      WarpCase{Resampling::Average, GDT_Float32, 40, NoDataBy::Mask, true}),
    [](const ::testing::TestParamInfo<WarpCase>& param) {
      return std::string(ResamplingName(param.param.method)) +
             (param.param.type == GDT_Byte ? "Byte" : "Float32") +
             std::to_string(static_cast<int>(param.param.pixel)) + "m" +
             (param.param.noDataBy == NoDataBy::Value ? "NoDataValue" : "Mask") +
             (param.param.scaled ? "Scaled" : "");
    });

// What cannot be warped is refused naming the layer: a band the source lacks, a
// grid without a geotransform, a CRS on one side only, and bands warped together
// where one has no no-data value.
TEST(WarpedRaster, RefusesWhatItCannotWarp) {
  TempDir dir;
  const std::string values = dir / "values.tif", masked = dir / "masked.tif";
  WriteSource(values, GDT_Byte, 1, NoDataBy::Value);
  WriteSource(masked, GDT_Byte, 2, NoDataBy::Mask);
  GDALDatasetUniquePtr valueSet(GDALDataset::Open(values.c_str(), GDAL_OF_RASTER));
  GDALDatasetUniquePtr maskedSet(GDALDataset::Open(masked.c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(valueSet && maskedSet);
  WarpRequest good;
  good.grid = TargetGrid(30);
  WarpRequest noTransform = good;
  noTransform.grid.geoTransform.reset();
  WarpRequest noCrs = good;
  noCrs.grid.crsWkt.clear();
  struct Case {
    GDALDataset* source;
    std::vector<int> bands;
    const WarpRequest* request;
    const char* message;
  };
  const Case cases[] = {
      {valueSet.get(), {3}, &good, "uso.tif: has no band 3"},
      {valueSet.get(),
       {1},
       &noTransform,
       "uso.tif: cannot be warped onto a grid without a north-up geotransform"},
      {valueSet.get(),
       {1},
       &noCrs,
       "uso.tif: cannot be warped: one of it and the study's grid has a CRS and the other none"},
      {maskedSet.get(),
       {1, 2},
       &good,
       "uso.tif: its bands cannot be warped together: one of them has no no-data value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      WarpedRaster warped(*c.source, c.bands, *c.request, "uso.tif");
      ADD_FAILURE() << "no error";
    } catch (const TavError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

}  // namespace
