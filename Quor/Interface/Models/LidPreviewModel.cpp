/*
 * Builds picture frames from the engine's state; frame() adds the light's level to what still()
 * gives.
 */
#include "Quor/Interface/Models/LidPreviewModel.h"

#include <algorithm>
#include <cmath>

namespace quor {

double pictureLevel(double level) {
    // The finiteness test comes first because std::clamp would let NaN through; infinity gives 0,
    // not 1.
    return std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
}

LidPreviewFrame LidPreviewModel::still() const {
    const EngineState& s = engine_.state();
    LidPreviewFrame f;
    f.picture = s.hasLogo ? LidPreviewFrame::Picture::lid : LidPreviewFrame::Picture::screen;
    f.finish = s.lidFinish;
    f.mark = lidMark(s.demo);
    return f;
}

LidPreviewFrame LidPreviewModel::frame() {
    LidPreviewFrame f = still();
    f.level = pictureLevel(engine_.previewLevel());
    return f;
}

} // namespace quor
