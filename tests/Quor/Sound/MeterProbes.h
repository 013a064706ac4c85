#pragma once

#include "Quor/Sound/AudioMeter.h"
#include "Quor/Sound/MicrophoneMeter.h"
#include "tests/support/TestPlatform.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace quor {

// The tests' window on a system-audio meter's queues, devices and the shared watch.
class SystemAudioMeterProbe {
public:
    explicit SystemAudioMeterProbe(SystemAudioMeter& m) : m_(m) {}

    static void syncControl() {
        SystemAudioMeter::control().sync([] {});
    }
    // Waits for the shared control queue while virtual time passes: an opening polls the installed clock
    // for the tap's first buffers and would never return on a clock that stands still.
    static bool drainControl(platform::VirtualMainLoop& loop, double realSeconds = 10) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        SystemAudioMeter::control().async([done] { done->store(true); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
        // Virtual time moves only while the queue is waiting for it, so no watch runs out meanwhile.
        while (!loop.waitFor([&] { return done->load(); }, 0.05) && std::chrono::steady_clock::now() < until)
            loop.advance(0.01);
        // What the finished calls posted (the watch's ends) runs too.
        loop.runPending();
        return done->load();
    }
    static bool watchIdle() { return SystemAudioMeter::watch().started.empty(); }
    void syncMeter() {
        m_.queue_.sync([] {});
    }

    // Control-queue state; waits for the queue.
    SystemAudioMeter::Clock clock() {
        SystemAudioMeter::Clock c{};
        SystemAudioMeter::control().sync([&] { c = m_.clock_; });
        return c;
    }
    platform::AudioObjectId device() {
        platform::AudioObjectId d = 0;
        SystemAudioMeter::control().sync([&] { d = m_.device_; });
        return d;
    }
    // Meter-queue state; waits for the queue.
    float alpha() {
        float a = 0;
        m_.queue_.sync([&] { a = m_.feed_->alpha; });
        return a;
    }
    bool hasLook() {
        bool has = false;
        m_.queue_.sync([&] { has = m_.feed_->look != nullptr; });
        return has;
    }
    int lookChannels() {
        int c = 0;
        m_.queue_.sync([&] { c = m_.feed_->look ? m_.feed_->look->channels() : 0; });
        return c;
    }
    double lookRate() {
        double r = 0;
        m_.queue_.sync([&] { r = m_.feed_->look ? m_.feed_->look->sampleRate() : 0; });
        return r;
    }
    int64_t buffers() const { return m_.feed_->buffers.load(); }
    bool listening() const { return m_.outputListener_.connected(); }

private:
    SystemAudioMeter& m_;
};

class MicrophoneMeterProbe {
public:
    explicit MicrophoneMeterProbe(MicrophoneMeter& m) : m_(m) {}

    static void syncControl() {
        MicrophoneMeter::control().sync([] {});
    }
    void syncMeter() {
        m_.queue_.sync([] {});
    }
    float alpha() {
        float a = 0;
        m_.queue_.sync([&] { a = m_.feed_->alpha; });
        return a;
    }
    platform::AudioObjectId device() {
        platform::AudioObjectId d = 0;
        MicrophoneMeter::control().sync([&] { d = m_.device_; });
        return d;
    }

private:
    MicrophoneMeter& m_;
};

// The device the last IOProc was made on, from the service's call log.
inline platform::AudioObjectId lastIOProcDevice(const platform::SimAudio& audio) {
    const std::string prefix = "createIOProc ";
    platform::AudioObjectId id = 0;
    for (const std::string& call : audio.calls())
        if (call.rfind(prefix, 0) == 0) id = platform::AudioObjectId(std::stoul(call.substr(prefix.size())));
    return id;
}

inline size_t countCalls(const platform::SimAudio& audio, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& call : audio.calls())
        n += call.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

} // namespace quor
