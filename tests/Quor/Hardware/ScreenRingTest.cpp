/*
 * Tests the glow drawn around the edge of the built-in screen, both its pure geometry and the life
 * of its overlay window. Start puts up the window on the chosen screen at opacity 0, frames then
 * set the opacity, and stop fades it and hides it a little later. The simulated Mac records the
 * overlay, and the test loop moves time on by hand, so the delay between fade and hide can be
 * checked step by step.
 */
#include "Quor/Hardware/Display.h"
#include "Quor/Hardware/ScreenRing.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

using platform::Rect;
using platform::SimMac;

namespace {

struct Ring : ::testing::Test {
    platform::testing::TestPlatform tp;
    SimMac& mac = tp.mac;
    quor::ScreenRing ring{[] { return quor::BuiltInDisplay::find(); }};

    // Runs the loop so that the screen change is delivered before a test starts the ring and
    // counts its effects.
    void SetUp() override {
        mac.setScreens({SimMac::makeScreen(SimMac::kBuiltInDisplay, 1512, 982, 2)});
        tp.loop.runPending();
    }
    // EXPECT does not end the test, so an empty list needs a default record, as back() on it would
    // be undefined.
    SimMac::OverlayRecord overlay() {
        auto all = mac.overlays();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? SimMac::OverlayRecord{} : all.back();
    }
};

TEST_F(Ring, GeometryOfTheGlow) {
    auto tree = quor::ScreenRing::glowTree({1512, 982}, 2);
    EXPECT_EQ(tree.frame, (Rect{0, 0, 1512, 982}));
    // The outline is a 78 wide line centred 39 outside the screen, which puts its inner edge
    // exactly on the screen's edge: 1512 + 78 = 1590 and 982 + 78 = 1060.
    EXPECT_EQ(tree.outline.rect, (Rect{-39, -39, 1590, 1060}));
    EXPECT_EQ(tree.outline.cornerWidth, 49);
    EXPECT_EQ(tree.outline.lineWidth, 78);
    ASSERT_EQ(tree.strips.size(), 4u);
    // The two horizontal strips take the full width, and the upper one starts at 982 - 78 = 904.
    // The sides fill what is left, 982 - 156 = 826 high, so no strips overlap at the corners.
    EXPECT_EQ(tree.strips[0].frame, (Rect{0, 904, 1512, 78}));
    EXPECT_EQ(tree.strips[1].frame, (Rect{0, 0, 1512, 78}));
    EXPECT_EQ(tree.strips[2].frame, (Rect{0, 78, 78, 826}));
    EXPECT_EQ(tree.strips[3].frame, (Rect{1434, 78, 78, 826}));
    for (const auto& strip : tree.strips) {
        EXPECT_EQ(strip.rasterizationScale, 2);
        EXPECT_TRUE(strip.masksToBounds);
        ASSERT_EQ(strip.shapes.size(), 2u);
        // Undoes the strip's own offset, so all four strips show parts of one screen-sized shape
        // and meet without a seam. For the right strip the origin is -1434, -78.
        Rect shared{-strip.frame.x, -strip.frame.y, 1512, 982};
        EXPECT_EQ(strip.shapes[0], (platform::GlowShape{shared, 26, 0.9}));
        EXPECT_EQ(strip.shapes[1], (platform::GlowShape{shared, 6.5, 0.5}));
    }
    // No higher than two strips: the sides have nothing to show.
    EXPECT_EQ(quor::ScreenRing::glowTree({800, 156}, 1).strips.size(), 2u);
    EXPECT_TRUE(quor::ScreenRing::glowTree({0, 0}, 1).strips.empty());
}

TEST_F(Ring, StartShowsTheWindowOnTheBuiltInScreen) {
    // The built-in screen is second and starts at x = 2560, so taking the first screen or ignoring
    // its origin would show in the frame.
    mac.setScreens({SimMac::makeScreen(SimMac::kExternalDisplay, 2560, 1440, 1),
                    SimMac::makeScreen(SimMac::kBuiltInDisplay, 1512, 982, 2, 2560, 0)});
    ring.start();
    auto o = overlay();
    EXPECT_EQ(o.style, platform::OverlayStyle{});
    EXPECT_TRUE(o.visible);
    EXPECT_EQ(o.frame, (Rect{2560, 0, 1512, 982}));
    ASSERT_TRUE(o.glow);
    EXPECT_EQ(*o.glow, quor::ScreenRing::glowTree({1512, 982}, 2));
    EXPECT_EQ(o.opacity, 0);
    EXPECT_EQ(ring.name(), "screen ring");
    EXPECT_TRUE(ring.canDimBelowScreen());
    EXPECT_FALSE(ring.externalBrightnessChange());
}

TEST_F(Ring, WithoutAMatchingScreenTheFirstIsCovered) {
    quor::ScreenRing noId{[] { return std::optional<uint32_t>(); }};
    mac.setScreens({SimMac::makeScreen(7, 1000, 700, 1), SimMac::makeScreen(8, 900, 600, 1)});
    noId.start();
    EXPECT_EQ(overlay().frame, (Rect{0, 0, 1000, 700}));
}

TEST_F(Ring, NoScreenNoGlow) {
    mac.setScreens({});
    // The window exists even with no screen, only without a glow, and still follows the frames:
    // 0.5 × 0.75 = 0.375.
    ring.start();
    ring.apply(0.5f, 0);
    auto o = overlay();
    EXPECT_FALSE(o.glow);
    EXPECT_EQ(o.opacity, 0.375);
}

TEST_F(Ring, FramesSetTheOpacity) {
    ring.start();
    // The logo level is clamped to 0 to 1 and multiplied by 0.75, so 1.5 gives 0.75 and 0.4 gives
    // 0.3. NaN counts as 0. The second argument, 0.9, has no effect on the result.
    const std::pair<float, double> cases[] = {{1.5f, 0.75},  {-0.2f, 0}, {0, 0}, {0.4f, 0.3},
                                              {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& [logo, opacity] : cases) {
        ring.apply(logo, 0.9f);
        auto o = overlay();
        EXPECT_NEAR(o.opacity, opacity, 1e-7) << logo;
        EXPECT_NEAR(o.opacities.back().duration, 1.0 / 30, 1e-12);
    }
}

TEST_F(Ring, ScreenChangesPlaceTheWindowAndRebuildOnlyOnANewFrame) {
    ring.start();
    int builds = overlay().glowBuilds, placed = overlay().setFrameCount;
    mac.setScreens({SimMac::makeScreen(SimMac::kBuiltInDisplay, 1512, 982, 2)});
    tp.loop.runPending();
    // The same frame again still places the window, but the layers are not built anew. Only the
    // new size below does that.
    EXPECT_EQ(overlay().setFrameCount, placed + 1);
    EXPECT_EQ(overlay().glowBuilds, builds);
    mac.setScreens({SimMac::makeScreen(SimMac::kBuiltInDisplay, 1728, 1117, 2)});
    tp.loop.runPending();
    EXPECT_EQ(overlay().glowBuilds, builds + 1);
    EXPECT_EQ(*overlay().glow, quor::ScreenRing::glowTree({1728, 1117}, 2));
}

TEST_F(Ring, StopFadesThenHides) {
    ring.start();
    ring.apply(1, 0);
    ring.stop(0);
    auto o = overlay();
    EXPECT_EQ(o.opacity, 0);
    EXPECT_EQ(o.opacities.back().duration, 0.4);
    // The fade takes 0.4 s and the hide falls between 0.44 s and 0.46 s, so the window does not
    // vanish before the fade is over.
    tp.loop.advance(0.44);
    EXPECT_TRUE(overlay().visible);
    tp.loop.advance(0.02);
    EXPECT_FALSE(overlay().visible);
}

TEST_F(Ring, StartSoonAfterStopKeepsTheWindowUp) {
    ring.start();
    ring.stop(0);
    tp.loop.advance(0.2);
    ring.start();
    // Goes well past the time of the hide, which must have been dropped by the start at 0.2 s.
    tp.loop.advance(1);
    EXPECT_TRUE(overlay().visible);
    EXPECT_EQ(overlay().orderOutCount, 0);
}

TEST_F(Ring, TwoStopsThenAStartLeaveNoHidePending) {
    ring.start();
    ring.stop(0);
    tp.loop.advance(0.1);
    ring.stop(0);
    tp.loop.advance(0.1);
    // Each stop schedules a hide of its own, so the start has to cancel both, not just the latest.
    ring.start();
    tp.loop.advance(1);
    EXPECT_TRUE(overlay().visible);
    EXPECT_EQ(overlay().orderOutCount, 0);

    // Two stops alone: both hides run.
    ring.stop(0);
    tp.loop.advance(0.1);
    ring.stop(0);
    tp.loop.advance(1);
    EXPECT_EQ(overlay().orderOutCount, 2);
}

TEST_F(Ring, WithoutOverlaysFramesOnlyChangeTheLevel) {
    mac.setOverlaysPresent(false);
    tp.reinstallMachine();
    // A new ring, made after the machine was reinstalled without overlays. Its level must still be
    // kept, and the late hide must cope with having no window.
    quor::ScreenRing bare{[] { return quor::BuiltInDisplay::find(); }};
    bare.start();
    bare.apply(1, 0);
    EXPECT_EQ(bare.glowOpacity(), 0.75);
    bare.stop(0);
    tp.loop.advance(1);
    EXPECT_TRUE(mac.overlays().empty());
}

} // namespace
