#pragma once

// A window's pixels counted by what they hold once read: a grade, an excluded
// code, or no grade, in one vector pass over the bytes.

#include <cstddef>
#include <cstdint>

struct GradeCodeCounts {
  std::uint64_t graded = 0;    // codes 1 to gradeCodes
  std::uint64_t excluded = 0;  // codes above gradeCodes
  std::uint64_t empty = 0;     // no grade (0)
};

// Of `count` codes, only those whose `inside` byte is not 0 where `inside` is given.
GradeCodeCounts CountGradeCodes(const std::uint8_t* codes, const std::uint8_t* inside,
                                std::size_t count, std::uint8_t gradeCodes);
