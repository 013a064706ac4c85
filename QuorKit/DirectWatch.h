#pragma once

#include <deque>

namespace quorkit {

// Short logs of read-back checks and resyncs of the direct drive, deciding when another writer has taken the
// logo for good.
struct DirectWatch {
    struct Check {
        double at;
        bool foreign;
    };

    static constexpr double tolerance = 0.004;
    static constexpr double window = 2;
    static constexpr double maxForeign = 0.5;
    static constexpr int minChecks = 20;
    static constexpr int maxResyncs = 3;
    static constexpr double resyncWindow = 20;
    static constexpr int minGuardTicks = 200;

    // Logs one check; true when, over the last window seconds with enough checks, most read-backs were foreign.
    bool check(double at, double wrote, double read);
    // Logs one resync; true when more than maxResyncs happened within resyncWindow.
    bool resynced(double at);
    // Forgets the checks; resyncs stay, so repeated losses add up.
    void reset() { checks.clear(); }
    double foreignShare() const;

    static bool held(double wrote, double read);
    static bool isEcho(double wrote, double read, double top);
    static bool guardLosing(int ticks, int echoes);

    std::deque<Check> checks;
    std::deque<double> resyncs;
};

} // namespace quorkit
