#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Power-management assertions ("PreventUserIdleDisplaySleep"). Thread-safe.
class PowerAssertions {
public:
    virtual ~PowerAssertions() = default;
    // The new assertion's id, or 0 when it could not be made.
    virtual uint32_t create(const std::string& type, uint32_t level, const std::string& name) = 0;
    // Status 0 when the assertion was held and is now released.
    virtual int32_t release(uint32_t id) = 0;
};

namespace assertions {
inline constexpr const char* kPreventUserIdleDisplaySleep = "PreventUserIdleDisplaySleep";
inline constexpr uint32_t kLevelOn = 255;
} // namespace assertions

} // namespace platform
