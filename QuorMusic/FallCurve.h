#pragma once

// The fall curve with which the light decisions shape and time their fades.

#include <array>

namespace quormusic {

struct FallKnot {
    double x;
    double y;
};

// The 7 knots of a falling curve from 1 to 0.
inline constexpr std::array<FallKnot, 7> fallPoints{{
    {0.0, 1.0},
    {0.1, 0.92},
    {0.25, 0.62},
    {0.5, 0.25},
    {0.75, 0.07},
    {0.9, 0.03},
    {1.0, 0.0},
}};

// The 7 tangent slopes of the Fritsch-Carlson monotone cubic through fallPoints, computed once on first use
// (a function-local static: thread-safe lazy initialisation; the only static state of the module).
const std::array<double, 7>& fallSlopes();

// The fall curve at x: 1 at x <= 0, 0 at x >= 1, else the cubic Hermite segment value.
// A NaN x gives NaN rather than an end of the curve: a made-up value would hide where the fault came from, and
// the light decisions already replace a light that is not a number before it is shown.
double fallCurve(double x);

// The fall curve at x = t / max(length, 0.05).
double macFade(double t, double length);

// The fraction of the fall at which a fade from a down to b, shaped by the fall curve, reaches c:
// 1 unless b < c < a; else the upper end of the last of 24 bisection intervals (at or just after the
// crossing).
double dipShare(double a, double b, double c);

} // namespace quormusic
