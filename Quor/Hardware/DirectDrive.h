#pragma once

#include "Platform/Machine/PwmController.h"
#include "Quor/Hardware/PWMChannel.h"

#include <memory>
#include <optional>
#include <string>

namespace quor {

// Writes the logo's PWM duty directly, through the brightness framework's PWM device controller.
class DirectDrive {
public:
    // Null when the channel has no usable "pwm-frequency" or the controller cannot be bound.
    static std::unique_ptr<DirectDrive> make(std::shared_ptr<const PWMChannel> channel);

    // Writes min(max(duty, 0), min(limit, 1)) as 32.32 fixed point; the controller's answer. A duty or limit
    // that is not a number writes dark.
    bool hold(double duty, double limit) const;

    // The 32.32 value hold() sends for a duty and limit.
    static uint64_t fixedDuty(double duty, double limit);
    // A registry property as a number: a number, or a blob of 1 to 8 bytes read as a little-endian integer.
    static std::optional<double> number(const platform::RegistryEntry& service, const std::string& key);

    const PWMChannel& channel() const { return *channel_; }

    DirectDrive(std::shared_ptr<const PWMChannel> channel,
                std::unique_ptr<platform::PwmController> controller)
        : channel_(std::move(channel)), controller_(std::move(controller)) {}

private:
    std::shared_ptr<const PWMChannel> channel_;
    std::unique_ptr<platform::PwmController> controller_;
};

} // namespace quor
