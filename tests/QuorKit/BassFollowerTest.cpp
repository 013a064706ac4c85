/*
 * Feeds a follower hand-picked readings and checks the returned level together with the peak it is
 * measured against. A reading maps linearly from 35 % of the peak (0) up to the peak itself (1).
 * The table cases preset the peak so that one rule shows at a time, while the last test chains
 * calls on one object and so depends on the state left by the calls before.
 */
#include "QuorKit/BassFollower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using quorkit::BassFollower;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(BassFollower, FirstReadingSetsTheScaleAndReadsFull) {
    BassFollower f;
    // A new follower has no peak, so the reading itself becomes the peak and maps to 1.
    EXPECT_DOUBLE_EQ(f.hear(0.3, 0.01), 1.0);
    EXPECT_DOUBLE_EQ(f.peak, 0.3);
}

// Each case starts from a follower whose peak is 1 and whose level is 0, then hears one reading.
struct Reading {
    const char* what;
    double rms;
    double dt;
    double level;
    double peak;
};

class BassFollowerReadings : public ::testing::TestWithParam<Reading> {};

TEST_P(BassFollowerReadings, MapsTheRmsAgainstThePeak) {
    const Reading& r = GetParam();
    BassFollower f;
    f.peak = 1;
    // hear() must run before the peak is checked because it moves it. It also fades the peak
    // before mapping: after 4 s the peak of 1 is 0.5, so an rms of 0.5 reads 1, not (0.5 - 0.35) /
    // 0.65.
    EXPECT_NEAR(f.hear(r.rms, r.dt), r.level, 1e-12) << r.what;
    EXPECT_NEAR(f.peak, r.peak, 1e-12) << r.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BassFollowerReadings,
    ::testing::Values(Reading{"at the peak", 1.0, 0, 1.0, 1.0},
                      Reading{"louder than the peak raises it", 2.0, 0, 1.0, 2.0},
                      Reading{"at 35 % of the peak", 0.35, 0, 0.0, 1.0},
                      Reading{"below 35 %", 0.2, 0, 0.0, 1.0},
                      Reading{"two thirds of the way", 0.35 + 0.65 * 2 / 3, 0, 2.0 / 3, 1.0},
                      Reading{"the peak fades with a 4 s half-life", 0.5, 4.0, 1.0, 0.5},
                      Reading{"a pause (below 5 %) holds the peak", 0.01, 4.0, 0.0, 1.0},
                      Reading{"not a number is silence", nan, 4.0, 0.0, 1.0},
                      Reading{"infinity is silence", inf, 0, 0.0, 1.0},
                      Reading{"negative rms is silence", -1.0, 0, 0.0, 1.0},
                      Reading{"a NaN dt does not fade", 0.5, nan, (0.5 - 0.35) / 0.65, 1.0}));

TEST(BassFollower, APeakAtTheSilenceLineReadsZero) {
    BassFollower f;
    f.peak = BassFollower::silence;
    // The reading equals the peak, which would map to 1 anywhere above the silence line.
    EXPECT_EQ(f.hear(BassFollower::silence, 0), 0.0);
    f.peak = 0;
    f.level = 0;
    EXPECT_EQ(f.hear(0.001, 0), 0.0); // the first reading sets a peak at or under the line
}

TEST(BassFollower, RisesAtOnceAndFallsWithATenthOfASecondHalfLife) {
    BassFollower f;
    f.hear(1.0, 0);
    EXPECT_DOUBLE_EQ(f.level, 1.0);
    // Quieter than the target: the release, not the target, sets the level.
    EXPECT_NEAR(f.hear(0.9, 0.1), 0.5, 1e-12);
    EXPECT_NEAR(f.quiet(0.1), 0.25, 1e-12);
    // The 0.1 s given to hear() fades the peak to about 0.983, and the 0.1 s given to quiet() adds
    // nothing.
    EXPECT_NEAR(f.peak, std::exp2(-0.1 / 4), 1e-12); // quiet leaves the peak alone
    EXPECT_NEAR(f.quiet(nan), 0.25, 1e-12);
    EXPECT_NEAR(f.quiet(-1), 0.25, 1e-12);
    f.reset();
    EXPECT_EQ(f.peak, 0.0);
    EXPECT_EQ(f.level, 0.0);
}

} // namespace
