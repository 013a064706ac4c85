#pragma once

// The baseline the tick benchmarks measure against in the same run: a strict periodic tick from one absolute
// CLOCK_MONOTONIC timerfd and a blocking read, with no queue, no other timers and no event loop.
#include <cstdint>
#include <ctime>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <vector>

namespace benchtick {

inline int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Ticks every period from first until end (monotonic ns) and gives each tick's lateness. A tick that overran
// its period starts again on the grid, as the main loop's strict timer does.
inline std::vector<int64_t> bareTick(int64_t first, int64_t end, int64_t period) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    std::vector<int64_t> lateness;
    lateness.reserve(static_cast<size_t>((end - first) / period + 16));
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    for (int64_t deadline = first; deadline <= end; deadline += period) {
        itimerspec due{};
        due.it_value.tv_sec = deadline / 1'000'000'000;
        due.it_value.tv_nsec = deadline % 1'000'000'000;
        timerfd_settime(fd, TFD_TIMER_ABSTIME, &due, nullptr);
        uint64_t count;
        [[maybe_unused]] ssize_t n = read(fd, &count, sizeof count);
        int64_t now = monotonicNs();
        lateness.push_back(now - deadline);
        while (deadline + period <= now)
            deadline += period;
    }
    close(fd);
    return lateness;
}

} // namespace benchtick
