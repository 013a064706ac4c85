/*
 * Checks a limiter that permits at most three flashes within a second. allow() drops entries that
 * have left the window, then either records the time and accepts it or refuses it. Times must be
 * passed in order, since each answer depends on those accepted before.
 */
#include "QuorKit/FlashLimiter.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using quorkit::FlashLimiter;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::vector<bool> ask(FlashLimiter& f, const std::vector<double>& times) {
    std::vector<bool> out;
    for (double t : times)
        out.push_back(f.allow(t));
    return out;
}

TEST(FlashLimiter, AtMostThreeFlashesInAnyOneSecondWindow) {
    struct Case {
        const char* what;
        std::vector<double> times;
        std::vector<bool> allowed;
    };
    // An entry exactly one second old no longer counts. In the refused-flash row, 1.0 passes
    // because 0 has expired and 0.7 was not stored; 1.4 then fails against 0.5, 0.6 and 1.0.
    const Case cases[] = {
        {"fourth within a second", {0, 0.1, 0.2, 0.3}, {true, true, true, false}},
        {"the first is a second old", {0, 0.1, 0.2, 0.3, 1.0}, {true, true, true, false, true}},
        {"just under a second", {0, 0.1, 0.2, 0.999}, {true, true, true, false}},
        {"a refused flash is not recorded",
         {0, 0.5, 0.6, 0.7, 1.0, 1.4},
         {true, true, true, false, true, false}},
        {"a slow strobe always passes", {0, 0.4, 0.8, 1.2, 1.6, 2.0}, {true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        FlashLimiter f;
        EXPECT_EQ(ask(f, c.times), c.allowed) << c.what;
        EXPECT_LE(f.recent.size(), 3u) << c.what;
    }
}

TEST(FlashLimiter, EntriesFromAClockThatWentBackAreDropped) {
    FlashLimiter f;
    ask(f, {10, 10.1, 10.2});
    // The stored times now lie in the future. If kept, they would go on filling the window until
    // the clock caught up.
    EXPECT_TRUE(f.allow(5));
    EXPECT_EQ(f.recent, (std::vector<double>{5}));
}

TEST(FlashLimiter, TimesThatAreNotNumbersAreRefusedAndNeverFillTheWindow) {
    FlashLimiter f;
    for (double t : {nan, inf, -inf, nan})
        EXPECT_FALSE(f.allow(t));
    EXPECT_TRUE(f.recent.empty());
    EXPECT_EQ(ask(f, {0, 0.1, 0.2}), (std::vector<bool>{true, true, true}));
}

TEST(FlashLimiter, ResetForgetsTheWindow) {
    FlashLimiter f;
    ask(f, {0, 0.1, 0.2});
    f.reset();
    // Without the reset this would be the fourth flash within a second.
    EXPECT_TRUE(f.allow(0.3));
}

} // namespace
