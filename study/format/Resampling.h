#pragma once

// How a layer that is not on the study's grid is warped onto it, as a layer's
// `resample` key names it, and the default by what the layer holds.

#include <optional>
#include <string_view>

enum class Resampling { Nearest, Mode, Bilinear, Cubic, Average, Min, Max, Med };

// "nearest", "mode", "bilinear", "cubic", "average", "min", "max", "med".
std::string_view ResamplingName(Resampling method);
std::optional<Resampling> ResamplingByName(std::string_view name);
// The names, as a message lists them: "nearest, mode, …, med".
std::string_view ResamplingNames();

// What a layer's values are, for the default method.
enum class LayerContent {
  Codes,       // codes (`values`) or grades (no rules)
  Continuous,  // values that `reclass` ranges grade
  Heights,     // a DEM, whose slope is taken on the study's grid
};

// The study's pixel is coarser than the source's when its side is at least this
// many times the source pixel's side (both measured in the study's CRS at the
// grid's centre): a study pixel then holds two source pixels or more.
inline constexpr double kCoarserRatio = 1.5;

// Codes and grades: nearest, mode when coarser; continuous values: bilinear,
// average when coarser; heights: bilinear. `sideRatio` is the study pixel's side
// over the source pixel's.
Resampling DefaultResampling(LayerContent content, double sideRatio);
