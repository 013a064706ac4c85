/*
 * Derives each layer's opacity from one curved level, so all of them move together; the finish
 * only scales the halo and sets the unlit grey.
 */
#include "Quor/Interface/Models/DiscLayers.h"

#include "Quor/Interface/Models/LidFinishLook.h"
#include "Quor/Interface/Models/LidPreviewModel.h"

#include <algorithm>
#include <cmath>

namespace quor {

DiscLayers discLayers(double level, quorkit::LidFinish finish) {
    const LidFinishLook look = lidFinishLook(finish);
    DiscLayers d;
    d.e = std::pow(pictureLevel(level), 1.6);
    // Level 0.1 gives e near 0.025 and z near 0.25, so the outline is drawn at about 0.37.
    d.z = std::min(d.e / 0.1, 1.0);
    d.haloInnerOpacity = 0.26 * look.haloStrength * d.e;
    d.haloMiddleOpacity = 0.07 * look.haloStrength * d.e;
    d.wideBloomOpacity = 0.75 * d.e;
    d.tightBloomOpacity = 0.85 * d.e;
    d.outline = d.z < 1;
    d.outlineOpacity = d.outline ? DiscLayers::kOutlineGroupOpacity * (1 - d.z) : 0;
    d.markGrey = look.unlitGrey + d.e * (1 - look.unlitGrey);
    d.sheenOpacity = DiscLayers::kSheenOpacity * (1 - d.e);
    d.markOpacity = d.z;
    return d;
}

} // namespace quor
