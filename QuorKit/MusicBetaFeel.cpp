/*
 * Turns one feel value into the dark and punch parameters along two straight lines that meet at
 * 0.5.
 */
#include "QuorKit/MusicBetaFeel.h"

#include <algorithm>
#include <cmath>

namespace quorkit::MusicBetaFeel {

double start(std::optional<double> stored) {
    if (!stored || !std::isfinite(*stored)) return standard;
    return std::clamp(*stored, 0.0, 1.0);
}

Look look(double feel, bool darkBetweenBeats) {
    feel = std::isnan(feel) ? standard : std::clamp(feel, 0.0, 1.0);
    Look result{};
    if (feel <= 0.5) {
        // u runs from 0 to 1 within this half: feel 0.25 gives u 0.5, dark 0.525 and punch 0.6.
        double u = 2 * feel;
        result = {0.6 - 0.15 * u, 0.4 + 0.4 * u};
    } else {
        double u = 2 * (feel - 0.5);
        result = {0.45 - 0.15 * u, 0.8 + 0.2 * u};
    }
    if (darkBetweenBeats) result.dark = 0;
    return result;
}

} // namespace quorkit::MusicBetaFeel
