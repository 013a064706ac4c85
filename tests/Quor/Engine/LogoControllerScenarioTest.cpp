// A minute of each mode that needs no sound, on virtual time: the LED's luminance sampled as the simulated
// brightness service fades it, checked against what the motion should look like; and a breath on the screen
// ring of a Mac without the LED, checked frame by frame against the motion's shape.
#include "Quor/Engine/LogoController.h"

#include "Platform/Core/Clock.h"
#include "QuorKit/Breath.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/Quor/Engine/LogoControllerProbe.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

using platform::SimMac;
using platform::testing::TestPlatform;
using quor::Effect;
using quor::LogoController;
using quor::LogoControllerProbe;
using Motion = Effect::Motion;

namespace {

constexpr double kMinute = 60.0;

double seconds(int64_t ns) { return static_cast<double>(ns) * 1e-9; }

struct Sample {
    double t; // seconds since launch
    double value;
};

// Times at which the samples cross `level` going up, interpolated between neighbours.
std::vector<double> risesThrough(const std::vector<Sample>& s, double level) {
    std::vector<double> out;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i - 1].value < level && s[i].value >= level)
            out.push_back(s[i - 1].t +
                          (level - s[i - 1].value) / (s[i].value - s[i - 1].value) * (s[i].t - s[i - 1].t));
    return out;
}

// Start times of the stretches below `level`.
std::vector<double> dipsBelow(const std::vector<Sample>& s, double level) {
    std::vector<double> out;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i - 1].value >= level && s[i].value < level) out.push_back(s[i].t);
    return out;
}

std::vector<Sample> between(const std::vector<Sample>& s, double from, double to) {
    std::vector<Sample> out;
    for (const Sample& x : s)
        if (x.t >= from && x.t < to) out.push_back(x);
    return out;
}

double highest(const std::vector<Sample>& s) {
    double v = -1e300;
    for (const Sample& x : s) v = std::max(v, x.value);
    return v;
}

double lowest(const std::vector<Sample>& s) {
    double v = 1e300;
    for (const Sample& x : s) v = std::min(v, x.value);
    return v;
}

std::string show(const std::vector<double>& v) {
    std::ostringstream out;
    for (double x : v) out << " " << x;
    return out.str();
}

class Scenario : public ::testing::Test {
protected:
    TestPlatform tp;
    std::shared_ptr<LogoController> c;
    std::unique_ptr<LogoControllerProbe> p;
    int64_t launchedNs = 0;

    Scenario() {
        platform::defaults().set("hooksDeclined", true);
        enginetest::notFirstRun();
        // The ambient limits lifted: the LED shows every target from 12.5 to 1000 nits as it is.
        tp.mac.runAsAdministrator({platform::AdminAction::liftBrightnessLimits, "lift the limits"});
    }
    ~Scenario() override {
        if (c) c->shutdown();
    }

    void prepare(Effect effect) {
        platform::defaults().set("effect", std::string(effect.rawValue()));
        c = LogoController::make();
        p = std::make_unique<LogoControllerProbe>(*c);
    }
    void launch() {
        launchedNs = tp.loop.nowNs();
        c->launch();
    }
    double sinceLaunch() const { return seconds(tp.loop.nowNs() - launchedNs); }

    // Runs the rest of the minute, sampling the LED every `step`; `during` runs before each sample.
    std::vector<Sample> sampleLed(double step, const std::function<void(double)>& during = {}) {
        std::vector<Sample> out;
        int64_t stepNs = platform::secondsToNs(step);
        for (int64_t at = launchedNs + stepNs; at <= launchedNs + platform::secondsToNs(kMinute); at += stepNs) {
            tp.loop.runUntil(at);
            if (during) during(sinceLaunch());
            out.push_back({sinceLaunch(), tp.mac.led().appliedNits});
        }
        return out;
    }

    double targetNits() const { return c->directTarget().nits; }
};

// ---- Held lights -----------------------------------------------------------------------------------------

struct HeldCase {
    const char* name;
    Effect effect;
    double nits;
};

