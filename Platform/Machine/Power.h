#pragma once

#include "Platform/Core/Value.h"

#include <optional>
#include <string>

namespace platform {

enum class ThermalState { nominal, fair, serious, critical };

// Power sources, thermal state and Low Power Mode. Thread-safe.
class Power {
public:
    virtual ~Power() = default;

    // The list of power-source descriptions (each normally a dictionary with "Type", "Current Capacity",
    // "Max Capacity", ...); nullopt when the information blob or its list is missing. The list may be of any
    // shape: callers check that it is an array.
    virtual std::optional<Value> powerSources() = 0;
    // The type of the source now providing power ("Battery Power", "AC Power", ...); nullopt when missing.
    virtual std::optional<std::string> providingSourceType() = 0;
    virtual ThermalState thermalState() = 0;
    virtual bool lowPowerMode() = 0;
};

namespace power {
inline constexpr const char* kType = "Type";
inline constexpr const char* kInternalBattery = "InternalBattery";
inline constexpr const char* kCurrentCapacity = "Current Capacity";
inline constexpr const char* kMaxCapacity = "Max Capacity";
inline constexpr const char* kBatteryPower = "Battery Power";
inline constexpr const char* kACPower = "AC Power";
} // namespace power

} // namespace platform
