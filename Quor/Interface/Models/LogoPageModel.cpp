/*
 * Turns one engine state into the page's content and each control's action into engine calls. The
 * choices travel as indexes into the two tables of the class: content looks up the index of the
 * stored value, and the choose methods turn an index back into a value after a range check.
 * Preview and the Logo Lab button ask the engine's state again before they act, so what was drawn
 * earlier does not decide.
 */
#include "Quor/Interface/Models/LogoPageModel.h"

namespace quor {

namespace {

const char* lidDetail(EngineState::LidClosed choice) {
    switch (choice) {
    case EngineState::LidClosed::off:
        return "Your Mac sleeps when you close it, and the logo goes dark.";
    case EngineState::LidClosed::sleepLight:
        return "A slow breath, like the sleep light on older MacBooks, then your Mac sleeps.";
    case EngineState::LidClosed::currentMode:
        return "Stays in the mode you're using, then your Mac sleeps.";
    }
    // Reached only by a value outside the three named choices, which gets no detail text.
    return "";
}

size_t lidIndex(EngineState::LidClosed choice) {
    for (size_t i = 0; i < LogoPageModel::lidChoices.size(); ++i)
        if (LogoPageModel::lidChoices[i].value == choice) return i;
    // A value missing from the table shows as the first choice, "Off".
    return 0;
}

} // namespace

size_t LogoPageModel::minutesIndex(int minutes) {
    for (size_t i = 0; i < minutesChoices.size(); ++i)
        if (minutesChoices[i] == minutes) return i;
    // Any time not in the table takes the last place, so 15 gives 1, while 0 or 20 gives 2. The
    // table must therefore keep 30 last.
    return minutesChoices.size() - 1;
}

LogoPageModel::Content LogoPageModel::content(const EngineState& state) {
    Content c;
    c.lidChoiceIndex = lidIndex(state.lidClosedChoice);
    c.lidDetail = lidDetail(state.lidClosedChoice);
    // While the preview runs the button stays, reading "Showing…" and disabled.
    if (state.lidClosedChoice == LidClosed::sleepLight && state.isOn)
        c.preview =
            PreviewButton{state.sleepLightPreviewing ? "Showing…" : "Preview", !state.sleepLightPreviewing};
    c.showsClosedRows = state.litWithLidClosed;
    c.minutesIndex = minutesIndex(state.closedMinutes);
    c.powerOnly = state.closedOnPowerOnly;
    c.followsScreen = state.followsScreen;
    c.fullRange = state.fullRange;
    c.showsLogoLab = state.hasLogoLab;
    return c;
}

void LogoPageModel::chooseLidClosed(size_t choiceIndex) {
    // An index past the table is dropped here, before it could read beyond the array.
    if (choiceIndex >= lidChoices.size()) return;
    engine_.setLidClosed(lidChoices[choiceIndex].value);
}

void LogoPageModel::chooseMinutes(size_t choiceIndex) {
    if (choiceIndex >= minutesChoices.size()) return;
    engine_.setClosedMinutes(minutesChoices[choiceIndex]);
}

void LogoPageModel::preview() {
    // Built anew from the current state, so the rule for offering the button stands in one place
    // and a late click on an outdated button does nothing.
    std::optional<PreviewButton> button = content().preview;
    if (!button || !button->enabled) return;
    engine_.previewSleepLight();
}

void LogoPageModel::setPowerOnly(bool on) {
    // The engine stores the key and lets its lid-closed guard look again; the light is then worked out anew.
    engine_.setClosedOnPowerOnly(on);
    engine_.refresh();
}

void LogoPageModel::setFollowsScreen(bool on) {
    // Stores the key, starts or stops following, and refreshes the light.
    engine_.setFollowsScreen(on);
}

void LogoPageModel::setFullRange(bool on) {
    engine_.setFullRange(on);
}

void LogoPageModel::runLogoLab() {
    if (!engine_.state().hasLogoLab) return;
    engine_.runLogoLab();
}

} // namespace quor
