#include "ModeOverviews.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

// GDAL's window of pixel `i` of a level `dst` wide made from one `src` wide.
std::pair<std::int32_t, std::int32_t> WindowOf(std::int32_t i, std::int32_t src, std::int32_t dst) {
  const double ratio = static_cast<double>(src) / static_cast<double>(dst);
  auto lo = static_cast<std::int32_t>(i * ratio + 1e-8);
  auto hi = static_cast<std::int32_t>(std::ceil((i + 1) * ratio - 1e-8));
  if (hi == lo) ++hi;
  return {std::clamp(lo, 0, src - 1), std::min(hi, src)};
}

// The class most frequent among `count` values in reading order, the first to
// reach that count where classes tie; 0 (no data) is no class, and the answer
// only where no value is a class.
std::uint8_t ModeOf(const std::uint8_t* values, int count) {
  std::uint8_t kinds[16];
  int counts[16];
  int kindCount = 0;
  int most = 0;
  std::uint8_t best = 0;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t v = values[i];
    if (v == 0) continue;
    int k = 0;
    while (k < kindCount && kinds[k] != v) ++k;
    if (k == kindCount) {
      kinds[kindCount] = v;
      counts[kindCount++] = 0;
    }
    if (++counts[k] > most) {
      most = counts[k];
      best = v;
    }
  }
  return best;
}

}  // namespace

std::vector<int> OverviewFactors(std::int32_t width, std::int32_t height, std::int32_t smallest) {
  std::vector<int> factors;
  std::int64_t factor = 1;
  while (factor < (std::int64_t{1} << 30)) {
    const std::int64_t side =
        std::max((width + factor - 1) / factor, (height + factor - 1) / factor);
    if (side <= smallest) break;
    factor *= 2;
    factors.push_back(static_cast<int>(factor));
  }
  return factors;
}

struct ModeOverviews::Level {
  std::int32_t srcWidth = 0, srcHeight = 0;
  std::int32_t width = 0, height = 0;
  std::vector<std::pair<std::int32_t, std::int32_t>> columns;  // the window of each column
  // The rows of the level below still needed, row `r` in slot r % slots.
  std::int32_t slots = 0;
  std::vector<std::uint8_t> rows;
  std::int32_t received = 0;  // rows of the level below taken
  std::int32_t next = 0;      // the next row of this level
  std::vector<std::uint8_t> out;
};

ModeOverviews::ModeOverviews(std::int32_t width, std::int32_t height,
                             std::vector<OverviewSize> levels, RowSink sink)
    : sink_(std::move(sink)) {
  OverviewSize below{width, height};
  for (const OverviewSize& size : levels) {
    // Windows of at most 4 x 4 pixels: a level from a half to a third of the one below.
    if (size.width < 1 || size.height < 1 || size.width > below.width ||
        size.height > below.height || 3 * std::int64_t{size.width} < below.width ||
        3 * std::int64_t{size.height} < below.height)
      throw std::invalid_argument("an overview level must be a half to a third of the one below");
    Level level;
    level.srcWidth = below.width;
    level.srcHeight = below.height;
    level.width = size.width;
    level.height = size.height;
    for (std::int32_t x = 0; x < size.width; ++x)
      level.columns.push_back(WindowOf(x, below.width, size.width));
    // A window spans at most ceil(ratio) + 1 rows.
    level.slots = static_cast<std::int32_t>(std::ceil(static_cast<double>(below.height) /
                                                      static_cast<double>(size.height))) +
                  2;
    level.rows.resize(static_cast<std::size_t>(level.slots) *
                      static_cast<std::size_t>(below.width));
    level.out.resize(static_cast<std::size_t>(size.width));
    levels_.push_back(std::move(level));
    below = size;
  }
}

ModeOverviews::~ModeOverviews() = default;

void ModeOverviews::AddRow(const std::uint8_t* row) {
  if (!levels_.empty()) Feed(0, row);
}

void ModeOverviews::Feed(std::size_t index, const std::uint8_t* row) {
  Level& level = levels_[index];
  if (level.received >= level.srcHeight) throw std::logic_error("more rows than the map has");
  const auto srcWidth = static_cast<std::size_t>(level.srcWidth);
  std::memcpy(level.rows.data() + static_cast<std::size_t>(level.received % level.slots) * srcWidth,
              row, srcWidth);
  ++level.received;
  while (level.next < level.height) {
    const auto [top, bottom] = WindowOf(level.next, level.srcHeight, level.height);
    if (bottom > level.received) return;
    const std::uint8_t* lines[4];
    const std::int32_t lineCount = bottom - top;
    for (std::int32_t r = 0; r < lineCount; ++r)
      lines[r] = level.rows.data() + static_cast<std::size_t>((top + r) % level.slots) * srcWidth;
    // One pixel of this level from its window in the level below.
    const auto pixel = [&](std::int32_t x) {
      const auto [left, right] = level.columns[static_cast<std::size_t>(x)];
      if (lineCount == 2 && right - left == 2) {
        // Two by two, where the sizes halve: most often one class, or no data, alone.
        const std::uint8_t window[4] = {lines[0][left], lines[0][left + 1], lines[1][left],
                                        lines[1][left + 1]};
        const bool alone =
            window[0] == window[1] && window[0] == window[2] && window[0] == window[3];
        return alone ? window[0] : ModeOf(window, 4);
      }
      // The window in reading order: at most 4 x 4 pixels.
      std::uint8_t window[16];
      int count = 0;
      for (std::int32_t r = 0; r < lineCount; ++r)
        for (std::int32_t c = left; c < right; ++c) window[count++] = lines[r][c];
      return ModeOf(window, count);
    };
    std::uint8_t* out = level.out.data();
    std::int32_t x = 0;
#if defined(__SSE2__)
    if (lineCount == 2 && level.srcWidth == 2 * level.width) {
      // Eight windows of 2 x 2 at once where each holds one value alone.
      const __m128i low = _mm_set1_epi16(0x00FF);
      for (; x + 8 <= level.width; x += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[0] + 2 * x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[1] + 2 * x));
        const int columns = _mm_movemask_epi8(_mm_cmpeq_epi8(a, b));
        const int pairs = _mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_srli_si128(a, 1)));
        const int alone = columns & (columns >> 1) & pairs & 0x5555;
        if (alone == 0x5555) {
          const __m128i evens = _mm_and_si128(a, low);
          _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(evens, evens));
          continue;
        }
        for (std::int32_t k = 0; k < 8; ++k) {
          const std::uint8_t* p0 = lines[0] + 2 * (x + k);
          const std::uint8_t* p1 = lines[1] + 2 * (x + k);
          const std::uint8_t window[4] = {p0[0], p0[1], p1[0], p1[1]};
          out[x + k] = (alone >> (2 * k)) & 1 ? window[0] : ModeOf(window, 4);
        }
      }
    }
#endif
    for (; x < level.width; ++x) out[x] = pixel(x);
    const std::int32_t done = level.next++;
    sink_(index, done, level.out.data());
    if (index + 1 < levels_.size()) Feed(index + 1, level.out.data());
  }
}
