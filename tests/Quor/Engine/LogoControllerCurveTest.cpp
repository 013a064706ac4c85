// The response curve in the engine: loading the stored curve, when a sweep starts, the sweep over virtual
// time read back from the simulated Mac's PWM registers, and what it stores and publishes.
#include "Platform/Core/Value.h"
#include "Quor/Engine/LogoController.h"
#include "Quor/Hardware/LogoBackend.h"
#include "QuorKit/ResponseCurve.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/Quor/Engine/LogoControllerProbe.h"
#include "tests/Quor/Engine/LogoControllerSettingsProbe.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::SimMac;
using platform::Value;
using quor::Effect;
using quor::LogoController;
using quor::LogoControllerProbe;
using quor::LogoControllerSettingsProbe;
using quorkit::ResponseCurve;

// The sweep is timed in frames of 1/30 s, so the tests give virtual time as a number of frames.
constexpr double kFrame = 1.0 / 30.0;
// The two registers always add up to this period, so high-period divided by it is the lit
// fraction.
constexpr double kPeriod = 10000;

// An output that cannot dim below the screen and lights the logo: each frame puts the lit fraction its
// response gives on the simulated Mac's PWM registers, which the engine reads back.
class LedOutput final : public quor::LogoBackend {
public:
    // Keeps a reference to the simulated Mac, which must outlive this output.
    LedOutput(SimMac& mac, std::function<double(float)> response)
        : mac_(mac), response_(std::move(response)) {}

    struct Frame {
        double at;
        float logo, screen;
    };
    std::vector<Frame> frames;
    // May stay empty, in which case frames are stamped 0.
    std::function<double()> clock;

    const std::string& name() const override { return name_; }
    // With false here a sweep can start; it then runs from the screen's level up to 1.0, never
    // below it.
    bool canDimBelowScreen() const override { return false; }
    void start() override {}
    // Records the frame, then turns the logo level into a duty cycle. With the rising response,
    // level 0.75 gives 0.05 + 0.15 * 1.5 = 0.275, so high-period is 2750 and low-period 7250. The
    // screen level is only recorded and does not affect the registers.
    void apply(float logo, float screen) override {
        frames.push_back({clock ? clock() : 0, logo, screen});
        double high = kPeriod * response_(logo);
        mac_.overrideNodeProperty(SimMac::Node::logo, "high-period", Value(high));
        mac_.overrideNodeProperty(SimMac::Node::logo, "low-period", Value(kPeriod - high));
        mac_.overrideNodeProperty(SimMac::Node::logo, "enabled", Value(true));
    }
    std::optional<BrightnessChange> externalBrightnessChange() override { return std::nullopt; }
    void invalidate() override {}
    void stop(float) override {}

private:
    SimMac& mac_;
    std::function<double(float)> response_;
    std::string name_ = "led output";
};

// Dark up to 0.6, then rising.
double rising(float level) {
    // Both branches meet at 0.05 for level 0.6, so there is no jump. Level 0.625 gives 0.0875 and
    // 1.0 gives 0.65.
    return level < 0.6f ? 0.05 : 0.05 + (level - 0.6) * 1.5;
}

double flatLight(float) {
    return 0.2;
}

// Dereferences the JSON result unchecked, so pass only curves that can be encoded.
std::vector<uint8_t> stored(const ResponseCurve& c) {
    return *c.toJSON();
}

// A Mac without the LED's modes (the model rules it out) whose registry still has the logo's PWM node, so the
// engine drives frames and can read the logo back.
struct CurveMachine {
    // Declared first so that it is destroyed last: the controller and its output use this
    // platform's simulated Mac.
    platform::testing::TestPlatform tp;
    std::shared_ptr<LogoController> c;
    // Not owned: the controller takes the output in launch(), and this pointer is good only while
    // the controller keeps it.
    LedOutput* out = nullptr;

    // The ring helper removes the logo, so the logo has to be put back after it. The effect is
    // written to the defaults before the controller exists, which lets launch() begin in it; with
    // breathe, a sweep is already running when launch() returns.
    explicit CurveMachine(Effect effect = Effect::breathe) {
        enginetest::notFirstRun();
        enginetest::makeRingMachine(tp.mac);
        tp.mac.setLogoPresent(true);
        platform::defaults().set("effect", std::string(effect.rawValue()));
    }
    // The controller is still null if a test never launched. It is shut down here, while the
    // platform members are alive.
    ~CurveMachine() {
        if (c) c->shutdown();
    }

