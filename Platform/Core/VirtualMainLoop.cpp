/*
 * Runs queued main-loop work against a virtual clock. Each way of driving it ends in runThrough,
 * which takes work off the queue one item at a time up to a limit and moves the clock to each
 * deadline. Only waitFor sleeps in real time; wake ends that sleep by raising a counter under the
 * mutex.
 */
#include "Platform/Core/VirtualMainLoop.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace platform {

namespace {
// A test whose work keeps rescheduling itself at the same instant would otherwise spin forever.
constexpr size_t kRunawayLimit = 50'000'000;
} // namespace

VirtualMainLoop::VirtualMainLoop(VirtualClock& clock) : clock_(clock) {}

size_t VirtualMainLoop::runThrough(int64_t limitNs) {
    size_t ran = 0;
    auto timeAt = [this](int64_t deadline) {
        clock_.advanceUptimeTo(deadline);
        return clock_.uptimeNs();
    };
    while (queue()->runOne(limitNs, std::numeric_limits<uint64_t>::max(), timeAt)) {
        if (++ran > kRunawayLimit) {
            std::fprintf(stderr, "Velaquor: virtual main loop runs away (work keeps rescheduling itself)\n");
            std::abort();
        }
    }
    return ran;
}

void VirtualMainLoop::advance(double seconds) {
    int64_t ns = secondsToNs(seconds);
    if (ns > 0) advanceNs(ns);
    else runPending();
}

void VirtualMainLoop::advanceNs(int64_t ns) { runUntil(nowNs() + (ns > 0 ? ns : 0)); }

void VirtualMainLoop::runUntil(int64_t deadlineNs) {
    runThrough(deadlineNs);
    // The last work may fall before the deadline: advance(10) with one timer at 3 s would
    // otherwise leave the clock at 3.
    clock_.advanceUptimeTo(deadlineNs);
}

size_t VirtualMainLoop::runPending() { return runThrough(nowNs()); }

bool VirtualMainLoop::waitFor(const std::function<bool()>& pred, double realSeconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard lock(wakeMutex_);
            // Read before the work runs, so that a wake during runPending or pred makes the wait
            // below return at once.
            seen = wakes_;
        }
        runPending();
        if (pred()) return true;
        std::unique_lock lock(wakeMutex_);
        if (!woken_.wait_until(lock, until, [&] { return wakes_ != seen; })) {
            lock.unlock();
            runPending();
            return pred();
        }
    }
}

void VirtualMainLoop::wake() {
    {
        std::lock_guard lock(wakeMutex_);
        ++wakes_;
    }
    woken_.notify_all();
}

} // namespace platform
