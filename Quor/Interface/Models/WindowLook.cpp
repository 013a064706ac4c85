/*
 * Picks a badge style by system version and decides whether and how a window resizes to its page.
 */
#include "Quor/Interface/Models/WindowLook.h"

#include <cmath>

namespace quor {

WindowLook::Badge WindowLook::badgeFor(platform::OsVersion os) {
    return os.major >= 26 ? Badge::glass : Badge::filled;
}

WindowFit WindowFit::decide(const WindowFrame& current, double contentWidth, double contentHeight,
                            bool animate, bool visible, bool reduceMotion) {
    WindowFit fit;
    // Finiteness is tested on its own because NaN <= 0 is false and would pass as a size.
    if (!std::isfinite(contentWidth) || !std::isfinite(contentHeight) || contentWidth <= 0 ||
        contentHeight <= 0)
        return fit;
    WindowFrame frame{current.x, current.y, contentWidth, contentHeight};
    if (frame == current) return fit;
    fit.target = frame;
    fit.animated = animate && visible && !reduceMotion;
    return fit;
}

} // namespace quor
