#include "WindowPlan.h"

#include <algorithm>
#include <cstdint>

namespace {

// What the run holds beyond its buffers and GDAL's cache: the threads' stacks as
// far as they are used, their heaps, the compressors' state and blocks in flight,
// the datasets' tile indexes; a part grows with the map's width.
// Peaks measured on maps 5 to 1000000 columns wide stay within these.
constexpr std::size_t kHeadroom = 12 * kMiB;
constexpr std::size_t kHeadroomPerColumn = 2;
// GDAL's block cache never gets less, unless a row of blocks of every layer is less.
constexpr std::size_t kLeastCache = 4 * kMiB;
// Narrow rasters take strips of several rows of blocks, up to about this many pixels.
constexpr std::size_t kStripPixelsWanted = std::size_t{8} << 20;
// The grades of one window of every layer, for both windows in flight.
constexpr std::size_t kWindowBytesWanted = std::size_t{4} << 20;
// The smallest budget a run takes.
constexpr std::size_t kLeastBudgetMiB = 16;

std::size_t Budget(const WindowPlanInputs& in) {
  return std::max(in.budgetMiB, kLeastBudgetMiB) * kMiB;
}

// Per row of a strip: its class row and their copies, and its pixels per class value.
std::size_t StripRowBytes(const WindowPlanInputs& in) {
  return static_cast<std::size_t>(std::max(in.width, 0)) *
             (1 + in.stripCopies + in.stripMaskBytesPerPixel) +
         in.classValues * sizeof(std::uint64_t);
}

// Per pixel of a window: both windows in flight hold every layer's grades, and
// the reader reading holds its scratch.
std::size_t WindowPixelBytes(const WindowPlanInputs& in) {
  return 2 * in.layerCount + in.scratchBytesPerPixel;
}

// What the run holds whatever its strips: the process, the writer's rows, the
// classifier's tables, the headroom.
std::size_t BaseBytes(const WindowPlanInputs& in) {
  return in.residentBytes + kHeadroom + in.fixedBytes +
         static_cast<std::size_t>(std::max(in.width, 0)) * (in.writerRows + kHeadroomPerColumn);
}

// The cache's floor: kLeastCache, or a row of blocks of every layer, of values
// of up to eight bytes, where that is less.
std::size_t LeastCache(const WindowPlanInputs& in) {
  const std::size_t rows =
      static_cast<std::size_t>(std::clamp(in.blockHeight, 1, std::max(in.height, 1)));
  const std::size_t values = static_cast<std::size_t>(std::max(in.width, 0)) * rows * in.layerCount;
  return values < kLeastCache / sizeof(double) ? values * sizeof(double) : kLeastCache;
}

std::size_t NarrowestWindow(const WindowPlanInputs& in) {
  return std::min(static_cast<std::size_t>(std::max(in.blockWidth, 1)),
                  static_cast<std::size_t>(std::max(in.width, 1)));
}

// Whole rows of the layers' blocks; narrow rasters or small blocks take more
// rows a strip, still whole rows of blocks.
std::int32_t RowsOfBlocks(const WindowPlanInputs& in) {
  const std::size_t w = static_cast<std::size_t>(in.width);
  const std::int32_t blockHeight = std::max(in.blockHeight, 1);
  std::int32_t rows = std::min(blockHeight, std::max(in.height, 1));
  if (static_cast<std::size_t>(rows) * w < kStripPixelsWanted / 4) {
    const std::size_t wanted = kStripPixelsWanted / 4 / std::max<std::size_t>(1, w);
    rows = static_cast<std::int32_t>(
        std::max<std::size_t>(1, wanted / static_cast<std::size_t>(blockHeight)) *
        static_cast<std::size_t>(blockHeight));
  }
  return std::clamp(rows, 1, std::max(in.height, 1));
}

// Rows a strip may take: at most half of what the budget leaves beyond the base,
// whole rows of blocks where that is more than one.
std::int32_t RowsTheBudgetHolds(const WindowPlanInputs& in, std::int32_t rows) {
  const std::size_t budget = Budget(in);
  const std::size_t base = BaseBytes(in);
  const std::size_t room = budget > base ? budget - base : 0;
  const std::size_t most = std::max<std::size_t>(1, room / 2 / StripRowBytes(in));
  if (static_cast<std::size_t>(rows) <= most) return rows;
  const std::size_t blockHeight = static_cast<std::size_t>(std::max(in.blockHeight, 1));
  return static_cast<std::int32_t>(most >= blockHeight ? most / blockHeight * blockHeight : most);
}

// The windows and the cache of strips of `stripRows`, sharing what the budget leaves.
WindowPlan Layout(const WindowPlanInputs& in, std::int32_t stripRows) {
  WindowPlan plan;
  plan.width = in.width;
  plan.height = in.height;
  plan.stripRows = stripRows;
  const std::size_t w = static_cast<std::size_t>(in.width);
  const std::size_t budget = Budget(in);
  const std::size_t fixed = BaseBytes(in) + static_cast<std::size_t>(stripRows) * StripRowBytes(in);
  const std::size_t usable = budget > fixed ? budget - fixed : 0;
  plan.cacheBytes = std::max(usable / 8, LeastCache(in));
  const std::size_t windowBytes = usable > plan.cacheBytes ? usable - plan.cacheBytes : 0;

  // Windows small enough to stay in the processor's cache while they are classed
  // are faster than whole strips, and hold less memory.
  const std::size_t bytesPerColumn =
      static_cast<std::size_t>(stripRows) * WindowPixelBytes(in) + in.classifierBytesPerColumn;
  std::size_t columns = std::max<std::size_t>(
      1, std::min(windowBytes, kWindowBytesWanted) / std::max<std::size_t>(1, bytesPerColumn));
  const std::size_t block = static_cast<std::size_t>(std::max(in.blockWidth, 1));
  columns = columns >= w ? w : std::max(block, columns / block * block);
  if (in.windowColumns > 0) columns = static_cast<std::size_t>(in.windowColumns);
  plan.windowColumns =
      static_cast<std::int32_t>(std::clamp<std::size_t>(columns, 1, std::max<std::size_t>(w, 1)));
  return plan;
}

}  // namespace

