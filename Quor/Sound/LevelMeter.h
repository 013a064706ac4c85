#pragma once

#include <functional>

namespace quor {

// A source of a sound level that the light engine polls: the system-audio tap (SystemAudioMeter) and the
// microphone (MicrophoneMeter). A meter serves one period of listening; the next period uses a new one.
// Every member is called on the main thread.
class LevelMeter {
public:
    virtual ~LevelMeter() = default;

    // Begins metering. `done` runs exactly once, always on a later turn of the main loop (also when the meter
    // fails at once), with true when the meter's device is running.
    virtual void start(std::function<void(bool)> done) = 0;
    // Stops metering and releases the devices; blocks for at most `wait` seconds of real time while the
    // release happens (0: returns at once and the release completes on the meter's control queue).
    virtual void stop(double wait) = 0;
    // The current level, 0 to 1. Never waits for the audio service; polled every 10 ms.
    virtual double level() = 0;
};

} // namespace quor
