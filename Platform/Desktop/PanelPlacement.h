#pragma once

#include <optional>

namespace platform {

// Screen geometry in the window system's logical pixels, y down (origin at the top left of the virtual
// desktop), as X11 and Qt report it.
struct ScreenRect {
    double x = 0, y = 0, width = 0, height = 0;
    double right() const { return x + width; }
    double bottom() const { return y + height; }
    bool operator==(const ScreenRect&) const = default;
};

struct ScreenPoint {
    double x = 0, y = 0;
};

// Where a panel of width × height goes: centred under the status item's rectangle, 1 pixel below it, or
// above it when the tray sits at the bottom and there is no room below; at the pointer when the tray gives
// no rectangle. Then kept 8 pixels inside the available geometry's sides (the right side wins on a screen
// too narrow) and inside its top and bottom (the top wins on one too low).
ScreenRect panelFrame(std::optional<ScreenRect> item, ScreenPoint pointer, ScreenRect available, double width,
                      double height);

} // namespace platform
