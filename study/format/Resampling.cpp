/*
 * Maps resampling methods to and from their key names through one table, and picks a default
 * method from what a layer holds and how much coarser the study's pixel is.
 */
#include "Resampling.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<Resampling, std::string_view>, 8> kNames{{
    {Resampling::Nearest, "nearest"},
    {Resampling::Mode, "mode"},
    {Resampling::Bilinear, "bilinear"},
    {Resampling::Cubic, "cubic"},
    {Resampling::Average, "average"},
    {Resampling::Min, "min"},
    {Resampling::Max, "max"},
    {Resampling::Med, "med"},
}};

}  // namespace

std::string_view ResamplingName(Resampling method) {
  for (const auto& [m, name] : kNames)
    if (m == method) return name;
  // A method missing from the table is named "nearest".
  return "nearest";
}

std::optional<Resampling> ResamplingByName(std::string_view name) {
  for (const auto& [method, n] : kNames)
    if (n == name) return method;
  return std::nullopt;
}

std::string_view ResamplingNames() {
  return "nearest, mode, bilinear, cubic, average, min, max, med";
}

// A ratio of exactly 1.5 counts as coarser. Heights use bilinear at any ratio.
Resampling DefaultResampling(LayerContent content, double sideRatio) {
  const bool coarser = sideRatio >= kCoarserRatio;
  switch (content) {
    case LayerContent::Codes:
      return coarser ? Resampling::Mode : Resampling::Nearest;
    case LayerContent::Continuous:
      return coarser ? Resampling::Average : Resampling::Bilinear;
    case LayerContent::Heights:
      return Resampling::Bilinear;
  }
  return Resampling::Nearest;
}
