/*
 * Checks how a stored feel becomes a starting value between 0 and 1, and how a feel becomes the
 * dark and punch of a look. Both steps clamp, but they treat infinity differently: start falls
 * back to the standard 0.5, while look clamps it to the nearer end.
 */
#include "QuorKit/MusicBetaFeel.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace feel = quorkit::MusicBetaFeel;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(MusicBetaFeel, KeyAndStandard) {
    EXPECT_STREQ(feel::key, "musicBetaFeel");
    EXPECT_EQ(feel::standard, 0.5);
}

TEST(MusicBetaFeel, Start) {
    struct Case {
        std::optional<double> stored;
        double start;
    };
    const Case cases[] = {
        {std::nullopt, 0.5},
        {0.0, 0.0},
        {0.25, 0.25},
        {1.0, 1.0},
        {1.4, 1.0},
        {-0.3, 0.0},
        // A non-finite stored number counts as nothing stored.
        {nan, 0.5},
        {inf, 0.5},
        {-inf, 0.5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(feel::start(c.stored), c.start) << (c.stored ? *c.stored : -999);
}

TEST(MusicBetaFeel, Look) {
    struct Case {
        double feel;
        bool darkBetweenBeats;
        double dark;
        double punch;
    };
    // clang-format off
    const Case cases[] = {
        {0.0, false, 0.6, 0.4},
        {0.25, false, 0.525, 0.6},
        {0.5, false, 0.45, 0.8},
        {0.75, false, 0.375, 0.9},
        {1.0, false, 0.3, 1.0},
        {2.0, false, 0.3, 1.0},  // clamped to 1
        {-1.0, false, 0.6, 0.4}, // clamped to 0
        {inf, false, 0.3, 1.0},
        {-inf, false, 0.6, 0.4},
        {nan, false, 0.45, 0.8}, // the standard feel
        {0.5, true, 0.0, 0.8},
        {0.0, true, 0.0, 0.4},
        {1.0, true, 0.0, 1.0},
    };
    // clang-format on
    for (const auto& c : cases) {
        feel::Look look = feel::look(c.feel, c.darkBetweenBeats);
        EXPECT_NEAR(look.dark, c.dark, 1e-12) << c.feel << " " << c.darkBetweenBeats;
        EXPECT_NEAR(look.punch, c.punch, 1e-12) << c.feel << " " << c.darkBetweenBeats;
    }
}

// Punch changes slope at 0.5, so a change to one half alone would show here as a jump.
TEST(MusicBetaFeel, TheTwoHalvesMeetAtTheStandard) {
    feel::Look below = feel::look(0.5 - 1e-12, false);
    feel::Look above = feel::look(0.5 + 1e-12, false);
    EXPECT_NEAR(below.dark, above.dark, 1e-9);
    EXPECT_NEAR(below.punch, above.punch, 1e-9);
}

} // namespace
