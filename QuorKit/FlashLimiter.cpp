#include "QuorKit/FlashLimiter.h"

#include <cmath>

namespace quorkit {

bool FlashLimiter::allow(double at) {
    if (!std::isfinite(at)) return false;
    // A flash recorded after `at` belongs to a clock that went back; it no longer counts.
    std::erase_if(recent, [at](double t) { return at < t || at - t >= 1; });
    if (static_cast<int>(recent.size()) >= maxPerSecond) return false;
    recent.push_back(at);
    return true;
}

} // namespace quorkit
