/*
 * Pins the light curves to known levels, their exact text forms and their behaviour at awkward
 * times. The level is a pure function of curve and time, so the tests compare times directly, with
 * no state to set up. Times before zero must land in the same cycle as later ones, and a time that
 * is not finite must read as time 0.
 */
#include "QuorKit/LogoCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using quorkit::LogoCurve;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(LogoCurve, RawValuesInOrderAndExact) {
    const char* raws[] = {"heartbeat", "candle", "exhale"};
    ASSERT_EQ(quorkit::kAllLogoCurves.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(quorkit::rawValue(quorkit::kAllLogoCurves[i]), raws[i]);
        EXPECT_EQ(quorkit::logoCurveFromRaw(raws[i]), quorkit::kAllLogoCurves[i]);
    }
    // Parsing is exact: another case, a trailing space or newline and empty text each give no
    // curve.
    for (const char* other : {"pulse", "Heartbeat", "candle ", "", "exhale\n"})
        EXPECT_FALSE(quorkit::logoCurveFromRaw(other).has_value()) << "'" << other << "'";
}

struct LevelCase {
    LogoCurve curve;
    double t;
    double level;
};

TEST(LogoCurve, LevelsAtKnownTimes) {
    // Exhale rises from 0.1 to 1.0 over 1.3 s, so 0.65 s gives (0.1 + 1.0) / 2 = 0.55; the fall
    // runs from 1.3 to 4.8 s, with its middle at 3.05 s.
    const LevelCase cases[] = {
        {LogoCurve::heartbeat, 0, 0.17471534114109283},
        {LogoCurve::heartbeat, 0.36, 0.6200000061574005},
        {LogoCurve::heartbeat, 1.36, 0.6200000061574005}, // period 1 s
        {LogoCurve::heartbeat, 0.8, 0.12},                // the floor between beats
        {LogoCurve::exhale, 0, 0.1},
        {LogoCurve::exhale, 0.65, 0.55}, // half way up the rise
        {LogoCurve::exhale, 1.3, 1.0},   // the top, exactly
        {LogoCurve::exhale, 3.05, 0.55}, // half way down the fall
        {LogoCurve::exhale, 4.8, 0.1},   // the rest begins, exactly
        {LogoCurve::exhale, 5.2, 0.1},
        {LogoCurve::exhale, 5.5 + 1.3, 1.0}, // period 5.5 s
        {LogoCurve::candle, 0, 0.786860156161501},
        {LogoCurve::candle, 0.3, 0.39803306042840664}, // inside the dip
        {LogoCurve::candle, 1.0, 0.6878482153850825},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(quorkit::level(c.curve, c.t), c.level, 1e-9)
            << quorkit::rawValue(c.curve) << " at " << c.t;
}

// Heartbeat is not clamped to 1, so code that takes its level has to allow for a value just above
// full.
TEST(LogoCurve, HeartbeatPeaksAHairAboveFull) {
    double peak = quorkit::level(LogoCurve::heartbeat, 0.1);
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(peak, 1.0 + 1e-6);
}

TEST(LogoCurve, CandleStaysWithinItsBoundsAndDips) {
    // The steps cover -26 s to 26 s, so the bounds are checked on both sides of zero.
    for (int i = -20000; i <= 20000; ++i) {
        double t = i * 0.0013;
        double v = quorkit::level(LogoCurve::candle, t);
        ASSERT_GE(v, 0.05) << t;
        ASSERT_LE(v, 1.0) << t;
    }
    EXPECT_LE(quorkit::level(LogoCurve::candle, 0.3), 0.58);
}

TEST(LogoCurve, NonFiniteTimeReadsAsZero) {
    for (LogoCurve c : quorkit::kAllLogoCurves)
        for (double t : {nan, inf, -inf})
            EXPECT_EQ(quorkit::level(c, t), quorkit::level(c, 0)) << quorkit::rawValue(c) << " at " << t;
}

TEST(LogoCurve, NegativeTimeWrapsIntoTheCycle) {
    // Truncation would put exhale at -1 s on a "rise" of -0.77 and far above full light.
    struct SameAs {
        LogoCurve curve;
        double t;
        double sameAs;
    };
    // Each pair is one period apart: -0.9 + 1 = 0.1 for heartbeat, -4.2 + 5.5 = 1.3 for exhale.
    const SameAs cases[] = {
        {LogoCurve::heartbeat, -0.9, 0.1}, {LogoCurve::heartbeat, -0.64, 0.36},
        {LogoCurve::exhale, -4.2, 1.3},    {LogoCurve::exhale, -1.0, 4.5},
        {LogoCurve::exhale, -5.5, 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(quorkit::level(c.curve, c.t), quorkit::level(c.curve, c.sameAs), 1e-9)
            << quorkit::rawValue(c.curve) << " at " << c.t;
    // Reaches back to -14.2 s, more than two exhale cycles; the lower bound of exhale leaves 1e-12
    // for rounding.
    for (int i = 1; i <= 2000; ++i) {
        double t = -i * 0.0071;
        double e = quorkit::level(LogoCurve::exhale, t);
        ASSERT_GE(e, 0.1 - 1e-12) << t;
        ASSERT_LE(e, 1.0) << t;
        double h = quorkit::level(LogoCurve::heartbeat, t);
        ASSERT_GE(h, 0.12) << t;
        ASSERT_LT(h, 1.0 + 1e-6) << t;
    }
}

} // namespace
