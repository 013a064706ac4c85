#pragma once

#include "Platform/Audio/AudioService.h"
#include "Platform/Core/MainLoop.h"

#include <memory>
#include <string>

namespace platform {

// The audio service a process runs with: the sound server when one answers in time, else the simulated
// laptop hearing silence, so the meters run and report quiet rather than fail.
struct AudioChoice {
    enum class Kind { soundServer, simulated };
    Kind kind = Kind::simulated;
    std::unique_ptr<AudioService> service;
    std::unique_ptr<RecordPermission> permission;
    std::string reason; // why the simulation was chosen; empty with the sound server
};

// Tries the sound server (`server` empty: the user's default) for at most `timeout` seconds.
AudioChoice chooseAudioService(MainLoop& loop, double timeout = 2, const std::string& server = {});

} // namespace platform