    // The output is installed before the controller launches, so the very first frame is recorded.
    // The raw pointer is taken before ownership moves away, and the clock lambda captures this
    // object, which therefore must stay where it is.
    LogoController& launch(std::function<double(float)> response = rising) {
        c = LogoController::make();
        auto output = std::make_unique<LedOutput>(tp.mac, std::move(response));
        out = output.get();
        out->clock = [this] { return tp.clock.uptime(); };
        LogoControllerProbe(*c).setBackend(std::move(output));
        c->launch();
        tp.loop.runPending();
        return *c;
    }
    LogoControllerSettingsProbe probe() { return LogoControllerSettingsProbe(*c); }
    // The extra half frame puts the end between two ticks, so rounding cannot drop the last one:
    // 100 frames advance 100.5 frame lengths.
    void frames(int n) { tp.loop.advance(n * kFrame + kFrame / 2); }
    double wallNow() const { return tp.clock.now(); }
};

TEST(CurveSweep, NineLevelsReadBackAndStored) {
    CurveMachine m;
    LogoController& c = m.launch();
    ASSERT_FALSE(*c.hasLogo);
    ASSERT_TRUE(LogoControllerProbe(c).hasChannel());
    ASSERT_TRUE(*c.measuring);
    // Eight equal steps from the screen's 0.5 to 1.0, each 0.5 / 8 = 0.0625. These values are
    // exact in a float, so plain equality works.
    EXPECT_EQ(m.probe().sweepLevels(),
              (std::vector<float>{0.5f, 0.5625f, 0.625f, 0.6875f, 0.75f, 0.8125f, 0.875f, 0.9375f, 1.0f}));
    // The first level is already on the output by now, so the frames counted from here on are the
    // other eight levels.
    size_t before = m.out->frames.size();
    ASSERT_GE(before, 1u);
    EXPECT_EQ(m.out->frames.back().logo, 0.5f);
    EXPECT_EQ(m.out->frames.back().screen, 0.5f);

    // The first level is read 20 frames after the sweep began, every later one 10 frames after it was shown.
    int64_t start = m.tp.loop.nowNs();
    // Takes fractions so that each check falls half a frame before or after a read, never on it.
    // The reads come at frames 20, 30 and so on up to 20 + 8 * 10 = 100.
    auto until = [&](double frames) { m.tp.loop.runUntil(start + platform::secondsToNs(frames * kFrame)); };
    until(19.5);
    EXPECT_EQ(m.probe().sweepReads(), 0u);
    until(20.5);
    EXPECT_EQ(m.probe().sweepReads(), 1u);
    until(29.5);
    EXPECT_EQ(m.probe().sweepReads(), 1u);
    until(30.5);
    EXPECT_EQ(m.probe().sweepReads(), 2u);

    // 100 frames in all; during them only the sweep's levels reach the output.
    until(99.5);
    ASSERT_TRUE(*c.measuring);
    EXPECT_EQ(m.probe().sweepReads(), 8u);
    until(100.5);
    EXPECT_FALSE(*c.measuring);
    EXPECT_FALSE(m.probe().sweeping());
    std::vector<float> shown;
    // The size check makes a sweep with too few frames fail the comparison below instead of
    // reading past the end.
    for (size_t i = before; i < before + 8 && i < m.out->frames.size(); ++i)
        shown.push_back(m.out->frames[i].logo);
    EXPECT_EQ(shown, (std::vector<float>{0.5625f, 0.625f, 0.6875f, 0.75f, 0.8125f, 0.875f, 0.9375f, 1.0f}));

    ASSERT_TRUE(c.curve->has_value());
    const ResponseCurve& curve = **c.curve;
    ASSERT_EQ(curve.points().size(), 9u);
    for (const auto& p : curve.points())
        EXPECT_NEAR(p.light, rising(p.level), 1e-9) << p.level;
    EXPECT_TRUE(*c.logoResponding);
    // Levels 0.5 and 0.5625 both read 0.05, and 0.625 is the first to read more, so the floor is
    // the last level that is still dark.
    EXPECT_EQ(curve.floor(), 0.5625f);

    auto data = platform::defaults().dataFor("logoCurve");
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(ResponseCurve::fromJSON(*data), curve);
    auto date = platform::defaults().dateFor("logoCurveDate");
    ASSERT_TRUE(date.has_value());
    // The date comes from the simulated wall clock, the one later age checks are set against.
    EXPECT_NEAR(*date, m.wallNow(), 0.1);

    // The motion starts over and frames resume.
    size_t after = m.out->frames.size();
    m.frames(3);
    EXPECT_GT(m.out->frames.size(), after);
}

