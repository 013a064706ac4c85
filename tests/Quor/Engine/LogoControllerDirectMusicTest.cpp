// The direct music drive on the simulated Mac and the virtual clock: the probe and its texts, the timed frame
// queue, the 5 ms tick's light, dither and writes, the ramp guard's upkeep, resyncs, level landings and the
// fallback to the classic beat fades. The meter listens on the simulated audio service; once a run is on,
// most tests hand frames to the drive themselves, so every frame's light and time is known.
#include "Quor/Engine/LogoController.h"

#include "Platform/Audio/AudioSource.h"
#include "Platform/Machine/BrightnessService.h"
#include "Platform/Machine/Registry.h"
#include "Quor/Sound/AudioMeter.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/Quor/Engine/LogoControllerProbe.h"
#include "tests/Quor/Sound/MeterProbes.h"
#include "tests/support/TestPlatform.h"
#include "tests/support/music/Synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace quor {

class LogoControllerMusicProbe {
public:
    explicit LogoControllerMusicProbe(LogoController& c) : c_(c) {}
    using Run = LogoController::DirectMusicRun;

    SystemAudioMeter* music() const { return dynamic_cast<SystemAudioMeter*>(c_.music_.get()); }
    Run* run() { return c_.directMusic_ ? &*c_.directMusic_ : nullptr; }
    bool starting() const { return c_.directMusicStarting_; }
    std::optional<std::string> failed() const { return c_.directMusicFailed_; }
    int probeFailures() const { return c_.directMusicProbeFailures_; }
    bool reduceMotion() const { return c_.directMusicReduceMotion_; }
    bool lookFast() const { return c_.directMusicLookFast_; }
    bool guardRuns() const { return c_.rampGuardRuns(); }
    RampGuard* guard() const { return c_.rampGuard_.get(); }
    bool tickRuns() const { return c_.directMusicTimer_.active(); }
    bool resting() const { return c_.musicResting_; }
    std::optional<double> appliedNits() const { return c_.appliedNits_; }
    void setOutputDelay(double s) { c_.outputDelay_ = s; }
    int look() const { return c_.directMusicLook(); }
    quormusic::LookEngine::Params params() const { return c_.directMusicParams(); }

    void queue(const LookDrain& drain) { c_.queueDirectMusic(drain); }
    void resync() { c_.resyncDirectMusic(std::nullopt); }
    void startMusic() { c_.startMusic(); }
    void stopMusic() { c_.stopMusic(); }
    void setLaunchLevelPending(bool pending) { c_.launchLevelPending_ = pending; }
    void settleLaunchLevel() {
        c_.landingTimer_.cancel();
        c_.launchLevelPending_ = false;
    }

private:
    LogoController& c_;
};

// The duty the guard was started with, as its follower recorded it.
struct RampGuardProbe {
    static std::optional<double> firstPut(RampGuard& g) {
        std::lock_guard lock(g.lock_);
        if (!g.follow_ || g.follow_->puts().empty()) return std::nullopt;
        return g.follow_->puts().front().duty;
    }
};

} // namespace quor

using platform::SimMac;
using platform::testing::TestPlatform;
using quor::Effect;
using quor::LogoController;
using quor::LookDrain;
using quor::LookStamp;
using Frame = quormusic::LookEngine::Frame;
using Probe = quor::LogoControllerMusicProbe;
namespace bs = platform::brightness;
namespace reg = platform::registry;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Counts the reads of the reduce-motion setting; everything else is the simulated Mac's.
class CountingSystemInfo final : public platform::SystemInfo {
public:
    explicit CountingSystemInfo(platform::SystemInfo& inner) : inner_(inner) {}
    std::optional<platform::Value::Bytes> sysctl(const std::string& n) override { return inner_.sysctl(n); }
    platform::OsVersion osVersion() override { return inner_.osVersion(); }
    std::optional<platform::Value> gestaltAnswer(const std::string& k) override {
        return inner_.gestaltAnswer(k);
    }
    std::vector<std::string> arguments() override { return inner_.arguments(); }
    std::optional<std::string> executablePath() override { return inner_.executablePath(); }
    int32_t pid() override { return inner_.pid(); }
    int32_t parentPid() override { return inner_.parentPid(); }
    std::string homeDirectory() override { return inner_.homeDirectory(); }
    std::optional<std::string> bundleIdentifier() override { return inner_.bundleIdentifier(); }
    std::optional<platform::Value> bundleInfo(const std::string& k) override { return inner_.bundleInfo(k); }
    std::optional<std::string> bundleResource(const std::string& n, const std::string& e) override {
        return inner_.bundleResource(n, e);
    }
    std::vector<std::string> preferredLanguages() override { return inner_.preferredLanguages(); }
    std::optional<std::string> regionCode() override { return inner_.regionCode(); }
    bool reduceMotion() override {
        ++reads;
        return inner_.reduceMotion();
    }
    int reads = 0;

private:
    platform::SystemInfo& inner_;
};

