/*
 * Converts a logo duty to fixed point and sends it to a PWM controller bound to the channel's
 * registry service. make() hands out an object only once the frequency property reads as a number
 * and a controller exists, so hold() can use the controller without a null check.
 */
#include "Quor/Hardware/DirectDrive.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/MainLoop.h"
#include "Platform/Core/Platform.h"

#include <algorithm>
#include <cmath>

namespace quor {

std::optional<double> DirectDrive::number(const platform::RegistryEntry& service, const std::string& key) {
    platform::Registry* registry = platform::services().registry;
    if (!registry) return std::nullopt;
    auto value = registry->property(service, key);
    if (!value) return std::nullopt;
    if (const platform::Value::Bytes* blob = value->asData()) {
        if (blob->empty() || blob->size() > 8) return std::nullopt;
        uint64_t n = 0;
        // Starts at the last byte, the most significant: C0 5D 00 00 becomes 0x5DC0, or 24000.
        // More than 8 bytes would overflow the 64-bit result.
        for (size_t i = blob->size(); i-- > 0;)
            n = (n << 8) | (*blob)[i];
        return static_cast<double>(n);
    }
    if (value->is(platform::Value::Kind::Int) || value->is(platform::Value::Kind::Double) ||
        value->is(platform::Value::Kind::Bool))
        return value->asNumber();
    return std::nullopt;
}

std::unique_ptr<DirectDrive> DirectDrive::make(std::shared_ptr<const PWMChannel> channel) {
    if (!channel) return nullptr;
    // Only the property's presence as a number matters here; the value itself is dropped.
    if (!number(channel->service(), platform::registry::kPwmFrequency)) return nullptr;
    platform::PwmControllerFactory* factory = platform::services().pwm;
    if (!factory) return nullptr;
    auto controller = factory->makeController(channel->service());
    if (!controller) return nullptr;
    return std::make_unique<DirectDrive>(std::move(channel), std::move(controller));
}

uint64_t DirectDrive::fixedDuty(double duty, double limit) {
    // Not a number is dark: it must never reach the conversion.
    if (std::isnan(duty)) duty = 0;
    if (std::isnan(limit)) limit = 0;
    double v = std::min(std::max(duty, 0.0), std::min(limit, 1.0));
    // A negative limit makes the line above negative, and converting that to an unsigned integer
    // is undefined. Duty 0.75 with limit 0.25 gives 1073741824; full duty gives 2^32, which needs
    // more than 32 bits.
    v = std::max(v, 0.0);
    return static_cast<uint64_t>(v * 4294967296.0);
}

bool DirectDrive::hold(double duty, double limit) const {
    return controller_->setDutyCycle(fixedDuty(duty, limit));
}

} // namespace quor
