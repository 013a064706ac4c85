#include "QuorKit/ControlWatch.h"

namespace quorkit {

int ControlWatch::begin(double at) {
    ++next;
    started[next] = at;
    return next;
}

void ControlWatch::end(int number) {
    started.erase(number);
}

bool ControlWatch::overdue(int number, double at) const {
    auto it = started.find(number);
    // Written as "limit <= age" so that a NaN time never reads as overdue.
    return it != started.end() && limit <= at - it->second;
}

bool ControlWatch::stalled(double at) const {
    for (const auto& [number, start] : started)
        if (limit <= at - start) return true;
    return false;
}

} // namespace quorkit
