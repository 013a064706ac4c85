/*
 * Keeps two sliding-window logs, one of read-back checks and one of resyncs, and draws a verdict
 * from each; the static helpers judge single readings or counts without touching the logs.
 */
#include "QuorKit/DirectWatch.h"

#include <cmath>

namespace quorkit {

bool DirectWatch::check(double at, double wrote, double read) {
    checks.push_back({at, !held(wrote, read)});
    std::erase_if(checks, [&](const Check& c) { return at - c.at > window; });
    // With too few checks there is no verdict, so one foreign reading just after reset() decides
    // nothing.
    if (checks.size() < static_cast<size_t>(minChecks)) return false;
    size_t foreign = 0;
    for (const Check& c : checks) foreign += c.foreign ? 1 : 0;
    // Strictly more than half: of 20 checks, 10 foreign ones give false and 11 give true.
    return static_cast<double>(foreign) > maxForeign * static_cast<double>(checks.size());
}

bool DirectWatch::resynced(double at) {
    resyncs.push_back(at);
    std::erase_if(resyncs, [&](double t) { return at - t > resyncWindow; });
    return resyncs.size() > static_cast<size_t>(maxResyncs);
}

double DirectWatch::foreignShare() const {
    if (checks.empty()) return 0;
    size_t foreign = 0;
    for (const Check& c : checks) foreign += c.foreign ? 1 : 0;
    return static_cast<double>(foreign) / static_cast<double>(checks.size());
}

bool DirectWatch::held(double wrote, double read) {
    return std::fabs(wrote - read) <= tolerance;
}

bool DirectWatch::isEcho(double wrote, double read, double top) {
    // The second test keeps our own write near top from counting as an echo.
    return std::fabs(read - top) <= tolerance && std::fabs(wrote - read) > tolerance;
}

bool DirectWatch::guardLosing(int ticks, int echoes) {
    return ticks * 0.5 < echoes && ticks >= minGuardTicks;
}

} // namespace quorkit
