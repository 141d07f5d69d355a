#include "BasinDataSets.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "Messages.h"
#include "RasterImage.h"
#include "TavError.h"

namespace {

using Field = Grid<std::int32_t>;

// Land use classes, numbered by the vegetation grade they get.
enum LandUse : std::uint8_t {
  luForest = 1,     // native forest
  luSecondary = 2,  // secondary growth (capoeira)
  luPasture = 3,
  luCrops = 4,
  luUrban = 5,
};

// The terrain is modelled on cells of kCellPixels x kCellPixels pixels; the
// layers are written at pixel resolution.
constexpr std::int32_t kCellPixels = 2;

// Everything that makes one basin different from the others. Positions and
// lengths are in terrain cells.
struct Recipe {
  std::uint64_t seed;
  std::int32_t canvasWidth, canvasHeight;  // the terrain modelled around the basin
  // The basin's long axis, from the outlet to the far end of the catchment, and
  // half its width across that axis.
  std::int32_t outletX, outletY, headX, headY, halfWidth;
  std::int32_t outlineWobblePercent;  // how far the divide strays from an ellipse
  std::int32_t metresPerPixel;
  // How the drainage network grows: the height of the divide around the basin,
  // the depth of the trough that the main river follows, and the roughness
  // (smooth and grainy) of the ground between them, all in one resistance unit.
  std::int32_t divideResistance, troughResistance, smoothRoughness, grainRoughness;
  // The shape of the land: a channel begins where `channelCells` drain through
  // a cell and falls at first by `channelSteepnessPercent` of the hillslope
  // steepness, which varies from place to place by up to
  // `steepnessVariationPercent`; small hills of up to `hillAmplitude` on top.
  std::int32_t channelCells, channelSteepnessPercent, steepnessVariationPercent, hillAmplitude;
  // Hilltops level out once the land has risen about as much as a hillslope
  // of this many cells above the nearest channel.
  std::int32_t plateauCells;
  // The shares of the five slope classes (0-3, 3-8, 8-20, 20-45, over 45 %), in percent.
  std::array<std::int32_t, 5> slopeClassPercent;
  // Land use, in percent of the basin; the rest is secondary growth.
  std::int32_t urbanPercent, forestPercent, cropPercent, pasturePercent;
  std::int32_t riparianKeptPercent;            // fields that keep their forest strip along streams
  std::int32_t parcelSize;                     // the width of a typical field or city block
  std::array<Grade, 6> rockUnits;              // the geological units (grades), one per area
  std::array<Grade, 3> climateGrades;          // rainfall zones, driest first
  std::array<std::int32_t, 3> climatePercent;  // their shares of the basin
  std::int32_t rainfallDirX, rainfallDirY;     // rainfall grows this way
  std::int32_t damDistance;  // a reservoir's dam this far up the river from the outlet; 0 for none
  std::int32_t damHeightCm;  // the water level above the river at the dam
};

// Belém: small, gently rolling and mostly built over; a city grew around the
// lower course. Cotia: larger and steeper, mostly forest, a town at the outlet.
// Iraí: rolling farmland with a reservoir above the outlet.
const Recipe& RecipeOf(BasinId id) {
  // clang-format off
  static const Recipe kBelem{
      .seed = 0x42656C656D2D3031ull,
      .canvasWidth = 880, .canvasHeight = 950,
      .outletX = 465, .outletY = 880, .headX = 410, .headY = 80, .halfWidth = 300,
      .outlineWobblePercent = 28, .metresPerPixel = 6,
      .divideResistance = 60000, .troughResistance = 8000, .smoothRoughness = 12000, .grainRoughness = 6000,
      .channelCells = 60, .channelSteepnessPercent = 40, .steepnessVariationPercent = 60, .hillAmplitude = 1500,
      .plateauCells = 5, .slopeClassPercent = {26, 34, 28, 10, 2},
      .urbanPercent = 55, .forestPercent = 12, .cropPercent = 5, .pasturePercent = 12,
      .riparianKeptPercent = 25, .parcelSize = 17, .rockUnits = {2, 4, 1, 2, 3, 2},
      .climateGrades = {1, 2, 2}, .climatePercent = {55, 45, 0}, .rainfallDirX = 1, .rainfallDirY = -2,
      .damDistance = 0, .damHeightCm = 0,
  };
  static const Recipe kCotia{
      .seed = 0x436F7469612D3032ull,
      .canvasWidth = 1300, .canvasHeight = 1300,
      .outletX = 1210, .outletY = 690, .headX = 165, .headY = 610, .halfWidth = 440,
      .outlineWobblePercent = 24, .metresPerPixel = 8,
      .divideResistance = 60000, .troughResistance = 6000, .smoothRoughness = 14000, .grainRoughness = 8000,
      .channelCells = 40, .channelSteepnessPercent = 50, .steepnessVariationPercent = 60, .hillAmplitude = 2000,
      .plateauCells = 7, .slopeClassPercent = {8, 10, 30, 39, 13},
      .urbanPercent = 8, .forestPercent = 58, .cropPercent = 4, .pasturePercent = 10,
      .riparianKeptPercent = 85, .parcelSize = 15, .rockUnits = {1, 2, 3, 1, 2, 3},
      .climateGrades = {1, 2, 3}, .climatePercent = {25, 45, 30}, .rainfallDirX = 1, .rainfallDirY = 1,
      .damDistance = 0, .damHeightCm = 0,
  };
  static const Recipe kIrai{
      .seed = 0x497261692D303033ull,
      .canvasWidth = 1150, .canvasHeight = 1075,
      .outletX = 70, .outletY = 560, .headX = 1030, .headY = 490, .halfWidth = 370,
      .outlineWobblePercent = 26, .metresPerPixel = 6,
      .divideResistance = 60000, .troughResistance = 8000, .smoothRoughness = 12000, .grainRoughness = 6000,
      .channelCells = 80, .channelSteepnessPercent = 40, .steepnessVariationPercent = 50, .hillAmplitude = 1500,
      .plateauCells = 5, .slopeClassPercent = {18, 30, 35, 14, 3},
      .urbanPercent = 11, .forestPercent = 20, .cropPercent = 33, .pasturePercent = 20,
      .riparianKeptPercent = 50, .parcelSize = 24, .rockUnits = {2, 4, 1, 2, 3, 1},
      .climateGrades = {1, 2, 3}, .climatePercent = {30, 40, 30}, .rainfallDirX = 1, .rainfallDirY = 0,
      .damDistance = 130, .damHeightCm = 1400,
  };
  // clang-format on
  switch (id) {
    case bnBelem:
      return kBelem;
    case bnCotia:
      return kCotia;
    case bnIrai:
      return kIrai;
  }
  throw std::logic_error("unknown basin");
}

constexpr std::int32_t kFar = 1 << 28;  // a distance beyond every map

std::int32_t Clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) {
  return std::min(std::max(v, lo), hi);
}

