#pragma once

#include "Platform/Machine/Displays.h"

#include <cstdint>

namespace platform {

// The built-in display's backlight ("DisplayServicesGetBrightness", "DisplayServicesSetBrightness"). The installed
// pointer is null when the library is missing; a missing function answers false to `has`.
class DisplayBrightness {
public:
    virtual ~DisplayBrightness() = default;

    // Whether the library exports the function, looked up by its name.
    virtual bool has(const char* symbol) const = 0;
    // Status 0 and the level 0...1 in `level` on success.
    virtual int32_t getBrightness(DisplayId display, float& level) = 0;
    virtual int32_t setBrightness(DisplayId display, float level) = 0;
};

namespace displaybrightness {
inline constexpr const char* kGet = "DisplayServicesGetBrightness";
inline constexpr const char* kSet = "DisplayServicesSetBrightness";
} // namespace displaybrightness

} // namespace platform
