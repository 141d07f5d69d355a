#pragma once

// Counting the bytes of a span that equal each of a few values, 16 bytes at a time.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>

// The values a span's pixels are counted by, at most this many, are compared with
// every 16 pixels at once; more go through a table of categories.
constexpr std::size_t kComparedValues = 8;

// How many of `count` bytes equal each of K values. Bytes are compared 16 at a
// time and counted in byte lanes, which are summed before they can overflow.
template <std::size_t K>
inline void CountValues(const std::uint8_t* bytes, std::size_t count, const std::uint8_t* values,
                        std::uint64_t* counts) {
  std::size_t x = 0;
#if defined(__SSE2__)
  __m128i wanted[K];
  for (std::size_t k = 0; k < K; ++k) wanted[k] = _mm_set1_epi8(static_cast<char>(values[k]));
  const __m128i zero = _mm_setzero_si128();
  while (x + 16 <= count) {
    const std::size_t blocks = std::min<std::size_t>((count - x) / 16, 255);
    __m128i lanes[K];
    for (std::size_t k = 0; k < K; ++k) lanes[k] = zero;
    for (std::size_t b = 0; b < blocks; ++b, x += 16) {
      const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + x));
      for (std::size_t k = 0; k < K; ++k)
        lanes[k] = _mm_sub_epi8(lanes[k], _mm_cmpeq_epi8(sixteen, wanted[k]));
    }
    for (std::size_t k = 0; k < K; ++k) {
      const __m128i sums = _mm_sad_epu8(lanes[k], zero);
      counts[k] += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
                   static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
  }
#endif
  for (; x < count; ++x)
    for (std::size_t k = 0; k < K; ++k) counts[k] += bytes[x] == values[k] ? 1 : 0;
}

using CountValuesFn = void (*)(const std::uint8_t*, std::size_t, const std::uint8_t*,
                               std::uint64_t*);
inline CountValuesFn CountValuesFor(std::size_t values) {
  static constexpr CountValuesFn kByCount[kComparedValues + 1] = {
      nullptr,        CountValues<1>, CountValues<2>, CountValues<3>, CountValues<4>,
      CountValues<5>, CountValues<6>, CountValues<7>, CountValues<8>};
  return values >= 1 && values <= kComparedValues ? kByCount[values] : nullptr;
}
