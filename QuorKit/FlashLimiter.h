#pragma once

#include <vector>

namespace quorkit {

// Lets a flashing light fire at most three flashes in any one-second window. Times are seconds on a
// monotonic clock, so a change of the wall clock can neither open nor close the window.
struct FlashLimiter {
    static constexpr int maxPerSecond = 3;

    // The flashes allowed within the last second, oldest first; never more than maxPerSecond.
    std::vector<double> recent;

    // Whether a flash may fire at `at`; an allowed one is recorded. A time that is not finite is refused and
    // not recorded, so it can never block the window for good.
    bool allow(double at);
    // Forgets every recorded flash.
    void reset() { recent.clear(); }
};

} // namespace quorkit
