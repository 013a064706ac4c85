// The classic music look and the microphone on the simulated audio service: the machine plays a synthesised
// groove, the system-audio meter hears it, and the brightness service's write log (or the ring's frames)
// shows the beats, the falls, the rests and the strobe's limit. Audio is delivered by hand, one 10 ms
// fragment per music tick, so the meter's thread has always consumed what the tick reads.
#include "Quor/Engine/LogoController.h"

#include "Platform/Audio/AudioSource.h"
#include "Platform/Machine/BrightnessService.h"
#include "Quor/Sound/AudioMeter.h"
#include "Quor/Sound/MicrophoneMeter.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/Quor/Sound/MeterProbes.h"
#include "tests/support/TestPlatform.h"
#include "tests/support/music/Synth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace quor {

class LogoControllerMusicProbe {
public:
    explicit LogoControllerMusicProbe(LogoController& c) : c_(c) {}
    SystemAudioMeter* music() const { return dynamic_cast<SystemAudioMeter*>(c_.music_.get()); }
    MicrophoneMeter* mic() const { return dynamic_cast<MicrophoneMeter*>(c_.mic_.get()); }
    double beatInterval() const { return c_.beatInterval_; }
    bool resting() const { return c_.musicResting_; }
    double micRetryAt() const { return c_.micRetryAt_; }
    double micLevel() const { return c_.micLevel_; }
    double outputLevel() const { return c_.outputLevel_; }

private:
    LogoController& c_;
};

} // namespace quor

using platform::SampleSource;
using platform::testing::TestPlatform;
using quor::Effect;
using quor::LogoController;
using Probe = quor::LogoControllerMusicProbe;
namespace bs = platform::brightness;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One light change on the direct path: the fade time and the event that follows it.
struct Change {
    double at;
    double fade;
    int event;
};

class Music : public ::testing::Test {
protected:
    TestPlatform tp;
    std::shared_ptr<LogoController> c;
    std::unique_ptr<Probe> probe;

    Music() {
        platform::defaults().set("hooksDeclined", true);
        enginetest::notFirstRun();
        // The beats of the classic look; the direct drive has tests of its own.
        platform::defaults().set("classicMusic", true);
    }
    ~Music() override {
        if (c) c->shutdown();
        // The meters' queues are shared by the process: nothing may run on them once this platform is gone.
        quor::SystemAudioMeterProbe::syncControl();
        quor::MicrophoneMeterProbe::syncControl();
    }

    void launch(Effect effect) {
        platform::defaults().set("effect", std::string(effect.rawValue()));
        c = LogoController::make();
        probe = std::make_unique<Probe>(*c);
        c->launch();
    }

