/*
 * Looks up a registry service by name and turns its properties into a reading on request; with no
 * registry or no match there is no channel, so callers must check for null.
 */
#include "Quor/Hardware/PWMChannel.h"

#include "Platform/Core/Platform.h"

namespace quor {

std::unique_ptr<PWMChannel> PWMChannel::make(const std::string& name) {
    platform::Registry* registry = platform::services().registry;
    if (!registry) return nullptr;
    platform::RegistryEntry entry = registry->firstMatchingName(name);
    if (!entry) return nullptr;
    return std::make_unique<PWMChannel>(name, std::move(entry), *registry);
}

std::optional<PWMChannel::Reading> PWMChannel::read() const {
    auto properties = registry_->properties(service_);
    if (!properties) return std::nullopt;
    return Reading::fromProperties(*properties);
}

} // namespace quor
