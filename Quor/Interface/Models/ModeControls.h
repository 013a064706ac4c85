#pragma once

// The controls below the mode tiles, from one engine state: the level block's form and sentence, which of
// the breathe, direct-music, classic-music and agents blocks show, their values and enabled states, and the
// "idle" dimming while the light is not running. Widgets/ModeControls.h renders this.

#include "Quor/Interface/Models/InterfaceEngine.h"

#include <optional>
#include <string>

namespace quor {

struct ModeControlsModel {
    // The level block: a read-only bar of the charge or of the screen, or the brightness slider.
    enum class LevelForm { battery, screen, slider };
    LevelForm levelForm = LevelForm::slider;
    // battery: the charge; screen: the screen's level (none: a bar without a value); slider: the brightness.
    std::optional<double> level;
    // battery: "88% charged, so the logo glows at 88%." (or "88% charged." while the light is off).
    std::string batterySentence;
    // slider: the hover help.
    std::string sliderHelp;

    bool showBreathe = false;
    double breatheSpeed = 0;

    // The music drawn straight onto the logo: hit strength, dark between beats, fast flashing.
    bool showDirectMusic = false;
    double feel = 0;
    bool darkBetweenBeats = false;
    bool fastFlashing = false;

    // The classic music look: beat strength (greyed while the strobe is on) and the strobe.
    bool showClassicMusic = false;
    double intensity = 0;
    bool intensityEnabled = true;
    bool strobe = false;

    // The agents panel, in the agents mode on a Mac with the logo while the light is on.
    bool showAgents = false;

    // Every block is dimmed and inert unless the light is on and not paused.
    bool idle = false;

    // musicIsDirect: InterfaceEngine::isDirect, asked once per redraw (it reads a preference).
    static ModeControlsModel make(const EngineState& state, bool musicIsDirect);

    // The charge in whole percent, halves away from zero.
    static long percent(double fraction);
    static std::string batteryText(double charge, bool isOn);

    // "Dark between beats" set to `on`: stored, then handed to a running direct music look.
    static void setDarkBetweenBeats(InterfaceEngine& engine, bool on);

    static constexpr const char* matchesScreenText = "Matches your screen's brightness. ";
    static constexpr const char* matchesScreenLink = "Change in Settings";
    static constexpr const char* breatheHelp = "How fast it breathes";
    static constexpr const char* feelHelp = "Intensity";
    static constexpr const char* darkTitle = "Dark between beats";
    static constexpr const char* fastFlashingTitle = "Fast flashing";
    static constexpr const char* fastFlashingHelp = "Quick flashes on drum rolls and build-ups.";
    static constexpr const char* intensityHelp = "How hard it hits on the beat";
    static constexpr const char* strobeTitle = "Strobe";
    static constexpr const char* strobeDetail = "Dark between beats";
    // The settings tab the screen note's link opens.
    static constexpr const char* settingsTab = "logo";
};

} // namespace quor
