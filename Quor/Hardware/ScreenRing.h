#pragma once

#include "Platform/Core/Connection.h"
#include "Platform/Core/MainLoop.h"
#include "Platform/Machine/OverlayWindow.h"
#include "Platform/Machine/Screens.h"
#include "Quor/Hardware/LogoBackend.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quor {

// The logo's light drawn as a soft white glow along the edges of the built-in screen, for a Mac without the LED.
class ScreenRing final : public LogoBackend {
public:
    using BuiltIn = std::function<std::optional<uint32_t>()>;

    explicit ScreenRing(BuiltIn builtIn);
    ~ScreenRing() override;

    const std::string& name() const override { return name_; }
    bool canDimBelowScreen() const override { return true; }
    void start() override;
    void apply(float logo, float screen) override;
    std::optional<BrightnessChange> externalBrightnessChange() override { return std::nullopt; }
    void invalidate() override;
    void stop(float screen) override;

    // The glow tree for a screen of this size, drawn at the scale.
    static platform::GlowTree glowTree(platform::Size size, double scale);

    // What the ring shows, for whoever watches it.
    const platform::OverlayWindow* window() const { return window_.get(); }
    double glowOpacity() const { return glowOpacity_; }
    const std::optional<platform::Rect>& placedFor() const { return placedFor_; }

private:
    std::optional<platform::ScreenInfo> screen() const;
    void setOpacity(double opacity, double duration);

    std::string name_ = "screen ring";
    BuiltIn builtIn_;
    std::unique_ptr<platform::OverlayWindow> window_;
    double glowOpacity_ = 0;
    std::optional<platform::Rect> placedFor_;
    // Every order-out still to come; a start cancels them all.
    std::vector<platform::TimerHandle> hiding_;
    platform::Connection screensWatch_;
};

} // namespace quor
