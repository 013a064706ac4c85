/*
 * Checks two small decision functions as truth tables: what to do about keeping the machine awake
 * with the lid closed, and how long the lock delay is. Neither needs an object or earlier calls.
 */
#include "QuorKit/LidAwake.h"
#include "QuorKit/LockDelay.h"

#include <gtest/gtest.h>

using quorkit::LidAwake::Step;

namespace {

TEST(LidAwake, Steps) {
    // While the first argument is true, the other two make no difference.
    for (bool asked : {false, true})
        for (bool other : {false, true}) EXPECT_EQ(quorkit::LidAwake::step(true, asked, other), Step::ask);
    EXPECT_EQ(quorkit::LidAwake::step(false, true, false), Step::takeBack);
    // An earlier request is not taken back while the last argument is true; it waits.
    EXPECT_EQ(quorkit::LidAwake::step(false, true, true), Step::wait);
    EXPECT_EQ(quorkit::LidAwake::step(false, false, false), Step::nothing);
    EXPECT_EQ(quorkit::LidAwake::step(false, false, true), Step::nothing);
}

TEST(LidAwake, Allowed) {
    EXPECT_TRUE(quorkit::LidAwake::allowed(true, false, true));
    EXPECT_TRUE(quorkit::LidAwake::allowed(true, true, false));
    EXPECT_FALSE(quorkit::LidAwake::allowed(true, true, true));
    EXPECT_FALSE(quorkit::LidAwake::allowed(false, false, false));
}

TEST(LockDelay, Seconds) {
    struct Case {
        std::optional<int64_t> grace;
        std::optional<bool> enabled;
        std::optional<double> seconds;
    };
    // A missing enabled flag counts as on, but a missing grace gives no delay. Zero is a valid
    // delay, and the range ends at 28800 inclusive.
    const Case cases[] = {
        {300, true, 300.0},     {300, std::nullopt, 300.0}, {300, false, std::nullopt},
        {28800, true, 28800.0}, {28801, true, std::nullopt}, {-1, true, std::nullopt},
        {std::nullopt, true, std::nullopt}, {0, true, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quorkit::LockDelay::seconds(c.grace, c.enabled), c.seconds)
            << (c.grace ? *c.grace : -999) << " " << (c.enabled ? int(*c.enabled) : -1);
}

} // namespace