Field NoiseField(std::int32_t width, std::int32_t height, std::uint64_t seed,
                 std::int32_t longestPeriod, std::int32_t shortestPeriod, std::int32_t amplitude,
                 std::int32_t persistencePercent) {
  Field field(width, height, 0);
  AddFractalNoise(field, seed, longestPeriod, shortestPeriod, amplitude, persistencePercent);
  return field;
}

double Smoothstep(double t) {
  t = std::min(std::max(t, 0.0), 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// The ground's resistance to the rivers: a ridge along the planned divide (an
// ellipse around the long axis, bent by noise), a gorge through it at the
// outlet that carries the river straight off the map, a meandering trough
// along the axis, and rough ground everywhere.
Field Resistance(const Recipe& r) {
  const std::int32_t width = r.canvasWidth;
  const std::int32_t height = r.canvasHeight;
  Field resistance =
      NoiseField(width, height, HashPoint(r.seed, 1, 0), 256, 4, r.smoothRoughness, 55);
  const Field wobble = NoiseField(width, height, HashPoint(r.seed, 2, 0), 512, 16, 32767, 55);
  const Field meander = NoiseField(width, height, HashPoint(r.seed, 2, 1), 512, 64, 32767, 45);

  const double axisX = r.headX - r.outletX;
  const double axisY = r.headY - r.outletY;
  const double axisLength = std::sqrt(axisX * axisX + axisY * axisY);
  const double ux = axisX / axisLength;
  const double uy = axisY / axisLength;
  const double halfLength = axisLength / 2;
  const double wobbleScale = r.outlineWobblePercent / 100.0 / 32768.0;
  constexpr double kRidgeHalfWidth = 0.06;  // in units of the ellipse's radius
  const double gorgeEnd = 1.2 * kRidgeHalfWidth * halfLength;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const std::int32_t i = resistance.Index(x, y);
      const double dx = x - r.outletX;
      const double dy = y - r.outletY;
      const double along = dx * ux + dy * uy;
      const double across = -dx * uy + dy * ux;
      if (along <= gorgeEnd && std::abs(across) <= 0.75) {
        resistance[i] = -(1 << 30);  // joins the network first, from the map's edge
        continue;
      }
      // Near the outlet the divide keeps to the ellipse, so that the gorge cuts it.
      const double nearOutlet = Smoothstep(std::sqrt(dx * dx + dy * dy) / (0.25 * halfLength));
      const double es = (along - halfLength) / halfLength;
      const double et = across / r.halfWidth;
      const double radius =
          std::sqrt(es * es + et * et) * (1.0 + nearOutlet * wobbleScale * wobble[i]);
      const double ridge = std::max(0.0, 1.0 - std::abs(radius - 1.0) / kRidgeHalfWidth);
      const double bend =
          Smoothstep(along / (0.3 * halfLength)) * 0.35 * r.halfWidth * meander[i] / 32768.0;
      const double trough =
          along > 0 && along < axisLength * 0.8
              ? std::max(0.0, 1.0 - std::abs(across - bend) / (0.25 * r.halfWidth))
              : 0.0;
      const double grain = static_cast<double>(HashPoint(r.seed, x, y) % 65536u) / 65536.0;
      resistance[i] += static_cast<std::int32_t>(std::floor(r.divideResistance * ridge -
                                                            r.troughResistance * trough +
                                                            r.grainRoughness * grain + 0.5));
    }
  }
  return resistance;
}

// Lowers every cell to the cheapest way up to it from a lower cell: each cell
// at most the level of a neighbour plus the cell's cost per cell travelled
// (chamfer steps of 5 and 7 fifths).
void SpreadUphill(Grid<std::int64_t>& level, const Grid<std::int64_t>& cost) {
  const std::int32_t width = level.Width();
  const std::int32_t height = level.Height();
  for (int sweep = 0; sweep < 2; ++sweep) {
    ChamferSweeps(width, height,
                  [&](std::int32_t cell, std::int32_t x, std::int32_t y, std::int32_t fifths) {
                    const std::int64_t via = level.At(x, y) + cost[cell] * fifths / 5;
                    if (via < level[cell]) level[cell] = via;
                  });
  }
}

