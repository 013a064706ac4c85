/*
 * Reads the kernel's clocks for real time, and for virtual time keeps uptime, sleep and wall time
 * as separate values under one mutex. Virtual boot time is the sum of uptime and sleep, so it
 * cannot fall behind uptime. Durations in seconds pass through secondsToNs before they move uptime
 * or sleep.
 */
#include "Platform/Core/Clock.h"

#include <cmath>
#include <ctime>

namespace platform {

namespace {
int64_t readClock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
// About 3.16e18 ns, roughly a third of the int64_t range, so a saturated duration can still be
// added to an ordinary uptime without overflow.
constexpr double kCenturyNs = 100.0 * 365.25 * 86400.0 * 1e9;
} // namespace

int64_t SystemClock::uptimeNs() const { return readClock(CLOCK_MONOTONIC); }
int64_t SystemClock::boottimeNs() const { return readClock(CLOCK_BOOTTIME); }
Date SystemClock::now() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) - kUnixToReferenceDate + static_cast<double>(ts.tv_nsec) * 1e-9;
}

VirtualClock::VirtualClock(Date start, int64_t uptimeStartNs) : uptimeNs_(uptimeStartNs), wall_(start) {}

int64_t VirtualClock::uptimeNs() const {
    std::lock_guard lock(mutex_);
    return uptimeNs_;
}
int64_t VirtualClock::boottimeNs() const {
    std::lock_guard lock(mutex_);
    return uptimeNs_ + sleptNs_;
}
Date VirtualClock::now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}
void VirtualClock::advanceNs(int64_t ns) {
    if (ns <= 0) return;
    std::lock_guard lock(mutex_);
    uptimeNs_ += ns;
    wall_ += static_cast<double>(ns) * 1e-9;
}
void VirtualClock::advance(double seconds) {
    int64_t ns = secondsToNs(seconds);
    if (ns > 0) advanceNs(ns);
}
void VirtualClock::sleep(double seconds) {
    int64_t ns = secondsToNs(seconds);
    if (ns <= 0) return;
    std::lock_guard lock(mutex_);
    sleptNs_ += ns;
    wall_ += static_cast<double>(ns) * 1e-9;
}
void VirtualClock::stepWall(double seconds) {
    // An infinity or NaN added once would stay in wall_ through every later addition.
    if (!std::isfinite(seconds)) return;
    std::lock_guard lock(mutex_);
    wall_ += seconds;
}
void VirtualClock::advanceUptimeTo(int64_t ns) {
    std::lock_guard lock(mutex_);
    if (ns <= uptimeNs_) return;
    // Wall time needs the old uptime, so it moves first: from 1000 s to 1002 s adds 2 s.
    wall_ += static_cast<double>(ns - uptimeNs_) * 1e-9;
    uptimeNs_ = ns;
}

int64_t secondsToNs(double seconds) {
    // NaN fails every comparison below and would otherwise reach llround.
    if (std::isnan(seconds)) return -1;
    if (seconds <= 0) return 0;
    double ns = seconds * 1e9;
    if (ns >= kCenturyNs) return static_cast<int64_t>(kCenturyNs);
    return static_cast<int64_t>(std::llround(ns));
}

} // namespace platform
