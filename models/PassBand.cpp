#include "PassBand.h"

#include <bit>
#include <cassert>
#include <cstring>

namespace {

// The pixels of each pick's colour, blue, green, red, sixteen in a row: rows
// are painted in stretches of one colour.
constexpr std::size_t kPatternPixels = 16;
constexpr auto kPickPatterns = [] {
  std::array<std::array<std::uint8_t, 3 * kPatternPixels>, kPickColours.size()> patterns{};
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    for (std::size_t p = 0; p < kPatternPixels; ++p) {
      patterns[i][3 * p] = BlueOf(kPickColours[i]);
      patterns[i][3 * p + 1] = GreenOf(kPickColours[i]);
      patterns[i][3 * p + 2] = RedOf(kPickColours[i]);
    }
  }
  return patterns;
}();

// One past the last of the codes equal to codes[x] that follow it, eight at a time.
std::int32_t StretchEnd(const std::uint8_t* codes, std::int32_t x, std::int32_t width) {
  const std::uint8_t code = codes[x];
  std::int32_t end = x + 1;
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t same = std::uint64_t{code} * 0x0101010101010101u;
    for (; end + 8 <= width; end += 8) {
      std::uint64_t eight = 0;
      std::memcpy(&eight, codes + end, sizeof eight);
      if (const std::uint64_t differ = eight ^ same; differ != 0)
        return end + std::countr_zero(differ) / 8;
    }
  }
  while (end < width && codes[end] == code) ++end;
  return end;
}

// Paints `count` pixels from `out` on with the colour of `pick`.
void Fill(std::uint8_t* out, std::size_t count, std::uint8_t pick) {
  assert(pick < kPickPatterns.size());
  const std::uint8_t* const pattern = kPickPatterns[pick].data();
  for (; count >= kPatternPixels; count -= kPatternPixels, out += 3 * kPatternPixels)
    std::memcpy(out, pattern, 3 * kPatternPixels);
  for (; count > 0; --count, out += 3) std::memcpy(out, pattern, 3);
}

}  // namespace

void PassBand::PaintPixel(std::int32_t x, std::int32_t y, PaintPick pick) {
  std::memcpy(RowBytes(y) + 3 * static_cast<std::size_t>(x), kPickPatterns[pick].data(), 3);
}

void PassBand::PaintRow(std::int32_t y, const std::uint8_t* codes) {
  std::uint8_t* const out = RowBytes(y);
  const std::uint8_t* const before = before_ != nullptr ? before_->ScanRow(y) : nullptr;
  const std::int32_t width = map_->Width();
  std::uint8_t pick = pick_;
  // Stretch by stretch of pixels with the same code.
  for (std::int32_t x = 0, end = 0; x < width; x = end) {
    const std::uint8_t code = codes[x];
    end = StretchEnd(codes, x, width);
    const auto at = 3 * static_cast<std::size_t>(x);
    const auto count = static_cast<std::size_t>(end - x);
    if (code == kLeavePixel || (code == kKeepColour && pick == kNoPickYet)) {
      // Pixels that keep what the map held, or, before the band's first pick,
      // that wait for the colour the rows above end with.
      if (code == kKeepColour) {
        for (std::int32_t i = x; i < end; ++i) leading_.push_back({i, y});
      }
      if (before != nullptr) std::memcpy(out + at, before + at, 3 * count);
      continue;
    }
    if (code != kKeepColour) pick = code;
    Fill(out + at, count, pick);
    counts_[pick] += count;
  }
  pick_ = pick;
  ++rowsPainted_;
}