// The land the rivers leave behind. The larger branches of the grown network
// are the river channels; going upstream a channel rises by a drop that
// shrinks as more land drains through it. Between the channels the land rises
// from the nearest channel with the local hillslope steepness (a distance
// field, so ridges form where the slopes of two valleys meet), flat on the
// floodplains of the larger rivers; small hills are laid over it and the whole
// is smoothed a little.
Field Terrain(const Drainage& tree, const Recipe& r) {
  const std::int32_t width = r.canvasWidth;
  const std::int32_t height = r.canvasHeight;
  constexpr std::int64_t kHillslopeStep = 1000;  // elevation units per cell of an average hillslope
  constexpr std::int64_t kUnreached = std::int64_t{1} << 50;

  Grid<std::int64_t> level(width, height, kUnreached);
  Mask channel(width, height, 0);
  const double channelStep = kHillslopeStep * r.channelSteepnessPercent / 100.0;
  std::vector<double> along(static_cast<std::size_t>(tree.receiver.Count()), 0.0);
  for (std::int32_t cell : tree.order) {
    const std::int32_t to = tree.receiver[cell];
    const double area = tree.accumulation[cell];
    if (to >= 0 && area < r.channelCells) continue;
    channel[cell] = 1;
    if (to >= 0) {
      const bool corner = (cell % width != to % width) && (cell / width != to / width);
      along[static_cast<std::size_t>(cell)] =
          along[static_cast<std::size_t>(to)] +
          (corner ? 1.41421356237 : 1.0) * channelStep * std::sqrt(r.channelCells / area);
    }
    level[cell] =
        static_cast<std::int64_t>(std::floor(along[static_cast<std::size_t>(cell)] + 0.5));
  }

  // Floodplains: wider along the larger rivers.
  Mask floor = channel;
  for (std::int32_t widthClass = 1; widthClass <= 3; ++widthClass) {
    const std::int32_t minimumArea = r.channelCells * (widthClass == 1   ? 30
                                                       : widthClass == 2 ? 300
                                                                         : 3000);
    Mask river(width, height, 0);
    for (std::int32_t i = 0; i < river.Count(); ++i)
      river[i] = tree.accumulation[i] >= minimumArea ? 1 : 0;
    const Field distance = ChamferDistance(river, kFar);
    const std::int32_t reach = 5 * widthClass * widthClass;  // fifths of a cell
    for (std::int32_t i = 0; i < floor.Count(); ++i) {
      if (distance[i] <= reach) floor[i] = 1;
    }
  }
  const Field variation = NoiseField(width, height, HashPoint(r.seed, 6, 0), 256, 16, 32767, 55);
  Grid<std::int64_t> cost(width, height, 0);
  for (std::int32_t i = 0; i < cost.Count(); ++i) {
    const double factor =
        std::max(0.2, 1.0 + r.steepnessVariationPercent / 100.0 * variation[i] / 32768.0);
    cost[i] = floor[i] ? kHillslopeStep / 50 : static_cast<std::int64_t>(kHillslopeStep * factor);
  }

  // Distance fields, by forward and backward sweeps: the land's level, rising
  // from the channels, and its rise above the nearest channel alone.
  Grid<std::int64_t> rise(width, height, kUnreached);
  for (std::int32_t i = 0; i < rise.Count(); ++i) {
    if (channel[i]) rise[i] = 0;
  }
  SpreadUphill(level, cost);
  SpreadUphill(rise, cost);

  // Above a certain rise the land levels out into broad flat hilltops.
  const Field plateau = NoiseField(width, height, HashPoint(r.seed, 6, 1), 256, 32, 32767, 50);
  for (std::int32_t i = 0; i < level.Count(); ++i) {
    const std::int64_t top = kHillslopeStep * r.plateauCells * (65536 + plateau[i]) / 65536;
    if (rise[i] > top && rise[i] < kUnreached) level[i] -= (rise[i] - top) * 7 / 8;
  }

  // Small hills on the slopes, none on the channels and floodplains.
  const Field hills =
      NoiseField(width, height, HashPoint(r.seed, 7, 0), 64, 4, r.hillAmplitude, 50);
  const Field offFloor = ChamferDistance(floor, kFar);
  Field z(width, height, 0);
  for (std::int32_t i = 0; i < z.Count(); ++i) {
    const std::int64_t weight =
        std::min<std::int64_t>(offFloor[i], 40);  // full weight 8 cells off the floor
    z[i] = static_cast<std::int32_t>(std::min(level[i], kUnreached / 2) + hills[i] * weight / 40);
  }
  return BoxMean(BoxMean(z, 2), 1);
}

// The river cell near the planned outlet, on its upstream side, that drains
// the most land.
std::int32_t FindOutlet(const Drainage& drainage, const Recipe& r) {
  const Field& area = drainage.accumulation;
  const std::int32_t axisX = r.headX - r.outletX;
  const std::int32_t axisY = r.headY - r.outletY;
  std::int32_t best = area.Index(r.outletX, r.outletY);
  const std::int32_t reach = 8;
  for (std::int32_t y = r.outletY - reach; y <= r.outletY + reach; ++y) {
    for (std::int32_t x = r.outletX - reach; x <= r.outletX + reach; ++x) {
      if (x < 0 || y < 0 || x >= area.Width() || y >= area.Height()) continue;
      const std::int32_t dx = x - r.outletX;
      const std::int32_t dy = y - r.outletY;
      if (dx * dx + dy * dy > reach * reach || dx * axisX + dy * axisY < 0) continue;
      if (area.At(x, y) > area[best]) best = area.Index(x, y);
    }
  }
  return best;
}

// The reservoir: the water stands `damLevel` elevation units above the river at
// a dam placed `damDistance` cells up the main river from the outlet, over the
// land that drains to the dam, its shore some way inside the basin's divide.
Mask FloodReservoir(const Field& z, const Drainage& drainage, const Mask& basin,
                    std::int32_t outlet, std::int32_t damDistance, std::int32_t damLevel) {
  const std::int32_t width = z.Width();
  const std::int32_t height = z.Height();
  // Walk up the main river: at each step, to the neighbour that drains the most land.
  std::vector<std::int32_t> donorBest(static_cast<std::size_t>(z.Count()), -1);
  for (std::int32_t cell : drainage.order) {
    const std::int32_t to = drainage.receiver[cell];
    if (to < 0) continue;
    std::int32_t& best = donorBest[static_cast<std::size_t>(to)];
    if (best < 0 || drainage.accumulation[cell] > drainage.accumulation[best]) best = cell;
  }
  std::int32_t dam = outlet;
  for (std::int32_t step = 0; step < damDistance; ++step) {
    const std::int32_t up = donorBest[static_cast<std::size_t>(dam)];
    if (up < 0) break;
    dam = up;
  }
  const Mask above = Catchment(drainage, dam);
  // The shore keeps away from the basin's divide.
  Mask beyond(width, height, 0);
  for (std::int32_t i = 0; i < beyond.Count(); ++i) beyond[i] = basin[i] ? 0 : 1;
  const Field fromDivide = ChamferDistance(beyond, kFar);
  const std::int32_t level = z[dam] + damLevel;
  Mask lake(width, height, 0);
  std::vector<std::int32_t> stack{dam};
  lake[dam] = 1;
  while (!stack.empty()) {
    const std::int32_t cell = stack.back();
    stack.pop_back();
    ForEachNeighbour(cell, width, height, 8, [&](std::int32_t next) {
      if (lake[next] || !above[next] || fromDivide[next] < 5 * 25 || z[next] > level) return;
      lake[next] = 1;
      stack.push_back(next);
    });
  }
  return lake;
}

