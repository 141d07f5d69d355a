#include "GradeCounts.h"

#include <algorithm>

#include "PassBand.h"

namespace {

// Pieces short enough for their counts to fit in a byte, which keeps the loops
// in byte-wide vector lanes.
constexpr std::size_t kPiece = 255;

}  // namespace

TAV_ROW_LOOP GradeCodeCounts CountGradeCodes(const std::uint8_t* codes, const std::uint8_t* inside,
                                             std::size_t count, std::uint8_t gradeCodes) {
  std::uint64_t excluded = 0, empty = 0, counted = 0;
  for (std::size_t start = 0; start < count; start += kPiece) {
    const std::size_t n = std::min(kPiece, count - start);
    const std::uint8_t* code = codes + start;
    std::uint8_t pieceExcluded = 0, pieceEmpty = 0, pieceCounted = 0;
    if (inside == nullptr) {
      for (std::size_t i = 0; i < n; ++i) {
        pieceExcluded = static_cast<std::uint8_t>(pieceExcluded + (code[i] > gradeCodes));
        pieceEmpty = static_cast<std::uint8_t>(pieceEmpty + (code[i] == 0));
      }
      pieceCounted = static_cast<std::uint8_t>(n);
    } else {
      const std::uint8_t* in = inside + start;
      for (std::size_t i = 0; i < n; ++i) {
        const bool counts = in[i] != 0;
        pieceExcluded =
            static_cast<std::uint8_t>(pieceExcluded + (counts & (code[i] > gradeCodes)));
        pieceEmpty = static_cast<std::uint8_t>(pieceEmpty + (counts & (code[i] == 0)));
        pieceCounted = static_cast<std::uint8_t>(pieceCounted + counts);
      }
    }
    excluded += pieceExcluded;
    empty += pieceEmpty;
    counted += pieceCounted;
  }
  return {counted - excluded - empty, excluded, empty};
}
