/*
 * Checks where the tray panel goes: centred one pixel below the tray item, or above it when there
 * is no room below, and kept 8 pixels from the screen's sides. Each row gives the inputs and the
 * full expected rectangle.
 */
#include "Platform/Desktop/PanelPlacement.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::panelFrame;
using platform::ScreenPoint;
using platform::ScreenRect;

struct PlacementCase {
    const char* name;
    // Without a value the pointer takes the item's place, as a point with no size.
    std::optional<ScreenRect> item;
    ScreenPoint pointer;
    ScreenRect available;
    double width, height;
    ScreenRect expected;
};

// y down: a tray along the top of a 1920 × 1080 screen whose top 24 pixels the panel bar takes.
TEST(PanelPlacement, FrameFollowsTheItemWithinTheAvailableGeometry) {
    const ScreenRect screen{0, 24, 1920, 1056};
    // First row: the item's centre is 900 + 12 = 912, less half of 320 gives x 752, and its bottom
    // 24 plus 1 gives y 25. At the right edge x would be 1748, but is held to 1920 - 320 - 8 =
    // 1592. For the bottom tray, y is 1056 - 1 - 400 = 655.
    const std::vector<PlacementCase> cases{
        {"centred under the item", ScreenRect{900, 0, 24, 24}, {}, screen, 320, 400, {752, 25, 320, 400}},
        {"item at the right edge: 8 inside",
         ScreenRect{1896, 0, 24, 24},
         {},
         screen,
         320,
         400,
         {1592, 25, 320, 400}},
        {"item at the left edge: 8 inside",
         ScreenRect{0, 0, 24, 24},
         {},
         screen,
         320,
         400,
         {8, 25, 320, 400}},
        {"screen narrower than the panel: the right side wins",
         ScreenRect{100, 0, 24, 24},
         {},
         ScreenRect{0, 24, 300, 1056},
         320,
         400,
         {-28, 25, 320, 400}},
        {"screen lower than the panel: the top wins",
         ScreenRect{100, 0, 24, 24},
         {},
         ScreenRect{0, 24, 800, 300},
         320,
         400,
         {8, 24, 320, 400}},
        {"tray at the bottom: above the item",
         ScreenRect{1800, 1056, 24, 24},
         {},
         ScreenRect{0, 0, 1920, 1056},
         320,
         400,
         {1592, 655, 320, 400}},
        {"no rectangle: at the pointer", std::nullopt, {500, 300}, screen, 320, 400, {340, 301, 320, 400}},
        {"no rectangle, pointer in a corner",
         std::nullopt,
         {1919, 1079},
         screen,
         320,
         400,
         {1592, 678, 320, 400}},
        {"second screen to the right",
         ScreenRect{3800, 0, 24, 24},
         {},
         ScreenRect{1920, 24, 1920, 1056},
         320,
         400,
         {3512, 25, 320, 400}},
    };
    for (const PlacementCase& c : cases) {
        EXPECT_EQ(panelFrame(c.item, c.pointer, c.available, c.width, c.height), c.expected) << c.name;
    }
}

} // namespace
