#pragma once

#include "Platform/Machine/Registry.h"

#include <cstdint>
#include <memory>

namespace platform {

// The brightness framework's "PWMDeviceController" bound to one PWM service.
class PwmController {
public:
    virtual ~PwmController() = default;
    // "setDutyCycle:" with the duty in unsigned 32.32 fixed point (1.0 is 2^32); true when accepted. Thread-safe
    // (the guard writes from its own queue; the owner makes sure only one writer is active).
    virtual bool setDutyCycle(uint64_t fixed32_32) = 0;
};

class PwmControllerFactory {
public:
    virtual ~PwmControllerFactory() = default;
    // Binds a controller to the service: loads the framework, finds "PWMDeviceController", "alloc",
    // "initWithService:", and checks that it answers "setDutyCycle:" and
    // "setPWMConfigurationWithRepeat:configurations:". Null when any step fails.
    virtual std::unique_ptr<PwmController> makeController(const RegistryEntry& service) = 0;
};

} // namespace platform
