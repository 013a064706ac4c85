// The microphone meter on the simulated audio service, the simulated recording permission and the virtual
// clock: permission, device choice, refusals, the first-channel filter and the level's hold.

#include "Quor/Sound/MicrophoneMeter.h"
#include "tests/Quor/Sound/MeterProbes.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace platform;
using platform::testing::TestPlatform;
using quor::countCalls;
using quor::MicrophoneMeter;
using Probe = quor::MicrophoneMeterProbe;
using Status = RecordPermission::Status;

namespace {

using Answers = std::shared_ptr<std::vector<bool>>;

// Zero channels gives a device with no input, which the choice of microphone must pass over.
SimAudioDevice input(std::string uid, uint32_t channels, uint32_t transport = audio::kTransportBuiltIn,
                     double rate = 48000) {
    SimAudioDevice d;
    d.uid = std::move(uid);
    d.transport = transport;
    d.inputChannels = channels;
    d.sampleRate = rate;
    return d;
}

// Interleaved frames: channel 0 carries `first`, every other channel `others`.
std::vector<float> frames(size_t n, uint32_t channels, float first, float others) {
    std::vector<float> out(n * channels, others);
    for (size_t i = 0; i < n; ++i)
        out[i * channels] = first;
    return out;
}

// A tone well above the 120 Hz low-pass, so most of it reads as sound.
std::vector<float> tone(size_t n, uint32_t channels, float amplitude) {
    // 1000 Hz at 48000 samples a second is 48 samples a cycle, so the 480 samples used below hold
    // ten whole cycles, or 10 ms. Channels after the first stay silent.
    std::vector<float> out(n * channels, 0.0f);
    for (size_t i = 0; i < n; ++i)
        out[i * channels] = amplitude * float(std::sin(2 * M_PI * 1000.0 * double(i) / 48000.0));
    return out;
}

class MicrophoneMeterTest : public ::testing::Test {
protected:
    // Declared before the meters, so it is destroyed after them and the simulated services outlast
    // the fixture's own hold on each meter.
    TestPlatform p;
    std::vector<std::shared_ptr<MicrophoneMeter>> meters;

    void SetUp() override {
        p.recordPermission.setStatus(Status::authorized);
        // Buffers then come only from deliverBuffers, which keeps the level readings repeatable.
        p.audio.setAutoDeliver(false);
    }
    // Each test, whatever it checks, must also end with no IOProc left. The stops do not wait, so
    // settle lets the releases finish before the count.
    void TearDown() override {
        for (auto& m : meters)
            m->stop(0);
        settle();
        EXPECT_EQ(p.audio.ioProcs(), 0u);
    }