struct Window {
  std::int32_t x0, y0, width, height;
};

// Every map is 1500 to 2600 pixels wide and high.
constexpr std::int32_t kMinSide = 1500 / kCellPixels;
constexpr std::int32_t kMaxSide = 2600 / kCellPixels;

// The part of the canvas written out, in cells: the basin with a margin, at
// least kMinSide wide and high.
Window CropWindow(const Mask& basin) {
  std::int32_t x0 = basin.Width(), y0 = basin.Height(), x1 = -1, y1 = -1;
  for (std::int32_t y = 0; y < basin.Height(); ++y) {
    for (std::int32_t x = 0; x < basin.Width(); ++x) {
      if (!basin.At(x, y)) continue;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  }
  const std::int32_t margin = 20;
  auto fit = [](std::int32_t lo, std::int32_t hi, std::int32_t limit, std::int32_t& start,
                std::int32_t& size) {
    lo = std::max(lo - margin, 0);
    hi = std::min(hi + margin, limit - 1);
    while (hi - lo + 1 < kMinSide) {
      if (lo > 0) --lo;
      if (hi - lo + 1 < kMinSide && hi < limit - 1) ++hi;
      if (lo == 0 && hi == limit - 1) break;
    }
    start = lo;
    size = hi - lo + 1;
  };
  Window w{};
  fit(x0, x1, basin.Width(), w.x0, w.width);
  fit(y0, y1, basin.Height(), w.y0, w.height);
  if (x1 < 0 || w.width < kMinSide || w.width > kMaxSide || w.height < kMinSide ||
      w.height > kMaxSide) {
    throw std::logic_error("the basin does not fit the map size");
  }
  return w;
}

// Horn's gradient: eight times the steepest elevation change per cell.
Field Gradient(const Field& z) {
  const std::int32_t width = z.Width();
  const std::int32_t height = z.Height();
  Field gradient(width, height, 0);
  for (std::int32_t y = 0; y < height; ++y) {
    const std::int32_t up = std::max(y - 1, 0);
    const std::int32_t down = std::min(y + 1, height - 1);
    for (std::int32_t x = 0; x < width; ++x) {
      const std::int32_t left = std::max(x - 1, 0);
      const std::int32_t right = std::min(x + 1, width - 1);
      const std::int64_t gx =
          (std::int64_t{z.At(right, up)} + 2 * z.At(right, y) + z.At(right, down)) -
          (std::int64_t{z.At(left, up)} + 2 * z.At(left, y) + z.At(left, down));
      const std::int64_t gy =
          (std::int64_t{z.At(left, down)} + 2 * z.At(x, down) + z.At(right, down)) -
          (std::int64_t{z.At(left, up)} + 2 * z.At(x, up) + z.At(right, up));
      gradient.At(x, y) = static_cast<std::int32_t>(ISqrt(gx * gx + gy * gy));
    }
  }
  return gradient;
}

Grade SlopeGrade(std::int32_t slopeTenths) {
  if (slopeTenths <= 30) return 1;   // 0 to 3 %: flat
  if (slopeTenths <= 80) return 2;   // 3 to 8 %: gently rolling
  if (slopeTenths <= 200) return 3;  // 8 to 20 %: rolling
  if (slopeTenths <= 450) return 4;  // 20 to 45 %: strongly rolling
  return 5;                          // over 45 %: mountainous
}

// Cells whose `score` is among the highest, until `share` of the basin's cells
// are taken, among the cells still `open`; they get `use` and are closed.
void TakeTopShare(const Field& score, Mask& open, std::int64_t basinCells,
                  std::int32_t sharePercent, LandUse use, Grid<std::uint8_t>& landUse) {
  std::int64_t openCells = 0;
  for (std::int32_t i = 0; i < open.Count(); ++i) openCells += open[i];
  if (openCells == 0 || sharePercent <= 0) return;
  const double fraction = std::min(
      1.0, static_cast<double>(basinCells) * sharePercent / 100.0 / static_cast<double>(openCells));
  const std::int32_t threshold = QuantileOf(score, open, 1.0 - fraction);
  for (std::int32_t i = 0; i < open.Count(); ++i) {
    if (open[i] && score[i] >= threshold) {
      landUse[i] = use;
      open[i] = 0;
    }
  }
}

// Fields and city blocks: a jittered lattice of parcel centres, each pixel
// belonging to the nearest one after a small wobble of its position.
struct Parcels {
  Field id;  // per pixel
  std::vector<std::int32_t> centreX, centreY;
};

Parcels MakeParcels(std::int32_t width, std::int32_t height, std::int32_t size,
                    std::uint64_t seed) {
  const std::int32_t columns = width / size + 2;
  const std::int32_t rows = height / size + 2;
  Parcels parcels{Field(width, height, 0), {}, {}};
  for (std::int32_t j = 0; j < rows; ++j) {
    for (std::int32_t i = 0; i < columns; ++i) {
      const std::uint64_t h = HashPoint(seed, i, j);
      parcels.centreX.push_back(i * size +
                                static_cast<std::int32_t>(h % static_cast<std::uint64_t>(size)));
      parcels.centreY.push_back(
          j * size + static_cast<std::int32_t>((h >> 32) % static_cast<std::uint64_t>(size)));
    }
  }
  const Field wobbleX = NoiseField(width, height, HashPoint(seed, 1, 1), 64, 8, size / 3, 50);
  const Field wobbleY = NoiseField(width, height, HashPoint(seed, 2, 2), 64, 8, size / 3, 50);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const std::int32_t px = Clamp(x + wobbleX.At(x, y), 0, width - 1);
      const std::int32_t py = Clamp(y + wobbleY.At(x, y), 0, height - 1);
      const std::int32_t gi = px / size;
      const std::int32_t gj = py / size;
      std::int64_t bestDistance = -1;
      std::int32_t best = 0;
      for (std::int32_t j = std::max(gj - 1, 0); j <= std::min(gj + 1, rows - 1); ++j) {
        for (std::int32_t i = std::max(gi - 1, 0); i <= std::min(gi + 1, columns - 1); ++i) {
          const std::int32_t p = j * columns + i;
          const std::int64_t ddx = parcels.centreX[static_cast<std::size_t>(p)] - px;
          const std::int64_t ddy = parcels.centreY[static_cast<std::size_t>(p)] - py;
          const std::int64_t d = ddx * ddx + ddy * ddy;
          if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = p;
          }
        }
      }
      parcels.id.At(x, y) = best;
    }
  }
  return parcels;
}