class HeldLight : public Scenario, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldLight, HoldsTheTargetOnceTheLaunchLevelLands) {
    prepare(GetParam().effect);
    launch();
    ASSERT_EQ(c->directTarget().motion, Motion::hold());
    ASSERT_NEAR(targetNits(), GetParam().nits, 1e-6);

    auto samples = sampleLed(0.02);
    // The launch level lands within 3 s and a half-second fade.
    for (const Sample& s : between(samples, 4.0, kMinute + 1)) {
        ASSERT_NEAR(s.value, GetParam().nits, 0.01 * GetParam().nits) << "at " << s.t << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(Scenario, HeldLight,
                         ::testing::Values(HeldCase{"steady", Effect::steady, 1000},
                                           // A quarter of the luminance while no agent is busy.
                                           HeldCase{"agentsIdle", Effect::agents, 250}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Scenario, BatteryFollowsTheCharge) {
    tp.mac.setBattery(0.5);
    prepare(Effect::battery);
    launch();
    double full = LogoController::nitsFor(0.5), low = LogoController::nitsFor(0.2);

    auto samples = sampleLed(0.02, [&](double t) {
        if (std::abs(t - 30.0) < 1e-6) tp.mac.setBattery(0.2);
    });
    for (const Sample& s : between(samples, 4.0, 30.0)) {
        ASSERT_NEAR(s.value, full, 0.01 * full) << "at " << s.t << " s";
    }
    // The settings check every 2 s sees the new charge; the level lands on the next re-check's fade.
    double landed = -1;
    for (const Sample& s : between(samples, 30.0, kMinute + 1))
        if (landed < 0 && std::abs(s.value - low) <= 0.01 * low) landed = s.t;
    EXPECT_GT(landed, 30.0);
    EXPECT_LE(landed, 30.0 + 2.0 + 0.25 + 0.6);
    for (const Sample& s : between(samples, 33.0, kMinute + 1)) {
        ASSERT_NEAR(s.value, low, 0.01 * low) << "at " << s.t << " s";
    }
    EXPECT_EQ(*c->batteryCharge, std::optional<double>(0.2));
}

// ---- Breaths ---------------------------------------------------------------------------------------------

struct BreathCase {
    const char* name;
    double speed;
    double period;
};

class Breathing : public Scenario, public ::testing::WithParamInterface<BreathCase> {};

TEST_P(Breathing, RisesAndFallsOncePerPeriod) {
    platform::defaults().set("breatheSpeed", GetParam().speed);
    prepare(Effect::breathe);
    launch();
    double period = GetParam().period;
    ASSERT_EQ(c->directTarget().motion, Motion::breathe(quorkit::Breath::period(GetParam().speed)));
    double target = targetNits();

    auto samples = sampleLed(0.02);
    // From the first breath after the launch level landed.
    auto rises = risesThrough(between(samples, 4.0 + period, kMinute + 1), 0.5 * target);
    ASSERT_GE(rises.size(), static_cast<size_t>((kMinute - 4.0) / period) - 2) << show(rises);
    for (size_t i = 1; i < rises.size(); ++i) {
        SCOPED_TRACE("breath from " + std::to_string(rises[i - 1]) + " s");
        EXPECT_NEAR(rises[i] - rises[i - 1], period, 0.03 * period);
        auto breath = between(samples, rises[i - 1], rises[i]);
        // The fall begins 40 % into the rise's fade: the peak comes near the target but never reaches it.
        EXPECT_GE(highest(breath), 0.7 * target);
        EXPECT_LE(highest(breath), 0.95 * target);
        EXPECT_LE(lowest(breath), 0.05 * target);
    }
    double measured = (rises.back() - rises.front()) / static_cast<double>(rises.size() - 1);
    EXPECT_NEAR(measured, period, 0.01 * period);
}

INSTANTIATE_TEST_SUITE_P(Scenario, Breathing,
                         ::testing::Values(BreathCase{"slowest", 0.0, 10.0}, BreathCase{"fastest", 1.0, 3.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The agents' motions ---------------------------------------------------------------------------------

TEST_F(Scenario, WorkingAgentPulsesEverySeventeenTenthsOfASecond) {
    prepare(Effect::agents);
    p->agents().started("Claude Code");
    p->publishAgents();
    launch();
    ASSERT_EQ(c->directTarget().motion, Motion::pulse());
    double target = targetNits();
    ASSERT_NEAR(target, 1000, 1e-6);

    auto samples = between(sampleLed(0.01), 4.0, kMinute + 1);
    auto dips = dipsBelow(samples, 0.5 * target);
    ASSERT_GE(dips.size(), 31u) << show(dips);
    for (size_t i = 1; i < dips.size(); ++i) {
        SCOPED_TRACE("dip at " + std::to_string(dips[i - 1]) + " s");
        EXPECT_NEAR(dips[i] - dips[i - 1], 1.7, 0.02);
        auto cycle = between(samples, dips[i - 1], dips[i]);
        EXPECT_LE(lowest(cycle), 0.3 * target);
        EXPECT_GE(highest(cycle), 0.95 * target);
    }
}

TEST_F(Scenario, CalloutBlinksTwicePerCycle) {
    prepare(Effect::agents);
    p->setAlertShowing(true);
    launch();
    ASSERT_EQ(c->directTarget().motion, Motion::callout());
    double target = targetNits();
    ASSERT_NEAR(target, LogoController::kMaxNits, 1e-6);

    auto samples = between(sampleLed(0.01), 4.0, kMinute + 1);
    auto blinks = dipsBelow(samples, 0.1 * target);
    ASSERT_GE(blinks.size(), 76u) << show(blinks);
    // The two blinks of a cycle start 0.30 s apart; the next cycle's first comes 1.12 s after the second.
    size_t first = blinks[1] - blinks[0] < 0.7 ? 0 : 1;
    for (size_t i = first + 1; i < blinks.size(); ++i) {
        SCOPED_TRACE("blink at " + std::to_string(blinks[i - 1]) + " s");
        bool withinCycle = (i - first) % 2 == 1;
        EXPECT_NEAR(blinks[i] - blinks[i - 1], withinCycle ? 0.30 : 1.12, 0.02);
        EXPECT_GE(highest(between(samples, blinks[i - 1], blinks[i])), 0.95 * target);
        EXPECT_LE(lowest(between(samples, blinks[i - 1], blinks[i - 1] + 0.12)), 0.02 * target);
    }
}

// ---- The screen ring -------------------------------------------------------------------------------------

TEST_F(Scenario, RingBreathesAlongTheMotionsShape) {
    enginetest::makeRingMachine(tp.mac);
    platform::defaults().set("logo", 0.5);
    prepare(Effect::breathe);
    ASSERT_FALSE(*c->hasLogo);
    launch();
    ASSERT_TRUE(p->frameRuns());
    ASSERT_FALSE(p->directRuns());

    Motion motion = c->directTarget().motion;
    ASSERT_EQ(motion, Motion::breathe(quorkit::Breath::period(Effect::defaultBreatheSpeed)));
    double base = 0.12 + 0.88 * LogoController::brightnessFor(targetNits());
    ASSERT_NEAR(base, 0.12 + 0.88 * 0.5, 1e-6);

    // Each sample falls halfway between two frames and reads the one before it.
    const int64_t frameNs = platform::secondsToNs(1.0 / 30.0);
    double top = 0, bottom = 1;
    for (int64_t k = 0; k * frameNs < platform::secondsToNs(kMinute); ++k) {
        tp.loop.runUntil(launchedNs + k * frameNs + frameNs / 2);
        double t = seconds(k * frameNs);
        double expected = base * Effect::shape(motion, t);
        ASSERT_NEAR(p->outputLevel(), expected, 1e-5) << "frame " << k << " at " << t << " s";
        top = std::max(top, p->outputLevel());
        bottom = std::min(bottom, p->outputLevel());
    }
    // The whole breath was drawn, from its floor to its peak.
    EXPECT_NEAR(top, base, 0.01 * base);
    EXPECT_LT(bottom, 0.1 * base);
}

} // namespace
