/*
 * Pins the text form of the two looks in both directions and the rule for when the closed look
 * takes over. The strings are compared exactly, so renaming a value breaks these tests even if the
 * code still compiles.
 */
#include "QuorKit/ClosedLook.h"

#include <gtest/gtest.h>

using quorkit::ClosedLook;

namespace {

TEST(ClosedLook, RawValuesInOrderAndExact) {
    // Asserted rather than expected, because the next lines index the array.
    ASSERT_EQ(quorkit::kAllClosedLooks.size(), 2u);
    EXPECT_EQ(quorkit::kAllClosedLooks[0], ClosedLook::same);
    EXPECT_EQ(quorkit::kAllClosedLooks[1], ClosedLook::sleepLight);
    EXPECT_STREQ(quorkit::rawValue(ClosedLook::same), "same");
    EXPECT_STREQ(quorkit::rawValue(ClosedLook::sleepLight), "sleepLight");
    EXPECT_EQ(quorkit::closedLookFromRaw("same"), ClosedLook::same);
    EXPECT_EQ(quorkit::closedLookFromRaw("sleepLight"), ClosedLook::sleepLight);
    // Matching is exact: a wrong case, an empty string or a mere prefix gives no value instead of
    // falling back to a look.
    for (const char* other : {"sleeplight", "Same", "", "sleep"})
        EXPECT_FALSE(quorkit::closedLookFromRaw(other).has_value()) << other;
}

TEST(ClosedLook, OnlyTheSleepLightAloneWithoutACallOutTakesOver) {
    struct Case {
        ClosedLook look;
        bool closedAlone;
        bool needsYou;
        bool takesOver;
    };
    // All eight combinations of look and flags are listed, and just the first row takes over.
    const Case cases[] = {
        {ClosedLook::sleepLight, true, false, true},   {ClosedLook::sleepLight, true, true, false},
        {ClosedLook::sleepLight, false, false, false}, {ClosedLook::sleepLight, false, true, false},
        {ClosedLook::same, true, false, false},        {ClosedLook::same, true, true, false},
        {ClosedLook::same, false, false, false},       {ClosedLook::same, false, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quorkit::takesOver(c.look, c.closedAlone, c.needsYou), c.takesOver)
            << quorkit::rawValue(c.look) << " alone " << c.closedAlone << " needsYou " << c.needsYou;
}

} // namespace
