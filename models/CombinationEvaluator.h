#pragma once

// Combinations of grade codes evaluated in bulk through an index expression: the
// index of each and its class, for the tables of an IndexEvaluator and for passes
// that evaluate the combinations they met with other constants (sensitivity).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "IndexExpression.h"

inline constexpr std::uint8_t kMostIndexClasses = 250;

// The class of a rounded index: 1 to kMostIndexClasses, 0 where no class covers it.
using IndexClassOf = std::function<std::uint8_t(double index)>;

// Evaluates combinations of codes, given as keys of the mixed radix an
// IndexEvaluator uses (CombinationKey), in bulk: for the tables, and for passes
// that evaluate the combinations they met with other constants (sensitivity).
class CombinationEvaluator {
 public:
  // Status of a combination, as the classes are held: 0 no data, 1 to 250 the
  // class, kUnclassed an index no class covers, kNotFinite an index not finite.
  static constexpr std::uint8_t kUnclassed = 254;
  static constexpr std::uint8_t kNotFinite = 255;

  // `constants` empty: the expression's own. Without `classOf` every finite index is class 1.
  CombinationEvaluator(const IndexExpression& expression,
                       const std::vector<std::vector<double>>& gradeValues,
                       const IndexClassOf& classOf, const std::vector<double>& constants = {});
  ~CombinationEvaluator();
  CombinationEvaluator(const CombinationEvaluator&) = delete;
  CombinationEvaluator& operator=(const CombinationEvaluator&) = delete;

  // For each key: its rounded index (NaN where none) and status.
  void Evaluate(const std::uint32_t* keys, std::size_t count, double* index, std::uint8_t* status);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};
