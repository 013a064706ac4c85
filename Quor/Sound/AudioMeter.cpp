/*
 * Taps what the machine plays, measures its bass energy and can feed the same samples to an
 * analysis engine. Blocking calls into the audio service go from the main thread to one control
 * queue, and their answers come back as main-loop posts. Samples arrive on the meter's own queue,
 * where consume fills the energy and frame boxes that level and drainLook empty. Feed's plain
 * fields have no lock, so new code must reach them through that queue. Opening builds the tap, the
 * aggregate device and the IOProc in that order, and closing undoes them in reverse.
 */
#include "Quor/Sound/AudioMeter.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Platform.h"
#include "Quor/Sound/BuiltInDevice.h"
#include "QuorKit/Once.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

namespace quor {

using namespace platform;
using quormusic::LookEngine;

namespace {

// The 150 Hz cut-off as an angular frequency, 2π · 150 rad/s; open(Clock) derives the filter's
// alpha from it.
constexpr double kTwoPi150 = 942.4777960769379;
constexpr double kTapPoll = 0.05; // real seconds between looks for the first callback
constexpr size_t kChunk = 1024;   // samples copied out of a buffer at a time
// Frames gathered on the stack before the frame box is locked once for the whole group.
constexpr size_t kFrameBatch = 16;

double uptime() {
    return platform::clock().uptime();
}

std::string newUUID() {
    // The generator is shared and not thread-safe, so both halves are drawn under one lock.
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    uint64_t high;
    uint64_t low;
    {
        std::lock_guard lock(mutex);
        high = random();
        low = random();
    }
    // Clears bits 12 to 15 and puts a 4 there, which makes the third printed group read 4xxx.
    high = (high & ~0xF000ull) | 0x4000ull;                      // version 4
    // Forces the top two bits to 10, so the fourth group starts with 8, 9, A or B.
    low = (low & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull; // RFC 4122 variant
    // 32 hex digits, 4 hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", unsigned(high >> 32),
                  unsigned((high >> 16) & 0xFFFF), unsigned(high & 0xFFFF), unsigned(low >> 48),
                  static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
    return text;
}

} // namespace

// ---- the IOProc's work (meter queue)

void SystemAudioMeter::Feed::consume(AudioBufferList list) {
    double sum = 0;
    int64_t count = 0;
    for (const AudioBuffer& buffer : list) {
        if (!buffer.data) continue;
        // Four bytes per sample; a trailing partial sample is dropped by the division.
        const size_t n = buffer.byteSize / 4;
        const auto* bytes = static_cast<const unsigned char*>(buffer.data);
        // With 6 channels a chunk below is 1024 / 6 * 6 = 1020 samples, or 170 whole groups. A
        // group wider than kChunk gives 0, and then only the level is computed and the engine gets
        // no samples.
        const size_t width = look ? size_t(look->channels()) : 1;
        // Chunks of whole sample groups, so the engine never sees a group split across two pushes.
        const size_t chunkSize = width <= kChunk ? kChunk / width * width : 0;
        std::array<LookEngine::Frame, kFrameBatch> made;
        size_t madeCount = 0;
        // Hands over the frames gathered so far and starts the batch again; only the last flush of
        // a buffer carries a stamp.
        auto flush = [&](std::optional<LookStamp> stamp) {
            frames.append(std::span(made.data(), madeCount), stamp);
            madeCount = 0;
        };
        float chunk[kChunk];
        size_t done = 0;
        while (done < n) {
            const size_t m = std::min(n - done, chunkSize ? chunkSize : kChunk);
            // Copied out: the buffer need not be aligned, and samples that are not finite are silence.
            std::memcpy(chunk, bytes + done * 4, m * 4);
            for (size_t i = 0; i < m; ++i) {
                float x = chunk[i];
                // The cleaned value goes back into the chunk as well, because the engine is given
                // the same chunk below.
                if (!std::isfinite(x)) chunk[i] = x = 0;
                // One-pole low-pass whose state lives on across buffers. With alpha 0.02 and bass
                // at 0, two samples of 1 move bass to 0.02 and then 0.0396.
                bass = bass + alpha * (x - bass);
                const float squared = bass * bass;
                sum += double(squared);
            }
            if (look && chunkSize) {
                look->push(std::span<const float>(chunk, m), [&](const LookEngine::Frame& frame) {
                    made[madeCount++] = frame;
                    // One push may make more frames than the batch holds, so it is emptied the
                    // moment it is full and the index stays in range.
                    if (madeCount == made.size()) flush(std::nullopt);
                });
            }
            done += m;
        }
        count += int64_t(n);
        if (look) {
            // Counts sample groups, not samples: 1024 stereo samples add 512. Divided by the
            // sample rate this gives the seconds of audio in the stamp.
            lookSamples += int64_t(n / width);
            // Runs even when no frame was made, so the stamp is renewed with each buffer.
            flush(LookStamp{uptime(), double(lookSamples) / look->sampleRate()});
        }
    }
    energy.add(sum, count);
    // Relaxed is enough: open() only polls whether the count has left zero and reads no other data
    // on the strength of it.
    buffers.fetch_add(1, std::memory_order_relaxed);
}

// ---- life

std::shared_ptr<SystemAudioMeter> SystemAudioMeter::make(std::function<void()> countStall) {
    // The constructor is private, so make_shared cannot reach it; shared ownership is needed for
    // shared_from_this in start and stop.
    return std::shared_ptr<SystemAudioMeter>(new SystemAudioMeter(std::move(countStall)));
}

SystemAudioMeter::SystemAudioMeter(std::function<void()> countStall)
    : audio_(services().audio), countStall_(std::move(countStall)),
      queue_("co.ketterfold.velaquor.audio", SerialQueue::Qos::UserInteractive), lastRead_(uptime()) {}

SystemAudioMeter::~SystemAudioMeter() = default;

SerialQueue& SystemAudioMeter::control() {
    // Being serial and common to all meters, it finishes one meter's close before a later meter's
    // open begins.
    static SerialQueue queue("co.ketterfold.velaquor.audio-control", SerialQueue::Qos::UserInitiated);
    return queue;
}

quorkit::ControlWatch& SystemAudioMeter::watch() {
    static quorkit::ControlWatch watch(watchLimit);
    return watch;
}

void SystemAudioMeter::countStall() {
    if (countStall_) countStall_();
}

// ---- start and stop (main thread)

void SystemAudioMeter::start(std::function<void(bool)> done) {
    mainLoop().assertMainThread();
    // Shared by the time-out and the opening's answer; whichever comes first calls done and the
    // other finds it already answered.
    auto once = std::make_shared<quorkit::Once<bool>>(std::move(done));
    const uint64_t period = ++period_;
    if (!audio_) {
        // Posted rather than called, so done never runs inside start.
        mainLoop().post([once] { once->call(false); });
        return;
    }
    const double now = uptime();
    // Tested before begin, so a start refused here adds no call to the watch and queues nothing
    // behind the hung one.
    if (watch().stalled(now)) {
        log("Velaquor: coreaudiod still hasn't answered an earlier call; Music isn't listening");
        stalled_ = true;
        countStall();
        mainLoop().post([once] { once->call(false); });
        return;
    }
    const int number = watch().begin(now);
    std::weak_ptr<SystemAudioMeter> weak = weak_from_this();
    // The timer holds the meter weakly, so it does not prolong its life; countStall is copied so
    // that a stall is still counted when the meter is gone.
    openTimeout_ = mainLoop().after(watchLimit, [weak, once, number, countStall = countStall_] {
        if (!watch().overdue(number, uptime()) || once->done()) return;
        log("Velaquor: opening the audio tap hasn't returned after %.0f s; Music isn't listening",
            watchLimit);
        if (auto self = weak.lock()) self->stalled_ = true;
        if (countStall) countStall();
        once->call(false);
    });
    // The strong reference keeps the meter alive until the opening has been answered on the main
    // thread.
    control().async([self = shared_from_this(), once, number, period] {
        const bool ok = self->open();
        mainLoop().post([self, once, number, period, ok] {
            watch().end(number);
            if (!once->done()) {
                self->openTimeout_.cancel();
                self->stalled_ = false;
                // Stopped meanwhile: its close is queued behind this opening, so nothing stays open, and
                // nothing may be registered for a meter that no longer listens.
                const bool current = period == self->period_;
                if (ok && current) self->watchOutput();
                once->call(ok && current);
            } else if (ok) {
                // The time-out answered first: a late success gives its devices back.
                control().async([self] { self->close(); });
            }
        });
    });
}

void SystemAudioMeter::stop(double wait) {
    mainLoop().assertMainThread();
    // Makes an opening still under way answer false, since its period no longer matches.
    ++period_;
    unwatchOutput();
    onOutputChange = nullptr;
    feed_->energy.clear();
    follower_.reset();
    if (!audio_) return;
    const int number = watch().begin(uptime());
    // Only logs. It captures the call's number and not the meter, which may be gone by then.
    closeTimeout_ = mainLoop().after(watchLimit, [number] {
        if (watch().overdue(number, uptime()))
            log("Velaquor: closing the audio tap hasn't returned after %.0f s", watchLimit);
    });
    // Shared because the wait below can give up first; the queued closure then still has a
    // semaphore to signal.
    auto closed = std::make_shared<Semaphore>();
    control().async([self = shared_from_this(), closed, number] {
        self->close();
        closed->signal();
        mainLoop().post([number] { watch().end(number); });
    });
    if (wait > 0) closed->wait(wait);
}

double SystemAudioMeter::level() {
    const auto [sum, count] = feed_->energy.take();
    const double now = uptime();
    // A long gap between reads counts as half a second at most: after 3 s without a call, dt is
    // 0.5.
    const double dt = std::min(now - lastRead_, 0.5);
    lastRead_ = now;
    // No samples since the last read: this also keeps the division below from dividing by zero.
    // Otherwise the follower hears the root mean square, for example a sum of 4 over 400 samples
    // gives 0.1.
    if (count < 1) return follower_.quiet(dt);
    return follower_.hear(std::sqrt(sum / double(count)), dt);
}

// ---- opening and closing (control queue)

bool SystemAudioMeter::open() {
    // A tap-clocked device that fails to open is replaced at once; one that opens must also
    // deliver a callback before it counts as running.
    if (!open(Clock::tap)) return open(Clock::builtIn);
    // The wait blocks the control queue, so a stop made meanwhile has its close run only after
    // this returns. The deadline follows the installed clock while the sleeps are real time.
    const double deadline = uptime() + tapClockWait;
    for (;;) {
        if (feed_->buffers.load(std::memory_order_relaxed) > 0) return true;
        if (uptime() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::duration<double>(kTapPoll));
    }
    log("Velaquor: a tap-only aggregate heard nothing in 2 s; clocking it off the built-in speakers");
    // Needed before the second attempt: open(Clock) returns true straight away while proc_ is set.
    close();
    return open(Clock::builtIn);
}

// Builds everything for one clock choice. A failure after the tap exists goes through close, which
// releases just what had been made.
bool SystemAudioMeter::open(Clock clock) {
    if (proc_) return true;

    TapDescription description;
    // The same UUID is used below as the tap's entry in the aggregate, which is how the device
    // finds this tap.
    description.uuid = newUUID();
    description.name = "Velaquor";
    description.isPrivate = true;
    description.muteBehavior = 0;
    description.mono = false;
    if (int32_t status = audio_->createProcessTap(description, tap_)) {
        log("Velaquor: audio tap failed: %d", status);
        tap_ = 0;
        return false;
    }

    StreamFormat format;
    if (audio_->read(tap_, {audio::kTapFormat, audio::kScopeGlobal, 0}, format) == audio::kNoError) {
        // The callback reads 32-bit float samples; any other layout would be heard as noise.
        if (!format.isFloat32Interleaved()) {
            log("Velaquor: audio tap failed: %d", audio::kUnsupportedFormat);
            close();
            return false;
        }
        // Example for alpha below: 48000 Hz and 2 channels give 96000 filter steps a second, so
        // alpha is 1 - exp(-942.48 / 96000), about 0.0098. An unreadable format or unusable rate
        // leaves the alpha already set.
        const double rate = format.sampleRate;
        const double channels = format.channelsPerFrame ? format.channelsPerFrame : 1;
        if (std::isfinite(rate) && rate > 0) {
            // The filter runs over the interleaved samples of every channel.
            const auto alpha = float(1 - std::exp(-kTwoPi150 / (rate * channels)));
            // Sent through the meter queue because consume reads alpha there without a lock.
            queue_.async([feed = feed_, alpha] { feed->alpha = alpha; });
        }
    }

    Value::Dictionary tapEntry{{audio::kSubTapDrift, Value(true)}, {audio::kSubUID, Value(description.uuid)}};
    Value::Dictionary aggregate{{audio::kAggregateName, Value("Velaquor")},
                                {audio::kAggregateUID, Value(newUUID())},
                                {audio::kAggregatePrivate, Value(true)},
                                {audio::kAggregateStacked, Value(false)},
                                {audio::kAggregateTapAutoStart, Value(true)},
                                {audio::kAggregateTaps, Value(Value::Array{Value(std::move(tapEntry))})}};
    if (clock == Clock::builtIn) {
        // Without speakers or their UID the aggregate is still tried, just with no main
        // sub-device.
        if (auto speakers = builtInSpeakers()) {
            if (auto uid = deviceUID(*speakers)) {
                aggregate.set(audio::kAggregateMaster, Value(*uid));
                aggregate.set(audio::kAggregateSubdevices,
                              Value(Value::Array{Value(Value::Dictionary{{audio::kSubUID, Value(*uid)}})}));
            }
        }
    }

    clock_ = clock;
    // Zeroed before the device exists, so the poll in open() sees only callbacks of this attempt.
    feed_->buffers.store(0);
    outputLatency_.store(defaultOutputLatency());

    if (int32_t status = audio_->createAggregateDevice(Value(std::move(aggregate)), device_)) {
        log("Velaquor: audio device failed: %d", status);
        device_ = 0;
        close();
        return false;
    }

    IOProcId proc = 0;
    int32_t status = audio_->createIOProc(
        device_, queue_,
        [weak = std::weak_ptr<Feed>(feed_)](AudioBufferList list) {
            if (auto feed = weak.lock()) feed->consume(list);
        },
        proc);
    if (status == audio::kNoError) {
        // Stored before the start call, so that close destroys the IOProc if starting fails.
        proc_ = proc;
        status = audio_->start(device_, proc);
    }
    if (status != audio::kNoError) {
        log("Velaquor: audio start failed: %d", status);
        close();
        return false;
    }
    return true;
}

void SystemAudioMeter::close() {
    // The IOProc goes before the device it runs on, and the device before the tap it contains.
    // Each handle is cleared once released, so a repeated or partial close is harmless.
    if (proc_) {
        audio_->stop(device_, *proc_);
        audio_->destroyIOProc(device_, *proc_);
        proc_.reset();
    }
    if (device_) {
        audio_->destroyAggregateDevice(device_);
        device_ = 0;
    }
    if (tap_) {
        audio_->destroyProcessTap(tap_);
        tap_ = 0;
    }
    // The IOProc has stopped: what it added after stop's clearing must not read as a level afterwards.
    feed_->energy.clear();
    // The engine is destroyed on the meter queue, where consume uses it, and never in the middle
    // of a push.
    queue_.async([feed = feed_] { feed->look.reset(); });
}

std::optional<AudioObjectId> SystemAudioMeter::builtInSpeakers() {
    return builtInDevice(*audio_, audio::kScopeOutput);
}

std::optional<std::string> SystemAudioMeter::deviceUID(AudioObjectId id) {
    std::string uid;
    if (audio_->read(id, {audio::kDeviceUID, audio::kScopeGlobal, 0}, uid)) return std::nullopt;
    return uid;
}

double SystemAudioMeter::latency(AudioObjectId id) {
    double rate = 0;
    // The negated comparison also rejects a NaN rate, so the division at the end has a positive,
    // finite divisor.
    if (audio_->read(id, {audio::kNominalSampleRate, audio::kScopeGlobal, 0}, rate) || !(rate > 0) ||
        !std::isfinite(rate))
        return 0;
    double frames = 0;
    // Adds up frames and skips values that cannot be read. For instance 100 + 50 + 512, plus 58
    // from the first stream, is 720 frames, or 0.015 s at 48000 Hz.
    for (uint32_t selector : {audio::kLatency, audio::kSafetyOffset, audio::kBufferFrameSize}) {
        uint32_t value = 0;
        if (audio_->read(id, {selector, audio::kScopeOutput, 0}, value) == audio::kNoError) frames += value;
    }
    std::vector<AudioObjectId> streams;
    if (audio_->read(id, {audio::kStreams, audio::kScopeOutput, 0}, streams) == audio::kNoError &&
        !streams.empty()) {
        uint32_t value = 0;
        if (audio_->read(streams.front(), {audio::kLatency, audio::kScopeGlobal, 0}, value) ==
            audio::kNoError)
            frames += value;
    }
    return frames / rate;
}

double SystemAudioMeter::defaultOutputLatency() {
    uint32_t output = 0;
    if (audio_->read(audio::kSystemObject, {audio::kDefaultOutputDevice, audio::kScopeGlobal, 0}, output) ||
        output == 0)
        return 0;
    return latency(output);
}

// ---- the output watch (main thread)

void SystemAudioMeter::watchOutput() {
    if (outputListener_.connected()) return;
    std::weak_ptr<SystemAudioMeter> weak = weak_from_this();
    // The listener holds the meter weakly, so being registered does not keep it alive.
    outputListener_ = audio_->addListener(audio::kSystemObject,
                                          {audio::kDefaultOutputDevice, audio::kScopeGlobal, 0}, [weak] {
                                              auto self = weak.lock();
                                              const double now = uptime();
                                              // A hung service would only queue the refresh behind the hung
                                              // call.
                                              if (!self || watch().stalled(now)) return;
                                              const int number = watch().begin(now);
                                              control().async([self, number] {
                                                  const double latency = self->defaultOutputLatency();
                                                  self->outputLatency_.store(latency);
                                                  mainLoop().post([self, number, latency] {
                                                      watch().end(number);
                                                      // Looked at only now, on the main thread, because
                                                      // stop may have cleared the callback since the read
                                                      // was queued.
                                                      if (self->onOutputChange) self->onOutputChange(latency);
                                                  });
                                              });
                                          });
}

void SystemAudioMeter::unwatchOutput() {
    outputListener_.disconnect();
}

// ---- the analysis engine hand-off (main thread)

void SystemAudioMeter::listenWithLook(const LookEngine::Params& params) {
    // Bumped at the call, not at the install, so that the latest request wins whatever order the
    // queues finish in.
    const uint64_t generation = ++feed_->lookGeneration;
    if (!audio_) return;
    control().async([self = shared_from_this(), params, generation] {
        // On the control queue this runs after an opening queued earlier, so a listen asked for
        // right after start still finds the tap.
        if (!self->tap_) return;
        StreamFormat format;
        if (self->audio_->read(self->tap_, {audio::kTapFormat, audio::kScopeGlobal, 0}, format) ||
            !format.isFloat32Interleaved())
            return;
        // Shared only to travel in a copyable closure; the meter queue takes it out.
        auto engine = std::make_shared<std::unique_ptr<LookEngine>>(
            LookEngine::make(format.sampleRate, std::max<int>(1, int(format.channelsPerFrame)), params));
        if (!*engine) return;
        self->queue_.async([feed = self->feed_, engine, generation] {
            // A drop or a newer listen since this one was asked for wins.
            if (feed->lookGeneration.load() != generation) return;
            feed->look = std::move(*engine);
            // The new engine's audio time starts at zero, so the count behind the stamps must
            // restart with it.
            feed->lookSamples = 0;
            feed->frames.clear();
        });
    });
}

void SystemAudioMeter::setFeel(double dark, double punch) {
    queue_.async([feed = feed_, dark, punch] {
        // The feel is not remembered: an engine installed later does not receive it.
        if (feed->look) feed->look->setFeel(dark, punch);
    });
}

void SystemAudioMeter::dropLook() {
    ++feed_->lookGeneration;
    queue_.async([feed = feed_] {
        feed->look.reset();
        // A callback that ran before the removal may have added its last frames after the clearing below.
        feed->frames.clear();
    });
    // Empties the box for the main thread at once, without waiting for the meter queue.
    feed_->frames.clear();
}

LookDrain SystemAudioMeter::drainLook() {
    return feed_->frames.take();
}

} // namespace quor