// A per-pixel field that holds, at every pixel of the basin, the mean of
// `field` over the basin pixels of the pixel's parcel.
Field ParcelMeans(const Field& field, const Parcels& parcels, const Mask& basin) {
  std::vector<std::int64_t> sum(parcels.centreX.size(), 0), count(parcels.centreX.size(), 0);
  for (std::int32_t i = 0; i < field.Count(); ++i) {
    if (!basin[i]) continue;
    const std::size_t p = static_cast<std::size_t>(parcels.id[i]);
    sum[p] += field[i];
    ++count[p];
  }
  Field out(field.Width(), field.Height(), 0);
  for (std::int32_t i = 0; i < field.Count(); ++i) {
    const std::size_t p = static_cast<std::size_t>(parcels.id[i]);
    if (basin[i]) out[i] = static_cast<std::int32_t>(sum[p] / count[p]);
  }
  return out;
}

Grade OccupationGrade(LandUse use, bool denseCity) {
  switch (use) {
    case luForest:
      return 1;
    case luSecondary:
      return 2;
    case luPasture:
      return 2;
    case luCrops:
      return 3;
    case luUrban:
      return denseCity ? 5 : 4;
  }
  return 1;
}

// A preservation area is graded by how it is used: kept under forest it is
// least fragile, built over it is most.
Grade PreservationGrade(LandUse use) {
  switch (use) {
    case luForest:
      return 2;
    case luSecondary:
      return 3;
    case luPasture:
      return 4;
    case luCrops:
      return 4;
    case luUrban:
      return 5;
  }
  return 2;
}

// Soil follows the rock below it and the shape of the land: deep weathered
// soils on gentle slopes over crystalline rock, shallower and younger soils the
// steeper it gets, wet alluvial soils on the floodplains.
Grade SoilGrade(Grade rock, Grade slope, bool floodplain) {
  if (floodplain) return 5;                  // gleysols
  if (slope >= 5) return 5;                  // shallow litholic soils
  if (slope == 4) return 4;                  // cambisols
  if (slope == 3) return rock <= 2 ? 2 : 3;  // argisols
  if (rock <= 2) return 1;                   // latosols
  return rock == 3 ? 2 : 3;
}

// The landscape on the terrain cells: elevation, drainage, the basin and what
// a hydrologist derives from them.
struct Landscape {
  std::int32_t width = 0, height = 0;
  Field elevation;
  Drainage drainage;
  Mask basin, lake;
  std::int64_t basinCells = 0;
  Field slope;       // tenths of a percent
  Field broadSlope;  // the same, averaged over a few cells
  Mask stream, mainRiver, spring, floodplain;
  Field toStream, toMainRiver, toSpring, toLake;  // chamfer distances, fifths of a cell
  Field flowDistance;                             // along the rivers to the outlet
  std::int32_t farthest = 1;                      // the largest flow distance in the basin
};

