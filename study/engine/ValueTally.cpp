#include "ValueTally.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Messages.h"
#include "Reclass.h"

std::vector<ValueEntry> MostFrequent(std::vector<ValueEntry> entries, std::size_t n) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ValueEntry& a, const ValueEntry& b) { return a.count > b.count; });
  if (entries.size() > n) entries.resize(n);
  return entries;
}

namespace {

// "pixel", "features": the unit of a count in the messages' language.
std::string UnitText(const char* unit, std::uint64_t count) {
  const std::string_view name(unit);
  if (name == "pixel") return count == 1 ? Tr("pixel") : Tr("pixels");
  if (name == "feature") return count == 1 ? Tr("feature") : Tr("features");
  return std::string(unit) + (count == 1 ? "" : "s");
}

}  // namespace

std::string ValueList(const std::vector<ValueEntry>& entries, const char* unit) {
  std::string text;
  for (const ValueEntry& entry : entries) {
    if (!text.empty()) text += ", ";
    text +=
        entry.value + " (" + std::to_string(entry.count) + " " + UnitText(unit, entry.count) + ")";
  }
  return text;
}

void NumberTally::Add(double value, std::uint64_t count) {
  total_ += count;
  const auto found = counts_.find(value);
  if (found != counts_.end()) {
    found->second += count;
  } else if (counts_.size() < mostDistinct_) {
    counts_.emplace(value, count);
  } else {
    untracked_ += count;
  }
}

void NumberTally::Merge(const NumberTally& other) {
  for (const auto& [value, count] : other.counts_) Add(value, count);
  total_ += other.untracked_;
  untracked_ += other.untracked_;
}

std::vector<ValueEntry> NumberTally::Entries() const {
  std::vector<std::pair<double, std::uint64_t>> sorted(counts_.begin(), counts_.end());
  std::sort(sorted.begin(), sorted.end());
  std::vector<ValueEntry> entries;
  entries.reserve(sorted.size());
  for (const auto& [value, count] : sorted) entries.push_back({ReclassNumber(value), count, {}});
  return entries;
}

std::size_t ValueHistogram::BinOf(double value) const {
  if (!(max > min)) return 0;
  const double at = (value - min) / (max - min) * static_cast<double>(kBins);
  if (!(at >= 0)) return 0;
  return std::min(kBins - 1, static_cast<std::size_t>(at));
}

double ValueHistogram::BinStart(std::size_t bin) const {
  return bin == 0 ? min : min + (max - min) * static_cast<double>(bin) / kBins;
}

double ValueHistogram::BinEnd(std::size_t bin) const {
  return bin + 1 == kBins ? max : min + (max - min) * static_cast<double>(bin + 1) / kBins;
}

std::string ShortNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string ValueHistogram::BinText(std::size_t bin) const {
  std::string text(1, '[');
  text += ShortNumber(BinStart(bin));
  text += ", ";
  text += ShortNumber(BinEnd(bin));
  text += bin + 1 == kBins ? ']' : ')';
  return text;
}
