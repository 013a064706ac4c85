#include "Quor/Interface/Models/UpdateBannerModel.h"

namespace quor {

namespace {
// The feed's text on one line: control characters (line breaks among them) become spaces.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return text;
}
} // namespace

UpdateBannerView UpdateBannerModel::view() const {
    const EngineState& s = engine_.state();
    UpdateBannerView v;
    if (!s.updateAvailable || s.updateAvailable->empty()) return v;
    v.visible = true;
    v.title = "Velaquor " + oneLine(*s.updateAvailable) + " is ready";
    return v;
}

void UpdateBannerModel::click() {
    if (view().visible) engine_.checkForUpdates();
}

} // namespace quor