Landscape MakeLandscape(const Recipe& r) {
  Landscape land;
  const std::int32_t width = land.width = r.canvasWidth;
  const std::int32_t height = land.height = r.canvasHeight;
  const std::int32_t metresPerCell = r.metresPerPixel * kCellPixels;

  // Terrain first: a drainage network grown over the ground, the land shaped
  // by it; then the drainage as the terrain itself directs it.
  std::vector<std::int32_t> seeds;
  for (std::int32_t x = 0; x < width; ++x) seeds.insert(seeds.end(), {x, (height - 1) * width + x});
  for (std::int32_t y = 1; y + 1 < height; ++y)
    seeds.insert(seeds.end(), {y * width, y * width + width - 1});
  land.elevation = Terrain(GrowDrainage(Resistance(r), seeds), r);
  const Field& z = land.elevation;
  land.drainage = AnalyseDrainage(z);
  const Drainage& drainage = land.drainage;
  const std::int32_t outlet = FindOutlet(drainage, r);
  land.basin = Catchment(drainage, outlet);
  FillHoles(land.basin);

  // Slope in percent. The terrain's vertical scale is set so that the
  // catchment's slope classes take their intended shares: between the class
  // bounds the gradient maps linearly onto the percentages.
  const Field gradient = Gradient(z);
  static constexpr std::int64_t kBoundTenths[5] = {0, 30, 80, 200, 450};
  std::int64_t atBound[5] = {0, 0, 0, 0, 0};
  std::int32_t cumulative = 0;
  for (std::size_t k = 1; k < 5; ++k) {
    cumulative += r.slopeClassPercent[k - 1];
    atBound[k] = std::max<std::int64_t>(QuantileOf(gradient, land.basin, cumulative / 100.0),
                                        atBound[k - 1] + 1);
  }
  auto slopeOf = [&](std::int64_t g) {
    for (std::size_t k = 1; k < 5; ++k) {
      if (g <= atBound[k]) {
        return kBoundTenths[k - 1] + (g - atBound[k - 1]) *
                                         (kBoundTenths[k] - kBoundTenths[k - 1]) /
                                         (atBound[k] - atBound[k - 1]);
      }
    }
    return kBoundTenths[4] + (g - atBound[4]) * kBoundTenths[4] / atBound[4];
  };
  land.slope = Field(width, height, 0);
  for (std::int32_t i = 0; i < z.Count(); ++i)
    land.slope[i] = static_cast<std::int32_t>(slopeOf(gradient[i]));
  land.broadSlope = BoxMean(land.slope, 3);
  // Centimetres of true height per elevation unit, as the median slope gives it.
  const std::int64_t medianGradient = std::max(QuantileOf(gradient, land.basin, 0.5), 1);
  const double centimetresPerUnit = 8.0 * static_cast<double>(slopeOf(medianGradient)) *
                                    metresPerCell / (10.0 * static_cast<double>(medianGradient));

  land.lake = Mask(width, height, 0);
  if (r.damDistance > 0) {
    land.lake = FloodReservoir(z, drainage, land.basin, outlet, r.damDistance,
                               static_cast<std::int32_t>(r.damHeightCm / centimetresPerUnit));
  }
  for (std::int32_t i = 0; i < z.Count(); ++i) {
    if (land.lake[i]) land.basin[i] = 0;
  }
  KeepLargestRegion(land.basin);
  for (std::int32_t i = 0; i < z.Count(); ++i) land.basinCells += land.basin[i];

  // The drainage network: streams from 0.06 km², main rivers from 3 km².
  const std::int32_t cellArea = metresPerCell * metresPerCell;
  const std::int32_t streamCells = 60000 / cellArea;
  const std::int32_t mainCells = 3000000 / cellArea;
  const std::int32_t floodplainCells = 1000000 / cellArea;
  land.stream = Mask(width, height, 0);
  land.mainRiver = Mask(width, height, 0);
  land.spring = Mask(width, height, 0);
  for (std::int32_t i = 0; i < z.Count(); ++i) {
    land.stream[i] = drainage.accumulation[i] >= streamCells ? 1 : 0;
    land.mainRiver[i] = drainage.accumulation[i] >= mainCells ? 1 : 0;
  }
  {
    Mask fedByStream(width, height, 0);
    for (std::int32_t i = 0; i < z.Count(); ++i) {
      if (land.stream[i] && drainage.receiver[i] >= 0) fedByStream[drainage.receiver[i]] = 1;
    }
    for (std::int32_t i = 0; i < z.Count(); ++i)
      land.spring[i] = land.stream[i] && !fedByStream[i] ? 1 : 0;
  }
  land.toStream = ChamferDistance(land.stream, kFar);
  land.toMainRiver = ChamferDistance(land.mainRiver, kFar);
  land.toSpring = ChamferDistance(land.spring, kFar);
  land.toLake = ChamferDistance(land.lake, kFar);

  // Height above the stream a cell drains to, how much land that stream
  // drains, and the distance along the rivers to the outlet.
  Field streamLevel(width, height, 0), streamArea(width, height, 0);
  land.flowDistance = Field(width, height, 0);
  for (std::int32_t cell : drainage.order) {
    const std::int32_t to = drainage.receiver[cell];
    if (land.stream[cell] || to < 0) {
      streamLevel[cell] = z[cell];
      streamArea[cell] = drainage.accumulation[cell];
    } else {
      streamLevel[cell] = streamLevel[to];
      streamArea[cell] = streamArea[to];
    }
    if (to >= 0 && cell != outlet) {
      const bool corner = (cell % width != to % width) && (cell / width != to / width);
      land.flowDistance[cell] = land.flowDistance[to] + (corner ? 14 : 10);
    }
  }
  land.farthest = std::max(QuantileOf(land.flowDistance, land.basin, 1.0), 1);
  land.floodplain = Mask(width, height, 0);
  for (std::int32_t i = 0; i < z.Count(); ++i) {
    const double above = (z[i] - streamLevel[i]) * centimetresPerUnit;
    land.floodplain[i] =
        (streamArea[i] >= floodplainCells && above <= 250.0 && land.broadSlope[i] <= 60) ? 1 : 0;
  }
  return land;
}

// Geology: a few large units with wavy contacts, alluvium on the floodplains.
Grid<Grade> MakeRock(const Landscape& land, const Recipe& r) {
  Grid<Grade> rock(land.width, land.height, 1);
  const Window w = CropWindow(land.basin);
  SplitMix64 random(HashPoint(r.seed, 3, 0));
  std::vector<double> unitX, unitY;
  // Each unit is centred on a cell of the basin, so that every unit shows.
  while (unitX.size() < r.rockUnits.size()) {
    const std::int32_t x = w.x0 + random.Below(w.width);
    const std::int32_t y = w.y0 + random.Below(w.height);
    if (!land.basin.At(x, y)) continue;
    unitX.push_back(x);
    unitY.push_back(y);
  }
  // Each unit reads the wobble at its own offset, so that no two contacts are alike.
  constexpr std::int32_t kShiftX = 97, kShiftY = 61;
  const std::int32_t units = static_cast<std::int32_t>(r.rockUnits.size());
  const Field wobble = NoiseField(land.width + kShiftX * units, land.height + kShiftY * units,
                                  HashPoint(r.seed, 3, 1), 256, 16, 140, 55);
  for (std::int32_t y = 0; y < land.height; ++y) {
    for (std::int32_t x = 0; x < land.width; ++x) {
      const std::int32_t i = rock.Index(x, y);
      double best = 0;
      std::size_t unit = 0;
      for (std::size_t u = 0; u < unitX.size(); ++u) {
        const double dx = x - unitX[u];
        const double dy = y - unitY[u];
        const std::int32_t shift = static_cast<std::int32_t>(u);
        const double d =
            std::sqrt(dx * dx + dy * dy) + wobble.At(x + kShiftX * shift, y + kShiftY * shift);
        if (u == 0 || d < best) {
          best = d;
          unit = u;
        }
      }
      rock[i] = land.floodplain[i] ? Grade{5} : r.rockUnits[unit];
    }
  }
  return rock;
}

