#include "CombinationEvaluator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Combinations.h"
#include "IndexProgram.h"
#include "ModelRules.h"
#include "TavError.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

struct CombinationEvaluator::Parts {
  Parts(const IndexExpression& expression, const std::vector<std::vector<double>>& grades,
        const IndexClassOf& of, const std::vector<double>& constants)
      : program(expression, constants.empty() ? expression.ConstantValues() : constants,
                kTableChunk),
        gradeValues(grades),
        classOf(of),
        valid(kTableChunk) {
    for (const auto& values : gradeValues) radix.push_back(values.size());
    stride = StridesOf(radix);
  }
  IndexProgram program;
  std::vector<std::vector<double>> gradeValues;
  IndexClassOf classOf;
  std::vector<std::size_t> radix;
  std::vector<std::uint32_t> stride;
  std::vector<std::uint8_t> valid;
};

CombinationEvaluator::CombinationEvaluator(const IndexExpression& expression,
                                           const std::vector<std::vector<double>>& gradeValues,
                                           const IndexClassOf& classOf,
                                           const std::vector<double>& constants)
    : parts_(std::make_unique<Parts>(expression, gradeValues, classOf, constants)) {}

CombinationEvaluator::~CombinationEvaluator() = default;

void CombinationEvaluator::Evaluate(const std::uint32_t* keys, std::size_t count, double* index,
                                    std::uint8_t* status) {
  Parts& p = *parts_;
  const std::size_t n = p.radix.size();
  for (std::size_t done = 0; done < count;) {
    const std::size_t len = std::min(count - done, p.program.Chunk());
    std::fill(p.valid.begin(), p.valid.begin() + static_cast<std::ptrdiff_t>(len), 1);
    for (std::size_t i = 0; i < n; ++i) {
      double* in = p.program.Input(i);
      for (std::size_t j = 0; j < len; ++j) {
        const std::size_t digit = keys[done + j] / p.stride[i] % p.radix[i];
        in[j] = p.gradeValues[i][digit];
        if (digit == 0) p.valid[j] = 0;
      }
    }
    const double* out = p.program.Evaluate(len);
    for (std::size_t j = 0; j < len; ++j) {
      double& v = index[done + j];
      std::uint8_t& s = status[done + j];
      if (!p.valid[j]) {
        v = kNaN;
        s = 0;
      } else if (!std::isfinite(out[j])) {
        v = kNaN;
        s = kNotFinite;
      } else {
        v = RoundOwnIndex(out[j]);
        const std::uint8_t c = p.classOf ? p.classOf(v) : std::uint8_t{1};
        if (c > kMostIndexClasses) {
          throw TavError("an index's classes gave class " + std::to_string(c) + "; at most " +
                         std::to_string(kMostIndexClasses) + " classes");
        }
        s = c == 0 ? kUnclassed : c;
      }
    }
    done += len;
  }
}
