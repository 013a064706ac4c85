#pragma once

#include "Platform/Machine/SystemInfo.h"

#include <optional>

namespace quor {

// The look the small windows share, as far as it is a rule rather than a drawing.
namespace WindowLook {

// The badge behind a row's symbol: the system's glass from version 26 on, a faint filled circle before.
enum class Badge { filled, glass };
Badge badgeFor(platform::OsVersion os);

// The window background behind the shared header stays dark in a light appearance: these are its two
// gradient greys (top, bottom) and the light over it, fixed rather than taken from the palette.
inline constexpr double kBackdropTopWhite = 0.09;
inline constexpr double kBackdropBottomWhite = 0.03;
inline constexpr double kLightOpacity = 0.24;
inline constexpr double kLightInnerRadius = 4;
inline constexpr double kLightOuterRadius = 150;

} // namespace WindowLook

// How a window that fits its page changes its frame. The frame is in screen coordinates with y growing
// downwards, so keeping the top edge means keeping y.
struct WindowFrame {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowFrame&) const = default;
};

struct WindowFit {
    static constexpr double kSeconds = 0.25;

    // The frame to move to: x and the top edge kept, the size of the page's content plus the window's own
    // decoration. Nothing when the content has no size yet (either side not above 0, or not finite), or when
    // the frame would not change.
    std::optional<WindowFrame> target;
    // Move there over kSeconds with the ease-in-ease-out curve; otherwise at once.
    bool animated = false;

    // `animate` is the caller's wish (a tab change or a page that grew: yes; making or re-showing: no); a
    // window not on screen yet, or the reduce-motion setting, always resizes at once.
    static WindowFit decide(const WindowFrame& current, double contentWidth, double contentHeight,
                            bool animate, bool visible, bool reduceMotion);
};

} // namespace quor
