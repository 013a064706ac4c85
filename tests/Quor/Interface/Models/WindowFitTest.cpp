/*
 * Checks two decisions about a window that are made from plain values, with no window on screen.
 * One picks the badge style from the system version. The other takes the current frame and a
 * wanted size and answers with a target frame, or none, and whether to animate the way there.
 * Sizes that are unchanged, zero, negative or not finite give no target, and without a target
 * nothing is animated.
 */
#include "Quor/Interface/Models/WindowLook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quor {
namespace {

TEST(WindowLook, BadgeIsGlassFromVersion26) {
    struct Case {
        platform::OsVersion os;
        WindowLook::Badge badge;
    };
    // 25.9.9 and 26.0.0 lie on either side of the limit, so only the major number decides.
    for (const Case& c :
         {Case{{13, 0, 0}, WindowLook::Badge::filled}, Case{{25, 9, 9}, WindowLook::Badge::filled},
          Case{{26, 0, 0}, WindowLook::Badge::glass}, Case{{27, 1, 0}, WindowLook::Badge::glass}})
        EXPECT_EQ(WindowLook::badgeFor(c.os), c.badge) << c.os.major << "." << c.os.minor;
}

TEST(WindowFit, KeepsLeftAndTopEdgesAndAnimatesOnlyWhenShownAndAllowed) {
    const WindowFrame now{100, 80, 440, 300};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double w, h;
        bool animate, visible, reduceMotion;
        bool moves, animated;
    };
    // Animation needs a move and all three conditions: the caller asks for it, the window is
    // visible and reduce motion is off. The middle rows break one condition each and still move
    // the window, just without animation.
    const Case cases[] = {
        {"taller page, on screen", 440, 420, true, true, false, true, true},
        {"shorter page, on screen", 440, 200, true, true, false, true, true},
        {"not on screen yet", 440, 420, true, false, false, true, false},
        {"reduce motion", 440, 420, true, true, true, true, false},
        {"caller wants it at once", 440, 420, false, true, false, true, false},
        {"same size", 440, 300, true, true, false, false, false},
        {"no height yet", 440, 0, true, true, false, false, false},
        {"no width yet", 0, 300, true, true, false, false, false},
        {"negative", 440, -5, true, true, false, false, false},
        {"not a number", nan, 300, true, true, false, false, false},
        {"infinite", 440, std::numeric_limits<double>::infinity(), true, true, false, false, false},
    };
    for (const Case& c : cases) {
        WindowFit fit = WindowFit::decide(now, c.w, c.h, c.animate, c.visible, c.reduceMotion);
        EXPECT_EQ(fit.target.has_value(), c.moves) << c.what;
        EXPECT_EQ(fit.animated, c.animated) << c.what;
        // Not every case has a target, so it is read only when present.
        if (fit.target) {
            // The position stays at 100, 80 while the size changes, so a page going from 300 to
            // 420 high leaves the top edge in place.
            EXPECT_EQ(*fit.target, (WindowFrame{100, 80, c.w, c.h})) << c.what;
        }
    }
}

} // namespace
} // namespace quor
