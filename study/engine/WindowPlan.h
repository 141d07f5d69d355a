#pragma once

// How a study run streams its layers: a pure function turns the memory budget and
// the layers' blocks into strips of whole rows of blocks, each cut into windows of
// whole columns of blocks, and into the size of GDAL's block cache. The run only
// follows the plan, so that every block is decoded once where the budget allows.
//
// The budget is the whole process's: what it holds already, the map writer's rows,
// each strip's class rows and per-row class counts, both windows of grades and
// their scratch, the classifier's columns and tables, and GDAL's cache all count
// (PlannedBytes). Where even one row a strip cannot fit, the plan names the least
// budget that works (leastBudgetMiB) and the run refuses to start.

#include <cstddef>
#include <cstdint>

#include "Window.h"

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

struct WindowPlanInputs {
  std::int32_t width = 0;  // of the study's grid
  std::int32_t height = 0;
  std::size_t layerCount = 0;
  // The largest block of any layer, and the most scratch bytes per pixel any
  // layer's reader needs beyond its grades.
  std::int32_t blockWidth = 1;
  std::int32_t blockHeight = 1;
  std::size_t scratchBytesPerPixel = 0;
  // The budget holds the whole process: what it holds already counts against it.
  std::size_t budgetMiB = 256;
  std::size_t residentBytes = 0;
  // Rows of the map the map writer holds at a time.
  std::size_t writerRows = 0;
  // Class values of the map, no data included: a strip counts its pixels per row and value.
  std::size_t classValues = 6;
  // Bytes a strip holds per pixel beside its class (the pixels outside the clip,
  // for the zones).
  std::size_t stripMaskBytesPerPixel = 0;
  // Copies of a strip's class rows held beside it (by the map's writing thread).
  std::size_t stripCopies = 0;
  // What the classifier holds per column of a window, and whatever it holds once
  // (a table of every combination of grades).
  std::size_t classifierBytesPerColumn = 0;
  std::size_t fixedBytes = 0;
  // Rows per strip and columns per window; 0 sizes them by the blocks and the budget.
  std::int32_t stripRows = 0;
  std::int32_t windowColumns = 0;
};

struct WindowPlan {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stripRows = 0;      // the last strip may have fewer
  std::int32_t windowColumns = 0;  // the last window of a strip may have fewer
  std::size_t cacheBytes = 0;      // GDAL's block cache while the windows are read
  std::size_t leastBudgetMiB = 0;  // the least budget the run fits in

  std::size_t StripCount() const;
  std::size_t WindowsPerStrip() const;
  std::size_t WindowCount() const { return StripCount() * WindowsPerStrip(); }
  // Window `n` in reading order: strip by strip, left to right.
  Window WindowAt(std::size_t n) const;
  // Whether window `n` is the last of its strip.
  bool EndsStrip(std::size_t n) const { return (n + 1) % WindowsPerStrip() == 0; }
};

WindowPlan PlanWindows(const WindowPlanInputs& inputs);

// The bytes the process holds at most while it runs `plan`, the process as it
// stands included.
std::size_t PlannedBytes(const WindowPlanInputs& inputs, const WindowPlan& plan);

// GDAL's block cache while the layers made before the run (a DEM's slope,
// rasterised polygon themes) are written: a quarter of the budget.
std::size_t PreparationCacheBytes(std::size_t budgetMiB);

// The working memory of the warper for a layer warped as it is read: a sixteenth
// of the budget, 4 to 64 MiB. A read warps one block of the layer at a time.
std::size_t WarpMemoryBytes(std::size_t budgetMiB);
// The warper's threads within a block.
inline constexpr int kWarpThreads = 2;
