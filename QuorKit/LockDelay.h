#pragma once

#include <cstdint>
#include <optional>

namespace quorkit {

// How long the screen lock waits before it asks for the password.
namespace LockDelay {

// The grace period in seconds when there is one to wait for: known, the lock not known to be off, and within
// 0...8 hours. Otherwise nothing.
std::optional<double> seconds(std::optional<int64_t> gracePeriod, std::optional<bool> lockEnabled);

} // namespace LockDelay

} // namespace quorkit
