#pragma once

#include "Platform/Machine/Geometry.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// How an overlay window behaves: borderless, transparent, click-through, above normal windows.
struct OverlayStyle {
    int level = 25;                       // the status-window level
    uint64_t collectionBehavior = 337;    // all spaces, stationary, ignored by cycling, full-screen auxiliary
    bool ignoresMouseEvents = true;
    bool opaque = false;
    bool hasShadow = false;
    bool operator==(const OverlayStyle&) const = default;
};

// The stroked outline that every glow shape draws: a rounded rectangle stroked with the given line.
struct GlowOutline {
    Rect rect;                 // the rounded rectangle, in the full drawing's coordinates
    double cornerWidth = 0;
    double cornerHeight = 0;
    double lineWidth = 0;
    double miterLimit = 10;
    bool buttCap = true;
    bool roundJoin = true;
    bool operator==(const GlowOutline&) const = default;
};

// One shape layer: the outline filled white with a white shadow along the same path.
struct GlowShape {
    Rect frame;                // within its strip: (-strip.minX, -strip.minY, w, h)
    double shadowRadius = 0;
    double shadowOpacity = 0;
    bool operator==(const GlowShape&) const = default;
};

// A container that shows the part of the full drawing under its frame, rasterised at a scale.
struct GlowStrip {
    Rect frame;                // in the glow's coordinates, origin at the bottom left
    bool masksToBounds = true;
    double rasterizationScale = 1;
    std::vector<GlowShape> shapes;
    bool operator==(const GlowStrip&) const = default;
};

// The whole glow layer tree: the root's frame, the one outline and the strips in drawing order.
struct GlowTree {
    Rect frame;
    GlowOutline outline;
    std::vector<GlowStrip> strips;
    bool operator==(const GlowTree&) const = default;
};

// A borderless overlay window whose only content is a glow layer tree. Main thread only.
class OverlayWindow {
public:
    virtual ~OverlayWindow() = default;

    // Places the window (screen coordinates, y up) without redrawing at once.
    virtual void setFrame(const Rect& frame) = 0;
    // Brings the window to the front whether or not the application is active.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;

    // Replaces the glow's layer tree, without implicit animation.
    virtual void buildGlow(const GlowTree& tree) = 0;
    // Animates the glow's opacity to `opacity` over `duration` seconds (linear; 0 is at once).
    virtual void setGlowOpacity(double opacity, double duration) = 0;
};

// Makes overlay windows. Null without a window server.
class OverlayWindows {
public:
    virtual ~OverlayWindows() = default;
    virtual std::unique_ptr<OverlayWindow> makeWindow(const OverlayStyle& style) = 0;
};

} // namespace platform