struct LandCover {
  Grid<std::uint8_t> use;  // LandUse
  Mask denseCity;
};

// Land use by parcels: the city near the outlet and along the main valleys,
// forest on steep and remote land, crops on the gentle slopes.
LandCover MakeLandCover(const Landscape& land, const Recipe& r) {
  const std::int32_t width = land.width;
  const std::int32_t height = land.height;
  const std::int32_t metresPerCell = r.metresPerPixel * kCellPixels;
  const Parcels parcels = MakeParcels(width, height, r.parcelSize, HashPoint(r.seed, 4, 0));
  LandCover cover{Grid<std::uint8_t>(width, height, luSecondary), Mask(width, height, 0)};
  auto& use = cover.use;

  Field cityPotential = NoiseField(width, height, HashPoint(r.seed, 4, 1), 256, 32, 250, 50);
  for (std::int32_t i = 0; i < cityPotential.Count(); ++i) {
    cityPotential[i] +=
        1000 -
        static_cast<std::int32_t>(std::int64_t{land.flowDistance[i]} * 1000 / land.farthest) -
        std::min(land.toMainRiver[i], 1000) / 4;
  }
  const Field cityScore = ParcelMeans(cityPotential, parcels, land.basin);
  Mask open = land.basin;
  TakeTopShare(cityScore, open, land.basinCells, r.urbanPercent, luUrban, use);

  Field forestScore = NoiseField(width, height, HashPoint(r.seed, 4, 2), 256, 32, 600, 55);
  Field cropScore = NoiseField(width, height, HashPoint(r.seed, 4, 3), 128, 32, 600, 55);
  Field pastureScore = NoiseField(width, height, HashPoint(r.seed, 4, 4), 128, 32, 600, 55);
  for (std::int32_t i = 0; i < forestScore.Count(); ++i) {
    const std::int32_t steep = std::min(land.broadSlope[i], 600);
    forestScore[i] += steep / 3 + static_cast<std::int32_t>(std::int64_t{land.flowDistance[i]} *
                                                            300 / land.farthest);
    cropScore[i] -= 2 * steep;
    pastureScore[i] -= steep / 2;
  }
  TakeTopShare(ParcelMeans(forestScore, parcels, land.basin), open, land.basinCells,
               r.forestPercent, luForest, use);
  TakeTopShare(ParcelMeans(cropScore, parcels, land.basin), open, land.basinCells, r.cropPercent,
               luCrops, use);
  TakeTopShare(ParcelMeans(pastureScore, parcels, land.basin), open, land.basinCells,
               r.pasturePercent, luPasture, use);

  // Forest strips kept along streams in some parcels; land too steep to use stays forest.
  const std::int32_t riparianWidth = 5 * 30 / metresPerCell;
  for (std::int32_t i = 0; i < use.Count(); ++i) {
    if (!land.basin[i]) continue;
    const std::uint64_t draw = HashPoint(r.seed ^ 0x5249504152ull, parcels.id[i], 0) % 100u;
    const std::int32_t kept = use[i] == luUrban ? r.riparianKeptPercent / 3 : r.riparianKeptPercent;
    if (land.toStream[i] <= riparianWidth && draw < static_cast<std::uint64_t>(kept))
      use[i] = luForest;
    if (land.broadSlope[i] > 700 && use[i] != luUrban) use[i] = luForest;
  }

  // The denser half of the city lies where it grew first.
  Mask city(width, height, 0);
  for (std::int32_t i = 0; i < use.Count(); ++i)
    city[i] = land.basin[i] && use[i] == luUrban ? 1 : 0;
  const std::int32_t core = QuantileOf(cityScore, city, 0.5);
  for (std::int32_t i = 0; i < use.Count(); ++i)
    cover.denseCity[i] = city[i] && cityScore[i] >= core ? 1 : 0;
  return cover;
}

// Climate: broad rainfall zones, wetter uphill and towards the rainy side.
Grid<Grade> MakeClimate(const Landscape& land, const Recipe& r) {
  const std::int32_t width = land.width;
  const std::int32_t height = land.height;
  const Field smoothHeight = BoxMean(land.elevation, 20);
  const Field noise = NoiseField(width, height, HashPoint(r.seed, 5, 0), 512, 128, 150, 50);
  const std::int32_t lowest = QuantileOf(smoothHeight, land.basin, 0.0);
  const std::int32_t highest = std::max(QuantileOf(smoothHeight, land.basin, 1.0), lowest + 1);
  const std::int64_t span = std::int64_t{width} * std::abs(r.rainfallDirX) +
                            std::int64_t{height} * std::abs(r.rainfallDirY) + 1;
  Field wetness(width, height, 0);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const std::int32_t i = wetness.Index(x, y);
      const std::int64_t along =
          (std::int64_t{x} * r.rainfallDirX + std::int64_t{y} * r.rainfallDirY) * 1000 / span;
      const std::int64_t up = std::int64_t{smoothHeight[i] - lowest} * 600 / (highest - lowest);
      wetness[i] = static_cast<std::int32_t>(along + up) + noise[i];
    }
  }
  const std::int32_t first = QuantileOf(wetness, land.basin, r.climatePercent[0] / 100.0);
  const std::int32_t second =
      QuantileOf(wetness, land.basin, (r.climatePercent[0] + r.climatePercent[1]) / 100.0);
  Grid<Grade> climate(width, height, r.climateGrades[0]);
  for (std::int32_t i = 0; i < climate.Count(); ++i) {
    climate[i] = wetness[i] < first                                  ? r.climateGrades[0]
                 : (wetness[i] < second || r.climatePercent[2] == 0) ? r.climateGrades[1]
                                                                     : r.climateGrades[2];
  }
  return climate;
}

}  // namespace

