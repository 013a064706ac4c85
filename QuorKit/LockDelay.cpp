#include "QuorKit/LockDelay.h"

namespace quorkit::LockDelay {

std::optional<double> seconds(std::optional<int64_t> gracePeriod, std::optional<bool> lockEnabled) {
    if (!gracePeriod) return std::nullopt;
    if (lockEnabled == false) return std::nullopt;
    // One unsigned comparison: a negative period wraps far above the limit.
    if (static_cast<uint64_t>(*gracePeriod) > 28800) return std::nullopt;
    return static_cast<double>(*gracePeriod);
}

} // namespace quorkit::LockDelay
