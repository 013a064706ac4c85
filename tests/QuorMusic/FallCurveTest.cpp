/*
 * Checks the falling curve that runs from 1 at x = 0 to 0 at x = 1, and the two functions tested
 * on top of it. The curve goes through fixed knots with slopes that are computed once and shared
 * by all callers. macFade stretches the curve over a given length, and dipShare searches it for
 * the point where a fade from one level to another reaches a third.
 */
#include "QuorMusic/FallCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace quormusic {
namespace {

TEST(FallCurve, Knots) {
    EXPECT_EQ(fallPoints.size(), 7u);
    EXPECT_EQ(fallPoints[0].x, 0.0);
    EXPECT_EQ(fallPoints[0].y, 1.0);
    EXPECT_EQ(fallPoints[3].x, 0.5);
    EXPECT_EQ(fallPoints[3].y, 0.25);
    EXPECT_EQ(fallPoints[6].x, 1.0);
    EXPECT_EQ(fallPoints[6].y, 0.0);
}

TEST(FallCurve, Slopes) {
    // Secants -0.8, -2, -1.48, -0.72, -0.2667, -0.3; no segment needs the alpha/beta limit.
    const auto& m = fallSlopes();
    EXPECT_NEAR(m[0], -0.8, 1e-12);
    EXPECT_NEAR(m[1], -1.4, 1e-12);
    EXPECT_NEAR(m[2], -1.74, 1e-12);
    EXPECT_NEAR(m[3], -1.1, 1e-12);
    // An inner slope is the mean of the secants on both sides, here (-0.72 - 0.2667) / 2, about
    // -0.493. The two end slopes take their only secant.
    EXPECT_NEAR(m[4], (-0.72 + -0.04 / 0.15) / 2.0, 1e-12);
    EXPECT_NEAR(m[5], (-0.04 / 0.15 + -0.3) / 2.0, 1e-12);
    EXPECT_NEAR(m[6], -0.3, 1e-12);
    EXPECT_EQ(&fallSlopes(), &m); // computed once
}

TEST(FallCurve, SlopesAreSameFromManyThreads) {
    std::vector<std::thread> threads;
    std::vector<const std::array<double, 7>*> seen(8, nullptr);
    // Each thread writes only its own element, and the joins come before the reads, so the vector
    // needs no lock.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[i] = &fallSlopes(); });
    for (auto& t : threads)
        t.join();
    for (auto* p : seen)
        EXPECT_EQ(p, &fallSlopes());
}

TEST(FallCurve, PassesExactlyThroughKnots) {
    for (const auto& k : fallPoints)
        EXPECT_EQ(fallCurve(k.x), k.y) << k.x;
    EXPECT_EQ(fallCurve(-1.0), 1.0);
    EXPECT_EQ(fallCurve(2.0), 0.0);
}

TEST(FallCurve, NeverRises) {
    double last = fallCurve(0.0);
    for (int i = 1; i <= 100000; ++i) {
        const double v = fallCurve(i / 100000.0);
        EXPECT_LE(v, last) << i;
        last = v;
    }
}

TEST(FallCurve, MacFade) {
    EXPECT_EQ(macFade(0.0, 0.3), 1.0);
    EXPECT_EQ(macFade(-0.1, 0.3), 1.0);
    EXPECT_EQ(macFade(0.3, 0.3), 0.0);
    EXPECT_EQ(macFade(0.5, 0.3), 0.0);
    EXPECT_EQ(macFade(0.05, 0.0), 0.0); // a length below 0.05 counts as 0.05
    // The length is raised to 0.05, so 0.025 is halfway along, at the knot (0.5, 0.25).
    EXPECT_EQ(macFade(0.025, 0.01), 0.25);
    EXPECT_EQ(macFade(0.15, 0.6), 0.62);
    EXPECT_EQ(macFade(0.15, 0.3), fallCurve(0.15 / 0.3));
}

TEST(FallCurve, DipShare) {
    EXPECT_EQ(dipShare(1.0, 0.0, 0.0), 1.0); // c <= b
    EXPECT_EQ(dipShare(1.0, 0.0, -0.5), 1.0);
    EXPECT_EQ(dipShare(1.0, 0.0, 1.0), 1.0); // c >= a
    EXPECT_EQ(dipShare(1.0, 0.0, 2.0), 1.0);
    EXPECT_EQ(dipShare(0.0, 1.0, 0.5), 1.0); // rising fade
    const double nearTop = dipShare(1.0, 0.0, 1.0 - 1e-9);
    EXPECT_GT(nearTop, 0.0);
    EXPECT_LT(nearTop, 1e-6);
    // At or after the crossing, at most 2^-24 past it.
    const double f = dipShare(1.0, 0.0, 0.25);
    EXPECT_GE(f, 0.5);
    EXPECT_LE(f, 0.5 + std::ldexp(1.0, -24));
    const double g = dipShare(0.8, 0.2, 0.5);
    // The fade is 0.2 + 0.6 * curve, which equals 0.5 where the curve is 0.5. This line and the
    // next bracket the crossing: the level is reached at g but not yet one step of 2^-24 earlier.
    EXPECT_LE(0.2 + 0.6 * fallCurve(g), 0.5);
    EXPECT_GT(0.2 + 0.6 * fallCurve(g - std::ldexp(1.0, -24)), 0.5);
    // Bisection ends on a multiple of 2^-24.
    EXPECT_EQ(std::ldexp(g, 24), std::floor(std::ldexp(g, 24)));
}

} // namespace
} // namespace quormusic