BasinGrades MakeBasin(BasinId id) {
  const Recipe& r = RecipeOf(id);
  const Landscape land = MakeLandscape(r);
  const Grid<Grade> rock = MakeRock(land, r);
  const LandCover cover = MakeLandCover(land, r);
  const Grid<Grade> climate = MakeClimate(land, r);

  // Permanent preservation areas: along streams (wider along the main rivers),
  // around springs and the reservoir, and on slopes steeper than 45 degrees.
  const std::int32_t metresPerCell = r.metresPerPixel * kCellPixels;
  const std::int32_t streamBuffer = 5 * 30 / metresPerCell;
  const std::int32_t wideBuffer = 5 * 50 / metresPerCell;

  const Window w = CropWindow(land.basin);
  BasinGrades out;
  out.width = w.width;
  out.height = w.height;
  out.cellPixels = kCellPixels;
  for (auto& layer : out.layers) layer = Grid<Grade>(w.width, w.height, NoDataGrade);
  out.inside = Mask(w.width, w.height, 0);
  out.mainRivers = Mask(w.width, w.height, 0);
  for (std::int32_t y = 0; y < w.height; ++y) {
    for (std::int32_t x = 0; x < w.width; ++x) {
      const std::int32_t i = land.basin.Index(w.x0 + x, w.y0 + y);
      const std::int32_t o = out.inside.Index(x, y);
      if (!land.basin[i]) continue;
      out.inside[o] = 1;
      out.mainRivers[o] = land.mainRiver[i];
      const LandUse use = static_cast<LandUse>(cover.use[i]);
      const bool preserved = land.toStream[i] <= streamBuffer ||
                             land.toMainRiver[i] <= wideBuffer || land.toSpring[i] <= wideBuffer ||
                             land.toLake[i] <= wideBuffer || land.slope[i] > 1000;
      out.layers[lkDeclividade][o] = SlopeGrade(land.slope[i]);
      out.layers[lkRocha][o] = rock[i];
      out.layers[lkSolo][o] =
          SoilGrade(rock[i], SlopeGrade(land.broadSlope[i]), land.floodplain[i] != 0);
      out.layers[lkCoberturaVegetal][o] = static_cast<Grade>(use);
      out.layers[lkAntropica][o] = OccupationGrade(use, cover.denseCity[i] != 0);
      out.layers[lkAPP][o] = preserved ? PreservationGrade(use) : Grade{1};
      out.layers[lkClima][o] = climate[i];
    }
  }
  return out;
}

std::string BasinFolderBelow(const std::string& dataRoot, BasinId id) {
  return dataRoot + HostPath(BasinCatalog::Entry(id).folder);
}

Colour LayerColour(LayerKind kind, Grade grade) {
  if (grade == NoDataGrade) return kWhite;
  // Light for the least fragile grades, dark for the most; each layer its own hue.
  static constexpr std::uint8_t kBlueOf[kLayerKindCount] = {60, 200, 230, 150, 110, 90, 40};
  const std::int32_t g = Clamp(grade, 1, 5);
  const std::uint8_t shade = static_cast<std::uint8_t>(235 - 50 * (g - 1));
  const std::uint8_t blue = static_cast<std::uint8_t>(kBlueOf[kind] * (6 - g) / 5);
  return MakeColour(grade, shade, blue);
}

void WriteBasinDataSet(const std::string& dataRoot, BasinId id) {
  const std::string folder = BasinFolderBelow(dataRoot, id);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    throw TavError(
        Format(Tr("Cannot create folder \"%1\". %2"), folder, TrSystemReason(error.value())));

  const BasinGrades basin = MakeBasin(id);
  const std::int32_t cell = basin.cellPixels;
  const std::int32_t width = basin.width * cell;
  const std::int32_t height = basin.height * cell;
  for (int k = 0; k < kLayerKindCount; ++k) {
    const LayerKind kind = static_cast<LayerKind>(k);
    std::array<Colour, 256> colourOf{};
    for (int g = 0; g < 256; ++g)
      colourOf[static_cast<std::size_t>(g)] = LayerColour(kind, static_cast<Grade>(g));
    const Grid<Grade>& grades = basin.layers[static_cast<std::size_t>(k)];
    RasterImage layer;
    layer.SetWidth(width);
    layer.SetHeight(height);
    for (std::int32_t y = 0; y < height; ++y) {
      for (std::int32_t x = 0; x < width; ++x)
        layer.SetPixel(x, y, colourOf[grades.At(x / cell, y / cell)]);
    }
    layer.SaveBmp(folder + LayerFileName(kind));
  }

  // The base map: white inside, the outline and the main rivers drawn in.
  auto inside = [&](std::int32_t x, std::int32_t y) {
    return x >= 0 && y >= 0 && x < width && y < height && basin.inside.At(x / cell, y / cell);
  };
  RasterImage baseMap;
  baseMap.SetWidth(width);
  baseMap.SetHeight(height);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      Colour colour = kOutsideColour;
      if (inside(x, y)) {
        const bool edge =
            !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
        colour = edge                                      ? kOutlineColour
                 : basin.mainRivers.At(x / cell, y / cell) ? kRiverColour
                                                           : kWhite;
      }
      baseMap.SetPixel(x, y, colour);
    }
  }
  baseMap.SaveBmp(folder + kBaseMapFileName);
}

BasinFolderState StateOfBasinFolder(const std::string& dataRoot, BasinId id) {
  const std::string folder = BasinFolderBelow(dataRoot, id);
  int present = 0;
  for (int k = 0; k < kLayerKindCount; ++k) {
    std::error_code ignored;
    present +=
        std::filesystem::exists(folder + LayerFileName(static_cast<LayerKind>(k)), ignored) ? 1 : 0;
  }
  std::error_code ignored;
  present += std::filesystem::exists(folder + kBaseMapFileName, ignored) ? 1 : 0;
  return present == 0 ? bsMissing : present == kLayerKindCount + 1 ? bsComplete : bsPartial;
}
