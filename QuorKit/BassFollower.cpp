#include "QuorKit/BassFollower.h"

#include <algorithm>
#include <cmath>

namespace quorkit {

namespace {
double clean(double x) {
    return std::isfinite(x) && x > 0 ? x : 0;
}
} // namespace

double BassFollower::hear(double rms, double dt) {
    rms = clean(rms);
    dt = clean(dt);
    // A pause in the music keeps the scale where the music left it.
    if (!(peak * pause > rms)) peak = std::max(peak * std::exp2(-dt / fadeHalfLife), rms);
    double target = 0;
    if (peak > silence) target = std::max((std::min(rms / peak, 1.0) - 0.35) / 0.65, 0.0);
    if (level < target) {
        level = target;
    } else {
        level *= std::exp2(-dt / releaseHalfLife);
    }
    return level;
}

double BassFollower::quiet(double dt) {
    level *= std::exp2(-clean(dt) / releaseHalfLife);
    return level;
}

void BassFollower::reset() {
    peak = 0;
    level = 0;
}

} // namespace quorkit
