#pragma once

#include "Platform/Core/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The system brightness service's client ("BrightnessSystemClient"): a keyed property store that owns the logo LED.
// The installed pointer is null when the framework or the class is missing. Main thread only, like the object it
// stands for.
class BrightnessService {
public:
    virtual ~BrightnessService() = default;

    // Whether the service object answers a selector: "copyPropertyForKey:", "setProperty:forKey:" or
    // "setProperty:withKey:keyboardID:".
    virtual bool responds(std::string_view selector) const = 0;

    // "copyPropertyForKey:"; nullopt when the service returns nothing (or does not answer the selector).
    virtual std::optional<Value> copyProperty(const std::string& key) = 0;
    // "setProperty:forKey:"; the service's own answer (false when it does not answer the selector).
    virtual bool setProperty(const Value& value, const std::string& key) = 0;
    // "setProperty:withKey:keyboardID:"; no answer (nothing happens when the selector is not answered).
    virtual void setProperty(const Value& value, const std::string& key, uint64_t keyboardId) = 0;

    // Asks a new "KeyboardBrightnessClient" for "copyKeyboardBacklightIDs". nullopt when the class is missing or
    // does not answer; otherwise whatever it returned (callers check that it is an array of numbers).
    virtual std::optional<Value> copyKeyboardBacklightIDs() = 0;
};

// Selectors and keys, spelt once.
namespace brightness {
inline constexpr std::string_view kCopyProperty = "copyPropertyForKey:";
inline constexpr std::string_view kSetProperty = "setProperty:forKey:";
inline constexpr std::string_view kSetKeyboardProperty = "setProperty:withKey:keyboardID:";

inline constexpr const char* kBacklightMode = "LEBacklightMode";
inline constexpr const char* kFadeDuration = "LEPWMFactorFadeDuration";
inline constexpr const char* kPowerStateEvent = "DisplayPowerStateEvent";
inline constexpr const char* kClamshellUpdate = "ClamshellUpdate";
inline constexpr const char* kClamshellState = "CBClamshellState";
inline constexpr const char* kPwmState = "LEPWMState";
inline constexpr const char* kAppliedNits = "AppliedNits";
inline constexpr const char* kNitsMapping = "LEPWMBrightnessNitsMapping";
inline constexpr const char* kLuxToMinNits = "LEPWMLuxToMinNitsRestrictionMapping";
inline constexpr const char* kLuxToMaxNits = "LEPWMLuxToMaxNitsRestrictionMapping";
inline constexpr const char* kSpringMass = "RampSpringProfileMass";
inline constexpr const char* kSpringStiffness = "RampSpringProfileStiffness";
inline constexpr const char* kSpringDamping = "RampSpringProfileDamping";
inline constexpr const char* kSpringVelocity = "RampSpringProfileVelocity";

// The values of kPowerStateEvent: each lights or darkens the logo along the fade time and spring last
// written.
enum class PowerStateEvent : int64_t {
    recompute = 1, // light up, working the level out again from the mapping in force
    lightUp = 2,
    goDark = 4,
};

// The service's own preferences domain, where the restriction tables live.
inline constexpr const char* kDomain = "com.apple.CoreBrightness";
} // namespace brightness

} // namespace platform
