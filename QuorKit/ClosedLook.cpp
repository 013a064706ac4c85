/*
 * Converts the closed-lid look to and from its raw text and decides when the sleep light takes
 * over.
 */
#include "QuorKit/ClosedLook.h"

namespace quorkit {

const char* rawValue(ClosedLook look) {
    switch (look) {
    case ClosedLook::same:
        return "same";
    case ClosedLook::sleepLight:
        return "sleepLight";
    }
    return "same";
}

std::optional<ClosedLook> closedLookFromRaw(std::string_view raw) {
    // Matching against rawValue keeps one spelling for both directions.
    for (ClosedLook l : kAllClosedLooks)
        if (raw == rawValue(l)) return l;
    return std::nullopt;
}

bool takesOver(ClosedLook look, bool closedAlone, bool needsYou) {
    return look == ClosedLook::sleepLight && closedAlone && !needsYou;
}

} // namespace quorkit
