#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Core/MainLoop.h"

#include <condition_variable>
#include <functional>
#include <mutex>

namespace platform {

// The tests' main loop: time moves only in advance/runUntil, so every timer, move and time-out is deterministic.
// Work runs on the thread that drives the loop (the thread that created it).
class VirtualMainLoop final : public MainLoop {
public:
    explicit VirtualMainLoop(VirtualClock& clock);

    int64_t nowNs() const override { return clock_.uptimeNs(); }

    // Runs everything due within the next `seconds`, moving the clock to each deadline in turn, work scheduled
    // meanwhile included, and leaves the clock at the end of the window.
    void advance(double seconds);
    void advanceNs(int64_t ns);
    void runUntil(int64_t deadlineNs);
    // Runs what is due now, posts made meanwhile included, until nothing is due. Returns how many ran.
    size_t runPending();
    // For work posted from other threads: runs due work as it arrives until pred holds or the real time-out
    // passes; virtual time does not move. Returns pred().
    bool waitFor(const std::function<bool()>& pred, double realSeconds);

protected:
    void wake() override;

private:
    size_t runThrough(int64_t limitNs);

    VirtualClock& clock_;
    std::mutex wakeMutex_;
    std::condition_variable woken_;
    uint64_t wakes_ = 0;
};

} // namespace platform
