#pragma once

#include "Platform/Core/Value.h"

namespace quorkit {

// One read-back of a PWM backlight channel: the high and low periods and whether the channel is enabled.
struct PWMReading {
    double high = 0;
    double low = 0;
    bool enabled = false;

    // The lit fraction of the period; 0 when disabled or when the periods do not add up to anything.
    double light() const;

    // From the channel's registry properties: a missing or non-numeric period reads as 0, a missing or
    // non-numeric "enabled" as false.
    static PWMReading fromProperties(const platform::Value::Dictionary& properties);

    friend bool operator==(const PWMReading&, const PWMReading&) = default;
};

// The registry name of the logo's PWM node.
inline constexpr const char* kLogoNode = "bklb-backlight";

} // namespace quorkit
