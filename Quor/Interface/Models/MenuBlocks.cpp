/*
 * Fixed tables and small rules for the panel's blocks: a mode gives its symbol and caption, and
 * pointer or selection flags give opacities. The sleep-light note alone talks to the engine; its
 * due rule reads the state and the flag that its two actions set.
 */
#include "Quor/Interface/Models/MenuBlocks.h"

namespace quor {

TileFace tileFace(Effect effect) {
    switch (effect) {
    case Effect::steady:
        return {"circle.fill", "Steady"};
    case Effect::breathe:
        return {"wind", "Breathe"};
    case Effect::battery:
        return {"battery.75percent", "Battery"};
    case Effect::microphone:
        return {"mic.fill", "Mic"};
    case Effect::music:
        return {"music.note", "Music"};
    case Effect::musicBeta:
        return {"waveform", "Music Beta"};
    case Effect::agents:
        return {"sparkles", "Agents"};
    }
    return {"circle.fill", "Steady"};
}

// Pausing changes only the selected disc, from 1.0 to 0.5; an unselected one looks the same either
// way.
TileDisc tileDisc(bool selected, bool paused) {
    if (selected) return {true, paused ? 0.5 : 1.0, true, 1.0};
    return {false, 0.1, false, 0.8};
}

double tileBackgroundOpacity(bool pressed, bool hovering) {
    if (pressed) return 0.14;
    return hovering ? 0.09 : 0.06;
}

double menuRowHighlightOpacity(bool hovering) {
    return hovering ? 0.09 : 0.0;
}

bool SleepLightNoteModel::due(const EngineState& state, bool done) {
    if (!state.hasLogo) return false;
    if (done) return false;
    // A closed-lid light with another look still leaves the note due; it must be both lit and the
    // sleep light to end it.
    return !state.litWithLidClosed || state.closedLook != quorkit::ClosedLook::sleepLight;
}

void SleepLightNoteModel::turnOn() {
    if (engine_.turnOnSleepLight()) engine_.setFlag(doneKey);
}

void SleepLightNoteModel::dismiss() {
    engine_.setFlag(doneKey);
}

} // namespace quor
