#include "QuorKit/Breath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Breath = quorkit::Breath;
using quorkit::FadeSpring;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(Breath, Constants) {
    EXPECT_EQ(Breath::naturalPeriod, 5.0);
    EXPECT_NEAR(Breath::defaultSpeed, std::log(0.5) / std::log(0.3), 1e-15);
}

TEST(Breath, Period) {
    struct Case {
        double speed;
        double period;
    };
    const Case cases[] = {
        {0, 10},  {1, 3},     {-1, 10}, {7, 3}, {Breath::defaultSpeed, 5}, {0.5, 10 * std::sqrt(0.3)},
        {inf, 3}, {-inf, 10}, {nan, 5}, // NaN: an unreadable speed breathes at the default
    };
    for (const auto& c : cases)
        EXPECT_NEAR(Breath::period(c.speed), c.period, 1e-12) << c.speed;
}

TEST(Breath, StepsScaleWithThePeriodAndWaitsAddUpToIt) {
    for (double period : {3.0, 5.0, 10.0}) {
        double k = period / 5;
        auto steps = Breath::steps(period);
        EXPECT_EQ(steps[0], (Breath::Step{5 * k, true, 2 * k, FadeSpring{10, 6.33, 0}})) << period;
        EXPECT_EQ(steps[1], (Breath::Step{3.5 * k, false, 3 * k, FadeSpring{2, 2.83, 3}})) << period;
        EXPECT_NEAR(steps[0].wait + steps[1].wait, period, 1e-12);
        EXPECT_GT(steps[0].fade, steps[0].wait) << "the fall cuts the rise short";
        EXPECT_TRUE(steps[0].spring.isSafe(true));
        EXPECT_TRUE(steps[1].spring.isSafe(false));
        EXPECT_FALSE(steps[1].spring.isSafe(true)) << "its velocity is allowed only away from lit";
    }
}

TEST(Breath, ShapeAtKnownTimes) {
    struct Case {
        double t;
        double period;
        double light;
    };
    const Case cases[] = {
        {0, 5, 0.063},    // between the last and the first sample
        {5, 5, 0.063},    // one whole period later
        {0.05, 5, 0.061}, // the first sample, at the middle of its fiftieth
        {1.95, 5, 1.0},   // the peak sample
        {2.5, 5, 0.731},  // half way from sample 24 to 25
        {4.9, 5, 0.072},  // between samples 48 and 49
        {3.9, 10, 1.0},   // the peak scales with the period
        {0.1, 10, 0.061},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(Breath::shape(c.t, c.period), c.light, 1e-12) << c.t << " / " << c.period;
}

TEST(Breath, ShapeWithoutAPositivePeriodIsFullLight) {
    for (double period : {0.0, -5.0, nan, -inf})
        for (double t : {0.0, 1.3, -2.0, 100.0})
            EXPECT_EQ(Breath::shape(t, period), 1.0) << t << " / " << period;
}

TEST(Breath, ShapeReadsANonFiniteTimeAsZero) {
    for (double t : {nan, inf, -inf})
        EXPECT_EQ(Breath::shape(t, 5), Breath::shape(0, 5)) << t;
    // A ratio that overflows reads as the start too, rather than reaching the table's index as NaN.
    EXPECT_EQ(Breath::shape(1e300, 1e-300), Breath::shape(0, 5));
}

TEST(Breath, ShapeWrapsNegativeTimesIntoThePreviousCycle) {
    // With a truncating remainder, the last 1 % before a cycle boundary (-4.99 s here) would be read between
    // samples 0 and 1 instead of between the last sample and the first.
    struct Case {
        double t;
        double sameAs;
    };
    const Case cases[] = {{-4.99, 0.01}, {-4.999, 0.001}, {-9.96, 0.04}, {-0.01, 4.99}, {-2.5, 2.5},
                          {-3.05, 1.95}, {-5, 0},         {-12.4, 2.6},  {-1e-300, 0}};
    for (const auto& c : cases)
        EXPECT_NEAR(Breath::shape(c.t, 5), Breath::shape(c.sameAs, 5), 1e-9) << c.t;
    for (int i = 1; i <= 5000; ++i) {
        double t = -i * 0.00373;
        double v = Breath::shape(t, 5);
        ASSERT_GE(v, 0.061) << t;
        ASSERT_LE(v, 1.0) << t;
    }
}

TEST(Breath, ShapeIsAClosedLoop) {
    // No jump anywhere in the cycle, the seam between the last and the first sample included.
    double previous = Breath::shape(0, 5);
    for (int i = 1; i <= 5000; ++i) {
        double v = Breath::shape(i * 0.001, 5);
        ASSERT_LT(std::abs(v - previous), 0.0065) << i * 0.001;
        previous = v;
    }
}

} // namespace
