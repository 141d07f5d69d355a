// How a study run streams its layers: strips of whole rows of blocks, windows of
// whole columns of blocks, and GDAL's cache, all from the budget and the blocks.

#include <gtest/gtest.h>

#include <vector>

#include "WindowPlan.h"

namespace {

// Every pixel of the raster lies in exactly one window, and the windows come strip
// by strip, left to right.
void ExpectWindowsTileTheRaster(const WindowPlan& plan) {
  std::vector<int> covered(static_cast<std::size_t>(plan.width) *
                           static_cast<std::size_t>(plan.height));
  Window previous;
  for (std::size_t n = 0; n < plan.WindowCount(); ++n) {
    const Window w = plan.WindowAt(n);
    ASSERT_GT(w.columnCount, 0);
    ASSERT_GT(w.rowCount, 0);
    ASSERT_LE(w.firstColumn + w.columnCount, plan.width);
    ASSERT_LE(w.firstRow + w.rowCount, plan.height);
    if (n > 0) {
      EXPECT_TRUE(w.firstRow > previous.firstRow ||
                  (w.firstRow == previous.firstRow && w.firstColumn > previous.firstColumn));
    }
    EXPECT_EQ(plan.EndsStrip(n), w.firstColumn + w.columnCount == plan.width);
    for (std::int32_t y = w.firstRow; y < w.firstRow + w.rowCount; ++y)
      for (std::int32_t x = w.firstColumn; x < w.firstColumn + w.columnCount; ++x)
        ++covered[static_cast<std::size_t>(y) * static_cast<std::size_t>(plan.width) +
                  static_cast<std::size_t>(x)];
    previous = w;
  }
  for (int c : covered) ASSERT_EQ(c, 1);
}

WindowPlanInputs Inputs(std::int32_t width, std::int32_t height, std::int32_t blockWidth,
                        std::int32_t blockHeight, std::size_t budgetMiB = 256) {
  WindowPlanInputs in;
  in.width = width;
  in.height = height;
  in.layerCount = 7;
  in.blockWidth = blockWidth;
  in.blockHeight = blockHeight;
  in.budgetMiB = budgetMiB;
  in.writerRows = 256;
  return in;
}

TEST(WindowPlan, TiledLayersGiveStripsAndWindowsOfWholeBlocks) {
  const WindowPlan plan = PlanWindows(Inputs(20000, 20000, 256, 256));
  EXPECT_EQ(plan.stripRows, 256);
  EXPECT_EQ(plan.windowColumns % 256, 0);
  EXPECT_LT(plan.windowColumns, 20000);
  // Two windows of seven layers stay within a few MiB, so they stay in the processor's cache.
  EXPECT_LE(static_cast<std::size_t>(plan.windowColumns) * 256 * 2 * 7, 4 * kMiB);
  EXPECT_GE(plan.cacheBytes, 4 * kMiB);
  EXPECT_LT(plan.cacheBytes, 256 * kMiB);
}

TEST(WindowPlan, NarrowRastersTakeSeveralRowsOfBlocksAStrip) {
  // Scanline blocks: one row each.
  const WindowPlan lines = PlanWindows(Inputs(100, 100000, 100, 1));
  EXPECT_GT(lines.stripRows, 1000);
  EXPECT_LE(static_cast<std::size_t>(lines.stripRows) * 100, std::size_t{2} << 20);
  EXPECT_EQ(lines.windowColumns, 100);
  // Blocks of 16 rows: a whole number of them.
  const WindowPlan blocks = PlanWindows(Inputs(300, 100000, 300, 16));
  EXPECT_EQ(blocks.stripRows % 16, 0);
  EXPECT_GT(blocks.stripRows, 16);
  // Never more rows than the raster has.
  EXPECT_EQ(PlanWindows(Inputs(100, 40, 100, 1)).stripRows, 40);
}

TEST(WindowPlan, BlocksTooLargeForTheBudgetAreReadInFewerRows) {
  // A compressed file stored as strips of 4096 whole rows, on the smallest budget.
  WindowPlanInputs in = Inputs(20000, 20000, 20000, 4096, 16);
  const WindowPlan plan = PlanWindows(in);
  EXPECT_GE(plan.stripRows, 1);
  EXPECT_LT(plan.stripRows, 4096);
  // The same file on a budget that holds its blocks keeps whole blocks.
  in.budgetMiB = 4096;
  EXPECT_EQ(PlanWindows(in).stripRows, 4096);
}

// Every structure a run holds counts against its budget: the process as it
// stands, the map writer's rows, each strip's class rows and its per-row class
// counts, both windows of grades and their scratch, the classifier's columns and
// GDAL's cache. A plan either fits the budget or names the least budget it fits.
TEST(WindowPlan, EveryStructureFitsTheBudgetOrTheLeastThatWorksIsNamed) {
  struct Case {
    const char* what;
    std::int32_t width, height, blockWidth, blockHeight;
    std::size_t layers, classValues, scratch, budgetMiB;
    bool fits;
  };
  const Case cases[] = {
      {"one column of two million rows, 250 classes", 1, 2000000, 1, 8192, 1, 251, 8, 64, true},
      {"a million columns by 300 rows", 1000000, 300, 128, 128, 1, 6, 8, 64, false},
      {"20000 square, seven layers", 20000, 20000, 256, 256, 7, 6, 0, 96, true},
      {"a tiny study on 16 MiB", 5, 3, 5, 3, 4, 6, 0, 16, false},
      {"a tiny study on 64 MiB", 5, 3, 5, 3, 4, 6, 0, 64, true},
      {"strips of 4096 whole rows", 20000, 20000, 20000, 4096, 7, 6, 8, 96, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowPlanInputs in = Inputs(c.width, c.height, c.blockWidth, c.blockHeight, c.budgetMiB);
    in.layerCount = c.layers;
    in.classValues = c.classValues;
    in.scratchBytesPerPixel = c.scratch;
    in.classifierBytesPerColumn = 8;
    in.fixedBytes = kMiB / 4;
    in.residentBytes = 51 * kMiB;  // tav-study with GDAL loaded, as measured
    const WindowPlan plan = PlanWindows(in);
    const bool small = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) <
                       (std::size_t{8} << 20);
    if (small) ExpectWindowsTileTheRaster(plan);
    EXPECT_GE(plan.stripRows, 1);
    EXPECT_GE(plan.windowColumns, 1);
    EXPECT_EQ(plan.leastBudgetMiB <= c.budgetMiB, c.fits) << "least " << plan.leastBudgetMiB;
    if (plan.leastBudgetMiB <= c.budgetMiB) {
      EXPECT_LE(PlannedBytes(in, plan), c.budgetMiB * kMiB);
    } else {
      // The least budget named is one the plan fits.
      in.budgetMiB = plan.leastBudgetMiB;
      const WindowPlan least = PlanWindows(in);
      EXPECT_EQ(least.leastBudgetMiB, plan.leastBudgetMiB);
      EXPECT_LE(PlannedBytes(in, least), in.budgetMiB * kMiB);
      if (small) ExpectWindowsTileTheRaster(least);
    }
  }
}

TEST(WindowPlan, GivenStripsAndWindowsAreKeptAndTileTheRaster) {
  struct Case {
    std::int32_t width, height, stripRows, windowColumns;
    std::int32_t wantRows, wantColumns;
    std::size_t windows;
  };
  const Case cases[] = {
      {5, 7, 2, 3, 2, 3, 8},          // partial last strip and last window
      {5, 7, 1, 1, 1, 1, 35},         // one pixel a window
      {5, 7, 50, 50, 7, 5, 1},        // more than the raster: the whole raster
      {300, 240, 0, 0, 240, 300, 1},  // sized: a small raster is one window
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                 std::to_string(c.stripRows) + " rows, " + std::to_string(c.windowColumns) +
                 " columns");
    WindowPlanInputs in = Inputs(c.width, c.height, c.width, 1);
    in.stripRows = c.stripRows;
    in.windowColumns = c.windowColumns;
    const WindowPlan plan = PlanWindows(in);
    EXPECT_EQ(plan.stripRows, c.wantRows);
    EXPECT_EQ(plan.windowColumns, c.wantColumns);
    EXPECT_EQ(plan.WindowCount(), c.windows);
    ExpectWindowsTileTheRaster(plan);
  }
  WindowPlanInputs small = Inputs(5, 7, 5, 1);
  small.stripRows = 2;
  small.windowColumns = 3;
  EXPECT_EQ(PlanWindows(small).WindowAt(7), (Window{3, 2, 6, 1}));
}

TEST(WindowPlan, AnEmptyRasterHasNoWindows) {
  EXPECT_EQ(PlanWindows(Inputs(0, 0, 1, 1)).WindowCount(), 0u);
  EXPECT_EQ(PlanWindows(Inputs(10, 0, 10, 1)).WindowCount(), 0u);
}

TEST(WindowPlan, PreparingLayersTakesAQuarterOfTheBudget) {
  EXPECT_EQ(PreparationCacheBytes(256), 64 * kMiB);
  EXPECT_EQ(PreparationCacheBytes(1), 4 * kMiB);  // the budget is at least 16 MiB
}

}  // namespace
