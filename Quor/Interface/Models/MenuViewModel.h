#pragma once

// What the drop-down panel's content says and offers, from one engine state: the status line, the switch's
// help, the one notice, the offered mode tiles with their flags and help, the Quit row's help; and the
// switch's and the tiles' calls. The widget (Widgets/MenuView.h) renders this and forwards the clicks.

#include "Quor/Engine/Effects.h"
#include "Quor/Interface/Models/InterfaceEngine.h"

#include <string>
#include <vector>

namespace quor {

class MenuViewModel {
public:
    // The one line under the title: the first rule that applies (the lid, the light off, low power, sound
    // access, a preview, then the look).
    static std::string status(const EngineState& state);
    // "An agent needs you", "Codex needs you", "Claude Code and Codex are working".
    static std::string agentStatus(const std::vector<std::string>& names, const std::string& one,
                                   const std::string& many);
    // The header switch's hover help, with the hot-key sentence on a Mac with the logo and a hot key.
    static std::string switchHelp(const EngineState& state);

    // At most one notice below the lid picture.
    struct Notice {
        enum class Kind { none, text, brightnessLimit };
        Kind kind = Kind::none;
        std::string text;
        bool operator==(const Notice&) const = default;
    };
    static Notice notice(const EngineState& state);

    // The offered modes in order: Battery only with the logo and a known charge.
    static std::vector<Effect> offeredModes(const EngineState& state,
                                            const std::vector<Effect>& available = Effect::available());
    struct Tile {
        Effect effect;
        bool selected;
        bool live;
        bool paused;
        std::string help;
    };
    // musicIsDirect: whether the music mode drives the LED itself (InterfaceEngine::isDirect, asked once per
    // redraw), which chooses the Music tile's help.
    static std::vector<Tile> tiles(const EngineState& state, bool musicIsDirect,
                                   const std::vector<Effect>& available = Effect::available());
    static std::string tileHelp(Effect effect, bool musicIsDirect);

    // The Quit row's hover help: only while the logo is lit on a Mac with the logo.
    static std::string quitHelp(const EngineState& state);

    // The switch and the mode group react only while the light can glow.
    static bool canUseSwitch(const EngineState& state) { return state.canGlow; }
    static bool modeGroupEnabled(const EngineState& state) { return state.canGlow; }

    // The header switch set to `on`: nothing when it already is, else the engine's setOn.
    static void flipSwitch(InterfaceEngine& engine, bool on);
    // A tile's click: the mode, then the light on, then the engine's one-time open-at-login question.
    static void chooseMode(InterfaceEngine& engine, Effect effect);
    // The lid picture's click: the light the other way.
    static void toggleLight(InterfaceEngine& engine) { engine.setOn(!engine.state().isOn); }

    static constexpr const char* settingsTitle = "Settings…";
    static constexpr const char* settingsHint = "⌘,";
    static constexpr const char* feedbackTitle = "Send Feedback…";
    static constexpr const char* quitTitle = "Quit Velaquor";
    static constexpr const char* quitHint = "⌘Q";
    static constexpr const char* modeHeader = "Mode";
};

} // namespace quor
