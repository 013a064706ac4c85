#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quorkit {

// The named light curves a `curve` motion follows: a heartbeat, a flickering candle and a slow exhale.
enum class LogoCurve { heartbeat, candle, exhale };

inline constexpr std::array<LogoCurve, 3> kAllLogoCurves{LogoCurve::heartbeat, LogoCurve::candle,
                                                         LogoCurve::exhale};

const char* rawValue(LogoCurve curve);
// Exact, case-sensitive match of a raw value; anything else gives no curve.
std::optional<LogoCurve> logoCurveFromRaw(std::string_view raw);

// The curve's light t seconds in. Candle and exhale stay in 0...1; the heartbeat peaks a hair above 1 where
// its second beat's tail adds to the first. A non-finite time reads as 0 and a negative one wraps like a
// positive one, so no time gives a light outside the curve's own range.
double level(LogoCurve curve, double t);

} // namespace quorkit
