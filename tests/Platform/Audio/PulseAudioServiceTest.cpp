// The PulseAudio back end against a private daemon with a null sink, started and killed by each test.

#include "Platform/Audio/PulseAudioService.h"
#include "Platform/Audio/AudioChoice.h"
#include "Platform/Core/SerialQueue.h"
#include "tests/Platform/Audio/PrivateSoundServer.h"
#include "tests/support/TestPlatform.h"
#include "tests/support/music/Synth.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace platform;
using namespace platform::testing;

namespace {

// The block runs on the meter queue while the test thread reads the fields, so both sides take the
// mutex. The block keeps a pointer to this object, which must therefore outlive the IOProc that
// holds it.
struct Captured {
    std::mutex mutex;
    std::vector<float> samples;
    size_t calls = 0;
    bool shapesOk = true;
    uint32_t largestFrames = 0;

    IOBlock block(uint32_t channels) {
        return [this, channels](AudioBufferList list) {
            std::lock_guard lock(mutex);
            ++calls;
            // The size is tested first, so an empty list is marked bad without touching list[0]. A
            // stereo buffer must be a multiple of 4 * 2 = 8 bytes. The flag is never set back to
            // true, and it also stays true when no call arrives, so a test has to check separately
            // that something was heard.
            if (list.size() != 1 || list[0].channels != channels || list[0].byteSize % (4 * channels) != 0 ||
                !list[0].data || list[0].byteSize == 0)
                shapesOk = false;
            for (const AudioBuffer& b : list) {
                if (!b.data) continue;
                const size_t n = b.byteSize / 4;
                // Frames, not floats: 3840 bytes are 960 floats, or 480 stereo frames. The lower
                // bound of 1 keeps a zero channel count from dividing by zero.
                largestFrames =
                    std::max<uint32_t>(largestFrames, uint32_t(n / std::max<uint32_t>(channels, 1)));
                const size_t at = samples.size();
                samples.resize(at + n);
                std::memcpy(samples.data() + at, b.data, n * 4);
            }
        };
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Real time, bounded: for work on other threads that posts nothing to the main loop.
bool eventually(const std::function<bool()>& pred, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tried before the deadline is looked at, so one that already holds succeeds
    // even with a bound of 0 seconds.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Where clicks start: the first sample above half the peak after at least 0.2 s below it.
std::vector<double> clickStarts(const std::vector<float>& interleaved, int channels, double rate) {
    // The peak is taken over all channels, while the loop below looks at the first channel alone.
    // Pure silence gives a peak of 0, and since 0 > 0 is false, no click is found.
    float peak = 0;
    for (float x : interleaved)
        peak = std::max(peak, std::fabs(x));
    std::vector<double> starts;
    // Holds the last loud frame, in spite of its name. It starts far in the past so that a click
    // at frame 0 counts: 0 + 1000000 is well over the 9600 frames that 0.2 s makes at 48 kHz.
    long quietSince = -1000000;
    const long frames = long(interleaved.size()) / channels;
    for (long i = 0; i < frames; ++i) {
        const bool loud = std::fabs(interleaved[size_t(i * channels)]) > 0.5f * peak;
        if (loud && i - quietSince > long(0.2 * rate)) starts.push_back(double(i) / rate);
        // Must follow the test above, which would otherwise measure a distance of 0 each time.
        // Moving the mark on every loud frame lets one ringing click count once, while the next,
        // 24000 frames later at two clicks a second, counts again.
        if (loud) quietSince = i;
    }
    return starts;
}

// Each test gets its own daemon and a connection to it. Members are destroyed in reverse order, so
// the service goes before the server it talks to and the loop it was given.
class PulseAudioServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed ASSERT in SetUp keeps the test body from running, so the bodies can
        // use service without checking it for null.
        if (!server.available()) GTEST_SKIP() << "no pulseaudio program";
        std::string why;
        ASSERT_TRUE(server.start(why)) << why;
        service = connect();
        ASSERT_NE(service, nullptr);
    }

    // The time-out is in seconds. A failed connection is reported here but still returned as null,
    // so callers assert on the result before using it.
    std::unique_ptr<PulseAudioService> connect(double callTimeout = 20) {
        PulseAudioService::Options options;
        options.server = server.server();
        options.callTimeout = callTimeout;
        std::string error;
        auto connected = PulseAudioService::connect(platform.loop, options, &error);
        EXPECT_NE(connected, nullptr) << error;
        return connected;
    }

    // Gives 0 when no listed device has this UID, which lets tests also prove that a device is
    // absent. A device whose UID cannot be read is passed over.
    AudioObjectId deviceNamed(const std::string& uid) {
        std::vector<AudioObjectId> devices;
        EXPECT_EQ(service->read(audio::kSystemObject, {audio::kDevices}, devices), 0);
        for (AudioObjectId d : devices) {
            std::string name;
            if (service->read(d, {audio::kDeviceUID}, name) == 0 && name == uid) return d;
        }
        return 0;
    }

    TestPlatform platform;
    PrivateSoundServer server;
    std::unique_ptr<PulseAudioService> service;
    SerialQueue meterQueue{"co.ketterfold.velaquor.audio", SerialQueue::Qos::UserInteractive};
};

} // namespace

// Follows sound the whole way: paplay writes to the null sink, the tap picks it up, the aggregate
// carries the tap, and the IOProc hands the buffers to Captured on the meter queue.
TEST_F(PulseAudioServiceTest, TapHearsAClickTrackPlayedIntoTheDefaultSink) {
    const std::string paplay = findProgram("paplay");
    if (paplay.empty()) GTEST_SKIP() << "no paplay program";

    uint32_t output = 0;
    ASSERT_EQ(service->read(audio::kSystemObject, {audio::kDefaultOutputDevice}, output), 0);
    ASSERT_NE(output, 0u);
    std::string uid;
    ASSERT_EQ(service->read(output, {audio::kDeviceUID}, uid), 0);
    EXPECT_EQ(uid, "velaquor_test");
    double rate = 0;
    ASSERT_EQ(service->read(output, {audio::kNominalSampleRate}, rate), 0);
    EXPECT_EQ(rate, 48000);

    AudioObjectId tap = 0, device = 0;
    IOProcId proc = 0;
    ASSERT_EQ(service->createProcessTap({"tap-uuid", "Velaquor", true, 0, false, {}}, tap), 0);
    StreamFormat format;
    ASSERT_EQ(service->read(tap, {audio::kTapFormat}, format), 0);
    EXPECT_EQ(format, StreamFormat::float32(48000, 2));
    // The aggregate finds its tap by this UID, so it has to be the same string that was given to
    // createProcessTap.
    Value::Dictionary tapEntry{{audio::kSubTapDrift, true}, {audio::kSubUID, "tap-uuid"}};
    const Value description = Value::Dictionary{
        {audio::kAggregateName, "Velaquor"},   {audio::kAggregateUID, "aggregate-uuid"},
        {audio::kAggregatePrivate, true},      {audio::kAggregateStacked, false},
        {audio::kAggregateTapAutoStart, true}, {audio::kAggregateTaps, Value::Array{Value(tapEntry)}}};
    ASSERT_EQ(service->createAggregateDevice(description, device), 0);
    Captured captured;
    ASSERT_EQ(service->createIOProc(device, meterQueue, captured.block(2), proc), 0);
    // Recording starts before the player does, otherwise the first clicks could pass unheard and
    // the counts at the end would differ.
    ASSERT_EQ(service->start(device, proc), 0);

    // Eight clicks half a second apart, played by an outside program.
    const musictest::Score score = musictest::clicks(120, 4);
    // 0.3 s is 14400 frames of silence at each end, so neither the first nor the last click lies
    // at the very edge of the track.
    std::vector<float> track = musictest::silence(0.3, 48000, 2);
    musictest::append(track, musictest::render(score, 48000, 2));
    musictest::append(track, musictest::silence(0.3, 48000, 2));
    const std::string path = server.folder() / "clicks.wav";
    ASSERT_TRUE(writeWav(path, track, 48000, 2));
    const pid_t player = spawnQuiet(paplay, {"--server=" + server.server(), "--device=velaquor_test", path});
    ASSERT_GT(player, 0);
    EXPECT_EQ(waitBounded(player, 20), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the sink's latency and the last fragment
    ASSERT_EQ(service->stop(device, proc), 0);
    // The count is taken as soon as stop has returned. The pause gives a straggler time to be
    // queued, and the empty sync waits until whatever was queued has run, so a late call would
    // show up as a higher count.
    const size_t calls = captured.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    meterQueue.sync([] {});
    EXPECT_EQ(captured.count(), calls) << "nothing after stop returned";
    // Taken down in the reverse of the order they were made: the IOProc belongs to the aggregate,
    // and the aggregate refers to the tap.
    EXPECT_EQ(service->destroyIOProc(device, proc), 0);
    EXPECT_EQ(service->destroyAggregateDevice(device), 0);
    EXPECT_EQ(service->destroyProcessTap(tap), 0);

    // Held to the end of the test. The mutex is not recursive, so calling captured.count() below
    // this line would deadlock.
    std::lock_guard lock(captured.mutex);
    EXPECT_TRUE(captured.shapesOk) << "one buffer a call, whole stereo frames";
    EXPECT_GT(captured.largestFrames, 0u);
    EXPECT_LE(captured.largestFrames, 480u) << "fragments of at most 10 ms";
    EXPECT_EQ(service->droppedSamples(), 0u);

    const double playedPeak = musictest::peakDb(track);
    EXPECT_NEAR(musictest::peakDb(captured.samples), playedPeak, 0.5);
    const std::vector<double> heard = clickStarts(captured.samples, 2, 48000);
    const std::vector<double> played = score.times(musictest::Voice::click);
    ASSERT_EQ(heard.size(), played.size());
    // Times are compared relative to the first click, because recording and playback begin at
    // different moments and the track has 0.3 s of silence that the score does not know about.
    // Entry 0 would compare 0 with 0, so the loop starts at 1. The tolerance of 0.002 s is 96
    // frames.
    for (size_t i = 1; i < heard.size(); ++i)
        EXPECT_NEAR(heard[i] - heard[0], played[i] - played[0], 0.002) << "click " << i;
}

TEST_F(PulseAudioServiceTest, NewDefaultSinkIsAnOutputChange) {
    std::atomic<int> changes{0};
    Connection listening =
        service->addListener(audio::kSystemObject, {audio::kDefaultOutputDevice}, [&] { ++changes; });
    ASSERT_TRUE(listening.connected());
    // The device list cannot be listened to: the call returns a Connection that is not connected.
    EXPECT_FALSE(service->addListener(audio::kSystemObject, {audio::kDevices}, [] {}).connected());

    ASSERT_EQ(server.pactl({"load-module", "module-null-sink", "sink_name=second", "rate=44100"}), 0);
    EXPECT_FALSE(platform.loop.waitFor([&] { return changes > 0; }, 0.3))
        << "a new sink alone changes nothing";
    ASSERT_EQ(server.pactl({"set-default-sink", "second"}), 0);
    // waitFor turns the main loop while it waits, which the listener needs in order to run. The
    // exact count below also catches one switch being announced twice.
    ASSERT_TRUE(platform.loop.waitFor([&] { return changes > 0; }, 5));
    EXPECT_EQ(changes.load(), 1);

    uint32_t output = 0;
    ASSERT_EQ(service->read(audio::kSystemObject, {audio::kDefaultOutputDevice}, output), 0);
    EXPECT_EQ(output, deviceNamed("second"));
    double rate = 0;
    EXPECT_EQ(service->read(output, {audio::kNominalSampleRate}, rate), 0);
    // The first sink runs at 48000, so a rate left over from the old default would be noticed
    // here.
    EXPECT_EQ(rate, 44100);
    // An idle null sink buffers up to its configured 2 s; the other parts of the latency are not the
    // server's.
    uint32_t frames = 1u << 30;
    EXPECT_EQ(service->read(output, {audio::kLatency, audio::kScopeOutput}, frames), 0);
    EXPECT_LE(frames, 2u * 44100);
    for (uint32_t selector : {audio::kSafetyOffset, audio::kBufferFrameSize}) {
        EXPECT_EQ(service->read(output, {selector, audio::kScopeOutput}, frames), 0)
            << audio::fourCCText(selector);
        EXPECT_EQ(frames, 0u) << audio::fourCCText(selector);
    }
    std::vector<AudioObjectId> streams;
    EXPECT_EQ(service->read(output, {audio::kStreams, audio::kScopeOutput}, streams), 0);
    EXPECT_EQ(streams.size(), 1u);
    // The vector still holds the output stream from the read above, so the read has to replace its
    // contents even when there is nothing to list.
    EXPECT_EQ(service->read(output, {audio::kStreams, audio::kScopeInput}, streams), 0);
    EXPECT_TRUE(streams.empty());
}

TEST_F(PulseAudioServiceTest, MicrophoneIsARealSourceNeverAMonitor) {
    // 99 shows that the read really writes 0. Having no microphone is a successful answer with
    // device 0, not an error.
    uint32_t input = 99;
    ASSERT_EQ(service->read(audio::kSystemObject, {audio::kDefaultInputDevice}, input), 0);
    EXPECT_EQ(input, 0u) << "the only source is the null sink's monitor";

    ASSERT_EQ(server.pactl({"load-module", "module-null-source", "source_name=usb_mic", "rate=44100"}), 0);
    // A built-in microphone stand-in: a mono source of its own (remapped from the monitor, but no monitor).
    ASSERT_EQ(
        server.pactl({"load-module", "module-remap-source", "master=velaquor_test.monitor",
                      "source_name=room", "channels=1", "channel_map=mono", "master_channel_map=front-left",
                      "source_properties=device.form_factor=internal"}),
        0);
    const AudioObjectId usb = deviceNamed("usb_mic"), room = deviceNamed("room");
    ASSERT_NE(usb, 0u);
    ASSERT_NE(room, 0u);
    // The monitor stays out of the device list even while another source is remapped from it.
    EXPECT_EQ(deviceNamed("velaquor_test.monitor"), 0u);
    uint32_t transport = 0;
    EXPECT_EQ(service->read(room, {audio::kTransportType}, transport), 0);
    EXPECT_EQ(transport, audio::kTransportBuiltIn);
    EXPECT_EQ(service->read(usb, {audio::kTransportType}, transport), 0);
    EXPECT_NE(transport, audio::kTransportBuiltIn);
    std::vector<AudioObjectId> streams;
    EXPECT_EQ(service->read(room, {audio::kStreams, audio::kScopeInput}, streams), 0);
    EXPECT_EQ(streams.size(), 1u);

    ASSERT_EQ(server.pactl({"set-default-source", "usb_mic"}), 0);
    // Read straight after the switch without turning the main loop, so the answer may not depend
    // on a notification handled there.
    ASSERT_EQ(service->read(audio::kSystemObject, {audio::kDefaultInputDevice}, input), 0);
    EXPECT_EQ(input, usb);

    Captured captured;
    IOProcId proc = 0;
    ASSERT_EQ(service->createIOProc(room, meterQueue, captured.block(1), proc), 0);
    ASSERT_EQ(service->start(room, proc), 0);
    // Deliveries arrive on the meter queue and post nothing to the main loop, hence the polling in
    // real time.
    ASSERT_TRUE(eventually([&] { return captured.count() >= 5; }, 5));
    EXPECT_EQ(service->stop(room, proc), 0);
    EXPECT_EQ(service->destroyIOProc(room, proc), 0);
    std::lock_guard lock(captured.mutex);
    EXPECT_TRUE(captured.shapesOk);
    EXPECT_LE(captured.largestFrames, 480u) << "10 ms at 48 kHz";

    IOProcId refused = 0;
    uint32_t sink = 0;
    ASSERT_EQ(service->read(audio::kSystemObject, {audio::kDefaultOutputDevice}, sink), 0);
    EXPECT_EQ(service->createIOProc(
                  sink, meterQueue, [](AudioBufferList) {}, refused),
              audio::kIllegalOperation)
        << "an output has nothing to record";
}

TEST_F(PulseAudioServiceTest, HungServerBlocksCallsUntilItAnswersOrTheBoundPasses) {
    // Connected while the server still answers. This connection gives up after 1 s, while the
    // fixture's own has 20 s and so outlasts the 400 ms freeze below.
    auto bounded = connect(1.0);
    ASSERT_NE(bounded, nullptr);
    uint32_t output = 0;
    ASSERT_EQ(service->read(audio::kSystemObject, {audio::kDefaultOutputDevice}, output), 0);

    server.freeze();
    std::atomic<bool> returned{false};
    std::atomic<int32_t> status{-1};
    // The blocked read needs its own thread so that this one can thaw the server. Status is stored
    // before returned, so seeing returned set means the status is there.
    std::thread control([&] {
        uint32_t value = 0;
        status = service->read(audio::kSystemObject, {audio::kDefaultOutputDevice}, value);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // EXPECT rather than ASSERT: leaving the test here would destroy a thread that has not been
    // joined, which ends the whole program.
    EXPECT_FALSE(returned.load()) << "a call into a hung server blocks";
    server.thaw();
    control.join();
    EXPECT_EQ(status.load(), 0) << "and answers once the server does";

    server.freeze();
    const auto began = std::chrono::steady_clock::now();
    uint32_t value = 0;
    EXPECT_EQ(bounded->read(audio::kSystemObject, {audio::kDefaultOutputDevice}, value), audio::kTimedOut);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    server.thaw();
    // The lower limit sits just under the 1 s bound to allow for rounding, and the upper one
    // leaves room for a busy machine.
    EXPECT_GE(waited, 0.95);
    EXPECT_LT(waited, 3.0);
    EXPECT_EQ(bounded->read(audio::kSystemObject, {audio::kDefaultOutputDevice}, value), 0)
        << "a late answer to the abandoned question does no harm";
}

TEST_F(PulseAudioServiceTest, ChoiceTakesTheServerThatAnswersElseTheSimulation) {
    AudioChoice real = chooseAudioService(platform.loop, 2, server.server());
    EXPECT_EQ(real.kind, AudioChoice::Kind::soundServer);
    EXPECT_TRUE(real.reason.empty());
    ASSERT_NE(real.permission, nullptr);
    EXPECT_EQ(real.permission->status(), RecordPermission::Status::authorized);

    const auto began = std::chrono::steady_clock::now();
    AudioChoice none = chooseAudioService(platform.loop, 1, "unix:" + (server.folder() / "no-such-socket"));
    // The limit is twice the time-out passed in, so the choice may use up its wait once but not
    // drag on.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 2.0);
    EXPECT_EQ(none.kind, AudioChoice::Kind::simulated);
    EXPECT_FALSE(none.reason.empty());
    // The fallback has to be a working service, not just a non-null one: it must name a default
    // output.
    ASSERT_NE(none.service, nullptr);
    uint32_t output = 0;
    EXPECT_EQ(none.service->read(audio::kSystemObject, {audio::kDefaultOutputDevice}, output), 0);
    EXPECT_NE(output, 0u);

    // A server that accepts the connection but never answers is left after the time-out too.
    server.freeze();
    const auto frozeAt = std::chrono::steady_clock::now();
    AudioChoice frozen = chooseAudioService(platform.loop, 0.5, server.server());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - frozeAt).count(), 1.5);
    server.thaw();
    EXPECT_EQ(frozen.kind, AudioChoice::Kind::simulated);
}
