#include "SheetFigures.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace {

// Steps in seconds of arc, as a reader counts them.
constexpr double kDegreeStepsInSeconds[] = {
    1,   2,    5,    10,   15,    30,    60,    120,    300,    600,
    900, 1800, 3600, 7200, 18000, 36000, 54000, 108000, 162000, 324000,
};

// Relative slack for comparisons with values computed by division and powers of ten.
constexpr double kSlack = 1e-9;

// 10^k for the k with 10^k <= value < 10^(k+1); value > 0.
double DecadeOf(double value) {
  double decade = std::pow(10.0, std::floor(std::log10(value)));
  // log10 of an exact power of ten may land just below or above the integer.
  if (decade * 10 <= value * (1 + kSlack)) decade *= 10;
  if (decade > value * (1 + kSlack)) decade /= 10;
  return decade;
}

}  // namespace

std::string BrazilianNumber(double value, int decimals, bool groupThousands) {
  if (!std::isfinite(value)) return value != value ? "NaN" : (value > 0 ? "∞" : "−∞");
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                    std::chars_format::fixed, decimals);
  const std::string digits(buffer, result.ptr);
  const std::size_t point = digits.find('.');
  const std::string whole = digits.substr(0, point);
  std::string text;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (groupThousands && i > 0 && (whole.size() - i) % 3 == 0) text += '.';
    text += whole[i];
  }
  if (point != std::string::npos) text += ',' + digits.substr(point + 1);
  // No minus sign before a value that prints as zero.
  const bool zero = text.find_first_not_of("0.,") == std::string::npos;
  return (value < 0 && !zero ? "-" : "") + text;
}

std::string BrazilianShortNumber(double value, int mostDecimals) {
  std::string text = BrazilianNumber(value, mostDecimals);
  if (text.find(',') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == ',') text.pop_back();
  if (text == "-0") text = "0";
  return text;
}

double RoundLengthAtMost(double most) {
  if (!(most > 0) || !std::isfinite(most)) return 0;
  const double decade = DecadeOf(most);
  for (double m : {5.0, 2.0, 1.0})
    if (m * decade <= most * (1 + kSlack)) return m * decade;
  return decade;
}

double RoundStepForSpan(double span, int mostIntervals) {
  if (!(span > 0) || !std::isfinite(span) || mostIntervals <= 0) return 0;
  const double least = span / mostIntervals;
  const double decade = DecadeOf(least);
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * decade >= least * (1 - kSlack)) return m * decade;
  return 10 * decade;
}

double DegreeStepForSpan(double spanDegrees, int mostIntervals) {
  if (!(spanDegrees > 0) || !std::isfinite(spanDegrees) || mostIntervals <= 0) return 0;
  const double leastSeconds = spanDegrees * 3600 / mostIntervals;
  for (double seconds : kDegreeStepsInSeconds)
    if (seconds >= leastSeconds * (1 - kSlack)) return seconds / 3600;
  return 90;
}

std::vector<double> TickPositions(double low, double high, double step) {
  std::vector<double> ticks;
  if (!(step > 0) || !(high >= low) || !std::isfinite(low) || !std::isfinite(high)) return ticks;
  const double first = std::ceil(low / step - kSlack);
  const double last = std::floor(high / step + kSlack);
  if (last - first > 10000) return ticks;  // a step far too small for the span
  for (double k = first; k <= last; ++k) ticks.push_back(k * step);
  return ticks;
}

std::string DegreesMinutesLabel(double degrees, bool latitude, bool withSeconds) {
  const std::int64_t unitsPerDegree = withSeconds ? 3600 : 60;
  const auto units = static_cast<std::int64_t>(
      std::llround(std::fabs(degrees) * static_cast<double>(unitsPerDegree)));
  const std::int64_t whole = units / unitsPerDegree;
  const std::int64_t minutes = withSeconds ? units % 3600 / 60 : units % 60;
  const std::int64_t seconds = withSeconds ? units % 60 : 0;
  auto twoDigits = [](std::int64_t n) {
    std::string digits = std::to_string(n);
    if (digits.size() < 2) digits.insert(digits.begin(), '0');
    return digits;
  };
  std::string text = std::to_string(whole) + "°" + twoDigits(minutes) + "′";
  if (withSeconds) text += twoDigits(seconds) + "″";
  if (units == 0) return text;
  if (latitude) return text + (degrees < 0 ? "S" : "N");
  return text + (degrees < 0 ? "O" : "L");
}

std::string LengthLabel(double metres) {
  if (metres >= 1000) return BrazilianShortNumber(metres / 1000, 3) + " km";
  return BrazilianShortNumber(metres, 3) + " m";
}

std::string NumericScaleLabel(double denominator) {
  if (!(denominator > 0) || !std::isfinite(denominator)) return "";
  if (denominator >= 1000) {
    const double unit = DecadeOf(denominator) / 100;  // three significant figures
    denominator = std::round(denominator / unit) * unit;
  }
  return "1:" + BrazilianNumber(std::round(denominator), 0);
}
