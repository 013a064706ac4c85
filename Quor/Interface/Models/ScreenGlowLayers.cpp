/*
 * Scales both border opacities from one picture level, so a t of 0.5 gives 0.35 and 0.225.
 */
#include "Quor/Interface/Models/ScreenGlowLayers.h"

#include "Quor/Interface/Models/LidPreviewModel.h"

namespace quor {

ScreenGlowLayers screenGlowLayers(double level) {
    ScreenGlowLayers s;
    s.t = pictureLevel(level);
    s.bandOpacity = 0.7 * s.t;
    s.lineOpacity = 0.45 * s.t;
    return s;
}

} // namespace quor
