#pragma once

#include "Platform/Audio/AudioService.h"
#include "Platform/Core/SerialQueue.h"
#include "Quor/Sound/EnergyBox.h"
#include "Quor/Sound/LevelMeter.h"
#include "QuorKit/Loudness.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace quor {

// How loud the room is, through the built-in microphone (or the default input device when there is none):
// the first channel above a 120 Hz low-pass, turned into a level by Loudness against an adaptive room floor.
// Asks for the recording permission first; without it the start answers false.
//
// Making one (the light engine, on the main thread, with the audio service installed):
//     auto meter = MicrophoneMeter::make();
//     meter->start([](bool ok) { ... });
// A new meter for every period of the microphone mode; `stop` before letting it go.
//
// Threads. Every member is called on the main thread. Calls into the audio service run on one serial
// control queue shared by every microphone meter ("co.ketterfold.velaquor.mic-control") and are not timed;
// the IOProc runs on the meter's own queue ("co.ketterfold.velaquor.mic"), allocates nothing, logs nothing
// and takes one short lock. The permission's answer may come on any thread; it only queues the opening.
// Without an audio service or a recording permission service every start answers false.
class MicrophoneMeter final : public LevelMeter, public std::enable_shared_from_this<MicrophoneMeter> {
public:
    static std::shared_ptr<MicrophoneMeter> make();
    ~MicrophoneMeter() override;
    MicrophoneMeter(const MicrophoneMeter&) = delete;
    MicrophoneMeter& operator=(const MicrophoneMeter&) = delete;

    // LevelMeter. A stop before the opening ran (for example while the permission question is open) makes
    // the opening answer false without opening anything.
    void start(std::function<void(bool)> done) override;
    void stop(double wait) override;
    // Without samples the last level holds for 0.3 s, then reads 0.
    double level() override;

private:
    friend class MicrophoneMeterProbe; // the tests' window on the queues

    // What the IOProc works on; shared with the IOProc's block so the meter is never released on its queue.
    struct Feed {
        float low = 0;        // meter queue
        float alpha = 0.016f; // meter queue
        EnergyBox energy;

        void consume(platform::AudioBufferList list);
    };

    MicrophoneMeter();
    static platform::SerialQueue& control();

    // Control queue.
    bool open();
    void close();
    std::optional<platform::AudioObjectId> builtInMicrophone();

    platform::AudioService* const audio_;
    platform::RecordPermission* const permission_;

    // Control queue.
    bool wanted_ = false;
    platform::AudioObjectId device_ = 0;
    std::optional<platform::IOProcId> proc_;

    platform::SerialQueue queue_;
    const std::shared_ptr<Feed> feed_ = std::make_shared<Feed>();

    // Main thread.
    quorkit::Loudness loudness_;
    double last_ = 0;
    double lastRead_;
};

} // namespace quor
