#pragma once

#include "Platform/Desktop/PanelPlacement.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// The application's icon in the system tray. Main thread only.
class StatusItem {
public:
    struct Image {
        // ring: a circle of diameter 14 stroked 2 wide; disc: a filled circle of diameter 16; symbol: the
        // named symbol fitted into the canvas. All centred on a canvas of width × 24, drawn in one ink.
        enum class Kind { ring, disc, symbol };
        Kind kind = Kind::disc;
        std::string symbol;
        double width = 24;
        std::string accessibilityText;
        bool operator==(const Image&) const = default;
    };

    virtual ~StatusItem() = default;

    virtual void setImage(const Image& image) = 0;
    virtual void setHighlighted(bool highlighted) = 0;
    // Called on a left or right mouse down on the item, with whether Alt (the Option key) is held.
    virtual void onMouseDown(std::function<void(bool optionHeld)> handler) = 0;
    // The item's rectangle on screen, when the tray tells it.
    virtual std::optional<ScreenRect> screenRect() const = 0;
    // Whether a tray shows the item now; false without a tray host.
    virtual bool isShowing() const = 0;
};

// Makes status items; the application makes a fresh one in place of one that stopped showing.
class StatusBar {
public:
    virtual ~StatusBar() = default;
    virtual std::unique_ptr<StatusItem> makeItem() = 0;
};

} // namespace platform