// One level landed in the brightness service with the event that applies it.
struct Landing {
    double at;
    double nits;
};

class DirectMusic : public ::testing::Test {
public:
    TestPlatform tp;
    // Installed by a test that counts the system setting's reads; it outlives the engine's shutdown.
    std::optional<CountingSystemInfo> countingInfo;
    std::shared_ptr<LogoController> c;
    std::unique_ptr<Probe> p;

    DirectMusic() {
        platform::defaults().set("hooksDeclined", true);
        enginetest::notFirstRun();
        // Deterministic by default: on battery the guard runs only after an echo, the service never rewrites
        // the duty, and a read-back takes no virtual time. The guard's tests go on mains.
        tp.mac.setOnBattery(true);
        tp.mac.setEchoes(SimMac::Echoes::never);
        tp.mac.setReadAdvanceNs(0);
    }
    ~DirectMusic() override {
        if (c) c->shutdown();
        // The meters' queues are shared by the process: nothing may run on them once this platform is gone.
        EXPECT_TRUE(quor::SystemAudioMeterProbe::drainControl(tp.loop));
        quor::MicrophoneMeterProbe::syncControl();
    }

    double now() const { return platform::clock().uptime(); }

    void launch() {
        platform::defaults().set("effect", std::string("music"));
        c = LogoController::make();
        p = std::make_unique<Probe>(*c);
        c->launch();
    }

    // The meter opens on its own threads: real time passes until it listens, then only virtual time.
    bool listening() {
        for (int i = 0; i < 800 && !c->musicListening->has_value(); ++i) {
            tp.loop.advance(0.01);
            tp.loop.waitFor([&] { return *c->musicListening == std::optional<bool>(true); }, 0.02);
        }
        tp.audio.setAutoDeliver(false);
        return *c->musicListening == std::optional<bool>(true);
    }
    bool listen() {
        launch();
        bool ok = listening();
        // The launch level has landed: the probe's first attempt need not wait for it.
        p->settleLaunchLevel();
        return ok;
    }
    // The next music start: a new meter, and a new probe unless the drive gave up.
    bool restart() {
        tp.audio.setAutoDeliver(true);
        // The last meter's closing first: a start finds the audio service busy while a call is outstanding.
        p->stopMusic();
        if (!quor::SystemAudioMeterProbe::drainControl(tp.loop)) return false;
        p->startMusic();
        return listening();
    }

    bool advanceUntil(const std::function<bool()>& done, double most, double step = 0.005) {
        for (double t = 0; t < most && !done(); t += step)
            tp.loop.advance(step);
        return done();
    }

    // Listening, probed and running, with no frames from the meter: the tests queue their own.
    void startRun() {
        ASSERT_TRUE(listen());
        ASSERT_TRUE(advanceUntil([&] { return *c->directMusicNote == "on"; }, 10)) << *c->directMusicNote;
        auto* meter = p->music();
        ASSERT_NE(meter, nullptr);
        meter->dropLook();
        quor::SystemAudioMeterProbe(*meter).syncMeter();
        tp.loop.advance(0.02);
        p->run()->queue.clear();
    }

    static LookDrain drain(std::vector<Frame> frames, std::optional<LookStamp> stamp) {
        return LookDrain{std::move(frames), stamp};
    }
    // One frame due now.
    void show(double light) { p->queue(drain({Frame{1.0, light}}, LookStamp{now(), 1.0})); }

