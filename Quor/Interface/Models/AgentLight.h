#pragma once

namespace quor {

// The look of an agents-panel row's little dot, as the logo shows that state: a soft steady glow while the
// agents wait, a pulse down and up while they work, two quick blinks and a second of light when someone needs
// the user. All dots share one phase, taken from the wall clock.
enum class AgentLight { waiting, working, needsYou };

// Brightness 0...1 at a time in seconds since 1 January 2001; a time that is not finite reads as 0.
double level(AgentLight light, double seconds);

// The dot at a brightness: a dark disc, a blurred white glow and a core, over the same centre.
struct LittleLightLayers {
    static constexpr double kSize = 22;
    static constexpr double kDiscGrey = 0.09;
    static constexpr double kGlowDiameter = 9;
    static constexpr double kGlowBlur = 3;
    static constexpr double kCoreDiameter = 7;

    double b = 0;           // the level cleaned, clamped and raised to 1.4
    double glowOpacity = 0; // 0.9 b
    double coreGrey = 0.2;  // 0.2 + 0.8 b, opaque
};

LittleLightLayers littleLightLayers(double level);

} // namespace quor
