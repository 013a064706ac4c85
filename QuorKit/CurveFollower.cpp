/*
 * Samples the curve slightly ahead, picks a direction, and returns a turn only when that direction
 * differs from the stored one.
 */
#include "QuorKit/CurveFollower.h"

#include <algorithm>
#include <cmath>

namespace quorkit {

std::optional<CurveFollower::Turn> CurveFollower::step(double t, double level,
                                                       const std::function<double(double)>& curve) {
    double target = curve(t + lead);
    double ahead = curve(t + lead + 0.05);
    bool up = (target - level > 0) && (dark < target);
    if (lit && *lit == up) return std::nullopt;
    lit = up;

    // Gap over 0.1 s plus the curve's slope; its inverse is the fade. A gap of 0.1 on a flat curve
    // gives 1 s.
    double rate = std::abs(target - level) / 0.1 + std::abs(ahead - target) / 0.05;
    double fade = 1 / std::max(rate, 0.01);
    // A NaN measurement or curve value would otherwise pass through every bound untouched.
    if (!std::isfinite(fade)) fade = fades.upperBound;
    fade = std::min(std::max(fade, fades.lowerBound), fades.upperBound);
    return Turn{up, fade};
}

} // namespace quorkit