    std::vector<SimMac::DutyEvent> controllerWrites() const {
        std::vector<SimMac::DutyEvent> out;
        for (const auto& e : tp.mac.dutyEvents())
            if (e.source == SimMac::DutyEvent::Source::controller) out.push_back(e);
        return out;
    }

public:
    // Every read-back of the logo's channel gives exactly this light (periods of a 1000-tick cycle).
    void readsAs(double light) {
        auto high = static_cast<int64_t>(std::llround(light * 1000));
        tp.mac.overrideNodeProperty(SimMac::Node::logo, reg::kHighPeriod, platform::Value(high));
        tp.mac.overrideNodeProperty(SimMac::Node::logo, reg::kLowPeriod, platform::Value(1000 - high));
    }

protected:
    std::vector<Landing> landings() const {
        std::vector<Landing> out;
        std::optional<Landing> mapped;
        for (const auto& w : tp.mac.writes()) {
            if (!w.accepted || w.keyboardId) continue;
            if (w.key == bs::kNitsMapping) {
                const auto* rows = w.value.asArray();
                const auto* row = rows && !rows->empty() ? (*rows)[0].asArray() : nullptr;
                mapped.reset();
                if (row && row->size() == 2) mapped = Landing{w.at, (*row)[1].asNumber().value_or(kNaN)};
            } else if (w.key == bs::kPowerStateEvent && mapped &&
                       w.value.asNumber() == std::optional<double>(1)) {
                out.push_back(*mapped);
                mapped.reset();
            }
        }
        return out;
    }
};

// ---- The look handed to the analysis engine
// ----------------------------------------------------------------

TEST_F(DirectMusic, LookNumberAndItsParameters) {
    ASSERT_TRUE(listen());
    struct Row {
        std::optional<int64_t> stored;
        int look;
    };
    for (Row row : {Row{std::nullopt, 8}, Row{0, 8}, Row{5, 8}, Row{9, 8}, Row{1, 1}, Row{6, 6}, Row{7, 7},
                    Row{8, 8}}) {
        SCOPED_TRACE(row.stored ? *row.stored : -1);
        if (row.stored)
            platform::defaults().set("devMusicLook", *row.stored);
        else
            platform::defaults().remove("devMusicLook");
        EXPECT_EQ(p->look(), row.look);
        auto params = p->params();
        auto base = row.look == 6   ? quormusic::LookEngine::Params{}
                    : row.look == 7 ? quormusic::LookEngine::Params::onTheGrid
                                    : quormusic::LookEngine::Params::widerBeat;
        EXPECT_EQ(params.grid, base.grid);
        EXPECT_EQ(params.relock, base.relock);
        EXPECT_EQ(params.burst, 15);
        EXPECT_FALSE(params.fast);
    }
    c->setMusicBetaFeel(1.0);
    c->musicBetaDark = true;
    EXPECT_EQ(p->params().punch, 1.0);
    EXPECT_EQ(p->params().dark, 0.0);
}

TEST_F(DirectMusic, TheClassicLookNeverProbes) {
    platform::defaults().set("devMusicLook", int64_t{1});
    ASSERT_TRUE(listen());
    tp.loop.advance(5);
    EXPECT_EQ(*c->directMusicNote, "off");
    EXPECT_FALSE(p->starting());
    EXPECT_EQ(tp.mac.controllerWrites(), 0);
}

// ---- The probe -------------------------------------------------------------------------------------------

struct ReadBack {
    const char* name;
    double read; // what the LED reads 0.03 s after the probe's write
    bool runs;
};

class Probing : public DirectMusic, public ::testing::WithParamInterface<ReadBack> {};

