#pragma once

#include <optional>
#include <string>

namespace quor {

// A light output that takes frames: a logo level and the screen level, each 0...1. Main thread only.
class LogoBackend {
public:
    struct BrightnessChange {
        float now;
        float delta;
        bool operator==(const BrightnessChange&) const = default;
    };

    virtual ~LogoBackend() = default;

    // A short display name; the engine publishes it.
    virtual const std::string& name() const = 0;
    // Whether the output may go darker than the screen's own level.
    virtual bool canDimBelowScreen() const = 0;
    // Visible and ready for frames.
    virtual void start() = 0;
    virtual void apply(float logo, float screen) = 0;
    // A change of the screen's brightness that someone else made since the last frame.
    virtual std::optional<BrightnessChange> externalBrightnessChange() = 0;
    // The displays changed: take cached geometry or levels anew.
    virtual void invalidate() = 0;
    // Hands the light back and hides the output, leaving the screen at the given level.
    virtual void stop(float screen) = 0;
};

} // namespace quor
