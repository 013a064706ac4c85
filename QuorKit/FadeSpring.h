#pragma once

namespace quorkit {

// The spring of one logo fade, as the brightness service takes it (mass 1).
struct FadeSpring {
    double stiffness = 0;
    double damping = 0;
    double velocity = 0;

    // The engine's default spring: handed back with the LED, used for a move without a spring of its own and in
    // place of an unsafe one.
    static const FadeSpring apple;

    // Critically damped or over-damped (0.1 % slack), positive, never pushed toward lit, and finite: such a fade
    // never overshoots. Any NaN or infinity fails.
    bool isSafe(bool towardLit) const;

    friend bool operator==(const FadeSpring&, const FadeSpring&) = default;
};

} // namespace quorkit
