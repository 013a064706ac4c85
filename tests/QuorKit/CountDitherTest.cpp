/*
 * Checks how a wanted duty is turned into whole hardware counts whose average still meets it. Each
 * call to next() rounds the duty plus the carry to a count and keeps the rounding error as the new
 * carry. The tests follow that carry through steady duties, then through the cases that must drop
 * it: a limit that caps the write, a large jump, a dark write and reset().
 */
#include "QuorKit/CountDither.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using quorkit::CountDither;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The count a returned duty stands for: every lit write is (count + 0.01) / 960.
int countOf(double duty) {
    // The extra hundredth keeps floor() on the right count: without it, a product landing a hair
    // under 149 would read as 148.
    return static_cast<int>(std::floor(duty * 960));
}

std::vector<int> run(CountDither& d, double duty, double limit, int times) {
    std::vector<int> out;
    for (int i = 0; i < times; ++i)
        out.push_back(countOf(d.next(duty, limit)));
    return out;
}

TEST(CountDither, ResolutionOutsideItsRangeFallsBackToTheLogos) {
    struct Case {
        int given;
        int kept;
    };
    // Both ends of the range, 100 and 100000, are accepted; one step outside gives 960.
    for (Case c : {Case{50, 960}, Case{99, 960}, Case{100001, 960}, Case{-5, 960}, Case{100, 100},
                   Case{100000, 100000}, Case{960, 960}}) {
        EXPECT_EQ(CountDither(c.given).counts, c.kept) << c.given;
    }
}

TEST(CountDither, MeanOfTheWritesIsTheWantedDuty) {
    CountDither d(CountDither::logoCounts);
    EXPECT_DOUBLE_EQ(d.next(0.155, 0.5), 0.15521875); // 149 counts plus a hundredth
    std::vector<int> rest = run(d, 0.155, 0.5, 7);
    // 0.155 * 960 is 148.8. The first write rounds to 149 and carries -0.2, the second (148.6)
    // carries -0.4, and the third (148.4) rounds down to 148 and carries +0.4. The pattern repeats
    // every five writes, four of 149 and one of 148, which average 148.8.
    EXPECT_EQ(rest, (std::vector<int>{149, 148, 149, 149, 149, 149, 148}));

    CountDither mean(CountDither::logoCounts);
    int sum = 0;
    for (int c : run(mean, 0.155, 0.5, 1000)) {
        EXPECT_TRUE(c == 148 || c == 149) << c;
        sum += c;
    }
    EXPECT_NEAR(sum / 1000.0, 148.8, 0.01);
}

TEST(CountDither, WholeCountsAndFullDuty) {
    CountDither d(CountDither::logoCounts);
    for (int i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ(d.next(0.5, 1), 480.01 / 960);
    // Full duty is exactly 1, without the hundredth, which would push it past 1.
    EXPECT_EQ(d.next(1, 1), 1.0);
    EXPECT_EQ(d.next(1.7, 1), 1.0);
    EXPECT_EQ(d.next(inf, 1), 1.0);
}

TEST(CountDither, TheLimitCapsTheWriteAndDropsTheCarry) {
    CountDither d(CountDither::logoCounts);
    d.next(0.155, 1); // leaves a carry of -0.2
    ASSERT_NE(d.carry, 0);
    for (int i = 0; i < 3; ++i) {
        // The wanted 672 counts are capped at 480, and the 192 cut off are not carried into later
        // writes.
        EXPECT_EQ(countOf(d.next(0.7, 0.5)), 480);
        EXPECT_EQ(d.carry, 0);
    }
}

TEST(CountDither, TinyDutyLightsOneCountTwelveTimesThenRestsOnce) {
    CountDither d(CountDither::logoCounts);
    // The duty is 0.96 counts, so every lit write takes 0.04 from the carry. The twelfth sees 0.52
    // and still rounds to 1; the thirteenth sees 0.48 and rounds to 0.
    std::vector<int> want(12, 1);
    want.push_back(0);
    EXPECT_EQ(run(d, 0.001, 1, 13), want);
    // The dark write clears the carry instead of keeping +0.48, so the next thirteen writes repeat
    // the first.
    EXPECT_EQ(d.carry, 0);
    EXPECT_EQ(run(d, 0.001, 1, 13), want);
}

TEST(CountDither, AJumpOfMoreThanTwoCountsDropsTheCarry) {
    CountDither d(CountDither::logoCounts);
    d.next(96.3 / 960, 1); // 96 counts, carry +0.3
    ASSERT_NEAR(d.carry, 0.3, 1e-9);
    // Were the carry kept, 192.4 + 0.3 would round up to 193.
    EXPECT_EQ(countOf(d.next(192.4 / 960, 1)), 192);

    CountDither near(CountDither::logoCounts);
    near.next(191.3 / 960, 1); // carry +0.3, then a step of 1.1 counts keeps it
    EXPECT_EQ(countOf(near.next(192.4 / 960, 1)), 193);
}

TEST(CountDither, DarkInputsGiveZeroAndClearTheCarry) {
    struct Case {
        const char* what;
        double duty;
        double limit;
    };
    for (Case c : {Case{"no duty", 0, 1}, Case{"negative duty", -0.3, 1}, Case{"duty NaN", nan, 1},
                   Case{"no limit", 0.3, 0}, Case{"negative limit", 0.3, -1}, Case{"limit NaN", 0.3, nan},
                   Case{"limit below a count", 0.3, 0.5 / 960}}) {
        CountDither d(CountDither::logoCounts);
        d.next(0.155, 1);
        // Makes sure there is a carry to clear; otherwise the check below would prove nothing.
        ASSERT_NE(d.carry, 0);
        EXPECT_EQ(d.next(c.duty, c.limit), 0) << c.what;
        EXPECT_EQ(d.carry, 0) << c.what;
    }
}

TEST(CountDither, ResetIsAFreshDither) {
    CountDither used(CountDither::logoCounts);
    // Three writes leave a carry of about +0.4. Were it kept, the third write after reset() would
    // be 149 instead of 148.
    run(used, 0.155, 0.5, 3);
    used.reset();
    CountDither fresh(CountDither::logoCounts);
    EXPECT_EQ(run(used, 0.155, 0.5, 20), run(fresh, 0.155, 0.5, 20));
}

TEST(CountDither, Conversions) {
    EXPECT_EQ(CountDither::duty(0, 960), 0);
    EXPECT_EQ(CountDither::duty(-3, 960), 0);
    EXPECT_EQ(CountDither::duty(960, 960), 1);
    EXPECT_DOUBLE_EQ(CountDither::duty(480, 960), 480.01 / 960);
    EXPECT_EQ(CountDither::count(0.5, 960), 480);
    EXPECT_EQ(CountDither::count(1.5, 960), 960);
    EXPECT_EQ(CountDither::count(-0.5, 960), 0);
    // NaN has to be caught before the conversion, because casting it to an integer is undefined in
    // C++.
    EXPECT_EQ(CountDither::count(nan, 960), 0);
}

} // namespace
