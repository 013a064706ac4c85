#pragma once

// What the panel's small blocks show and decide, without drawing: the mode tiles' faces and layers, the hover
// and press shades, the fixed texts, and the sleep-light note's due rule and its two steps. The Qt blocks in
// Widgets/MenuBlocks.h draw from these.

#include "Quor/Engine/Effects.h"
#include "Quor/Interface/Models/InterfaceEngine.h"

namespace quor {

// A mode tile's symbol name and caption; every mode has one, offered or not.
struct TileFace {
    const char* symbol;
    const char* caption;
};
TileFace tileFace(Effect effect);

// The tile's disc: the accent colour (selected) or the primary colour (not), at fillOpacity, with the symbol
// white or in primary at symbolOpacity. A paused light draws the selected disc at half strength.
struct TileDisc {
    bool accent;
    double fillOpacity;
    bool whiteSymbol;
    double symbolOpacity;
    bool operator==(const TileDisc&) const = default;
};
TileDisc tileDisc(bool selected, bool paused);

// The tile's background, primary at this opacity: pressed wins over hover.
double tileBackgroundOpacity(bool pressed, bool hovering);
// A menu row's highlight, primary at this opacity (0: none).
double menuRowHighlightOpacity(bool hovering);

// The line that reports the system's dimming limit, with its fix link.
namespace brightnessLimit {
inline constexpr const char* text = "Logo dimmed by macOS";
inline constexpr const char* fixTitle = "Use Full Brightness";
inline constexpr const char* fixHelp =
    "macOS dims the logo in darker rooms. This removes that limit. Asks for your password once.";
} // namespace brightnessLimit

// The dismiss cross's hover help.
inline constexpr const char* dismissHelp = "Don't show again";

// The one-time note that offers the sleep light, until it is taken or dismissed. Its "done" flag is the
// interface flag "sleepLightNoteDone"; other windows set it too, and the note then never shows.
class SleepLightNoteModel {
public:
    static constexpr const char* doneKey = "sleepLightNoteDone";
    static constexpr const char* title = "New: Sleep light";
    static constexpr const char* turnOnTitle = "Turn On";
    static constexpr const char* turnOnHelp =
        "Glows with the lid closed, with the slow breath of older MacBooks";

    explicit SleepLightNoteModel(InterfaceEngine& engine) : engine_(engine) {}

    // Due on a Mac with the logo, until done, while the lid-closed light is not already the sleep light.
    static bool due(const EngineState& state, bool done);
    bool due() const { return due(engine_.state(), engine_.flag(doneKey)); }

    // Asks the engine for the sleep light (it may ask the user first); done only when the lid-closed light is
    // on afterwards, so a declined alert keeps the note.
    void turnOn();
    // Hides the note for good.
    void dismiss();

private:
    InterfaceEngine& engine_;
};

} // namespace quor
