#pragma once

#include "Platform/Core/Connection.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

using DisplayId = uint32_t;

// One display's transfer table, a value per sample and channel.
struct GammaSamples {
    std::vector<float> red, green, blue;
    bool operator==(const GammaSamples&) const = default;
};

// The window server's displays. Thread-safe.
class Displays {
public:
    virtual ~Displays() = default;

    // At most `max` online display ids in list order; empty on a failure status.
    virtual std::vector<DisplayId> online(uint32_t max) = 0;
    virtual bool isBuiltIn(DisplayId display) = 0;
    virtual bool mainDisplayAsleep() = 0;

    // Samples the display's transfer table can hold; 0 when none.
    virtual uint32_t gammaCapacity(DisplayId display) = 0;
    // Reads at most `capacity` samples per channel into `out` (each channel cut to the sample count, which may
    // be 0); returns the status.
    virtual int32_t gamma(DisplayId display, uint32_t capacity, GammaSamples& out) = 0;
    // Sets the transfer table; the three channels must have the same, non-zero length, else a non-zero status
    // and nothing changes.
    virtual int32_t setGamma(DisplayId display, const GammaSamples& table) = 0;
    // Puts every display's transfer table back to its colour profile.
    virtual void restoreColorSyncSettings() = 0;

    // Display reconfiguration (plugging, mode changes): fn(display, flags) runs on any thread; it should only
    // post to the main loop. Each change is announced twice: first with displays::kBeginConfiguration, then with
    // the flags of what changed.
    [[nodiscard]] virtual Connection onReconfigure(std::function<void(DisplayId, uint32_t flags)> fn) = 0;
};

namespace displays {
inline constexpr uint32_t kBeginConfiguration = 1u << 0; // a change is about to happen
inline constexpr uint32_t kAdded = 1u << 4;
inline constexpr uint32_t kRemoved = 1u << 5;
} // namespace displays

} // namespace platform
