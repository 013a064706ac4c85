/*
 * Scales a copy of a transfer table, leaving the source unchanged, and checks that the channels
 * match in length.
 */
#include "QuorKit/GammaTable.h"

namespace quorkit {

GammaTable GammaTable::scaled(float factor) const {
    GammaTable out = *this;
    for (auto* channel : {&out.red, &out.green, &out.blue})
        for (float& v : *channel) v *= factor;
    return out;
}

bool GammaTable::isApplicable() const {
    return !red.empty() && red.size() == green.size() && red.size() == blue.size();
}

} // namespace quorkit
