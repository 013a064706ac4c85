#pragma once

#include <cstdint>
#include <mutex>

namespace platform {

// Wall time as the platform stores dates: seconds since 2001-01-01 00:00:00 UTC.
using Date = double;

// Seconds between the Unix epoch and 2001-01-01 UTC.
inline constexpr double kUnixToReferenceDate = 978307200.0;

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic, stops while the machine sleeps: intervals, time-outs, rate limits, animations.
    virtual int64_t uptimeNs() const = 0;
    // Monotonic, counts sleep: limits that must hold across sleep.
    virtual int64_t boottimeNs() const = 0;
    // Wall time; only for calendar days and stored dates.
    virtual Date now() const = 0;

    double uptime() const { return static_cast<double>(uptimeNs()) * 1e-9; }
    double boottime() const { return static_cast<double>(boottimeNs()) * 1e-9; }
};

// CLOCK_MONOTONIC, CLOCK_BOOTTIME and the real-time clock.
class SystemClock final : public Clock {
public:
    int64_t uptimeNs() const override;
    int64_t boottimeNs() const override;
    Date now() const override;
};

// A clock that moves only when told; thread-safe so other threads may read it.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(Date start = 788918400.0 /* 2026-01-01 */, int64_t uptimeStartNs = 1'000'000'000'000);

    int64_t uptimeNs() const override;
    int64_t boottimeNs() const override;
    Date now() const override;

    // Time passes while awake: all three clocks move.
    void advanceNs(int64_t ns);
    void advance(double seconds);
    // The machine sleeps: boot time and wall time move, uptime does not.
    void sleep(double seconds);
    // The wall clock is set (by the user or time sync); the monotonic clocks do not move.
    void stepWall(double seconds);
    // Moves uptime forward to an absolute value (never backwards); used by the virtual main loop.
    void advanceUptimeTo(int64_t ns);

private:
    mutable std::mutex mutex_;
    int64_t uptimeNs_;
    int64_t sleptNs_ = 0;
    double wall_;
};

// Nanoseconds for a duration in seconds, refusing what no deadline can hold: NaN is -1 (caller refuses),
// negative is 0, and anything beyond a century saturates.
int64_t secondsToNs(double seconds);

} // namespace platform
