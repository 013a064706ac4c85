/*
 * Shows a level as the opacity of a glow in an overlay window. start makes the window if there is
 * none, has invalidate place it, brings it to the front and watches for screen changes. apply then
 * sets the opacity, and stop fades it out and hides the window a little later, keeping it for the
 * next start. The opacity is remembered even without a window, so one made later begins with it.
 */
#include "Quor/Hardware/ScreenRing.h"

#include "Platform/Core/Platform.h"

#include <algorithm>
#include <cmath>

namespace quor {

namespace {

constexpr double kStrip = 78;        // how far the glow reaches beyond each edge
constexpr double kCorner = 49;
constexpr double kFrameTime = 1.0 / 30;
constexpr double kFadeOut = 0.4;
constexpr double kHideAfter = 0.45;
constexpr double kFullOpacity = 0.75;

} // namespace

ScreenRing::ScreenRing(BuiltIn builtIn) : builtIn_(std::move(builtIn)) {}

ScreenRing::~ScreenRing() = default;

std::optional<platform::ScreenInfo> ScreenRing::screen() const {
    platform::Screens* screens = platform::services().screens;
    if (!screens) return std::nullopt;
    auto list = screens->list();
    if (list.empty()) return std::nullopt;
    // Without a built-in id, or when no listed screen carries it, the first screen is used.
    if (auto id = builtIn_ ? builtIn_() : std::nullopt) {
        for (const auto& s : list) {
            const platform::Value* number = s.deviceDescription.find(platform::screens::kScreenNumber);
            if (!number || !number->asNumber()) continue;
            if (static_cast<uint32_t>(*number->asInteger()) == *id) return s;
        }
    }
    return list.front();
}

platform::GlowTree ScreenRing::glowTree(platform::Size size, double scale) {
    const double w = size.width, h = size.height;
    platform::GlowTree tree;
    tree.frame = {0, 0, w, h};
    // The line is centred 39 outside the screen and is 78 wide, so it covers -78 to 0 and its
    // inner side just touches the screen's edge.
    tree.outline.rect = {-kStrip / 2, -kStrip / 2, w + kStrip, h + kStrip};
    tree.outline.cornerWidth = kCorner;
    tree.outline.cornerHeight = kCorner;
    tree.outline.lineWidth = kStrip;
    tree.outline.miterLimit = 10;
    tree.outline.buttCap = true;
    tree.outline.roundJoin = true;

    // The side strips leave the corners to the top and bottom ones, so nothing is drawn twice: at
    // a height of 900 they run from 78 to 822.
    const platform::Rect strips[] = {
        {0, h - kStrip, w, kStrip},                 // top
        {0, 0, w, kStrip},                          // bottom
        {0, kStrip, kStrip, h - 2 * kStrip},        // left
        {w - kStrip, kStrip, kStrip, h - 2 * kStrip}, // right
    };
    for (const platform::Rect& frame : strips) {
        // A screen no taller than 156 leaves no room for side strips.
        if (!(frame.width > 0) || !(frame.height > 0)) continue;
        platform::GlowStrip strip;
        strip.frame = frame;
        strip.masksToBounds = true;
        strip.rasterizationScale = scale;
        // Each strip shows its part of one full-screen drawing.
        platform::Rect shapeFrame{-frame.minX(), -frame.minY(), w, h};
        strip.shapes.push_back({shapeFrame, 26, 0.9});
        strip.shapes.push_back({shapeFrame, 6.5, 0.5});
        tree.strips.push_back(std::move(strip));
    }
    return tree;
}

void ScreenRing::setOpacity(double opacity, double duration) {
    glowOpacity_ = opacity;
    if (window_) window_->setGlowOpacity(opacity, duration);
}

void ScreenRing::start() {
    // Without this, a start within 0.45 s of a stop would see its window hidden by the old timer.
    hiding_.clear();
    if (!window_) {
        if (platform::OverlayWindows* overlays = platform::services().overlay) {
            window_ = overlays->makeWindow(platform::OverlayStyle{});
            if (window_) window_->setGlowOpacity(glowOpacity_, 0);
        }
    }
    invalidate();
    if (window_) window_->orderFront();
    if (!screensWatch_.connected()) {
        if (platform::Screens* screens = platform::services().screens)
            // The connection goes with the ring, so the callback never outlives it.
            screensWatch_ = screens->onParametersChanged([this] { invalidate(); });
    }
}

void ScreenRing::invalidate() {
    if (!window_) return;
    auto s = screen();
    if (!s) return;
    window_->setFrame(s->frame);
    // The glow is rebuilt only for a new frame, so repeated calls stay cheap.
    if (!placedFor_ || *placedFor_ != s->frame) {
        placedFor_ = s->frame;
        window_->buildGlow(glowTree(s->frame.size(), s->backingScaleFactor));
    }
}

void ScreenRing::apply(float logo, float) {
    // A level that is not a number shows as dark.
    double opacity = (std::isnan(logo) || logo <= 0) ? 0.0 : std::min(static_cast<double>(logo), 1.0) * kFullOpacity;
    setOpacity(opacity, kFrameTime);
}

void ScreenRing::stop(float) {
    // The fade takes 0.4 s and the hide comes after 0.45 s, so the glow is dark before its window
    // goes.
    setOpacity(0, kFadeOut);
    std::erase_if(hiding_, [](const platform::TimerHandle& h) { return !h.active(); });
    // The timer goes with the ring (its handle cancels on destruction), so the hide never outlives it.
    hiding_.push_back(platform::mainLoop().after(kHideAfter, [this] {
        if (window_) window_->orderOut();
    }));
}

} // namespace quor
