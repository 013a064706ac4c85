#pragma once

#include "Platform/Desktop/StatusItem.h"

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace quor {

// The status item's pictures: a ring while the light is off, a filled dot while it is on, and, when the user
// asks the menu bar to show the mode, the running mode's symbol.
namespace MenuBarIcon {

// The mode a running (animated) light shows as a symbol.
enum class Cut { breathe, battery, mic, music, musicBeta, agents };

// What the icon stands for: the light animated with a mode, off, or steadily on.
struct Active {
    Cut cut;
    bool operator==(const Active&) const = default;
};
struct Off {
    bool operator==(const Off&) const = default;
};
struct On {
    bool operator==(const On&) const = default;
};
using State = std::variant<Active, Off, On>;

// The point size the mode symbols are drawn at.
constexpr double symbolPointSize = 15;

// The width of a named symbol drawn at symbolPointSize, semibold; nothing when there is no such symbol.
using SymbolWidth = std::function<std::optional<double>(const std::string& symbol)>;

// The symbol of each mode: "wind", "bolt.fill", "mic.fill", "music.note", "waveform", "sparkles".
const char* symbolName(Cut cut);
// "Breathe", "Battery", "Mic", "Music", "Music Beta", "Agents".
const char* cutName(Cut cut);

// The picture for a state. With showsMode and an active state, the mode's symbol on a canvas 24 high and as
// wide as the larger of 24 and the symbol's width + 4 (rounded up), 24 wide when the symbol cannot be
// measured; otherwise the dot on a 24 × 24 canvas: a ring for off, a disc for on and active.
platform::StatusItem::Image image(const State& state, bool showsMode, const SymbolWidth& symbolWidth = {});

} // namespace MenuBarIcon

} // namespace quor
