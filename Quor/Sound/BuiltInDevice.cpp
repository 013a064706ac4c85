/*
 * Finds the built-in speakers or microphone by walking the service's device list.
 */
#include "Quor/Sound/BuiltInDevice.h"

#include <vector>

namespace quor {

namespace audio = platform::audio;
using platform::AudioObjectId;

std::optional<AudioObjectId> builtInDevice(platform::AudioService& service, uint32_t scope) {
    std::vector<AudioObjectId> devices;
    if (service.read(audio::kSystemObject, {audio::kDevices, audio::kScopeGlobal, 0}, devices))
        return std::nullopt;
    for (AudioObjectId id : devices) {
        uint32_t transport = 0;
        // A device whose transport cannot be read is skipped, so one failed read does not end the
        // search.
        if (service.read(id, {audio::kTransportType, audio::kScopeGlobal, 0}, transport) ||
            transport != audio::kTransportBuiltIn)
            continue;
        std::vector<AudioObjectId> streams;
        // Having streams in the asked scope tells the speakers from the microphone.
        if (service.read(id, {audio::kStreams, scope, 0}, streams) == audio::kNoError && !streams.empty())
            return id;
    }
    return std::nullopt;
}

} // namespace quor
