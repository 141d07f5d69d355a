#include "Slope.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace {

template <class T>
void SlopeOf(const T* heights, const std::uint8_t* valid, std::int32_t columns, std::int32_t rows,
             const SlopeSpacing& spacing, float* slope) {
  const auto stride = static_cast<std::size_t>(columns) + 2;
  for (std::int32_t row = 0; row < rows; ++row) {
    float* out = slope + static_cast<std::size_t>(row) * static_cast<std::size_t>(columns);
    // The rows above, at and below the pixel, starting one pixel to its left.
    const std::size_t above = static_cast<std::size_t>(row) * stride;
    const std::size_t at = above + stride, below = at + stride;
    for (std::int32_t col = 0; col < columns; ++col) {
      const auto c = static_cast<std::size_t>(col);
      //  0 1 2
      //  3 4 5
      //  6 7 8
      const std::size_t index[9] = {above + c, above + c + 1, above + c + 2,
                                    at + c,    at + c + 1,    at + c + 2,
                                    below + c, below + c + 1, below + c + 2};
      bool all = true;
      for (std::size_t i : index) all = all && valid[i] != 0;
      if (!all) {
        out[col] = std::numeric_limits<float>::quiet_NaN();
        continue;
      }
      T w[9];
      for (int k = 0; k < 9; ++k) w[k] = heights[index[k]];
      const double dx =
          static_cast<double>((w[0] + w[3] + w[3] + w[6]) - (w[2] + w[5] + w[5] + w[8])) /
          spacing.east;
      const double dy =
          static_cast<double>((w[6] + w[7] + w[7] + w[8]) - (w[0] + w[1] + w[1] + w[2])) /
          spacing.north;
      out[col] = static_cast<float>(100 * (std::sqrt(dx * dx + dy * dy) / 8));
    }
  }
}

}  // namespace

void SlopePercent(const float* heights, const std::uint8_t* valid, std::int32_t columns,
                  std::int32_t rows, const SlopeSpacing& spacing, float* slope) {
  SlopeOf(heights, valid, columns, rows, spacing, slope);
}

void SlopePercent(const std::int32_t* heights, const std::uint8_t* valid, std::int32_t columns,
                  std::int32_t rows, const SlopeSpacing& spacing, float* slope) {
  SlopeOf(heights, valid, columns, rows, spacing, slope);
}
