#pragma once

// The figures of a map sheet as they are printed: numbers in the Brazilian way
// ("1.234,56"), round lengths for the scale bar, the steps and places of the
// frame's coordinate ticks, and degree labels with minutes. Pure functions, the
// same in every locale.

#include <string>
#include <vector>

// `value` with `decimals` decimals, a decimal comma and a dot between thousands
// ("-1.234,56"); without thousands dots where `groupThousands` is false.
std::string BrazilianNumber(double value, int decimals, bool groupThousands = true);

// The same with as few decimals as the value needs, up to `mostDecimals` ("0,5", "2", "1,25").
std::string BrazilianShortNumber(double value, int mostDecimals = 6);

// The largest length of the 1-2-5 sequence (…, 0.5, 1, 2, 5, 10, 20, 50, …) not
// above `most`; 0 when `most` is not a positive number.
double RoundLengthAtMost(double most);

// The smallest step of the 1-2-5 sequence that cuts `span` into at most
// `mostIntervals` intervals; 0 when span or mostIntervals is not positive.
double RoundStepForSpan(double span, int mostIntervals);

// The same for a span of degrees, among steps a reader counts in degrees,
// minutes and seconds: 1″, 2″, 5″, 10″, 15″, 30″, 1′, 2′, 5′, 10′, 15′, 30′,
// 1°, 2°, 5°, 10°, 15°, 30°, 45°, 90°.
double DegreeStepForSpan(double spanDegrees, int mostIntervals);

// The multiples of `step` from `low` to `high`, both included, each computed
// from its own multiple so that no rounding error builds up.
std::vector<double> TickPositions(double low, double high, double step);

// "46°30′O", "23°15′S", "0°00′": whole degrees and minutes, with seconds
// ("46°30′15″O") where `withSeconds`. Hemispheres in Portuguese: N and S for a
// latitude, L (leste) and O (oeste) for a longitude.
std::string DegreesMinutesLabel(double degrees, bool latitude, bool withSeconds);

// The label of a length in metres: "500 m", "2 km", "0,5 m".
std::string LengthLabel(double metres);

// The numeric scale of a sheet, 1 : `denominator`, the denominator taken to three
// significant figures: "1:53.100".
std::string NumericScaleLabel(double denominator);
