/*
 * Listens to the built-in microphone, or to the default input if none is found, and turns the
 * sound above about 120 Hz into a level. start settles the record permission and then opens the
 * device on a control queue. Callbacks add energy on the meter's own queue, and level empties it
 * on the main thread. wanted_ and the device handles are used on the control queue, whose order
 * decides between a stop and a late permission answer.
 */
#include "Quor/Sound/MicrophoneMeter.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainLoop.h"
#include "Platform/Core/Platform.h"
#include "Quor/Sound/BuiltInDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quor {

using namespace platform;

namespace {

// The 120 Hz cut-off as an angular frequency, 2π · 120 rad/s.
constexpr double kTwoPi120 = 753.9822368615503;
// Without samples for this long the room counts as silent.
constexpr double kHoldWithoutSamples = 0.3;

double uptime() {
    return platform::clock().uptime();
}

} // namespace

void MicrophoneMeter::Feed::consume(AudioBufferList list) {
    if (list.empty() || !list[0].data) return;
    const AudioBuffer& buffer = list[0];
    const size_t channels = std::max<uint32_t>(buffer.channels, 1);
    // Whole frames only: 4096 bytes of stereo are 1024 samples, or 512 frames. The loop reads just
    // the first channel of each.
    const size_t frames = (buffer.byteSize / 4) / channels;
    const auto* bytes = static_cast<const unsigned char*>(buffer.data);
    double sum = 0;
    for (size_t i = 0; i < frames; ++i) {
        float x;
        // Copied out: the buffer need not be aligned. Samples that are not finite are silence.
        std::memcpy(&x, bytes + i * channels * 4, 4);
        if (!std::isfinite(x)) x = 0;
        // low follows the slow part of the signal, and subtracting it leaves what lies above the
        // cut-off. Its state carries over between buffers.
        low = low + alpha * (x - low);
        const float above = x - low;
        const float squared = above * above;
        sum += double(squared);
    }
    energy.add(sum, int64_t(frames));
}

std::shared_ptr<MicrophoneMeter> MicrophoneMeter::make() {
    return std::shared_ptr<MicrophoneMeter>(new MicrophoneMeter());
}

MicrophoneMeter::MicrophoneMeter()
    : audio_(services().audio), permission_(services().recordPermission),
      queue_("co.ketterfold.velaquor.mic", SerialQueue::Qos::UserInteractive), lastRead_(uptime()) {}

MicrophoneMeter::~MicrophoneMeter() = default;

SerialQueue& MicrophoneMeter::control() {
    static SerialQueue queue("co.ketterfold.velaquor.mic-control", SerialQueue::Qos::UserInitiated);
    return queue;
}

void MicrophoneMeter::start(std::function<void(bool)> done) {
    mainLoop().assertMainThread();
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(done));
    if (!audio_ || !permission_) {
        mainLoop().post([answer] {
            if (*answer) (*answer)(false);
        });
        return;
    }
    // Queued before permission is asked for, so a stop made while the question is open sets
    // wanted_ back to false afterwards and open then refuses.
    control().async([self = shared_from_this()] { self->wanted_ = true; });
    // Runs on whatever thread the permission answers on.
    auto go = [self = shared_from_this(), answer](bool granted) {
        control().async([self, answer, granted] {
            const bool ok = granted && self->open();
            mainLoop().post([answer, ok] {
                if (*answer) (*answer)(ok);
            });
        });
    };
    const RecordPermission::Status status = permission_->status();
    if (status == RecordPermission::Status::notDetermined) {
        permission_->request(std::move(go));
    } else {
        go(status == RecordPermission::Status::authorized);
    }
}

void MicrophoneMeter::stop(double wait) {
    mainLoop().assertMainThread();
    feed_->energy.clear();
    loudness_.reset();
    last_ = 0;
    if (!audio_ || !permission_) return;
    // Shared, so it outlives a wait that gives up before the close has run.
    auto closed = std::make_shared<Semaphore>();
    control().async([self = shared_from_this(), closed] {
        self->wanted_ = false;
        self->close();
        closed->signal();
    });
    if (wait > 0) closed->wait(wait);
}

double MicrophoneMeter::level() {
    const auto [sum, count] = feed_->energy.take();
    const double now = uptime();
    const double elapsed = now - lastRead_;
    // lastRead_ stays put on an empty read, so the gap grows from poll to poll: at 0.29 s the last
    // level still stands, at 0.31 s it falls to 0.
    if (count < 1) {
        // The 0.3 s count from the last read that had samples.
        if (elapsed > kHoldWithoutSamples) last_ = 0;
        return last_;
    }
    lastRead_ = now;
    last_ = loudness_.level(std::sqrt(sum / double(count)), elapsed);
    return last_;
}

bool MicrophoneMeter::open() {
    // Checked on the control queue, which also sets it, so a grant that arrives after stop opens
    // nothing.
    if (!wanted_) return false;
    if (proc_) return true;
    AudioObjectId device = builtInMicrophone().value_or(0);
    if (!device) {
        uint32_t input = 0;
        if (audio_->read(audio::kSystemObject, {audio::kDefaultInputDevice, audio::kScopeGlobal, 0}, input) ==
            audio::kNoError)
            device = input;
    }
    if (!device) {
        log("Velaquor: no microphone found");
        return false;
    }
    device_ = device;

    double rate = 0;
    if (audio_->read(device_, {audio::kNominalSampleRate, audio::kScopeGlobal, 0}, rate) == audio::kNoError &&
        rate > 0 && std::isfinite(rate)) {
        // At 48000 Hz this is 1 - exp(-753.98 / 48000), about 0.0156. The rate is not multiplied
        // by the channels because only one is filtered.
        const auto alpha = float(1 - std::exp(-kTwoPi120 / rate));
        // consume reads alpha on the meter queue without a lock, so it is written there too.
        queue_.async([feed = feed_, alpha] { feed->alpha = alpha; });
    }

    IOProcId proc = 0;
    int32_t status = audio_->createIOProc(
        device_, queue_,
        [weak = std::weak_ptr<Feed>(feed_)](AudioBufferList list) {
            if (auto feed = weak.lock()) feed->consume(list);
        },
        proc);
    if (status == audio::kNoError) {
        // Kept before starting, so that close can destroy the IOProc when the start fails.
        proc_ = proc;
        status = audio_->start(device_, proc);
        if (status == audio::kNoError) return true;
    }
    log("Velaquor: microphone start failed: %d", status);
    close();
    return false;
}

void MicrophoneMeter::close() {
    // Stopped before being destroyed, while device_ still names its device. With no IOProc, only
    // the handle and the energy are cleared, so closing twice does no harm.
    if (proc_) {
        audio_->stop(device_, *proc_);
        audio_->destroyIOProc(device_, *proc_);
        proc_.reset();
    }
    device_ = 0;
    // The IOProc has stopped: nothing it added after stop's clearing may read as a level afterwards.
    feed_->energy.clear();
}

std::optional<AudioObjectId> MicrophoneMeter::builtInMicrophone() {
    return builtInDevice(*audio_, audio::kScopeInput);
}

} // namespace quor