// Four reads of 0.50 in a row: the fourth poll writes 0.485 with the limit 0.5, and the read-back 0.03 s
// later decides.
TEST_P(Probing, WritesNinetySevenPercentOnTheFourthStablePollAndChecksTheReadBack) {
    ASSERT_TRUE(listen());
    readsAs(0.5);
    ASSERT_TRUE(advanceUntil([&] { return tp.mac.controllerWrites() > 0; }, 10, 0.001));
    auto first = controllerWrites();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NEAR(first[0].duty, 0.485, 1e-9);
    readsAs(GetParam().read);
    tp.loop.advance(0.031);
    if (GetParam().runs) {
        ASSERT_NE(p->run(), nullptr);
        EXPECT_EQ(p->run()->top, 0.5);
        EXPECT_EQ(*c->directMusicNote, "on");
        EXPECT_TRUE(platform::defaults().boolFor("directMusic"));
    } else {
        EXPECT_EQ(p->run(), nullptr);
        EXPECT_EQ(*c->directMusicNote, "measuring");
        EXPECT_TRUE(
            tp.log.contains("Velaquor: direct Music probe 1: write didn't read back (lit 0.5000 after 4 "
                            "polls, wrote 0.4850, read 0.4950)"))
            << ::testing::PrintToString(tp.log.lines());
        // The lit level back on the LED.
        EXPECT_NEAR(controllerWrites().back().duty, 0.5, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(DirectMusic, Probing,
                         ::testing::Values(ReadBack{"readsBack", 0.486, true},
                                           ReadBack{"doesNot", 0.495, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three attempts a round; a failed round falls back for now (twice), the third gives up for the process.
TEST_F(DirectMusic, FailedRoundsFallBackForNowThenGiveUp) {
    ASSERT_TRUE(listen());
    tp.mac.setDutyRefused(true);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        tp.mac.clearWrites();
        ASSERT_TRUE(advanceUntil([&] { return !p->starting(); }, 15, 0.05));
        if (round < 3) {
            EXPECT_EQ(*c->directMusicNote, "fades for now: write refused");
            EXPECT_EQ(p->probeFailures(), round);
            // Lit at once by the rest of the classic look.
            EXPECT_TRUE(p->resting());
            ASSERT_FALSE(tp.mac.writes().empty());
            EXPECT_EQ(tp.mac.writes().back().key, bs::kPowerStateEvent);
            EXPECT_TRUE(tp.mac.led().lit);
            ASSERT_TRUE(restart());
            EXPECT_EQ(*c->directMusicNote, "measuring");
        } else {
            EXPECT_EQ(*c->directMusicNote, "fades: write refused");
            EXPECT_EQ(p->failed(), std::optional<std::string>("write refused"));
        }
    }
    EXPECT_TRUE(tp.log.contains("Velaquor: direct Music on fades for now: write refused"));
    EXPECT_TRUE(tp.log.contains("Velaquor: direct Music fell back to fades: write refused"));
    // Given up: no later music start probes, and the note stays.
    ASSERT_TRUE(restart()) << ::testing::PrintToString(tp.log.lines()) << " "
                           << ::testing::PrintToString(*c->musicListening);
    tp.loop.advance(5);
    EXPECT_FALSE(p->starting());
    EXPECT_EQ(*c->directMusicNote, "fades: write refused");
}

struct ProbeFault {
    const char* name;
    std::function<void(DirectMusic&)> fault;
};

class ProbeFaults : public DirectMusic, public ::testing::WithParamInterface<ProbeFault> {};

TEST_P(ProbeFaults, ADarkLedFailsTheRound) {
    ASSERT_TRUE(listen());
    GetParam().fault(*this);
    ASSERT_TRUE(advanceUntil([&] { return *c->directMusicNote != "measuring"; }, 15, 0.05));
    EXPECT_EQ(*c->directMusicNote, "fades for now: logo dark when lit");
    EXPECT_EQ(p->run(), nullptr);
    EXPECT_EQ(tp.mac.controllerWrites(), 0);
}

INSTANTIATE_TEST_SUITE_P(DirectMusic, ProbeFaults,
                         ::testing::Values(ProbeFault{"unreadable",
                                                      [](DirectMusic& t) {
                                                          t.tp.mac.setPropertiesReadFails(SimMac::Node::logo,
                                                                                          true);
                                                      }},
                                           ProbeFault{"dim", [](DirectMusic& t) { t.readsAs(0.005); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectMusic, WithoutADriveItGivesUpAtOnce) {
    tp.mac.setPwmStepFails(SimMac::PwmStep::initWithService);
    ASSERT_TRUE(listen());
    tp.loop.advance(0.1);
    EXPECT_EQ(*c->directMusicNote, "fades: no direct drive on this Mac");
    EXPECT_FALSE(p->starting());
}

// The launch level still landing holds the probe for up to 60 polls (about 7 s) before it tests anyway.
TEST_F(DirectMusic, TheProbeWaitsForTheLaunchLevelAtMostSixtyPolls) {
    for (bool pending : {false, true}) {
        SCOPED_TRACE(pending);
        ASSERT_TRUE(pending ? restart() : listen());
        ASSERT_TRUE(p->starting());
        double t0 = now();
        p->setLaunchLevelPending(pending);
        tp.mac.clearDutyEvents();
        ASSERT_TRUE(advanceUntil([&] { return !controllerWrites().empty(); }, 10, 0.01));
        // The first poll 1.2 s after the start, then one every 0.1 s: the 4th or the 60th writes.
        EXPECT_NEAR(now() - t0, pending ? 7.1 : 1.5, 0.025);
    }
}

// ---- The frame queue -------------------------------------------------------------------------------------

TEST_F(DirectMusic, FramesAreDueWhenHeardPlusTheOutputDelay) {
    startRun();
    auto& run = *p->run();
    p->setOutputDelay(0.1);
    double h = now() + 0.5; // made a moment in the future, so nothing is due during the checks
    p->queue(drain({Frame{10.0, 0.3}, Frame{10.25, 0.4}}, LookStamp{h, 10.2}));
    ASSERT_EQ(run.queue.size(), 2u);
    EXPECT_NEAR(run.queue[0].at, h + 10.0 - 10.2 + 0.1, 1e-9);
    EXPECT_NEAR(run.queue[1].at, h + 10.25 - 10.2 + 0.1, 1e-9);
    // Without a stamp nothing is queued.
    p->queue(drain({Frame{11.0, 0.5}}, std::nullopt));
    EXPECT_EQ(run.queue.size(), 2u);

    // 300 at once keep the newest 200.
    run.queue.clear();
    std::vector<Frame> many;
    for (int i = 0; i < 300; ++i)
        many.push_back(Frame{100.0 + 0.01 * i, 0.5});
    p->queue(drain(many, LookStamp{now() + 10, 0}));
    ASSERT_EQ(run.queue.size(), 200u);
    EXPECT_NEAR(run.queue[0].at - (now() + 10), 101.0 + 0.1, 1e-9);

    // A frame due in the past shows at the next tick and takes every older one with it.
    run.queue.clear();
    double t = now();
    p->queue(drain({Frame{1.0, 0.2}, Frame{1.1, 0.6}, Frame{2.0, 0.9}}, LookStamp{t - 0.05, 1.2}));
    tp.loop.advance(0.005);
    EXPECT_EQ(run.light, 0.6);
    ASSERT_EQ(run.queue.size(), 1u);
    EXPECT_EQ(run.queue[0].light, 0.9);
}

struct BadFrame {
    const char* name;
    Frame frame;
    LookStamp stamp;
};

class NotANumber : public DirectMusic, public ::testing::WithParamInterface<BadFrame> {};

// Whatever the analysis or the stamp got wrong, the drive keeps showing the last good light.
TEST_P(NotANumber, NeverReachesTheDrive) {
    startRun();
    auto& run = *p->run();
    show(0.5);
    tp.loop.advance(0.05);
    tp.mac.clearDutyEvents();
    p->queue(drain({GetParam().frame}, GetParam().stamp));
    EXPECT_EQ(run.queue.size(), 0u);
    tp.loop.advance(0.1);
    EXPECT_EQ(run.light, 0.5);
    auto writes = controllerWrites();
    ASSERT_FALSE(writes.empty());
    for (const auto& w : writes)
        EXPECT_NEAR(w.duty, run.top * 0.5, 1.5 / 960) << w.at;
}

INSTANTIATE_TEST_SUITE_P(DirectMusic, NotANumber,
                         ::testing::Values(BadFrame{"light", Frame{1.0, kNaN}, LookStamp{0, 1.0}},
                                           BadFrame{"infiniteLight", Frame{1.0, kInf}, LookStamp{0, 1.0}},
                                           BadFrame{"time", Frame{kNaN, 0.2}, LookStamp{0, 1.0}},
                                           BadFrame{"host", Frame{1.0, 0.2}, LookStamp{kInf, 1.0}},
                                           BadFrame{"ear", Frame{1.0, 0.2}, LookStamp{0, kNaN}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Frames, ticks and landings all run on uptime: setting the wall clock back moves none of them.
TEST_F(DirectMusic, AWallClockStepMovesNoFrame) {
    startRun();
    auto& run = *p->run();
    show(0.5);
    tp.loop.advance(0.01);
    double t = now();
    p->queue(drain({Frame{1.0, 0.2}}, LookStamp{t + 0.1, 1.0}));
    tp.clock.stepWall(-3600);
    tp.loop.advance(0.095);
    EXPECT_EQ(run.light, 0.5);
    tp.loop.advance(0.01);
    EXPECT_EQ(run.light, 0.2);
}

// ---- The tick --------------------------------------------------------------------------------------------

// Without frames for half a second the light drifts back toward full, 2.5 % of the gap per tick.
TEST_F(DirectMusic, WithoutFramesTheLightDriftsBackToFull) {
    startRun();
    auto& run = *p->run();
    show(0.2);
    tp.loop.advance(0.005);
    ASSERT_EQ(run.light, 0.2);
    tp.loop.advance(0.495);
    EXPECT_EQ(run.light, 0.2) << "still within half a second of the last frame";
    std::vector<double> seen;
    for (int i = 0; i < 3; ++i) {
        tp.loop.advance(0.005);
        seen.push_back(run.light);
    }
    EXPECT_EQ(seen[0], 0.2);
    EXPECT_NEAR(seen[1], 0.22, 1e-12);
    EXPECT_NEAR(seen[2], 0.2395, 1e-12);
    tp.loop.advance(2);
    EXPECT_GT(run.light, 0.99);
}

// Top 0.5 and light 0.31 want 148.8 of the 960 counts: 149, 149, 148, ... on the LED, 148.8 on average;
// without the dither the duty 0.155 is written once and then every 20 ms.
TEST_F(DirectMusic, TheDutyIsDitheredToWholeCountsUnlessTurnedOff) {
    startRun();
    auto& run = *p->run();
    run.top = 0.5;
    auto counts = [&] { return std::llround(tp.mac.led().duty * 960 - 0.01); };
    std::vector<long long> seen;
    double sum = 0;
    for (int i = 0; i < 1000; ++i) {
        show(0.31);
        tp.loop.advance(0.005);
        if (i < 8) seen.push_back(counts());
        sum += double(counts());
    }
    EXPECT_EQ(seen, (std::vector<long long>{149, 149, 148, 149, 149, 149, 149, 148}));
    EXPECT_NEAR(sum / 1000, 148.8, 0.01);
    EXPECT_NEAR(tp.mac.led().duty, (counts() + 0.01) / 960, 1e-6);

    platform::defaults().set("noCountDither", true);
    // Read again at the next 200th tick.
    ASSERT_TRUE(advanceUntil(
        [&] {
            show(0.31);
            return !run.dithers;
        },
        1.01));
    tp.loop.advance(0.02);
    tp.mac.clearDutyEvents();
    for (int i = 0; i < 40; ++i) {
        show(0.31);
        tp.loop.advance(0.005);
    }
    auto writes = controllerWrites();
    ASSERT_GE(writes.size(), 9u);
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_NEAR(writes[i].duty, 0.155, 1e-9);
        if (i > 0) {
            EXPECT_NEAR(writes[i].at - writes[i - 1].at, 0.02, 1e-6);
        }
    }
}

// ---- The guard -------------------------------------------------------------------------------------------

struct GuardRow {
    const char* name;
    bool battery;
    double light;
    bool runs;
};

class GuardUpkeep : public DirectMusic, public ::testing::WithParamInterface<GuardRow> {};

// On mains below 0.4 the guard runs before any echo; on battery, or at 0.4 and above, a guard without an echo
// for 2.5 s is stopped.
TEST_P(GuardUpkeep, RunsAheadOfEchoesOnlyOnMainsAtLowLight) {
    tp.mac.setOnBattery(GetParam().battery);
    startRun();
    auto& run = *p->run();
    show(GetParam().light);
    tp.loop.advance(0.005);
    EXPECT_EQ(p->guardRuns(), GetParam().runs);
    if (GetParam().runs) {
        // The guard writes on its own queue, in real time.
        // Nothing of it wakes the main loop: look again every few milliseconds, for 2 s at most.
        auto written = [&] { return std::abs(tp.mac.led().duty - run.top * GetParam().light) < 1.5 / 960; };
        for (int i = 0; i < 400 && !written(); ++i)
            tp.loop.waitFor(written, 0.005);
        ASSERT_TRUE(written());
        // Started with the duty the tick was about to write, never the "nothing written" marker.
        auto first = quor::RampGuardProbe::firstPut(*p->guard());
        ASSERT_TRUE(first.has_value());
        EXPECT_NEAR(*first, run.top * GetParam().light, 1.5 / 960);
        // Brighter music, and no echo since: stopped.
        show(0.8);
        tp.loop.advance(0.005);
        EXPECT_FALSE(p->guardRuns());
        EXPECT_NE(p->guard(), nullptr) << "kept for a later start";
    }
    tp.loop.advance(0.5);
    EXPECT_EQ(*c->directMusicNote, "on");
    EXPECT_EQ(tp.mac.overlappingWrites(), 0);
}

INSTANTIATE_TEST_SUITE_P(DirectMusic, GuardUpkeep,
                         ::testing::Values(GuardRow{"mainsDim", false, 0.3, true},
                                           GuardRow{"mainsBright", false, 0.5, false},
                                           GuardRow{"batteryDim", true, 0.3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Resyncs
// -----------------------------------------------------------------------------------------------

struct Losses {
    const char* name;
    size_t resyncs; // before the other writer stops
    const char* note;
};

class AnotherWriter : public DirectMusic, public ::testing::WithParamInterface<Losses> {};

// Another writer keeps the LED dark: more than half of 20 checks foreign in 2 s pause the run until the LED
// settles; more than three such resyncs within 20 s give up.
TEST_P(AnotherWriter, ResyncsAndGivesUpAfterMoreThanThreeInTwentySeconds) {
    startRun();
    double top = p->run()->top;
    double t0 = now();
    tp.mac.setForeignWriter(0.0);
    auto resyncs = [&] { return p->run() ? p->run()->watch.resyncs.size() : size_t(0); };
    ASSERT_TRUE(advanceUntil([&] { return resyncs() >= GetParam().resyncs || !p->run(); }, 15));
    tp.mac.setForeignWriter(std::nullopt);
    tp.loop.advance(25);
    EXPECT_EQ(*c->directMusicNote, GetParam().note);
    if (p->run()) {
        EXPECT_EQ(p->run()->watch.resyncs.size(), GetParam().resyncs);
        EXPECT_EQ(p->run()->top, top) << "a dark LED is no lit level";
        EXPECT_FALSE(p->run()->paused);
        EXPECT_NEAR(tp.mac.led().duty, top, 1.5 / 960);
    } else {
        EXPECT_LT(now() - 25 - t0, 20);
        EXPECT_FALSE(platform::defaults().hasObject("directMusic"));
        EXPECT_TRUE(p->resting());
    }
}

INSTANTIATE_TEST_SUITE_P(DirectMusic, AnotherWriter,
                         ::testing::Values(Losses{"three", 3, "on"},
                                           Losses{"four", 4, "fades: lost the logo to another writer"}),
                         [](const auto& info) { return std::string(info.param.name); });

// While the LED settles the run writes nothing and does not read the reduce-motion setting, which it would
// otherwise do on every paused tick.
TEST_F(DirectMusic, APausedRunNeitherWritesNorReadsTheSystemSetting) {
    CountingSystemInfo& info = countingInfo.emplace(tp.mac);
    tp.services.systemInfo = &info;
    startRun();
    auto& run = *p->run();
    readsAs(run.top); // the LED settles at once
    ASSERT_TRUE(advanceUntil([&] { return run.ticks % 200 == 0; }, 1.1));
    p->resync();
    ASSERT_TRUE(run.paused);
    int reads = info.reads;
    int64_t writes = tp.mac.controllerWrites();
    tp.loop.advance(0.3);
    ASSERT_TRUE(run.paused);
    EXPECT_EQ(info.reads, reads);
    EXPECT_EQ(tp.mac.controllerWrites(), writes);
    ASSERT_TRUE(advanceUntil([&] { return !run.paused; }, 1));
    tp.loop.advance(2.0);
    EXPECT_NEAR(info.reads - reads, 2, 1) << "once per 200 ticks again";
}

// ---- Landing levels
// ----------------------------------------------------------------------------------------

// Levels land at most once per 1.5 s, each with a resync; one that waits is replaced by a newer one.
TEST_F(DirectMusic, LevelsLandAtMostOncePerOneAndAHalfSecondsTheNewestWinning) {
    startRun();
    readsAs(0.5); // each landing's resync settles in four polls
    tp.mac.clearWrites();
    double t0 = now();
    c->setLogo(0.2);
    double first = c->directTarget().nits;
    tp.loop.advance(0.5);
    c->setLogo(0.4);
    tp.loop.advance(0.3);
    c->setLogo(0.6);
    double third = c->directTarget().nits;
    tp.loop.advance(3);
    auto landed = landings();
    ASSERT_EQ(landed.size(), 2u);
    EXPECT_NEAR(landed[0].at - t0, 0, 0.001);
    EXPECT_NEAR(landed[0].nits, first, 1e-9);
    EXPECT_NEAR(landed[1].at - landed[0].at, 1.5, 0.001);
    EXPECT_NEAR(landed[1].nits, third, 1e-9);
    EXPECT_EQ(p->appliedNits(), std::optional<double>(third));
    EXPECT_FALSE(p->run()->paused);
}

// A level that comes while a resync measures the LED lands once the resync is over.
TEST_F(DirectMusic, ALevelDuringAResyncStillLands) {
    startRun();
    readsAs(0.5);
    p->resync();
    tp.mac.clearWrites();
    c->setLogo(0.3);
    double wanted = c->directTarget().nits;
    tp.loop.advance(2);
    auto landed = landings();
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_NEAR(landed[0].nits, wanted, 1e-9);
    EXPECT_EQ(p->appliedNits(), std::optional<double>(wanted));
    EXPECT_FALSE(p->run()->paused);
}

// ---- Reduce motion and fast flashing ---------------------------------------------------------------------

TEST_F(DirectMusic, FastFlashingFollowsTheSettingAndReduceMotion) {
    platform::defaults().set(LogoController::kFlashWarningKey, true);
    tp.mac.setReduceMotion(true);
    startRun();
    auto& run = *p->run();
    c->setFastFlashing(true);
    EXPECT_FALSE(p->lookFast()) << "reduce motion holds it back";
    tp.mac.setReduceMotion(false);
    p->queue(drain({Frame{1.0, 0.5}}, LookStamp{now() + 5, 1.0}));
    ASSERT_EQ(run.queue.size(), 1u);
    // Noticed within 200 ticks; the engine is made anew and the frames it made are gone.
    ASSERT_TRUE(advanceUntil([&] { return p->lookFast(); }, 1.0));
    EXPECT_FALSE(p->reduceMotion());
    EXPECT_EQ(run.queue.size(), 0u);
    quor::SystemAudioMeterProbe meter(*p->music());
    // Made on the meter's queues, which do not wake the main loop: look again every few milliseconds.
    for (int i = 0; i < 400 && !meter.hasLook(); ++i)
        tp.loop.waitFor([] { return false; }, 0.005);
    EXPECT_TRUE(meter.hasLook());
    c->setFastFlashing(false);
    EXPECT_FALSE(p->lookFast());
}

// ---- Stopping --------------------------------------------------------------------------------------------

TEST_F(DirectMusic, StoppingHandsTheLedBackToTheService) {
    startRun();
    double top = p->run()->top;
    show(0.3);
    tp.loop.advance(0.1);
    tp.mac.clearWrites();
    tp.mac.clearDutyEvents();
    double t = now();
    c->setEffect(Effect::steady);
    tp.loop.advance(0.5);
    EXPECT_EQ(p->run(), nullptr);
    EXPECT_FALSE(p->tickRuns());
    EXPECT_EQ(*c->directMusicNote, "off");
    EXPECT_FALSE(platform::defaults().hasObject("directMusic"));
    auto writes = controllerWrites();
    ASSERT_FALSE(writes.empty());
    EXPECT_NEAR(writes.front().duty, top, 1.5 / 960) << "the lit level back first";
    // A down and, 10 ms later, an up event: the service takes the LED back.
    std::vector<std::pair<double, int64_t>> events;
    for (const auto& w : tp.mac.writes())
        if (w.key == bs::kPowerStateEvent)
            events.push_back({w.at - t, int64_t(w.value.asNumber().value_or(-1))});
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], (std::pair<double, int64_t>{0, 4}));
    bool upLater = false;
    for (const auto& e : events)
        upLater = upLater || (e.second == 2 && std::abs(e.first - 0.01) < 1e-6);
    EXPECT_TRUE(upLater);
}

// ---- From the sound to the LED
// -----------------------------------------------------------------------------

// A groove the machine plays, heard by the tap and analysed: the duty rises on each kick, half a second
// apart.
TEST_F(DirectMusic, KicksOfWhatThePlayGoesUpOnTheLed) {
    ASSERT_TRUE(listen());
    ASSERT_TRUE(advanceUntil([&] { return *c->directMusicNote == "on"; }, 10));
    musictest::Groove g;
    g.bpm = 120;
    g.seconds = 8;
    g.hats = false;
    tp.audio.setSystemOutput(
        std::make_shared<platform::SampleSource>(musictest::render(musictest::groove(g), 48000, 2), 2));
    tp.mac.clearDutyEvents();
    double t0 = now();
    for (int i = 0; i < 800; ++i) {
        tp.audio.deliver(0.01);
        if (auto* m = p->music()) quor::SystemAudioMeterProbe(*m).syncMeter();
        tp.loop.advance(0.01);
    }
    ASSERT_NE(p->run(), nullptr);
    double top = p->run()->top;
    // Rising edges through the middle of the lit range, each soon after a kick.
    std::vector<double> rises;
    double last = top;
    for (const auto& w : controllerWrites()) {
        // Once the groove is over the light drifts back to full: that is no kick.
        if (w.at - t0 < g.seconds - 0.5 && last < 0.6 * top && w.duty >= 0.6 * top &&
            (rises.empty() || w.at - t0 - rises.back() > 0.2))
            rises.push_back(w.at - t0);
        last = w.duty;
    }
    const std::vector<double> kicks = musictest::groove(g).times(musictest::Voice::kick);
    size_t kicksLit = 0;
    for (double k : kicks) {
        bool lit = false;
        for (double r : rises)
            lit = lit || (r >= k && r < k + 0.08);
        kicksLit += lit ? 1 : 0;
    }
    EXPECT_GE(kicksLit, kicks.size() - 2) << "the first beats go to the tempo";
    EXPECT_LE(rises.size(), kicks.size());
    for (const auto& w : controllerWrites())
        EXPECT_LE(w.duty, top + 1e-9);
}

} // namespace
