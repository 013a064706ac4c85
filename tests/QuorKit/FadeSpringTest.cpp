/*
 * Checks which springs may drive a fade. A safe spring has finite values, positive stiffness and
 * damping, no negative velocity, and damping squared of at least four times the stiffness, less
 * 0.1 %, so that it does not overshoot. A starting velocity is accepted only when moving away from
 * lit.
 */
#include "QuorKit/FadeSpring.h"

#include <gtest/gtest.h>

#include <limits>

using quorkit::FadeSpring;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct SafetyCase {
    FadeSpring spring;
    // Part of the case because one spring can be safe in one direction and unsafe in the other.
    bool towardLit;
    bool safe;
};

TEST(FadeSpring, AppleIsTheDefaultAndSafeBothWays) {
    EXPECT_EQ(FadeSpring::apple, (FadeSpring{37.39, 12.23, 0}));
    // 12.23 squared is about 149.57 against 4 * 37.39 = 149.56, so it passes narrowly even without
    // the slack.
    EXPECT_TRUE(FadeSpring::apple.isSafe(true));
    EXPECT_TRUE(FadeSpring::apple.isSafe(false));
}

TEST(FadeSpring, SafetyRule) {
    const SafetyCase cases[] = {
        {{100, 10, 0}, false, false},  // under-damped: 399.6 > 100
        {{100, 20, 0}, true, true},    // 400 >= 399.6, the 0.1 % slack
        {{100, 19.98, 0}, true, false}, // 399.2 < 399.6
        {{100, 20, 0.5}, true, false}, // pushed toward lit
        {{100, 20, 0.5}, false, true}, // moving away from lit may start with a velocity
        {{37.39, 12.23, 3}, false, true},
        {{37.39, 12.23, 3}, true, false},
        {{0, 12, 0}, false, false},
        {{10, 0, 0}, false, false},
        {{10, 10, -0.1}, false, false},
        {{nan, 10, 0}, false, false},
        {{10, nan, 0}, false, false},
        {{10, 10, nan}, false, false},
        {{inf, inf, 0}, false, false}, // inf <= inf would pass without the finiteness test
        {{10, inf, 0}, false, false},
        {{10, 10, inf}, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.spring.isSafe(c.towardLit), c.safe)
            << c.spring.stiffness << " " << c.spring.damping << " " << c.spring.velocity << " toward lit "
            << c.towardLit;
}

} // namespace
