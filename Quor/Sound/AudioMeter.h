#pragma once

#include "Platform/Audio/AudioService.h"
#include "Platform/Core/Connection.h"
#include "Platform/Core/MainLoop.h"
#include "Platform/Core/SerialQueue.h"
#include "Quor/Sound/EnergyBox.h"
#include "Quor/Sound/LevelMeter.h"
#include "Quor/Sound/LookFrameBox.h"
#include "QuorKit/BassFollower.h"
#include "QuorKit/ControlWatch.h"
#include "QuorMusic/LookEngine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quor {

// A meter of whatever the machine plays: a process tap on the mix of every process, wrapped in a private
// aggregate device named "Velaquor" whose IOProc receives the samples. The bass below 150 Hz becomes the
// level through a BassFollower; for the direct music look the samples also feed a LookEngine whose light
// frames wait in a box, stamped, for the light engine to drain.
//
// Making one (the light engine, on the main thread, with the audio service installed):
//     auto meter = SystemAudioMeter::make([] { Analytics::shared().count("music_stalls"); });
//     meter->onOutputChange = ...;   // optional, before start
//     meter->start([](bool ok) { ... });
// A new meter for every period of listening; `stop` before letting it go. Process taps exist from
// macOS 14.2 on: the engine makes this meter only there.
//
// Threads. Every member is called on the main thread. Calls that may block in the audio service run on one
// serial control queue shared by every meter ("co.ketterfold.velaquor.audio-control") and are watched by one
// shared ControlWatch with a 5 s limit: an opening that has not returned after 5 s answers false and marks
// the meter `stalled`, and while such a call is outstanding no meter opens. The IOProc, the analysis engine
// and its feel run on the meter's own queue ("co.ketterfold.velaquor.audio"); the callback allocates
// nothing, logs nothing and takes two short locks. Times (the watch, time-outs, frame stamps, level steps)
// are all the installed clock's uptime.
//
// Without an audio service every start answers false.
class SystemAudioMeter final : public LevelMeter, public std::enable_shared_from_this<SystemAudioMeter> {
public:
    // Which clock the aggregate runs on: the tap's own, or the built-in speakers' as its main sub-device.
    enum class Clock { tap, builtIn };

    // Seconds a call into the audio service may take before it counts as hung.
    static constexpr double watchLimit = 5;
    // Seconds a tap-clocked aggregate may stay silent before the built-in speakers take over as its clock.
    static constexpr double tapClockWait = 2;

    // `countStall` runs on the main thread each time a start finds the audio service hung or an opening
    // times out (the usage report's "music_stalls"); it may be empty.
    static std::shared_ptr<SystemAudioMeter> make(std::function<void()> countStall = {});
    ~SystemAudioMeter() override;
    SystemAudioMeter(const SystemAudioMeter&) = delete;
    SystemAudioMeter& operator=(const SystemAudioMeter&) = delete;

    // LevelMeter. A stop while the opening is under way makes its answer false; the devices it made are
    // closed and no output watch is left behind.
    void start(std::function<void(bool)> done) override;
    void stop(double wait) override;
    double level() override;

    // Builds an analysis engine for the tap's stream format (32-bit float, interleaved, else none) and
    // installs it, emptying the frame box. Nothing without a tap. A later dropLook or listenWithLook wins
    // over an install still on its way.
    void listenWithLook(const quormusic::LookEngine::Params& params);
    // Hands the feel to the installed engine (on the meter queue); nothing without one.
    void setFeel(double dark, double punch);
    // Removes the engine and empties the frame box.
    void dropLook();
    // Every frame since the last drain (the newest 200 at most) and the latest stamp, which stays.
    LookDrain drainLook();

    // Set before start; runs on the main thread with the new latency after the default output changed
    // (outputLatency() is updated first). Cleared by stop.
    std::function<void(double)> onOutputChange;
    // Seconds of the default output device's latency, measured while opening; 0 when unknown.
    double outputLatency() const { return outputLatency_.load(); }
    // The last start failed because a call into the audio service outlived the watch limit, not because the
    // service refused.
    bool stalled() const { return stalled_; }

private:
    friend class SystemAudioMeterProbe; // the tests' window on the queues and the watch

    // What the IOProc works on; shared with the IOProc's block so the meter itself is never released on
    // its own queue.
    struct Feed {
        float bass = 0;                              // meter queue
        float alpha = 0.02f;                         // meter queue
        std::unique_ptr<quormusic::LookEngine> look; // meter queue
        int64_t lookSamples = 0;                     // meter queue
        std::atomic<uint64_t> lookGeneration{0};     // bumped on main by listenWithLook and dropLook
        EnergyBox energy;
        LookFrameBox frames;
        std::atomic<int64_t> buffers{0}; // IOProc callbacks since the last open(clock:)

        void consume(platform::AudioBufferList list);
    };

    explicit SystemAudioMeter(std::function<void()> countStall);

    static platform::SerialQueue& control();
    static quorkit::ControlWatch& watch();

    // Control queue.
    bool open();
    bool open(Clock clock);
    void close();
    std::optional<platform::AudioObjectId> builtInSpeakers();
    std::optional<std::string> deviceUID(platform::AudioObjectId id);
    double latency(platform::AudioObjectId id);
    double defaultOutputLatency();

    // Main thread.
    void watchOutput();
    void unwatchOutput();
    void countStall();

    platform::AudioService* const audio_;
    const std::function<void()> countStall_;

    // Control queue.
    platform::AudioObjectId tap_ = 0;
    platform::AudioObjectId device_ = 0;
    std::optional<platform::IOProcId> proc_;
    Clock clock_ = Clock::tap;

    platform::SerialQueue queue_;
    const std::shared_ptr<Feed> feed_ = std::make_shared<Feed>();
    std::atomic<double> outputLatency_{0};

    // Main thread.
    quorkit::BassFollower follower_;
    double lastRead_;
    platform::Connection outputListener_;
    bool stalled_ = false;
    uint64_t period_ = 0; // bumped by start and stop: an opening answers only the start that asked for it
    platform::TimerHandle openTimeout_;
    platform::TimerHandle closeTimeout_;
};

} // namespace quor
