#pragma once

#include "Platform/Desktop/PanelPlacement.h"

#include <functional>
#include <optional>

namespace platform {

// The frameless drop-down that holds the application's menu content. Main thread only.
class Panel {
public:
    // otherWindow: the window system or the toolkit closed the panel because another window showed.
    enum class Dismissal { escape, outsideClick, otherWindow };

    struct Size {
        double width = 0, height = 0;
        bool operator==(const Size&) const = default;
    };

    virtual ~Panel() = default;

    // The size the content asks for.
    virtual Size fittingSize() const = 0;
    // Sizes the panel to its content and shows it in front with the keyboard, under the status item's
    // rectangle when given, else at the pointer (panelFrame), on the screen that holds that place.
    virtual void show(std::optional<ScreenRect> itemRect) = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
    virtual ScreenRect frame() const = 0;
    virtual void setFrame(const ScreenRect& frame) = 0;
    // 0 (transparent) to 1.
    virtual void setOpacity(double opacity) = 0;
    // While set, clicks pass through to what is under the panel's place (during a fade-out).
    virtual void setIgnoresMouse(bool ignores) = 0;
    // Esc, a click outside the panel or another window closing it calls this instead of hiding the panel, so
    // that the owner can fade it out first; without a handler the panel hides itself.
    virtual void onDismiss(std::function<void(Dismissal)> handler) = 0;
};

} // namespace platform
