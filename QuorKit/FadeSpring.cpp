/*
 * Tests spring constants against the critical-damping bound and supplies the default spring.
 */
#include "QuorKit/FadeSpring.h"

#include <cmath>

namespace quorkit {

const FadeSpring FadeSpring::apple{37.39, 12.23, 0};

bool FadeSpring::isSafe(bool towardLit) const {
    if (!std::isfinite(stiffness) || !std::isfinite(damping) || !std::isfinite(velocity)) return false;
    if (!(stiffness > 0) || !(damping > 0) || !(velocity >= 0)) return false;
    // With mass 1, damping squared equals 4 * stiffness at critical damping; apple has 149.57
    // against 149.56.
    if (!(4 * stiffness * 0.999 <= damping * damping)) return false;
    if (towardLit && velocity != 0) return false;
    return true;
}

} // namespace quorkit
