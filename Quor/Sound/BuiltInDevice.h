#pragma once

#include "Platform/Audio/AudioService.h"

#include <cstdint>
#include <optional>

namespace quor {

// The first built-in device with streams in the given scope (audio::kScopeOutput: the speakers,
// audio::kScopeInput: the microphone); none when the device list cannot be read or holds no such device.
// Blocking: call it on a control queue.
std::optional<platform::AudioObjectId> builtInDevice(platform::AudioService& audio, uint32_t scope);

} // namespace quor