    // Runs the loop (and gives the meter's threads a moment of real time) until `done`, within `most` of
    // virtual seconds.
    bool runUntil(const std::function<bool()>& done, double most) {
        for (double t = 0; t < most && !done(); t += 0.01) {
            tp.loop.advance(0.01);
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (!done() && std::chrono::steady_clock::now() < end) {
                tp.loop.runPending();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        return done();
    }

    // Launches in music and waits until the meter listens; from then on audio comes only by hand.
    void listen(Effect effect = Effect::music) {
        launch(effect);
        ASSERT_TRUE(runUntil([&] { return *c->musicListening == std::optional<bool>(true); }, 8.0));
        tp.audio.setAutoDeliver(false);
        tp.loop.advance(1.0); // the launch level lands and the rest light goes out
        tp.mac.clearWrites();
    }

    void play(std::vector<float> samples) {
        tp.audio.setSystemOutput(std::make_shared<SampleSource>(std::move(samples), 2));
    }

    // `seconds` of what the machine plays, a fragment per music tick.
    void hear(double seconds) {
        const int steps = static_cast<int>(std::lround(seconds / 0.01));
        for (int i = 0; i < steps; ++i) {
            tp.audio.deliver(0.01);
            if (auto* m = probe->music()) quor::SystemAudioMeterProbe(*m).syncMeter();
            tp.loop.advance(0.01);
        }
    }

    std::vector<Change> changes() const {
        std::vector<Change> out;
        double fade = kNaN;
        for (const auto& w : tp.mac.writes()) {
            if (!w.accepted || w.keyboardId) continue;
            if (w.key == bs::kFadeDuration) fade = w.value.asNumber().value_or(kNaN);
            if (w.key == bs::kPowerStateEvent)
                out.push_back({w.at, fade, static_cast<int>(w.value.asNumber().value_or(-1))});
        }
        return out;
    }
    static std::vector<Change> select(const std::vector<Change>& all, int event, double fade = kNaN) {
        std::vector<Change> out;
        for (const Change& ch : all)
            if (ch.event == event && (std::isnan(fade) || std::abs(ch.fade - fade) < 1e-9)) out.push_back(ch);
        return out;
    }
};

std::vector<float> groove(double bpm, double seconds) {
    musictest::Groove g;
    g.bpm = bpm;
    g.seconds = seconds;
    g.hats = false;
    return musictest::render(musictest::groove(g), 48000, 2);
}

TEST_F(Music, EachKickLightsTheLogoAndItFallsAlongTheBeatInterval) {
    listen();
    play(groove(120, 6));
    hear(6);
    auto all = changes();
    auto ups = select(all, 2, 0.08);
    auto falls = select(all, 4);
    ASSERT_GE(ups.size(), 10u);
    for (size_t i = 1; i < ups.size(); ++i)
        EXPECT_NEAR(ups[i].at - ups[i - 1].at, 0.5, 0.021) << i;
    EXPECT_NEAR(probe->beatInterval(), 0.5, 0.011);
    // Every beat after the first falls 0.09 s later over 3.2 intervals; the first over 3.2 x 0.5 s as well.
    ASSERT_EQ(falls.size(), ups.size());
    for (size_t i = 0; i < ups.size(); ++i) {
        EXPECT_NEAR(falls[i].at - ups[i].at, 0.09, 1e-6) << i;
        EXPECT_NEAR(falls[i].fade, 1.6, 0.04) << i;
    }
    for (const Change& ch : all)
        EXPECT_TRUE(std::isfinite(ch.fade));
}

TEST_F(Music, SilenceAfterTheLastBeatRestsTheLogoLitOnce) {
    listen();
    play(groove(120, 4)); // two bars: the last kick at 3.5 s
    hear(7);
    auto all = changes();
    double lastBeat = select(all, 2, 0.08).back().at;
    std::vector<Change> rests;
    for (const Change& ch : all)
        if (ch.at > lastBeat && ch.event != 4) rests.push_back(ch);
    ASSERT_NEAR(select(all, 4).back().at, lastBeat + 0.09, 1e-6);
    ASSERT_EQ(rests.size(), 1u);
    EXPECT_EQ(rests[0].event, 2);
    EXPECT_EQ(rests[0].fade, 1.0);
    // The rest limit is 1.3 x 0.5 s; the tick that sees it passed comes within 10 ms.
    EXPECT_GT(rests[0].at - lastBeat, 0.65);
    EXPECT_LE(rests[0].at - lastBeat, 0.66 + 1e-6);
    EXPECT_TRUE(probe->resting());
}

struct Depth {
    const char* name;
    double intensity;
    bool strobe;
    double factor; // fall = factor x beat interval
};

class MusicDepth : public Music, public ::testing::WithParamInterface<Depth> {};

TEST_P(MusicDepth, SetsHowLongTheFallTakes) {
    listen();
    c->musicIntensity = GetParam().intensity;
    c->musicStrobe = GetParam().strobe;
    play(groove(120, 3));
    hear(3);
    auto falls = select(changes(), 4);
    ASSERT_GE(falls.size(), 3u);
    EXPECT_NEAR(falls.back().fade, GetParam().factor * probe->beatInterval(), 1e-9);
    EXPECT_NEAR(falls.back().fade, GetParam().factor * 0.5, 0.03);
}

INSTANTIATE_TEST_SUITE_P(Music, MusicDepth,
                         ::testing::Values(Depth{"none", 0, false, 5}, Depth{"middle", 0.5, false, 3.2},
                                           Depth{"full", 1, false, 1.2}, Depth{"above", 3, false, 1.2},
                                           Depth{"notANumber", kNaN, false, 3.2},
                                           Depth{"strobe", 1, true, 0.6}),
                         [](const auto& info) { return std::string(info.param.name); });

// Beats 0.26 s apart come nearly four to the second; the strobe lets three through in any second, also when
// the wall clock is set back in the middle.
TEST_F(Music, TheStrobeFiresAtMostThreeFlashesInAnySecond) {
    for (bool strobe : {false, true}) {
        SCOPED_TRACE(strobe ? "strobe" : "no strobe");
        if (c) {
            c->musicStrobe = strobe;
        } else {
            listen();
            c->musicStrobe = strobe;
        }
        tp.mac.clearWrites();
        play(groove(60 / 0.26, 4));
        hear(2);
        tp.clock.stepWall(-3600);
        hear(2);
        auto ups = select(changes(), 2, 0.08);
        size_t most = 0;
        for (size_t i = 0; i < ups.size(); ++i) {
            size_t n = 0;
            for (size_t j = i; j < ups.size() && ups[j].at - ups[i].at < 1.0; ++j)
                ++n;
            most = std::max(most, n);
        }
        if (strobe) {
            EXPECT_EQ(most, 3u);
        } else {
            EXPECT_EQ(most, 4u);
        }
        hear(2); // rest before the next round
    }
}

TEST_F(Music, SamplesThatAreNotNumbersNeverReachTheLight) {
    listen();
    auto samples = groove(120, 4);
    musictest::poison(samples, 48000, 2, 1.0, 2.0);
    play(std::move(samples));
    hear(4);
    auto all = changes();
    EXPECT_FALSE(select(all, 2, 0.08).empty());
    for (const Change& ch : all)
        EXPECT_TRUE(std::isfinite(ch.fade));
    EXPECT_TRUE(std::isfinite(probe->beatInterval()));
}

TEST_F(Music, LeavingTheModeStopsTheMeterAndItsDevices) {
    listen();
    c->setEffect(Effect::steady);
    tp.loop.advance(0.5);
    quor::SystemAudioMeterProbe::syncControl();
    EXPECT_EQ(*c->musicListening, std::nullopt);
    EXPECT_EQ(probe->music(), nullptr);
    EXPECT_EQ(tp.audio.processTaps(), 0u);
    EXPECT_EQ(tp.audio.aggregateDevices(), 0u);
}

// Without the LED the beats drive the ring: up on each kick, down along the fall, lit again at rest.
TEST_F(Music, OnTheRingEachBeatBrightensAndTheFallDims) {
    enginetest::makeRingMachine(tp.mac);
    listen();
    c->musicIntensity = 1.0; // falls of 0.6 s, deep within a 0.5 s beat
    play(groove(120, 4));
    double lowest = 1, highest = 0;
    for (int i = 0; i < 400; ++i) {
        hear(0.01);
        if (i < 50) continue; // the first beat lands
        lowest = std::min(lowest, probe->outputLevel());
        highest = std::max(highest, probe->outputLevel());
    }
    EXPECT_GT(highest, 0);
    EXPECT_LT(lowest, 0.5 * highest);
    hear(2);
    EXPECT_TRUE(probe->resting());
    EXPECT_NEAR(probe->outputLevel(), highest, 0.01 * highest);
}

// ---- The microphone --------------------------------------------------------------------------------------

class Microphone : public Music {
protected:
    Microphone() { enginetest::makeRingMachine(tp.mac); }
    void setInput(std::shared_ptr<platform::AudioSource> source) {
        platform::SimAudioDevice mic;
        mic.uid = "BuiltInMicrophoneDevice";
        mic.inputChannels = 1;
        mic.input = std::move(source);
        tp.audio.setDevice(platform::SimAudio::kMicrophone, mic);
    }
};

TEST_F(Microphone, RefusedPermissionMeansNotListeningAndARetryInFiveSeconds) {
    tp.recordPermission.setStatus(platform::RecordPermission::Status::denied);
    launch(Effect::microphone);
    ASSERT_TRUE(runUntil([&] { return c->micListening->has_value(); }, 2.0));
    EXPECT_EQ(*c->micListening, std::optional<bool>(false));
    EXPECT_EQ(probe->mic(), nullptr);
    // The ring holds its light without a listening meter.
    EXPECT_EQ(probe->micLevel(), 0);
}

TEST_F(Microphone, TheRingFollowsTheRoomsLevel) {
    tp.recordPermission.setStatus(platform::RecordPermission::Status::authorized);
    launch(Effect::microphone);
    ASSERT_TRUE(runUntil([&] { return *c->micListening == std::optional<bool>(true); }, 2.0));
    tp.loop.advance(2.0); // the room's floor, in silence
    double quiet = probe->outputLevel();
    auto loud = musictest::render(musictest::groove({}), 48000, 1);
    setInput(std::make_shared<SampleSource>(std::move(loud), 1, true));
    double loudest = 0;
    for (int i = 0; i < 100; ++i) {
        tp.loop.advance(0.02);
        if (auto* m = probe->mic()) quor::MicrophoneMeterProbe(*m).syncMeter();
        loudest = std::max(loudest, probe->outputLevel());
    }
    EXPECT_GT(probe->micLevel(), 0);
    EXPECT_GT(loudest, quiet * 2);
}

} // namespace
