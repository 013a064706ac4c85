/*
 * Computes a dot's brightness from its state and the time, and its layer values from a brightness;
 * nothing is kept between calls, so equal times give equal light.
 */
#include "Quor/Interface/Models/AgentLight.h"

#include "Quor/Interface/Models/LidPreviewModel.h"

#include <cmath>

namespace quor {

namespace {
constexpr double kWorkingCycle = 1.7;
constexpr double kNeedsYouCycle = 1.42;
constexpr double kBlinkDark = 0.05;

double phase(double seconds, double cycle) {
    // fmod keeps the sign, so times before the reference date are shifted up: -0.5 in a cycle of
    // 1.7 becomes 1.2.
    double x = std::fmod(std::isfinite(seconds) ? seconds : 0.0, cycle);
    return x < 0 ? x + cycle : x;
}
} // namespace

double level(AgentLight light, double seconds) {
    switch (light) {
    case AgentLight::waiting:
        return 0.3;
    case AgentLight::working: {
        double x = phase(seconds, kWorkingCycle);
        // The fall is quicker than the rise: 0.55 is passed at 0.3 s and again at 1.0 s.
        if (x < 0.6) return 1 - 0.9 * x / 0.6;
        if (x < 1.4) return 0.1 + 0.9 * (x - 0.6) / 0.8;
        return 1;
    }
    case AgentLight::needsYou: {
        double x = phase(seconds, kNeedsYouCycle);
        if (x < 0.12) return kBlinkDark;
        if (x <= 0.30) return 1;
        if (x < 0.42) return kBlinkDark;
        return 1;
    }
    }
    return 0;
}

LittleLightLayers littleLightLayers(double level) {
    LittleLightLayers l;
    l.b = std::pow(pictureLevel(level), 1.4);
    l.glowOpacity = 0.9 * l.b;
    l.coreGrey = 0.2 + 0.8 * l.b;
    return l;
}

} // namespace quor
