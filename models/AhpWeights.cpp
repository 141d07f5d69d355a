#include "AhpWeights.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstdio>

#include "TavError.h"

namespace {

// Saaty's random indices for n = 1..15 (Saaty 1980, The Analytic Hierarchy
// Process, the mean consistency index of random reciprocal matrices).
constexpr double kRandomIndex[kMostAhpCriteria] = {0.00, 0.00, 0.58, 0.90, 1.12, 1.24, 1.32, 1.41,
                                                   1.45, 1.49, 1.51, 1.48, 1.56, 1.57, 1.59};
constexpr double kReciprocityTolerance = 1e-3;
constexpr double kScaleTop = 9;

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A comparison as Saaty writes it: a whole number, or 1/n below 1.
std::string Judgement(double value) {
  char text[64];
  if (value >= 1) {
    std::snprintf(text, sizeof text, "%.4g", value);
  } else if (std::fabs(1 / value - std::round(1 / value)) < 1e-3) {
    std::snprintf(text, sizeof text, "1/%.0f", std::round(1 / value));
  } else {
    std::snprintf(text, sizeof text, "%.4g", value);
  }
  return text;
}

std::string Pair(const std::vector<std::string>& names, std::size_t i, std::size_t j) {
  return names[i] + " over " + names[j] + " (row " + std::to_string(i + 1) + ", column " +
         std::to_string(j + 1) + ")";
}

std::optional<double> ParseNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text[0] == '.'))
    return std::nullopt;
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// The pairwise matrix, checked: square, of `names`' size, at most 15, on Saaty's
// scale, 1 on its diagonal and reciprocal.
Eigen::MatrixXd CheckedMatrix(const std::vector<std::vector<double>>& pairwise,
                              const std::vector<std::string>& names) {
  const std::size_t n = pairwise.size();
  if (n == 0) throw TavError("[model.ahp]: layers is empty; compare at least one layer");
  if (n != names.size()) {
    throw TavError("[model.ahp]: pairwise has " + std::to_string(n) + " rows for " +
                   std::to_string(names.size()) + " layers; give one row per layer");
  }
  if (n > kMostAhpCriteria) {
    throw TavError("[model.ahp]: " + std::to_string(n) +
                   " layers; Saaty's random index, and so the consistency ratio, is known for at "
                   "most 15");
  }
  Eigen::MatrixXd a(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    if (pairwise[i].size() != n) {
      throw TavError("[model.ahp]: pairwise row " + std::to_string(i + 1) + " (" + names[i] +
                     ") has " + std::to_string(pairwise[i].size()) + " entries; the matrix is " +
                     std::to_string(n) + " x " + std::to_string(n) + ", one column per layer");
    }
    for (std::size_t j = 0; j < n; ++j) {
      const double v = pairwise[i][j];
      const double slack = 1 + kReciprocityTolerance;
      if (!std::isfinite(v) || !(v * kScaleTop * slack >= 1 && v <= kScaleTop * slack)) {
        throw TavError("[model.ahp]: pairwise, " + Pair(names, i, j) + ": " + Judgement(v) +
                       " is off Saaty's scale; a comparison is 1/9 to 9");
      }
      a(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = v;
    }
    if (std::fabs(pairwise[i][i] - 1) > kReciprocityTolerance) {
      throw TavError("[model.ahp]: pairwise, " + Pair(names, i, i) + ": " +
                     Judgement(pairwise[i][i]) + "; a layer compared with itself is 1");
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (std::fabs(pairwise[i][j] * pairwise[j][i] - 1) > kReciprocityTolerance) {
        throw TavError("[model.ahp]: pairwise, " + Pair(names, j, i) + " is " +
                       Judgement(pairwise[j][i]) + " but " + Pair(names, i, j) + " is " +
                       Judgement(pairwise[i][j]) +
                       "; the one must be the reciprocal of the other (" +
                       Judgement(1 / pairwise[i][j]) + ")");
      }
    }
  }
  return a;
}

// The weights and the principal eigenvalue of a positive reciprocal matrix.
void PrincipalWeights(const Eigen::MatrixXd& a, AhpResult& result) {
  const auto n = static_cast<std::size_t>(a.rows());
  // The principal eigenvalue of a positive matrix is real, simple and the largest;
  // its eigenvector can be taken positive (Perron).
  Eigen::EigenSolver<Eigen::MatrixXd> solver(a);
  if (solver.info() != Eigen::Success)
    throw TavError("[model.ahp]: the eigenvalues of the pairwise matrix could not be found");
  Eigen::Index principal = 0;
  for (Eigen::Index k = 1; k < solver.eigenvalues().size(); ++k)
    if (solver.eigenvalues()[k].real() > solver.eigenvalues()[principal].real()) principal = k;
  const Eigen::VectorXd vector = solver.eigenvectors().col(principal).real();
  result.lambdaMax = solver.eigenvalues()[principal].real();
  const double total = vector.sum();
  for (std::size_t i = 0; i < n; ++i)
    result.weights.push_back(vector[static_cast<Eigen::Index>(i)] / total);
}

// The comparison the weights depart from most.
void FindMostInconsistent(const std::vector<std::vector<double>>& pairwise, AhpResult& result) {
  const std::size_t n = pairwise.size();
  // Of each pair the comparison of 1 or more is named: a_ij and a_ji depart alike.
  double worst = -1;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const std::size_t r = pairwise[i][j] >= 1 ? i : j;
      const std::size_t c = r == i ? j : i;
      const double implied = result.weights[r] / result.weights[c];
      const double departure = std::fabs(std::log(pairwise[r][c] / implied));
      if (departure > worst) {
        worst = departure;
        result.mostInconsistent = AhpComparison{r, c, pairwise[r][c], implied};
      }
    }
  }
}

}  // namespace

