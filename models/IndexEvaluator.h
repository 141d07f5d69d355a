#pragma once

// The index of an IndexExpression, and its class, pixel by pixel over rows of
// grade codes as the study engine holds them: per layer a byte per pixel, code 0
// for no data and code n for the n-th grade of the layer (`gradeValues[n]`, whose
// [0] stands for no data, as LayerGradeValues gives them).
//
// Layers graded by rules take few distinct grades, so the index is evaluated once
// per combination of the codes it reads, into a table, and a pixel is one lookup.
// Where the index grows with a sum of small whole multiples of the codes (a
// weighted sum or mean of evenly spaced grades, TAV's formula), the lookup key is
// that sum, formed with vector instructions; otherwise it is the combination
// itself, a number with one digit per layer. Only where the combinations exceed
// `mostCombinations` is the expression evaluated pixel by pixel, in muParser's
// bulk mode over each stretch of a row.
//
// A pixel with no data in any layer the index reads has no index. An index that
// is not finite (a division by zero, the logarithm of 0) is no data too, and
// counted. The index is rounded to nine decimals (RoundOwnIndex) before it meets
// the class bounds. An evaluator is for one thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "CombinationEvaluator.h"
#include "IndexExpression.h"

inline constexpr std::size_t kMostIndexCombinations = std::size_t{1} << 20;

// The rows of the layers the index reads, one pointer per layer of Layers().
using CodeRows = std::span<const std::uint8_t* const>;

class IndexEvaluator {
 public:
  // `gradeValues[i]` the grades by code of Layers()[i]; `constants` empty: the
  // expression's own values. Throws TavError where a layer has no grade list or
  // more than 255 codes, or `classOf` gives a class above kMostIndexClasses.
  IndexEvaluator(const IndexExpression& expression, std::vector<std::vector<double>> gradeValues,
                 IndexClassOf classOf = {}, const std::vector<double>& constants = {},
                 std::size_t mostCombinations = kMostIndexCombinations);
  ~IndexEvaluator();
  IndexEvaluator(const IndexEvaluator&) = delete;
  IndexEvaluator& operator=(const IndexEvaluator&) = delete;

  // True where the index is looked up in a table; false where it is evaluated per pixel.
  bool Tabled() const { return tabled_; }
  // True where the lookup key is a weighted sum of the codes.
  bool Summed() const { return summed_; }
  // The bytes the evaluator holds (its tables), for a run's memory budget.
  std::size_t HeldBytes() const;

  // The rounded index of `count` pixels; NaN where there is none.
  void IndexRow(CodeRows codes, std::size_t count, double* index);
  // Their classes (needs `classOf`): 1..N, 0 for no data, an index not finite, or
  // one no class covers.
  void ClassRow(CodeRows codes, std::size_t count, std::uint8_t* classes);

  // Over the rows so far: pixels with data in every layer whose index is not
  // finite; pixels whose index no class covers; the largest index of a classed pixel.
  std::uint64_t NotFinite() const { return notFinite_; }
  std::uint64_t Unclassed() const { return unclassed_; }
  std::optional<double> LargestIndex() const;

  // The combination of each pixel, one digit per layer (its code, in base
  // Radices()[i], the first layer most significant); a code outside its layer's
  // codes counts as 0 (no data). Only where CombinationCount() fits 32 bits.
  void KeyRow(CodeRows codes, std::size_t count, std::uint32_t* keys);
  std::size_t CombinationCount() const { return combinations_; }
  const std::vector<std::size_t>& Radices() const { return radix_; }
  const std::vector<std::vector<double>>& GradeValues() const { return gradeValues_; }
  // The rounded index and status (CombinationEvaluator's) of a combination;
  // only where Tabled().
  double IndexOfKey(std::uint32_t key) const { return indexOf_[key]; }
  std::uint8_t StatusOfKey(std::uint32_t key) const { return statusOf_[key]; }
  const std::uint8_t* StatusTable() const { return statusOf_.data(); }

 private:
  // Pixels evaluated at a time, per pixel, or keyed at a time into the row buffers.
  static constexpr std::size_t kRowChunk = 4096;

  void MakeTables(const IndexExpression& expression, const std::vector<double>& constants);
  bool FindSumKey();
  // The slots of `count` pixels, where Summed().
  void SumRow(CodeRows codes, std::size_t count, std::uint16_t* slots);
  void ClassRowPerPixel(CodeRows codes, std::size_t count, std::uint8_t* classes, double* index);
  void CountSpecials(std::uint8_t* status, std::size_t count);

  std::vector<std::vector<double>> gradeValues_;
  IndexClassOf classOf_;
  std::vector<std::size_t> radix_;
  std::vector<std::uint32_t> stride_;
  std::size_t combinations_ = 0;
  bool tabled_ = false;

  // Tables by combination (mixed radix) or, where summed_, by slot: slot 0 no
  // data, slot s the sum of multiplier x code less that of codes all 1, plus 1.
  std::vector<double> indexOf_;
  std::vector<std::uint8_t> statusOf_;
  bool summed_ = false;
  std::vector<std::uint16_t> multiplier_;
  std::uint32_t slotBase_ = 0;
  std::vector<double> indexOfSlot_;
  std::vector<std::uint8_t> statusOfSlot_;
  bool specials_ = false;  // some status is kUnclassed or kNotFinite
  bool monotone_ = false;  // summed_, every slot classed, the index never falling
  std::uint16_t highestSlot_ = 0;
  std::vector<std::uint8_t> seen_;

  // Evaluated per pixel.
  std::unique_ptr<class IndexProgram> program_;
  std::optional<double> largestPerPixel_;

  std::uint64_t notFinite_ = 0;
  std::uint64_t unclassed_ = 0;
  std::vector<std::uint32_t> keys32_;
  std::vector<std::uint16_t> keys16_;
  std::vector<std::uint8_t> low_, status_;
  std::vector<const std::uint8_t*> rowAt_;
};
