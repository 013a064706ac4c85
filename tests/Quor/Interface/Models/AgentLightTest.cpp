// The little lights of the agents panel: their curves at the edges of each phase, and the dot's layers.
#include "Quor/Interface/Models/AgentLight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using quor::AgentLight;

TEST(AgentLight, LevelAtTheEdgesOfEachPhase) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        AgentLight light;
        double seconds, level;
    };
    const Case cases[] = {
        {AgentLight::waiting, 0, 0.3},
        {AgentLight::waiting, 123.456, 0.3},
        // Working: down from 1 to 0.1 over 0.6 s, back up over 0.8 s, held for the last 0.3 s.
        {AgentLight::working, 0, 1},
        {AgentLight::working, 0.3, 0.55},
        {AgentLight::working, 0.6, 0.1},
        {AgentLight::working, 1.0, 0.55},
        {AgentLight::working, 1.4, 1},
        {AgentLight::working, 1.6, 1},
        {AgentLight::working, 1.7 + 0.3, 0.55},
        // Needs you: dark, lit up to and including 0.30, dark, then lit to the cycle's end.
        {AgentLight::needsYou, 0, 0.05},
        {AgentLight::needsYou, 0.119, 0.05},
        {AgentLight::needsYou, 0.12, 1},
        {AgentLight::needsYou, 0.30, 1},
        {AgentLight::needsYou, 0.3001, 0.05},
        {AgentLight::needsYou, 0.419, 0.05},
        {AgentLight::needsYou, 0.42, 1},
        {AgentLight::needsYou, 1.41, 1},
        {AgentLight::needsYou, 1.42 + 0.05, 0.05},
        // A wall-clock time this year, well inside a phase.
        {AgentLight::needsYou, 788918400.0 + 0.2, 1},
        // A clock that is not finite reads as time 0.
        {AgentLight::working, nan, 1},
        {AgentLight::needsYou, nan, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.light) << " at " << c.seconds);
        EXPECT_NEAR(quor::level(c.light, c.seconds), c.level, 1e-9);
    }
}

TEST(AgentLight, AllDotsShareOnePhase) {
    // The phase comes from the clock alone, whole cycles apart the light is the same.
    const double t = 788918400.0 + 17.25;
    EXPECT_NEAR(quor::level(AgentLight::working, t), quor::level(AgentLight::working, t - 1.7 * 10), 1e-6);
}

TEST(LittleLightLayers, TheDotBrightensOnACurve) {
    struct Case {
        double level, glow, core;
    };
    const double half = std::pow(0.5, 1.4);
    const Case cases[] = {
        {0, 0, 0.2},  {0.5, 0.9 * half, 0.2 + 0.8 * half},
        {1, 0.9, 1},  {2, 0.9, 1},
        {-1, 0, 0.2}, {std::numeric_limits<double>::quiet_NaN(), 0, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        auto l = quor::littleLightLayers(c.level);
        EXPECT_NEAR(l.glowOpacity, c.glow, 1e-12);
        EXPECT_NEAR(l.coreGrey, c.core, 1e-12);
    }
}

} // namespace