    std::shared_ptr<MicrophoneMeter> make() {
        meters.push_back(MicrophoneMeter::make());
        return meters.back();
    }
    // The answers are shared with the callback, which may run after this returns. Each call adds
    // an entry, so comparing with a one-element vector also shows that the answer came exactly
    // once.
    static Answers start(MicrophoneMeter& m) {
        auto answers = std::make_shared<std::vector<bool>>();
        m.start([answers](bool ok) { answers->push_back(ok); });
        return answers;
    }
    void settle() {
        // The control queue, the meter queues and the main loop can post work to one another, so
        // one pass may not be enough. A call held by a latch must be released first, or
        // syncControl waits behind it.
        for (int i = 0; i < 4; ++i) {
            Probe::syncControl();
            for (auto& m : meters)
                Probe(*m).syncMeter();
            p.loop.runPending();
        }
    }
    Answers open(MicrophoneMeter& m) {
        Answers answers = start(m);
        settle();
        return answers;
    }
    // Delivers one buffer to the meter's device, lets the meter queue take it, and reads after `dt`.
    double hear(MicrophoneMeter& m, AudioObjectId device, const std::vector<float>& samples,
                uint32_t channels, double dt = 0.01) {
        // The order is what makes the reading certain: the buffer is delivered, the meter queue
        // has finished with it, time moves on, and only then is the level read.
        p.audio.deliverBuffers(device, {SimBuffer::floats(samples, channels)});
        Probe(m).syncMeter();
        p.loop.advance(dt);
        return m.level();
    }
};

TEST_F(MicrophoneMeterTest, PermissionDecidesWhetherTheMicrophoneOpens) {
    struct Case {
        const char* what;
        Status status;
        std::optional<bool> userAnswers; // asked, and answered later on another thread
        bool ok;
    };
    const std::vector<Case> cases = {
        {"authorized", Status::authorized, std::nullopt, true},
        {"restricted", Status::restricted, std::nullopt, false},
        {"denied", Status::denied, std::nullopt, false},
        {"asked and granted", Status::notDetermined, true, true},
        {"asked and refused", Status::notDetermined, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        p.recordPermission.setStatus(c.status);
        const size_t asked = p.recordPermission.requests();
        auto meter = make();
        Answers answers = open(*meter);
        if (c.userAnswers) {
            EXPECT_TRUE(answers->empty()); // waiting for the user
            EXPECT_EQ(p.recordPermission.pendingRequests(), 1u);
            // The answer arrives on a thread that is not the main one, and settle then carries it
            // through to the opening.
            std::thread user([&] { p.recordPermission.answer(*c.userAnswers); });
            user.join();
            settle();
        }
        EXPECT_EQ(p.recordPermission.requests() - asked, c.userAnswers ? 1u : 0u);
        EXPECT_EQ(*answers, std::vector<bool>{c.ok});
        EXPECT_EQ(p.audio.runningIOProcs(), c.ok ? 1u : 0u);
        EXPECT_EQ(Probe(*meter).device(), c.ok ? SimAudio::kMicrophone : 0u);
        // Waits up to a second for the release, so the count below needs no settle.
        meter->stop(1);
        EXPECT_EQ(p.audio.ioProcs(), 0u);
    }
    EXPECT_TRUE(p.log.lines().empty());
}

// The late grant must not open the microphone: the start is still answered, once, with false, and
// no IOProc is created even briefly.
TEST_F(MicrophoneMeterTest, StopWhileThePermissionQuestionIsOpenAnswersFalseWhenGranted) {
    p.recordPermission.setStatus(Status::notDetermined);
    auto meter = make();
    Answers answers = open(*meter);
    meter->stop(0);
    std::thread user([&] { p.recordPermission.answer(true); });
    user.join();
    settle();
    EXPECT_EQ(*answers, std::vector<bool>{false});
    EXPECT_EQ(countCalls(p.audio, "createIOProc"), 0u);
}

TEST_F(MicrophoneMeterTest, ChoosesTheFirstBuiltInInputElseTheDefaultInput) {
    struct Case {
        const char* what;
        std::vector<SimAudioDevice> devices; // added after the table is emptied
        int defaultInput;                    // index into devices, -1 for none
        int chosen;                          // index, -1 for no microphone
    };
    // In the first case the USB device is the default input, yet index 1 is chosen, as it is the
    // first built-in one with input channels. In the second the built-in device has none, so the
    // default at index 1 wins.
    const std::vector<Case> cases = {
        {"first built-in input in list order",
         {input("USB", 1, audio::kTransportUnknown), input("A", 1), input("B", 1)},
         0,
         1},
        {"built-in outputs do not count", {input("Out", 0), input("USB", 2, audio::kTransportUnknown)}, 1, 1},
        {"no built-in microphone: the default input", {input("USB", 1, audio::kTransportUnknown)}, 0, 0},
        {"nothing at all", {}, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        p.log.clear();
        p.audio.removeAllDevices();
        std::vector<AudioObjectId> ids;
        for (const auto& d : c.devices)
            ids.push_back(p.audio.addDevice(d));
        p.audio.setDefaultInput(c.defaultInput >= 0 ? ids[size_t(c.defaultInput)] : 0);
        auto meter = make();
        Answers answers = open(*meter);
        EXPECT_EQ(*answers, std::vector<bool>{c.chosen >= 0});
        if (c.chosen >= 0) {
            EXPECT_EQ(quor::lastIOProcDevice(p.audio), ids[size_t(c.chosen)]);
            EXPECT_TRUE(p.log.lines().empty());
        } else {
            EXPECT_EQ(p.log.lines(), std::vector<std::string>{"Velaquor: no microphone found"});
        }
        meter->stop(1);
        // lastIOProcDevice reads the whole call log, so entries from this case must not reach the
        // next.
        p.audio.clearCalls();
    }
}

TEST_F(MicrophoneMeterTest, RefusalsLogTheStatusAndLeaveNothingOpen) {
    // When start fails the IOProc already exists, so the meter has to destroy it again; when
    // createIOProc fails there is none to destroy.
    for (SimAudioCall call : {SimAudioCall::createIOProc, SimAudioCall::start}) {
        p.log.clear();
        p.audio.fail(call, -66, 1);
        auto meter = make();
        Answers answers = open(*meter);
        EXPECT_EQ(*answers, std::vector<bool>{false});
        EXPECT_EQ(p.log.lines(), std::vector<std::string>{"Velaquor: microphone start failed: -66"});
        EXPECT_EQ(p.audio.ioProcs(), 0u);
        EXPECT_EQ(Probe(*meter).device(), 0u);
        meter->stop(1);
    }
}

TEST_F(MicrophoneMeterTest, TheDevicesRateSetsTheFilter) {
    struct Case {
        double rate;
        float alpha;
    };
    // The figure is 2π times the 120 Hz cutoff. At 44100 it gives 1 - exp(-0.0171), about 0.017; a
    // rate of 0 cannot be divided by, so a fixed 0.016 is expected.
    for (Case c : {Case{44100, float(1 - std::exp(-753.9822368615503 / 44100))}, Case{0, 0.016f}}) {
        p.audio.setDevice(SimAudio::kMicrophone,
                          input("BuiltInMicrophoneDevice", 1, audio::kTransportBuiltIn, c.rate));
        auto meter = make();
        Answers answers = open(*meter);
        EXPECT_EQ(*answers, std::vector<bool>{true});
        EXPECT_EQ(Probe(*meter).alpha(), c.alpha) << c.rate;
        meter->stop(1);
    }
}

TEST_F(MicrophoneMeterTest, MeasuresTheFirstChannelOnlyAndCleansItsSamples) {
    const AudioObjectId device = SimAudio::kMicrophone;
    auto meter = make();
    ASSERT_EQ(*open(*meter), std::vector<bool>{true});
    EXPECT_EQ(hear(*meter, device, tone(480, 1, 0.01f), 1), 0.0); // the first reading sets the floor
    // Loud on the second channel, silent on the first: silence.
    EXPECT_EQ(hear(*meter, device, frames(480, 2, 0.0f, 0.9f), 2), 0.0);
    // A buffer holding fewer samples than channels adds nothing: the level holds.
    EXPECT_EQ(hear(*meter, device, tone(480, 1, 0.5f), 1), 1.0);
    // One sample cannot fill a two-channel frame. The 0.1 s that pass are within the hold, so the
    // level stays at 1.
    EXPECT_EQ(hear(*meter, device, std::vector<float>{0.9f}, 2, 0.1), 1.0);
    // Not-a-number and infinities are silence, and the filter goes on afterwards.
    std::vector<float> poison(480, std::numeric_limits<float>::quiet_NaN());
    poison[3] = std::numeric_limits<float>::infinity();
    const double poisoned = hear(*meter, device, poison, 1);
    EXPECT_TRUE(std::isfinite(poisoned));
    EXPECT_LT(poisoned, 1.0);
    p.loop.advance(1);
    // A filter that feeds its own output back would stay not-a-number for good if one bad sample
    // got in, so a full level here shows that its state was kept finite.
    EXPECT_EQ(hear(*meter, device, tone(480, 1, 0.5f), 1), 1.0);
}

TEST_F(MicrophoneMeterTest, WithoutSamplesTheLevelHoldsForThreeTenthsThenReadsZero) {
    const AudioObjectId device = SimAudio::kMicrophone;
    auto meter = make();
    ASSERT_EQ(*open(*meter), std::vector<bool>{true});
    hear(*meter, device, tone(480, 1, 0.001f), 1);
    const double loud = hear(*meter, device, tone(480, 1, 0.5f), 1);
    EXPECT_EQ(loud, 1.0);
    p.loop.advance(0.2);
    EXPECT_EQ(meter->level(), loud);
    p.loop.advance(0.05);
    EXPECT_EQ(meter->level(), loud); // counted from the last read that had samples, not the last read
    // Now 0.35 s after the last read with samples, past the 0.3 s hold, but only 0.1 s after the
    // last read. Counting from the latter would still give the loud level.
    p.loop.advance(0.1);
    EXPECT_EQ(meter->level(), 0.0);
}

TEST_F(MicrophoneMeterTest, StopStartsTheLevelOverAndAReleaseBehindItKeepsItAtZero) {
    const AudioObjectId device = SimAudio::kMicrophone;
    auto meter = make();
    ASSERT_EQ(*open(*meter), std::vector<bool>{true});
    hear(*meter, device, tone(480, 1, 0.001f), 1);
    EXPECT_EQ(hear(*meter, device, tone(480, 1, 0.5f), 1), 1.0);
    // The release hangs while sound still arrives.
    auto latch = p.audio.hold(SimAudioCall::stop);
    meter->stop(0);
    EXPECT_EQ(meter->level(), 0.0);
    // The release is now stuck in the audio service, so the next buffer is delivered to a device
    // whose meter has already been told to stop.
    ASSERT_TRUE(latch->waitUntilHeld(5));
    p.audio.deliverBuffers(device, {SimBuffer::floats(tone(480, 1, 0.5f), 1)});
    Probe(*meter).syncMeter();
    latch->release();
    settle();
    p.loop.advance(0.01);
    EXPECT_EQ(meter->level(), 0.0);
    EXPECT_EQ(p.audio.ioProcs(), 0u);
}

TEST_F(MicrophoneMeterTest, StopWaitsAtMostAsLongAsAsked) {
    auto meter = make();
    ASSERT_EQ(*open(*meter), std::vector<bool>{true});
    auto latch = p.audio.hold(SimAudioCall::destroyIOProc);
    auto begin = std::chrono::steady_clock::now();
    meter->stop(0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), 0.1);
    ASSERT_TRUE(latch->waitUntilHeld(5));
    // This meter was never opened, but the control queue is shared by the meters, so its stop
    // waits behind the held release and gives up after 0.2 s.
    auto other = make();
    begin = std::chrono::steady_clock::now();
    other->stop(0.2);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GE(waited, 0.19);
    EXPECT_LT(waited, 2.0);
    latch->release();
    settle();
}

TEST_F(MicrophoneMeterTest, WithoutAPermissionServiceStartAnswersFalseOnALaterTurn) {
    p.services.recordPermission = nullptr;
    auto meter = make();
    Answers answers = start(*meter);
    // The answer must not come from inside start, so a caller is not called back before start has
    // returned.
    EXPECT_TRUE(answers->empty());
    p.loop.runPending();
    EXPECT_EQ(*answers, std::vector<bool>{false});
    p.services.recordPermission = &p.recordPermission;
}

} // namespace