WindowPlan PlanWindows(const WindowPlanInputs& in) {
  const bool sized = in.stripRows <= 0;
  std::int32_t stripRows = sized ? RowsTheBudgetHolds(in, RowsOfBlocks(in))
                                 : std::clamp(in.stripRows, 1, std::max(in.height, 1));
  WindowPlan plan = Layout(in, stripRows);
  // Blocks too large for the budget (a compressed file stored as a few huge
  // strips): fewer rows, each block then decoded more than once.
  while (sized && plan.stripRows > 1 && PlannedBytes(in, plan) > Budget(in))
    plan = Layout(in, plan.stripRows / 2);

  // The least budget: one row a strip, one block's columns a window, the cache's floor.
  const std::size_t least =
      BaseBytes(in) + StripRowBytes(in) +
      NarrowestWindow(in) * (WindowPixelBytes(in) + in.classifierBytesPerColumn) + LeastCache(in);
  plan.leastBudgetMiB = std::max((least + kMiB - 1) / kMiB, kLeastBudgetMiB);
  return plan;
}

std::size_t PlannedBytes(const WindowPlanInputs& in, const WindowPlan& plan) {
  const std::size_t rows = static_cast<std::size_t>(plan.stripRows);
  const std::size_t columns = static_cast<std::size_t>(plan.windowColumns);
  return BaseBytes(in) + rows * StripRowBytes(in) +
         columns * (rows * WindowPixelBytes(in) + in.classifierBytesPerColumn) + plan.cacheBytes;
}

std::size_t WindowPlan::StripCount() const {
  if (height <= 0) return 0;
  const auto rows = static_cast<std::size_t>(stripRows);
  return (static_cast<std::size_t>(height) + rows - 1) / rows;
}

std::size_t WindowPlan::WindowsPerStrip() const {
  if (width <= 0) return 0;
  const auto columns = static_cast<std::size_t>(windowColumns);
  return (static_cast<std::size_t>(width) + columns - 1) / columns;
}

Window WindowPlan::WindowAt(std::size_t n) const {
  const std::size_t perStrip = WindowsPerStrip();
  Window window;
  window.firstRow = static_cast<std::int32_t>(n / perStrip * static_cast<std::size_t>(stripRows));
  window.rowCount = std::min(stripRows, height - window.firstRow);
  window.firstColumn =
      static_cast<std::int32_t>(n % perStrip * static_cast<std::size_t>(windowColumns));
  window.columnCount = std::min(windowColumns, width - window.firstColumn);
  return window;
}

std::size_t PreparationCacheBytes(std::size_t budgetMiB) {
  return std::max(budgetMiB, kLeastBudgetMiB) * kMiB / 4;
}

std::size_t WarpMemoryBytes(std::size_t budgetMiB) {
  return std::clamp(std::max(budgetMiB, kLeastBudgetMiB) * kMiB / 16, 4 * kMiB, 64 * kMiB);
}
