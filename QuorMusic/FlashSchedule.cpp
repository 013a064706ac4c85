/*
 * Decides whether a flash time still stands: past ones do, later ones need a planned time close
 * by.
 */
#include "QuorMusic/FlashSchedule.h"

#include <algorithm>
#include <cmath>

namespace quormusic::FlashSchedule {

bool keeps(double time, std::span<const double> planned, double heard) {
    if (time <= heard) return true;
    return std::any_of(planned.begin(), planned.end(), [&](double p) { return std::fabs(p - time) < 0.005; });
}

} // namespace quormusic::FlashSchedule