TEST(CurveSweep, WhenOneStarts) {
    struct Case {
        const char* name;
        Effect effect;
        double screen;
        bool sweeps;
    };
    const Case cases[] = {
        {"breathe", Effect::breathe, 0.5, true},
        {"steady shows its own look", Effect::steady, 0.5, false},
        {"screen at 0.95 leaves no room", Effect::breathe, 0.95, false},
        {"screen just below 0.95", Effect::breathe, 0.94, true},
    };
    for (const Case& k : cases) {
        // Launching in the steady look keeps a sweep from starting before the case's own screen
        // level and effect are set.
        CurveMachine m(Effect::steady);
        LogoController& c = m.launch();
        ASSERT_FALSE(*c.measuring) << k.name;
        c.setScreen(k.screen);
        c.setEffect(k.effect);
        EXPECT_EQ(*c.measuring, k.sweeps) << k.name;
        if (k.sweeps) {
            // The sweep begins at the screen's own level, narrowed to float because the levels are
            // floats.
            EXPECT_EQ(m.probe().sweepLevels().front(), static_cast<float>(k.screen)) << k.name;
        }
    }
}

TEST(CurveSweep, TheAgentsLooks) {
    // An agent at work pulses: measured. An alert's call-out is not.
    {
        CurveMachine m(Effect::steady);
        LogoController& c = m.launch();
        LogoControllerProbe p(c);
        // Agent events sent to the controller are ignored outside the agents mode, so the probe
        // sets the state before the switch. The pulse is then the look at the moment the mode
        // begins.
        p.agents().started("Codex");
        p.publishAgents();
        c.setEffect(Effect::agents);
        ASSERT_EQ(c.look(), LogoController::Look::pulse);
        EXPECT_TRUE(*c.measuring);
    }
    {
        CurveMachine m(Effect::steady);
        LogoController& c = m.launch();
        LogoControllerProbe p(c);
        p.setAlertShowing(true);
        c.setEffect(Effect::agents);
        ASSERT_EQ(c.look(), LogoController::Look::callout);
        EXPECT_FALSE(*c.measuring);
    }
}

TEST(CurveSweep, AStoredCurveIsKeptWhileFreshAndTheScreenStaysNearIt) {
    CurveMachine m(Effect::steady);
    auto old = *ResponseCurve::make({{0.5f, 0.1}, {1.0f, 0.8}});
    platform::defaults().set("logoCurve", Value(stored(old)));
    // Twenty minutes is well within the hour, so only the screen's distance can start a sweep
    // here. Curve and date are stored before launch because that is when they are loaded.
    platform::defaults().set("logoCurveDate", Value::date(m.wallNow() - 20 * 60));
    LogoController& c = m.launch();
    ASSERT_EQ(*c.curve, old);

    c.setEffect(Effect::breathe);
    EXPECT_FALSE(*c.measuring);
    // The curve starts at 0.5: a screen 0.04 below it is still near enough, while 0.06 below it is
    // not.
    c.setScreen(0.46);
    EXPECT_FALSE(*c.measuring);
    c.setScreen(0.44);
    EXPECT_TRUE(*c.measuring);
}

TEST(CurveSweep, AnHourOldCurveIsMeasuredAgain) {
    struct Case {
        double age;
        bool sweeps;
    };
    // One second on either side of 3600 s pins the limit.
    for (Case k : {Case{3599, false}, Case{3601, true}}) {
        CurveMachine m(Effect::steady);
        platform::defaults().set("logoCurve",
                                 Value(stored(*ResponseCurve::make({{0.5f, 0.1}, {1.0f, 0.8}}))));
        platform::defaults().set("logoCurveDate", Value::date(m.wallNow() - k.age));
        LogoController& c = m.launch();
        c.setEffect(Effect::breathe);
        EXPECT_EQ(*c.measuring, k.sweeps) << k.age;
    }
    // A curve without a date counts as old.
    CurveMachine m(Effect::steady);
    platform::defaults().set("logoCurve", Value(stored(*ResponseCurve::make({{0.5f, 0.1}, {1.0f, 0.8}}))));
    LogoController& c = m.launch();
    c.setEffect(Effect::breathe);
    EXPECT_TRUE(*c.measuring);
}

