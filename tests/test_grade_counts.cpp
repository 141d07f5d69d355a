// The vector count of a window's codes against a pixel-by-pixel count, at lengths
// around the pieces it counts in, with and without a clip's mask.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "GradeCounts.h"

namespace {

GradeCodeCounts PixelByPixel(const std::vector<std::uint8_t>& codes, const std::uint8_t* inside,
                             std::uint8_t gradeCodes) {
  GradeCodeCounts counts;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (inside != nullptr && inside[i] == 0) continue;
    if (codes[i] == 0)
      ++counts.empty;
    else if (codes[i] > gradeCodes)
      ++counts.excluded;
    else
      ++counts.graded;
  }
  return counts;
}

TEST(GradeCounts, EqualAPixelByPixelCountAtEveryLengthAndMask) {
  std::mt19937 random(23);
  for (const std::size_t length :
       std::vector<std::size_t>{0, 1, 31, 254, 255, 256, 510, 511, 4096, 100003}) {
    std::vector<std::uint8_t> codes(length), inside(length);
    // Long runs of one code, as maps have, and every code somewhere.
    for (std::size_t i = 0; i < length; ++i) {
      codes[i] = i % 1000 < 600 ? static_cast<std::uint8_t>(random() % 256)
                                : static_cast<std::uint8_t>(i / 1000 % 8);
      inside[i] = random() % 5 != 0 ? 1 : 0;
    }
    for (const std::uint8_t gradeCodes : std::vector<std::uint8_t>{0, 5, 8, 254, 255}) {
      for (const std::uint8_t* mask : {static_cast<const std::uint8_t*>(nullptr),
                                       static_cast<const std::uint8_t*>(inside.data())}) {
        SCOPED_TRACE("length " + std::to_string(length) + ", grade codes " +
                     std::to_string(gradeCodes) + (mask ? ", masked" : ""));
        const GradeCodeCounts want = PixelByPixel(codes, mask, gradeCodes);
        const GradeCodeCounts got = CountGradeCodes(codes.data(), mask, length, gradeCodes);
        EXPECT_EQ(got.graded, want.graded);
        EXPECT_EQ(got.excluded, want.excluded);
        EXPECT_EQ(got.empty, want.empty);
      }
    }
  }
}

}  // namespace
