#pragma once

// A layer's values and how many pixels (or features) hold each: what `--values`
// lists, and what the notes and errors about values no rule matches name.
//
// Whole values of a raster are counted one by one (up to a cap of distinct values,
// beyond which pixels are counted apart); values of a float raster go into a
// histogram of ten bins between their minimum and maximum; a polygon theme's
// attribute values carry feature counts and hectares.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct ValueEntry {
  std::string value;  // as the study file would write it ("24", "2.5", "Granito")
  std::uint64_t count = 0;
  std::optional<double> hectares;
};

// The `n` entries with the largest counts, largest first; equal counts in the
// order given.
std::vector<ValueEntry> MostFrequent(std::vector<ValueEntry> entries, std::size_t n);

// "24 (3040 pixels), 33 (1 pixel)", as notes list values; `unit` is the singular
// ("pixel", "feature"), made plural with an s.
std::string ValueList(const std::vector<ValueEntry>& entries, const char* unit);

// Counts of numeric values, up to `mostDistinct` distinct ones.
class NumberTally {
 public:
  explicit NumberTally(std::size_t mostDistinct = std::size_t{1} << 16)
      : mostDistinct_(mostDistinct) {}
  void Add(double value, std::uint64_t count = 1);
  void Merge(const NumberTally& other);
  std::uint64_t Total() const { return total_; }
  // Pixels of values beyond the cap, which no entry holds.
  std::uint64_t Untracked() const { return untracked_; }
  std::size_t Distinct() const { return counts_.size(); }
  // One entry per value kept, in ascending order of value.
  std::vector<ValueEntry> Entries() const;

 private:
  std::size_t mostDistinct_;
  std::unordered_map<double, std::uint64_t> counts_;
  std::uint64_t total_ = 0;
  std::uint64_t untracked_ = 0;
};

// A number with six significant digits, as bins and ranges are shown.
std::string ShortNumber(double value);

// Ten equal bins from `min` to `max`, the last one closed; edges shown with six digits.
struct ValueHistogram {
  static constexpr std::size_t kBins = 10;
  double min = 0, max = 0;
  std::array<std::uint64_t, kBins> counts{};

  std::size_t BinOf(double value) const;
  double BinStart(std::size_t bin) const;
  double BinEnd(std::size_t bin) const;
  // "[1150, 1220)", and "[1780, 1850]" for the last.
  std::string BinText(std::size_t bin) const;
};
