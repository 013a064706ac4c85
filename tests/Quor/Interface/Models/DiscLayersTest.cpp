// The glowing mark's layers at a level and on a finish, and the screen picture's glow.
#include "Quor/Interface/Models/DiscLayers.h"
#include "Quor/Interface/Models/ScreenGlowLayers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using quor::DiscLayers;
using quorkit::LidFinish;

// A light level and a lid finish go through discLayers, and a level alone through
// screenGlowLayers; the resulting opacities are compared with tables of worked values. Both
// functions are called without any shared state, so cases can be added or reordered freely. The
// tables also fix how levels outside 0 to 1, and levels that are not numbers, are drawn.
TEST(DiscLayers, LayersFollowTheLevel) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double level;
        LidFinish finish;
        double z, haloInner, haloMiddle, wideBloom, tightBloom;
        bool outline;
        double outlineOpacity, markGrey, sheen;
    };
    // This is the eased level e, the level raised to 1.6, from which the low case is worked out.
    // With e near 0.076, the mark's weight is e / 0.1 = 0.76, the outline keeps 0.5 * 0.24 = 0.12,
    // and the grey rises from 0.28 to about 0.335.
    const double e02 = std::pow(0.2, 1.6); // ~0.076
    // Silver's halo is 1.35 times that of space black: 0.26 becomes 0.351 and 0.07 becomes 0.0945,
    // while the blooms stay the same. A finite level above 1 is clamped to 1, but infinity draws
    // as 0, so it must be caught before the clamp.
    const Case cases[] = {
        {"off: only the outline, at half", 0, LidFinish::spaceBlack, 0, 0, 0, 0, 0, true, 0.5, 0.28, 0.08},
        {"off on silver: its lighter unlit grey", 0, LidFinish::silver, 0, 0, 0, 0, 0, true, 0.5, 0.47, 0.08},
        {"low: outline and mark mixed", 0.2, LidFinish::spaceBlack, e02 / 0.1, 0.26 * e02, 0.07 * e02,
         0.75 * e02, 0.85 * e02, true, 0.5 * (1 - e02 / 0.1), 0.28 + e02 * 0.72, 0.08 * (1 - e02)},
        {"full on silver: the stronger halo, white, no outline, no sheen", 1, LidFinish::silver, 1, 0.351,
         0.0945, 0.75, 0.85, false, 0, 1, 0},
        {"full on space black", 1, LidFinish::spaceBlack, 1, 0.26, 0.07, 0.75, 0.85, false, 0, 1, 0},
        {"below 0 draws as 0", -0.5, LidFinish::silver, 0, 0, 0, 0, 0, true, 0.5, 0.47, 0.08},
        {"above 1 draws as 1", 3, LidFinish::silver, 1, 0.351, 0.0945, 0.75, 0.85, false, 0, 1, 0},
        {"0/0 from the LED draws as 0", nan, LidFinish::spaceBlack, 0, 0, 0, 0, 0, true, 0.5, 0.28, 0.08},
        {"infinity draws as 0", inf, LidFinish::spaceBlack, 0, 0, 0, 0, 0, true, 0.5, 0.28, 0.08},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiscLayers d = quor::discLayers(c.level, c.finish);
        EXPECT_NEAR(d.z, c.z, 1e-9);
        // The mark's opacity is the mixing weight itself, hence the same expected value as z.
        EXPECT_NEAR(d.markOpacity, c.z, 1e-9);
        EXPECT_NEAR(d.haloInnerOpacity, c.haloInner, 1e-9);
        EXPECT_NEAR(d.haloMiddleOpacity, c.haloMiddle, 1e-9);
        EXPECT_NEAR(d.wideBloomOpacity, c.wideBloom, 1e-9);
        EXPECT_NEAR(d.tightBloomOpacity, c.tightBloom, 1e-9);
        EXPECT_EQ(d.outline, c.outline);
        EXPECT_NEAR(d.outlineOpacity, c.outlineOpacity, 1e-9);
        EXPECT_NEAR(d.markGrey, c.markGrey, 1e-9);
        EXPECT_NEAR(d.sheenOpacity, c.sheen, 1e-9);
    }
    // The mixing weight at 0.2 is the one people see: about three quarters lit mark.
    EXPECT_NEAR(quor::discLayers(0.2, LidFinish::spaceBlack).z, 0.76, 0.005);
}

TEST(DiscLayers, TheOutlineHandsOverToTheMarkNearAQuarter) {
    // e reaches 0.1 at level 0.1^(1/1.6): the outline is gone from there on and not a little before.
    const double handOver = std::pow(0.1, 1 / 1.6);
    EXPECT_NEAR(handOver, 0.237, 0.001);
    // The level is tested a millionth to either side, because rounding could decide the result at
    // the exact hand-over point.
    EXPECT_TRUE(quor::discLayers(handOver - 1e-6, LidFinish::silver).outline);
    EXPECT_FALSE(quor::discLayers(handOver + 1e-6, LidFinish::silver).outline);
}

TEST(ScreenGlowLayers, BandsFollowTheCleanedLevel) {
    struct Case {
        double level, band, line;
    };
    // Unlike the disc, these opacities follow the level in a straight line: 0.5 gives 0.7 * 0.5 =
    // 0.35 for the band and 0.45 * 0.5 = 0.225 for the line.
    const Case cases[] = {
        {0, 0, 0},  {0.5, 0.35, 0.225}, {1, 0.7, 0.45},
        {-1, 0, 0}, {7, 0.7, 0.45},     {std::numeric_limits<double>::quiet_NaN(), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        auto s = quor::screenGlowLayers(c.level);
        EXPECT_NEAR(s.bandOpacity, c.band, 1e-12);
        EXPECT_NEAR(s.lineOpacity, c.line, 1e-12);
    }
}

} // namespace