double SaatyRandomIndex(std::size_t n) {
  if (n < 1 || n > kMostAhpCriteria)
    throw TavError("[model.ahp]: Saaty's random index is known for 1 to 15 criteria");
  return kRandomIndex[n - 1];
}

std::optional<double> ParseAhpFraction(std::string_view text) {
  const auto slash = text.find('/');
  std::optional<double> value;
  if (slash == std::string_view::npos) {
    value = ParseNumber(text);
  } else {
    const auto top = ParseNumber(text.substr(0, slash));
    const auto bottom = ParseNumber(text.substr(slash + 1));
    if (top && bottom && *bottom != 0) value = *top / *bottom;
  }
  if (!value || !std::isfinite(*value) || !(*value > 0)) return std::nullopt;
  return value;
}

AhpResult ComputeAhpWeights(const std::vector<std::vector<double>>& pairwise,
                            const std::vector<std::string>& names, bool acceptInconsistency) {
  const Eigen::MatrixXd a = CheckedMatrix(pairwise, names);
  const std::size_t n = pairwise.size();
  AhpResult result;
  PrincipalWeights(a, result);
  result.ri = SaatyRandomIndex(n);
  result.ci = n > 1 ? (result.lambdaMax - static_cast<double>(n)) / static_cast<double>(n - 1) : 0;
  result.cr = result.ri > 0 ? result.ci / result.ri : 0;
  FindMostInconsistent(pairwise, result);
  if (result.cr > kMostConsistencyRatio && !acceptInconsistency) {
    const AhpComparison& c = *result.mostInconsistent;
    throw TavError("[model.ahp]: the consistency ratio CR = " + Fixed(result.cr, 3) +
                   " is above 0.10; the most inconsistent comparison is " +
                   Pair(names, c.row, c.column) + ": " + Judgement(c.given) +
                   " given, the weights imply " + Fixed(c.implied, 2) +
                   "; revise the comparisons, or set accept_inconsistency = true");
  }
  return result;
}

std::string AhpSummary(const AhpResult& result, const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < result.weights.size() && i < names.size(); ++i)
    text += names[i] + " " + Fixed(result.weights[i], 4) + "; ";
  return text + "CR " + Fixed(result.cr, 3);
}
