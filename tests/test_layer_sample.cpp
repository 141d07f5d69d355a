// The sample --check matches a layer's rules against: a large band without
// overviews is sampled in whole blocks spread over it, not read block by block.

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "GdalSupport.h"
#include "LayerSample.h"
#include "StudyLayers.h"

namespace {

TEST(SampledBlocks, SpreadOverTheBandEachOnceWithinIt) {
  struct Case {
    std::int32_t columns, rows, blockWidth, blockHeight;
    std::size_t blocks;  // expected
  };
  // Tiles; strips of one row the band's width; a band not a whole number of tiles;
  // one block standing for the whole band.
  for (const Case c : {Case{2048, 2048, 64, 64, 256}, Case{20000, 20000, 20000, 1, 53},
                       Case{5000, 3000, 256, 256, 20}, Case{100, 100, 256, 256, 1}}) {
    SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows));
    const std::vector<Window> blocks =
        SampledBlocks(c.columns, c.rows, c.blockWidth, c.blockHeight, 1 << 20);
    EXPECT_EQ(blocks.size(), c.blocks);
    std::set<std::pair<std::int32_t, std::int32_t>> seen;
    std::int32_t lowest = c.rows, highest = 0, leftmost = c.columns, rightmost = 0;
    for (const Window& w : blocks) {
      EXPECT_TRUE(seen.insert({w.firstColumn, w.firstRow}).second) << "a block twice";
      EXPECT_EQ(w.firstColumn % std::min(c.blockWidth, c.columns), 0);
      EXPECT_EQ(w.firstRow % std::min(c.blockHeight, c.rows), 0);
      EXPECT_GT(w.columnCount, 0);
      EXPECT_GT(w.rowCount, 0);
      EXPECT_LE(w.firstColumn + w.columnCount, c.columns);
      EXPECT_LE(w.firstRow + w.rowCount, c.rows);
      lowest = std::min(lowest, w.firstRow);
      highest = std::max(highest, w.firstRow + w.rowCount);
      leftmost = std::min(leftmost, w.firstColumn);
      rightmost = std::max(rightmost, w.firstColumn + w.columnCount);
    }
    // Spread: from the first quarter of the band to its last, both ways.
    if (blocks.size() > 1) {
      EXPECT_LT(lowest, c.rows / 4);
      EXPECT_GT(highest, c.rows * 3 / 4);
    }
    if (c.columns > c.blockWidth) {
      EXPECT_LT(leftmost, c.columns / 4);
      EXPECT_GT(rightmost, c.columns * 3 / 4);
    }
  }
}

// A 2048 x 2048 Byte band in 64 x 64 tiles (1024 of them) without overviews: grade 1
// in the left half, 2 in the right, and 7 (no grade) in the bottom quarter.
TEST(LayerApproximate, LargeBandWithoutOverviewsReadsSpreadBlocksAndFindsItsValues) {
  RegisterGdalDrivers();
  const std::string path = "/vsimem/tav-sampled-blocks.tif";
  constexpr int kSide = 2048, kTile = 64;
  {
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    CPLStringList options;
    options.AddString("TILED=YES");
    options.AddString("BLOCKXSIZE=64");
    options.AddString("BLOCKYSIZE=64");
    GDALDatasetUniquePtr dataset(
        gtiff->Create(path.c_str(), kSide, kSide, 1, GDT_Byte, options.List()));
    ASSERT_TRUE(dataset);
    std::vector<std::uint8_t> row(kSide);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) row[static_cast<std::size_t>(x)] = x < kSide / 2 ? 1 : 2;
      if (y >= kSide * 3 / 4) std::fill(row.begin(), row.end(), 7);
      ASSERT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Write, 0, y, kSide, 1, row.data(), kSide, 1,
                                                    GDT_Byte, 0, 0, nullptr),
                CE_None);
    }
  }
  // The blocks read stay in GDAL's block cache while the layer is open: its growth,
  // over what one block takes there (its bookkeeping included), counts them.
  GIntBig perBlock = 0;
  {
    GDALDatasetUniquePtr probe(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    ASSERT_TRUE(probe);
    std::vector<std::uint8_t> block(kTile * kTile);
    const GIntBig before = GDALGetCacheUsed64();
    ASSERT_EQ(probe->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, kTile, kTile, block.data(), kTile,
                                                kTile, GDT_Byte, 0, 0, nullptr),
              CE_None);
    perBlock = GDALGetCacheUsed64() - before;
    ASSERT_GE(perBlock, kTile * kTile);
  }
  StudyLayer layer;
  layer.file = "sampled.tif";
  layer.path = path;
  StudyLayerReader reader(layer);
  const GIntBig before = GDALGetCacheUsed64();
  const ApproximateValues values = reader.Approximate();
  const GIntBig grown = GDALGetCacheUsed64() - before;
  EXPECT_EQ(grown % perBlock, 0);
  EXPECT_EQ(grown / perBlock, 256) << "blocks read of 1024";

  ASSERT_TRUE(values.known);
  constexpr std::uint64_t kPixels = std::uint64_t{kSide} * kSide;
  EXPECT_EQ(values.graded, kPixels * 3 / 4);
  ASSERT_EQ(values.unmatched.size(), 1u);
  EXPECT_EQ(values.unmatched[0].value, "7");
  EXPECT_EQ(values.unmatched[0].count, kPixels / 4);
  VSIUnlink(path.c_str());
}

}  // namespace
