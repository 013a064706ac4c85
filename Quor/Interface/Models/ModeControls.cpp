/*
 * Fills one plain struct with what the controls show. The level block takes the first form that
 * fits: battery, screen, then slider. The music blocks exclude each other, and values are filled
 * in even for hidden blocks. Numbers from the state are cleared of NaN and infinity on the way in,
 * so the widget receives none.
 */
#include "Quor/Interface/Models/ModeControls.h"

#include <cmath>

namespace quor {

namespace {
// A value that is not finite reads as none: the level block then picks its next form.
std::optional<double> finite(std::optional<double> v) {
    if (v && !std::isfinite(*v)) return std::nullopt;
    return v;
}
double finiteOrZero(double v) {
    return std::isfinite(v) ? v : 0.0;
}
} // namespace

// The input must be finite, which make ensures for the charge; lround has no usable result for
// NaN. For example, 0.125 gives 12.5 and so 13.
long ModeControlsModel::percent(double fraction) {
    return std::lround(fraction * 100.0);
}

std::string ModeControlsModel::batteryText(double charge, bool isOn) {
    const std::string p = std::to_string(percent(charge));
    if (isOn) return p + "% charged, so the logo glows at " + p + "%.";
    return p + "% charged.";
}

ModeControlsModel ModeControlsModel::make(const EngineState& s, bool musicIsDirect) {
    ModeControlsModel m;
    const std::optional<double> charge = finite(s.batteryCharge);
    // The battery form needs a usable charge as well as the setting; without one, the screen and
    // slider forms are still considered.
    if (s.followsBattery && charge) {
        m.levelForm = LevelForm::battery;
        m.level = charge;
        m.batterySentence = batteryText(*charge, s.isOn);
    } else if (s.matchingScreen) {
        m.levelForm = LevelForm::screen;
        m.level = finite(s.screenLevel);
    } else {
        m.levelForm = LevelForm::slider;
        // A slider needs a position, so a bad value becomes 0 here, where the screen bar keeps
        // none.
        m.level = finiteOrZero(s.brightness);
        m.sliderHelp = s.hasLogo ? "How bright the logo gets" : "How bright the glow gets";
    }

    m.showBreathe = s.effect == Effect::breathe;
    m.breatheSpeed = finiteOrZero(s.breatheSpeed);

    const bool direct = s.effect == Effect::music && musicIsDirect;
    m.showDirectMusic = direct;
    m.feel = finiteOrZero(s.musicBetaFeel);
    m.darkBetweenBeats = s.musicBetaDark;
    m.fastFlashing = s.fastFlashing;

    // Takes whatever isMusic accepts and the direct block did not, so the two never show together.
    m.showClassicMusic = s.effect.isMusic() && !direct;
    m.intensity = finiteOrZero(s.musicIntensity);
    m.strobe = s.musicStrobe;
    m.intensityEnabled = !s.musicStrobe;

    m.showAgents = s.effect == Effect::agents && s.isOn && s.hasLogo;
    m.idle = !(s.isOn && !s.pausedForLowPower);
    return m;
}

void ModeControlsModel::setDarkBetweenBeats(InterfaceEngine& engine, bool on) {
    // Stored first, so that the apply step can work with the new value.
    engine.setMusicBetaDark(on);
    engine.applyMusicBetaFeel();
}

} // namespace quor
