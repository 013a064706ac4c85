#pragma once

#include "Platform/Machine/Registry.h"
#include "QuorKit/PWMReading.h"

#include <memory>
#include <optional>
#include <string>

namespace quor {

// One PWM backlight service of the I/O registry; its handle is held for the channel's life.
class PWMChannel {
public:
    using Reading = quorkit::PWMReading;
    static constexpr const char* logoNode = quorkit::kLogoNode;

    // The first registry service matching the name; null when there is none.
    static std::unique_ptr<PWMChannel> make(const std::string& name);

    // One read-back; nullopt only when the properties cannot be had at all. Thread-safe: the guard reads from
    // its own queue while the main thread reads too.
    std::optional<Reading> read() const;

    const std::string& name() const { return name_; }
    const platform::RegistryEntry& service() const { return service_; }

    PWMChannel(std::string name, platform::RegistryEntry service, platform::Registry& registry)
        : name_(std::move(name)), service_(std::move(service)), registry_(&registry) {}

private:
    std::string name_;
    platform::RegistryEntry service_;
    platform::Registry* registry_;
};

} // namespace quor
