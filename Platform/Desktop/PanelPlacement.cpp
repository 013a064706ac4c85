/*
 * Places the panel beside its anchor first and then clamps it into the available area, by
 * arithmetic alone; a missing item becomes a zero-sized anchor at the pointer.
 */
#include "Platform/Desktop/PanelPlacement.h"

#include <algorithm>

namespace platform {

namespace {
constexpr double sideMargin = 8;
constexpr double gap = 1;
} // namespace

ScreenRect panelFrame(std::optional<ScreenRect> item, ScreenPoint pointer, ScreenRect available, double width,
                      double height) {
    ScreenRect anchor = item.value_or(ScreenRect{pointer.x, pointer.y, 0, 0});
    double x = anchor.x + anchor.width / 2 - width / 2;
    double y = anchor.bottom() + gap;
    // Available area 0 to 1080, item at y 1056 and 24 high, panel 300 high: 1081 + 300 overflows,
    // so y becomes 1056 - 1 - 300 = 755.
    if (y + height > available.bottom() && anchor.y - gap - height >= available.y)
        y = anchor.y - gap - height;
    x = std::max(x, available.x + sideMargin);
    x = std::min(x, available.right() - width - sideMargin);
    y = std::min(y, available.bottom() - height);
    y = std::max(y, available.y);
    return {x, y, width, height};
}

} // namespace platform
