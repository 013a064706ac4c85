#pragma once

#include "Quor/Interface/Models/InterfaceEngine.h"

#include <array>
#include <optional>
#include <string>

namespace quor {

// The Logo page of the settings window: what the logo does with the lid closed (off, the sleep light or the
// current mode, for how long, only on the adapter) and how bright it may get (screen follow, the system's
// dimming limit), and the developer's Logo Lab row. It keeps nothing: what it shows is computed from one
// engine state, and each control is one engine call, so a refused change shows as the engine's unchanged
// value.
class LogoPageModel {
public:
    using LidClosed = EngineState::LidClosed;

    static constexpr const char* lidSection = "Lid closed";
    static constexpr const char* lidTitle = "Logo";
    static constexpr const char* lidPickerTitle = "Logo when the lid is closed";
    static constexpr const char* glowForTitle = "Glow for";
    static constexpr const char* powerOnlyTitle = "Only on power adapter";
    static constexpr const char* powerOnlyDetail = "On battery, your Mac sleeps when you close it.";
    static constexpr const char* brightnessSection = "Brightness";
    static constexpr const char* followsScreenTitle = "Match screen brightness";
    static constexpr const char* followsScreenDetail =
        "The logo dims and brightens with your screen, in every mode except Battery.";
    static constexpr const char* fullRangeTitle = "Full brightness in any room";
    static constexpr const char* fullRangeDetail =
        "macOS dims the logo in darker rooms. This removes that limit. Asks for your password.";
    static constexpr const char* logoLabTitle = "Logo Lab";
    static constexpr const char* logoLabButton = "Run";

    // The lid-closed picker's choices, in the order shown; a choice's index is its place here.
    struct LidChoice {
        LidClosed value;
        const char* title;
    };
    static constexpr std::array<LidChoice, 3> lidChoices{{{LidClosed::off, "Off"},
                                                          {LidClosed::sleepLight, "Sleep light"},
                                                          {LidClosed::currentMode, "Current mode"}}};
    // The only lid-closed times the engine takes, in the order shown.
    static constexpr std::array<int, 3> minutesChoices{5, 15, 30};
    static std::string minutesTitle(int minutes) { return std::to_string(minutes) + " minutes"; }

    struct PreviewButton {
        std::string title;
        bool enabled = true;
    };

    struct Content {
        // ---- Lid closed ----
        size_t lidChoiceIndex = 0;
        std::string lidDetail;
        // Only with the sleep light chosen while the light is on.
        std::optional<PreviewButton> preview;
        // The "Glow for" and "Only on power adapter" rows, only while the light stays on with the lid closed.
        bool showsClosedRows = false;
        size_t minutesIndex = 2;
        bool powerOnly = false;
        // ---- Brightness ----
        bool followsScreen = false;
        bool fullRange = false;
        bool showsLogoLab = false;
    };

    static Content content(const EngineState& state);
    // The index of the picker's choice for a stored time: anything but 5 or 15 shows as 30, as the engine
    // reads it.
    static size_t minutesIndex(int minutes);

    explicit LogoPageModel(InterfaceEngine& engine) : engine_(engine) {}
    Content content() const { return content(engine_.state()); }

    // Each may open the engine's modal alert; the page is redrawn from the engine's answer.
    void chooseLidClosed(size_t choiceIndex);
    void chooseMinutes(size_t choiceIndex);
    // Ten seconds of the sleep light on the logo; nothing while the button is not offered or already showing.
    void preview();
    void setPowerOnly(bool on);
    void setFollowsScreen(bool on);
    void setFullRange(bool on);
    void runLogoLab();

private:
    InterfaceEngine& engine_;
};

} // namespace quor
