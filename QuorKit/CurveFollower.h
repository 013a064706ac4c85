#pragma once

#include <functional>
#include <optional>

namespace quorkit {

// The decision step of the loop that plays a light curve on an LED that can only fade toward full light or
// toward dark: at each tick it compares the measured light with the curve a little ahead and says whether to
// turn the fade around, and how long the new fade should take. No clock, no I/O.
struct CurveFollower {
    struct Range {
        double lowerBound;
        double upperBound;
        friend bool operator==(const Range&, const Range&) = default;
    };

    struct Turn {
        bool lit;    // toward full light; false: toward dark
        double fade; // seconds
        friend bool operator==(const Turn&, const Turn&) = default;
    };

    // Seconds the curve is read ahead, for the delay between a command and the LED's response.
    double lead = 0.03;
    // A curve value at or below this never asks for light.
    double dark = 0.015;
    // Bounds of a turn's fade in seconds. Applied as raise-to-lower then lower-to-upper, so inverted bounds
    // give the upper one rather than undefined behaviour.
    Range fades{0.1, 1.5};
    // Direction of the last turn; none yet when empty.
    std::optional<bool> lit;

    // Forget the last direction, so the next step always turns.
    void reset() { lit.reset(); }

    // t is the curve's time in seconds, level the measured light (1 = full; it may exceed 1). Nil when the
    // fade already goes the right way.
    std::optional<Turn> step(double t, double level, const std::function<double(double)>& curve);
};

} // namespace quorkit
