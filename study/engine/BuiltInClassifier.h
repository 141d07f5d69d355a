#pragma once

// Classes pixels by a built-in model's own rules (its record in ModelCatalog)
// through a table of every combination of grades. Where the model's index is a
// weighted sum of the grades (TAV, ROSS), the sum is formed with vector
// instructions and looked up in a table of one entry per sum, small enough to stay
// in the fastest cache; the weights are read off the table itself and the shortcut
// is taken only where it gives every combination's class.

#include <array>
#include <cstdint>
#include <vector>

#include "ModelCatalog.h"
#include "PixelClassifier.h"

class BuiltInClassifier final : public PixelClassifier {
 public:
  // The grades of the model's layers come in the order its index takes them;
  // rows are at most `maxColumns` pixels.
  BuiltInClassifier(FragilityModel model, std::size_t maxColumns);

  void ClassifyRow(const std::vector<const std::uint8_t*>& grades, std::size_t count,
                   std::uint8_t* classes) override;
  std::optional<double> LargestIndex() const override;

  // What a classifier of `model` holds at most: its tables, once, and its
  // scratch per column of a window.
  static std::size_t FixedBytes(FragilityModel model);
  static constexpr std::size_t kBytesPerColumn =
      sizeof(std::uint32_t) + sizeof(std::uint16_t) + sizeof(std::uint8_t);

 private:
  // The class and index of every combination of grades, one base-6 digit per
  // layer (the first layer the most significant); class 0 where a digit is kNoGrade.
  struct Table {
    std::vector<std::uint8_t> classOf;
    std::vector<double> indexOf;
  };
  static Table MakeTable(const BuiltInModel& model);
  std::size_t KeyOf(const std::vector<int>& grades) const;
  void ClassifyBySums(const std::vector<const std::uint8_t*>& grades, std::size_t count,
                      std::uint8_t* classes);
  void ClassifyByKeys(const std::vector<const std::uint8_t*>& grades, std::size_t count,
                      std::uint8_t* classes);
  // Weights w such that every combination's class and index depend on sum(w g)
  // alone; false where there are none.
  bool FindWeights();
  // Whether class and index grow with the sum (over the sums that occur), so that
  // the class is found by comparisons and the largest index from the largest sum.
  bool FindClassThresholds(const std::vector<bool>& filled);

  std::size_t layerCount_;
  Table table_;
  bool linear_ = false;
  std::vector<std::uint16_t> weights_;
  int weightSum_ = 0;
  std::vector<std::uint8_t> classBySlot_;
  std::vector<double> indexBySlot_;
  bool monotone_ = false;
  std::array<std::uint16_t, kClassCount> firstSlot_{};
  std::uint16_t largestSlot_ = 0;
  std::vector<std::uint8_t> seen_;
  std::vector<std::uint32_t> keys_;
  std::vector<std::uint16_t> sums_;
  std::vector<std::uint8_t> lowest_;
};
