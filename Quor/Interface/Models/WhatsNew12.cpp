/*
 * Decides whether a what's-new window is due, then supplies its tile states, button actions and
 * animation curves. The due check spends its stored flag first; the model keeps nothing but the
 * engine reference and works out each tile from the engine's present state. For the art,
 * equalizerLevel shapes the engine's level and barHeight turns it, with the time and a fixed
 * weight per bar, into a height.
 */
#include "Quor/Interface/Models/WhatsNew12.h"

#include "Platform/Preferences/Preferences.h"
#include "Quor/Interface/Models/SupportMail.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quor {

bool WhatsNew12::due(platform::Preferences& prefs, bool hasLogo) {
    if (prefs.boolFor("whatsNew12Shown")) return false;
    prefs.set("whatsNew12Shown", true);
    const bool due = hasLogo && (prefs.hasObject("firstSeen") || prefs.boolFor("welcomed"));
    if (!due) return false;
    prefs.set("whatsNew11Shown", true);
    prefs.set("sleepLightNoteDone", true);
    return true;
}

bool whatsNew12Due(bool hasLogo) {
    return WhatsNew12::due(platform::defaults(), hasLogo);
}

bool WhatsNew12Model::sleepLightOn() const {
    const EngineState& s = engine_.state();
    return s.litWithLidClosed && s.closedLook == quorkit::ClosedLook::sleepLight;
}

bool WhatsNew12Model::newMusicOn() const {
    return engine_.state().effect == Effect::music && engine_.isDirect();
}

bool WhatsNew12Model::hasMusic() const {
    // The music mode needs the system-audio tap of 14.2 (the engine's own list of offered modes says the
    // same).
    return engine_.state().osVersion >= platform::OsVersion{14, 2, 0};
}

WhatsNew12Model::MusicTile WhatsNew12Model::musicTile() const {
    if (!hasMusic()) return MusicTile::needsNewerSystem;
    return newMusicOn() ? MusicTile::on : MusicTile::tryIt;
}

void WhatsNew12Model::appeared() {
    engine_.countUsage("whatsnew_shown");
}

void WhatsNew12Model::turnOn() {
    if (engine_.turnOnSleepLight()) engine_.countUsage("whatsnew_sleep_light_on");
}

void WhatsNew12Model::tryIt() {
    engine_.countUsage("whatsnew_try_music");
    if (engine_.state().classicMusic) engine_.setClassicMusic(false);
    engine_.setEffect(Effect::music);
}

std::string WhatsNew12Model::feedbackURL() const {
    return SupportMail::versionFeedbackURL(engine_.supportFacts().supportAddress, "1.2");
}

double WhatsNew12Model::sleepLightLevel(double referenceSeconds, bool reduceMotion) {
    if (reduceMotion || !std::isfinite(referenceSeconds)) return 1.0;
    // The phase from the clock alone; fmod keeps cos exact for the large second counts of a real date.
    const double phase = std::fmod(referenceSeconds, 5.0) / 5.0;
    // The cosine runs from 1 to -1 and back: 0 s gives 0.42, 1.25 s gives 0.71 and 2.5 s gives 1.
    return 0.42 + 0.58 * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * phase));
}

const std::array<double, WhatsNew12Model::kBars>& WhatsNew12Model::equalizerShape() {
    static const std::array<double, kBars> shape = [] {
        std::array<double, kBars> s{};
        for (int i = 0; i < kBars; ++i) {
            // 14 is kBars - 1, so the last bar sits at 1 and both must change together. Bar 0
            // weighs about 0.62; bar 5, at 0.357 of the row, is the tallest at almost 1.
            const double x = (i / 14.0 - 0.35) / 0.32;
            s[i] = 0.45 + 0.55 * std::exp(-x * x);
        }
        return s;
    }();
    return shape;
}

bool WhatsNew12Model::equalizerLive() const {
    const EngineState& s = engine_.state();
    return s.effect == Effect::music && s.musicListening.value_or(false);
}

double WhatsNew12Model::equalizerLevel() {
    if (!equalizerLive()) return 0;
    double c = engine_.previewLevel();
    // clamp would pass NaN through, hence the finite test first; an infinite level also becomes 0.
    c = std::isfinite(c) ? std::clamp(c, 0.0, 1.0) : 0.0;
    // The square root of c^6.4 is c^3.2, so 0.5 comes out near 0.11.
    return std::sqrt(std::pow(c, 6.4));
}

double WhatsNew12Model::barHeight(int index, double t, double level, bool live, bool reduceMotion) {
    if (index < 0 || index >= kBars) return 0;
    const double shape = equalizerShape()[index];
    if (reduceMotion) return 0.6 * shape;
    if (!std::isfinite(t)) t = 0;
    if (!std::isfinite(level)) level = 0;
    const double i = index;
    // Each bar has its own phases and speeds, so neighbours do not move in step; the factors keep
    // g within 0 to 1.
    const double g = 0.5 + 0.25 * std::sin(1.7 * i + t * (0.11 * i + 0.9)) +
                     0.25 * std::sin(0.6 * i + t * (0.07 * i + 0.53));
    // At level 0 a live bar rests at 0.12 of its weight; with level and g both 1 it reaches the
    // full weight.
    if (live) return (0.88 * level * (0.7 + 0.3 * g) + 0.12) * shape;
    return (0.25 + 0.6 * g) * shape;
}

} // namespace quor
