#pragma once

// The overviews of a class map, made while its rows are written: no second pass
// over the map. Each level is made from the level below it (the first from the
// map) as GDAL's "mode" resampling makes overviews, pixel for pixel: a pixel of a
// level takes the class most frequent in its window of the level below, the
// first to reach that count in reading order where classes tie, and no data (0)
// only where the window holds no class. The windows are GDAL's: for a pixel `i`
// of a level `n` pixels wide made from one `m` wide, from floor(i * m / n) to
// ceil((i + 1) * m / n), at least one pixel; two by two where the sizes halve.
//
// Rows go in from the top; a level's row is handed on as soon as the rows under
// its window are in. A level holds at most four rows of the level below.

#include <cstdint>
#include <functional>
#include <vector>

struct OverviewSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The overview factors of a map: 2, 4, 8, ... while the level before still has a
// side longer than `smallest` pixels (none for a map no larger than that).
std::vector<int> OverviewFactors(std::int32_t width, std::int32_t height, std::int32_t smallest);

class ModeOverviews {
 public:
  // Row `row` of level `level` (0 the first overview), its width in bytes.
  using RowSink = std::function<void(std::size_t level, std::int32_t row, const std::uint8_t*)>;

  // A map `width` x `height`; `levels` from the largest down, each from a half to a
  // third of the one before (std::invalid_argument otherwise).
  ModeOverviews(std::int32_t width, std::int32_t height, std::vector<OverviewSize> levels,
                RowSink sink);
  ~ModeOverviews();
  ModeOverviews(const ModeOverviews&) = delete;
  ModeOverviews& operator=(const ModeOverviews&) = delete;

  // The map's next row, `width` bytes of class values, from the top.
  void AddRow(const std::uint8_t* row);

 private:
  struct Level;
  void Feed(std::size_t level, const std::uint8_t* row);
  std::vector<Level> levels_;
  RowSink sink_;
};
