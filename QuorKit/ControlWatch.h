#pragma once

#include <map>

namespace quorkit {

// Keeps the start times of the calls into the audio service that are still outstanding, so a call that has
// hung for `limit` seconds can be told apart from one that is merely slow, and later openings can fail at
// once instead of queueing behind it. Times are seconds of the monotonic clock (uptime). Main thread only.
struct ControlWatch {
    double limit;
    std::map<int, double> started; // call number -> start
    int next = 0;

    explicit ControlWatch(double limit) : limit(limit) {}

    // A new call number (1, 2, ...), outstanding from `at`.
    int begin(double at);
    // The call returned; an unknown number is ignored.
    void end(int number);
    // The call is still outstanding and at least `limit` seconds old at `at`.
    bool overdue(int number, double at) const;
    // Some outstanding call is overdue at `at`.
    bool stalled(double at) const;
};

} // namespace quorkit
