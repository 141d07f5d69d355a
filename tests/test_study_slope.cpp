// The slope taken window by window on the study's grid equals gdaldem slope -p
// pixel for pixel: Float32 and Int16 DEMs, a no-data hole, the DEM's edge, a
// geographic DEM with a scale, and windows whose margins cut across each other.

#include <gdal_priv.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Slope.h"

namespace {

constexpr int kWidth = 61, kHeight = 47;

struct DemCase {
  const char* name;
  GDALDataType type;
  double pixel;  // the DEM's pixel size
  double scale;  // gdaldem's -s
};

GDALDatasetUniquePtr MakeDem(const DemCase& c) {
  GDALAllRegister();
  GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
  GDALDatasetUniquePtr dem(memory->Create("", kWidth, kHeight, 1, c.type, nullptr));
  std::array<double, 6> gt{-46.7, c.pixel, 0, -22.3, 0, -c.pixel};
  dem->SetGeoTransform(gt.data());
  GDALRasterBand* band = dem->GetRasterBand(1);
  band->SetNoDataValue(-32768);
  std::vector<double> heights(static_cast<std::size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      double h =
          700 + 3.7 * x - 2.1 * y + 40 * std::sin(x * 0.4) * std::cos(y * 0.3) + 0.37 * x * y;
      if (x >= 20 && x < 24 && y >= 10 && y < 13) h = -32768;  // a void
      heights[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] = h;
    }
  }
  EXPECT_EQ(band->RasterIO(GF_Write, 0, 0, kWidth, kHeight, heights.data(), kWidth, kHeight,
                           GDT_Float64, 0, 0, nullptr),
            CE_None);
  return dem;
}

std::vector<float> GdaldemSlope(GDALDataset& dem, double scale) {
  std::vector<std::string> words{"-p", "-of", "MEM"};
  if (scale != 1) {
    words.push_back("-s");
    words.push_back(std::to_string(scale));
  }
  std::vector<char*> args;
  for (auto& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  GDALDEMProcessingOptions* options = GDALDEMProcessingOptionsNew(args.data(), nullptr);
  GDALDatasetUniquePtr slope(GDALDataset::FromHandle(
      GDALDEMProcessing("", GDALDataset::ToHandle(&dem), "slope", nullptr, options, nullptr)));
  GDALDEMProcessingOptionsFree(options);
  std::vector<float> values(static_cast<std::size_t>(kWidth) * kHeight);
  EXPECT_TRUE(slope);
  if (!slope) return values;
  EXPECT_EQ(slope->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, kWidth, kHeight, values.data(), kWidth,
                                              kHeight, GDT_Float32, 0, 0, nullptr),
            CE_None);
  int hasNoData = 0;
  const double noData = slope->GetRasterBand(1)->GetNoDataValue(&hasNoData);
  for (float& v : values)
    if (hasNoData && v == static_cast<float>(noData)) v = std::nanf("");
  return values;
}

// The slope window by window: each window read with its margin, pixels beyond the
// DEM and its no data marked invalid.
template <class T>
std::vector<float> WindowedSlope(GDALDataset& dem, const SlopeSpacing& spacing, int windowWidth,
                                 int windowHeight) {
  GDALRasterBand* band = dem.GetRasterBand(1);
  const double noData = band->GetNoDataValue();
  const GDALDataType type =
      sizeof(T) == sizeof(float) && std::is_floating_point_v<T> ? GDT_Float32 : GDT_Int32;
  std::vector<float> slope(static_cast<std::size_t>(kWidth) * kHeight);
  for (int y0 = 0; y0 < kHeight; y0 += windowHeight) {
    for (int x0 = 0; x0 < kWidth; x0 += windowWidth) {
      const int w = std::min(windowWidth, kWidth - x0), h = std::min(windowHeight, kHeight - y0);
      const int pw = w + 2, ph = h + 2;
      std::vector<T> heights(static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph));
      std::vector<std::uint8_t> valid(heights.size(), 0);
      // The part of the margined window inside the DEM.
      const int rx0 = std::max(0, x0 - 1), ry0 = std::max(0, y0 - 1);
      const int rx1 = std::min(kWidth, x0 + w + 1), ry1 = std::min(kHeight, y0 + h + 1);
      const int ox = rx0 - (x0 - 1), oy = ry0 - (y0 - 1);
      std::vector<T> inside(static_cast<std::size_t>(rx1 - rx0) *
                            static_cast<std::size_t>(ry1 - ry0));
      EXPECT_EQ(band->RasterIO(GF_Read, rx0, ry0, rx1 - rx0, ry1 - ry0, inside.data(), rx1 - rx0,
                               ry1 - ry0, type, 0, 0, nullptr),
                CE_None);
      for (int y = 0; y < ry1 - ry0; ++y) {
        for (int x = 0; x < rx1 - rx0; ++x) {
          const T v = inside[static_cast<std::size_t>(y * (rx1 - rx0) + x)];
          const auto at = static_cast<std::size_t>((y + oy) * pw + x + ox);
          heights[at] = v;
          valid[at] = static_cast<double>(v) != noData;
        }
      }
      std::vector<float> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
      SlopePercent(heights.data(), valid.data(), w, h, spacing, out.data());
      for (int y = 0; y < h; ++y)
        std::memcpy(&slope[static_cast<std::size_t>((y0 + y) * kWidth + x0)],
                    &out[static_cast<std::size_t>(y * w)],
                    static_cast<std::size_t>(w) * sizeof(float));
    }
  }
  return slope;
}

class WindowedSlopeTest : public ::testing::TestWithParam<DemCase> {};

TEST_P(WindowedSlopeTest, EqualsGdaldemPixelForPixel) {
  const DemCase& c = GetParam();
  GDALDatasetUniquePtr dem = MakeDem(c);
  const std::vector<float> expected = GdaldemSlope(*dem, c.scale);
  const SlopeSpacing spacing{c.pixel * c.scale, -c.pixel * c.scale};
  for (const auto& [ww, wh] : {std::pair{kWidth, kHeight}, std::pair{17, 13}, std::pair{1, 1}}) {
    SCOPED_TRACE(std::to_string(ww) + " x " + std::to_string(wh));
    const std::vector<float> got = c.type == GDT_Float32
                                       ? WindowedSlope<float>(*dem, spacing, ww, wh)
                                       : WindowedSlope<std::int32_t>(*dem, spacing, ww, wh);
    std::size_t differ = 0, noData = 0, first = got.size();
    for (std::size_t i = 0; i < got.size(); ++i) {
      const bool same = std::isnan(got[i]) ? std::isnan(expected[i])
                                           : std::memcmp(&got[i], &expected[i], sizeof(float)) == 0;
      if (!same && differ++ == 0) first = i;
      noData += std::isnan(got[i]);
    }
    EXPECT_EQ(differ, 0u) << "first at " << first << ": " << got[first] << " vs "
                          << expected[first];
    // The DEM's edge and the void's neighbourhood (6 x 5) have no slope.
    EXPECT_EQ(noData, static_cast<std::size_t>(2 * kWidth + 2 * (kHeight - 2) + 6 * 5));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dems, WindowedSlopeTest,
    ::testing::Values(DemCase{"Float32", GDT_Float32, 30, 1}, DemCase{"Int16", GDT_Int16, 30, 1},
                      DemCase{"GeographicWithScale", GDT_Int16, 1.0 / 3600, 111120},
                      DemCase{"Float32OddPixel", GDT_Float32, 27.3, 1}),
    [](const ::testing::TestParamInfo<DemCase>& param) { return std::string(param.param.name); });

}  // namespace