TEST(CurveSweep, AFlatLightIsNotResponding) {
    struct Case {
        double screen;
        bool responding;
    };
    // Over 0.5...1.0 a flat light says the logo does not follow; over 0.85...1.0 the sweep is too short to
    // tell.
    for (Case k : {Case{0.5, false}, Case{0.85, true}}) {
        CurveMachine m(Effect::steady);
        LogoController& c = m.launch(flatLight);
        c.setScreen(k.screen);
        c.setEffect(Effect::breathe);
        ASSERT_TRUE(*c.measuring);
        // Ends half a frame after the ninth and last read, at frame 100.
        m.frames(100);
        ASSERT_FALSE(*c.measuring);
        ASSERT_TRUE(c.curve->has_value());
        // The curve is flat in both cases; only the width of the sweep, 0.5 against 0.15, changes
        // the verdict on the logo.
        EXPECT_FALSE((*c.curve)->moves());
        EXPECT_EQ(*c.logoResponding, k.responding) << k.screen;
    }
}

TEST(CurveSweep, FailedReadsLeaveTheOldCurve) {
    CurveMachine m(Effect::steady);
    auto old = *ResponseCurve::make({{0.5f, 0.1}, {1.0f, 0.8}});
    auto oldData = stored(old);
    platform::defaults().set("logoCurve", Value(oldData));
    // The stored curve has no date and so counts as old, which is what lets the sweep start. The
    // flat light would turn logoResponding false if its readings got through.
    LogoController& c = m.launch(flatLight);
    ASSERT_EQ(*c.curve, old);

    // Set after launch, so the failure affects the sweep's reads and not the start of the engine.
    m.tp.mac.setPropertiesReadFails(SimMac::Node::logo, true);
    c.setEffect(Effect::breathe);
    ASSERT_TRUE(*c.measuring);
    m.frames(100);
    EXPECT_FALSE(*c.measuring);
    EXPECT_EQ(*c.curve, old);
    EXPECT_TRUE(*c.logoResponding);
    EXPECT_EQ(platform::defaults().dataFor("logoCurve"), oldData);
    EXPECT_FALSE(platform::defaults().hasObject("logoCurveDate"));
}

TEST(CurveSweep, StoppingTheOutputDropsTheSweep) {
    CurveMachine m;
    LogoController& c = m.launch();
    ASSERT_TRUE(*c.measuring);
    // By frame 30.5 two levels have been read. Those partial readings must not become a curve.
    m.frames(30);
    c.setOn(false);
    EXPECT_FALSE(*c.measuring);
    EXPECT_FALSE(m.probe().sweeping());
    EXPECT_FALSE(c.curve->has_value());

    // Started again, the sweep starts from its first level.
    c.setOn(true);
    ASSERT_TRUE(*c.measuring);
    EXPECT_EQ(m.probe().sweepIndex(), 0u);
    EXPECT_EQ(m.probe().sweepReads(), 0u);
}

TEST(CurveLoad, StoredCurves) {
    struct Case {
        const char* name;
        std::optional<std::string> json;
        bool loads;
    };
    // Each rejected curve breaks one rule: the unsorted one has valid lights, and the one with
    // light 3 has its levels in order.
    const Case cases[] = {
        {"a curve", R"({"points":[{"level":0.5,"light":0.1},{"level":1,"light":0.6}]})", true},
        {"not JSON", "garbage", false},
        {"unsorted", R"({"points":[{"level":0.9,"light":0.1},{"level":0.5,"light":0.6}]})", false},
        {"light beyond full", R"({"points":[{"level":0.5,"light":0.1},{"level":1,"light":3}]})", false},
        {"nothing stored", std::nullopt, false},
    };
    for (const Case& k : cases) {
        CurveMachine m(Effect::steady);
        if (k.json)
            platform::defaults().set("logoCurve",
                                     Value(std::vector<uint8_t>(k.json->begin(), k.json->end())));
        LogoController& c = m.launch();
        EXPECT_EQ(c.curve->has_value(), k.loads) << k.name;
        // The stored data stays for a sweep to overwrite.
        EXPECT_EQ(platform::defaults().hasObject("logoCurve"), k.json.has_value()) << k.name;
    }
}

TEST(CurveLoad, NotWithoutTheLogosChannel) {
    platform::testing::TestPlatform tp;
    enginetest::notFirstRun();
    // Unlike CurveMachine, this leaves the logo absent, so a perfectly valid stored curve is still
    // not loaded.
    enginetest::makeRingMachine(tp.mac);
    platform::defaults().set("logoCurve", Value(stored(*ResponseCurve::make({{0.5f, 0.1}, {1.0f, 0.8}}))));
    auto c = LogoController::make();
    c->launch();
    tp.loop.runPending();
    EXPECT_FALSE(c->curve->has_value());
    // And the screen ring can dim below the screen: nothing is measured.
    c->setEffect(Effect::breathe);
    EXPECT_FALSE(*c->measuring);
    // No CurveMachine destructor runs here, so the test shuts the controller down itself before
    // the platform goes.
    c->shutdown();
}

} // namespace
