#pragma once

// Combinations of grade codes as keys of a mixed radix, one digit per layer (its
// code), the first layer most significant.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Combinations evaluated at a time when a table is made.
inline constexpr std::size_t kTableChunk = 16384;

// The stride of each layer's digit in a key.
inline std::vector<std::uint32_t> StridesOf(const std::vector<std::size_t>& radix) {
  std::vector<std::uint32_t> stride(radix.size(), 1);
  std::uint64_t s = 1;
  for (std::size_t i = radix.size(); i-- > 0;) {
    stride[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>(s, UINT32_MAX));
    s = std::min<std::uint64_t>(s * radix[i], std::uint64_t{1} << 40);
  }
  return stride;
}

// Calls `visit(key, digits)` for every combination of codes 1..radix-1, the last
// layer changing fastest.
template <typename Visit>
inline void ForEachCombination(const std::vector<std::size_t>& radix,
                               const std::vector<std::uint32_t>& stride, Visit visit) {
  const std::size_t n = radix.size();
  for (std::size_t r : radix)
    if (r < 2) return;  // a layer with no grade: every pixel is no data
  std::vector<std::size_t> digit(n, 1);
  std::uint32_t key = 0;
  for (std::size_t i = 0; i < n; ++i) key += stride[i];
  while (true) {
    visit(key, digit);
    std::size_t i = n;
    while (i > 0 && digit[i - 1] + 1 == radix[i - 1]) {
      key -= static_cast<std::uint32_t>(digit[i - 1] - 1) * stride[i - 1];
      digit[i - 1] = 1;
      --i;
    }
    if (i == 0) return;
    ++digit[i - 1];
    key += stride[i - 1];
  }
}
