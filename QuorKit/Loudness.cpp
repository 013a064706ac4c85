#include "QuorKit/Loudness.h"

#include <algorithm>
#include <cmath>

namespace quorkit {

double Loudness::level(double rms, double dt) {
    const double db = (!std::isfinite(rms) || rms <= 1e-6) ? -120 : 20 * std::log10(std::min(rms, 10.0));
    if (!room) {
        room = db;
        top = db + range;
        return 0;
    }
    const double step = (std::isfinite(dt) && dt > 0) ? std::min(dt, 0.5) : 0;
    double& floor = *room;
    if (db < floor) {
        // Quieter sound is the room itself: follow it down quickly.
        floor += (1 - std::exp2(-step / 0.3)) * (db - floor);
    } else {
        // Louder sound may be the room getting noisier, or speech: creep up slowly so speech still reads.
        floor += std::min(step * creep, db - floor);
    }
    const double base = floor + range;
    top = base + (std::max(top, base) - base) * std::exp2(-step / fall);
    top = std::max(top, db);
    double x = (db - floor - gate) / (top - floor - gate);
    x = std::isnan(x) ? 0 : std::clamp(x, 0.0, 1.0);
    const double held = smoothed * std::exp2(-step / release);
    if (x <= held) x = held;
    smoothed = x;
    return x;
}

void Loudness::reset() {
    room.reset();
    top = 0;
    smoothed = 0;
}

} // namespace quorkit
