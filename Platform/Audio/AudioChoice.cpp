/*
 * Picks the audio service for a process and hands it over with its recording permission. The
 * server is tried first and blocks the caller for up to the timeout; a null result leads to the
 * simulation, with the error text kept as the reason.
 */
#include "Platform/Audio/AudioChoice.h"

#include "Platform/Audio/PulseAudioService.h"
#include "Platform/Audio/SimAudio.h"

namespace platform {

AudioChoice chooseAudioService(MainLoop& loop, double timeout, const std::string& server) {
    AudioChoice choice;
    PulseAudioService::Options options;
    options.server = server;
    options.connectTimeout = timeout;
    std::string error;
    if (auto pulse = PulseAudioService::connect(loop, options, &error)) {
        choice.kind = AudioChoice::Kind::soundServer;
        choice.service = std::move(pulse);
    } else {
        choice.kind = AudioChoice::Kind::simulated;
        choice.service = std::make_unique<SimAudio>(loop);
        choice.reason = error.empty() ? "no sound server" : error;
    }
    // Linux asks no permission to record.
    choice.permission = std::make_unique<GrantedRecordPermission>();
    return choice;
}

} // namespace platform
