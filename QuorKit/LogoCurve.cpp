/*
 * Computes the light of a named curve at a given time and converts curve names to and from text.
 * level() replaces a non-finite time, then hands over to one of three shape functions. These keep
 * no state, so the same time gives the same light.
 */
#include "QuorKit/LogoCurve.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorkit {

namespace {

// Expects u in 0...1; the slope is zero at both ends, so the phases of exhale join without a kink.
double smooth(double u) {
    return u * u * (3 - 2 * u);
}

// Remainder in [0, period): a negative time lands in the same place of the cycle as a positive one.
double wrapped(double t, double period) {
    double x = t - period * std::floor(t / period);
    // For a tiny negative t the subtraction can round up to the period itself, which belongs to
    // the next cycle.
    return x < period ? x : 0;
}

double heartbeat(double t) {
    double x = wrapped(t, 1);
    double a = (x - 0.1) / 0.06;
    double b = (x - 0.36) / 0.07;
    return 0.12 + 0.88 * std::exp(-(a * a)) + 0.5 * std::exp(-(b * b));
}

double candle(double t) {
    double flicker = 0.08 * std::sin(5.654866776461628 * t) + 0.06 * std::sin(14.451326206513047 * t + 1) +
                     0.04 * std::sin(32.044245066615886 * t + 2);
    double x = wrapped(t, 4.7);
    // A half-sine dip in the first 0.6 s of the cycle, deepest at -0.3 after 0.3 s.
    double dip = x < 0.6 ? -0.3 * std::sin(std::numbers::pi * x / 0.6) : 0;
    return std::min(std::max(0.7 + flicker + dip, 0.05), 1.0);
}

double exhale(double t) {
    double x = wrapped(t, 5.5);
    // Rises for 1.3 s, falls for 3.5 s, then rests for 0.7 s; the pieces meet at 1 and 0.1.
    if (x < 1.3) return 0.1 + 0.9 * smooth(x / 1.3);
    if (x < 4.8) return 1 - 0.9 * smooth((x - 1.3) / 3.5);
    return 0.1;
}

} // namespace

const char* rawValue(LogoCurve curve) {
    switch (curve) {
    case LogoCurve::heartbeat:
        return "heartbeat";
    case LogoCurve::candle:
        return "candle";
    case LogoCurve::exhale:
        return "exhale";
    }
    return "heartbeat";
}

std::optional<LogoCurve> logoCurveFromRaw(std::string_view raw) {
    for (LogoCurve c : kAllLogoCurves)
        if (raw == rawValue(c)) return c;
    return std::nullopt;
}

double level(LogoCurve curve, double t) {
    if (!std::isfinite(t)) t = 0;
    switch (curve) {
    case LogoCurve::heartbeat:
        return heartbeat(t);
    case LogoCurve::candle:
        return candle(t);
    case LogoCurve::exhale:
        return exhale(t);
    }
    return 1;
}

} // namespace quorkit
