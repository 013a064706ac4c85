/*
 * Two pure decisions with no stored state; the caller remembers whether a hold was asked for.
 */
#include "QuorKit/LidAwake.h"

namespace quorkit::LidAwake {

bool allowed(bool setting, bool powerOnly, bool onBattery) {
    return setting && !(powerOnly && onBattery);
}

Step step(bool wanted, bool asked, bool otherScreen) {
    // Tested first, so a hold still wanted gives ask again.
    if (wanted) return Step::ask;
    if (asked) return otherScreen ? Step::wait : Step::takeBack;
    return Step::nothing;
}

} // namespace quorkit::LidAwake
