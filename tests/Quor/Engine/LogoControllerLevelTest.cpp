// The level chain: the two summaries, the target, the level writes of the direct path, the frames of the screen
// ring, the sliders, the mode change and the preview level, all on the simulated Mac and the virtual clock.
#include "Quor/Engine/LogoController.h"
#include "Platform/Machine/BrightnessService.h"
#include "Platform/Machine/Registry.h"
#include "Quor/Hardware/LogoHardware.h"
#include "QuorKit/AgentHooks.h"
#include "QuorKit/Breath.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/Quor/Engine/LogoControllerProbe.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quor {
// Readable failures for motions.
void PrintTo(const Effect::Motion& m, std::ostream* os) {
    // The table is indexed by the kind's integer value, so its entries must stand in the order of
    // the enumerators, and a new kind needs an entry at its own place.
    static const char* const names[] = {"breathe", "curve", "hold", "dark", "pulse", "callout", "music", "microphone"};
    *os << names[static_cast<int>(m.kind())];
    // The period is printed for a breath because two breaths of different periods are unequal
    // motions; without the number a failure would read "breathe" on both sides.
    if (m.kind() == Effect::Motion::Kind::breathe) *os << "(" << m.period() << ")";
}
} // namespace quor

namespace {

namespace bs = platform::brightness;
using platform::SimMac;
using quor::Effect;
using quor::LogoController;
using quor::LogoControllerProbe;
using Motion = Effect::Motion;
using Look = LogoController::Look;
using Light = LogoController::Light;
using AgentState = LogoController::AgentState;

// The ring renders 30 frames a second, so advancing the clock by this much lets one frame run.
constexpr double kFrame = 1.0 / 30.0;
// Tests look this text up in the log both to find it and to find it missing. It must match the
// controller's wording to the letter, or the checks for its absence would pass whatever happens.
constexpr const char* kLanding = "Velaquor: the launch level didn't land by itself, landing it";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The brightness whose luminance is exactly these nits.
double brightnessOf(double nits) {
    // The slider is logarithmic: nits = kMinNits * 80^brightness, which runs from 12.5 at 0 to
    // 1000 at 1. This is the inverse, so 500 nits gives ln(40) / ln(80), about 0.842. Nits below
    // kMinNits would give a negative brightness, which the controller clamps to 0.
    return std::log(nits / LogoController::kMinNits) / std::log(80.0);
}

// One simulated Mac with a controller on it. The home folder is a fresh temporary one, so that the agent hooks
// never touch the real one, and the one-time move to the single switch is taken as done, so that a launch keeps
// the stored settings.
struct Machine {
    // The plain simulated Mac has the LED and takes the direct path; a ring machine has none and
    // takes the frame path.
    enum Kind { led, ring };

    // Declared before the controller, so that the clock, the loop and the simulated Mac are
    // destroyed after it.
    platform::testing::TestPlatform tp;
    std::shared_ptr<LogoController> c;

    // No controller is made here. A test can still change the stored settings or the simulated Mac
    // between constructing the machine and calling launch(), and the launch then sees them.
    explicit Machine(Kind kind = led) {
        enginetest::notFirstRun();
        enginetest::withoutSound(tp);
        if (kind == ring) enginetest::makeRingMachine(tp.mac);
    }
    // The controller is shut down and released while the test platform is still whole, as members
    // are destroyed after this body. A test that never made a controller leaves the pointer null,
    // hence the check.
    ~Machine() {
        if (c) c->shutdown();
        c.reset();
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Making without launching lets a test exchange parts of the controller, such as its output,
    // before anything is started.
    LogoController& make() {
        c = LogoController::make();
        return *c;
    }
    // Makes the controller if the test has not done so, launches it and runs the work that is due
    // now. The clock stays where it is, so what a launch does later, such as landing the first
    // level after 3 s, is still ahead when this returns.
    LogoController& launch() {
        if (!c) make();
        c->launch();
        tp.loop.runPending();
        return *c;
    }
    // The probe wraps the controller itself, so make() or launch() has to come first.
    LogoControllerProbe probe() { return LogoControllerProbe(*c); }
    // Uptime, the same clock that stamps the recorded writes. It is unaffected by steps of the
    // wall clock.
    double now() const { return tp.clock.uptime(); }

    struct LevelWrite {
        double at;
        double nits;     // the flat level of an engine mapping; NaN for any other table
        size_t rows;
    };
    // The accepted writes of the level mapping.
    std::vector<LevelWrite> levelWrites() const {
        std::vector<LevelWrite> out;
        for (const auto& w : tp.mac.writes()) {
            // A write the service refused changed nothing on the Mac, so it is left out of the
            // counts the tests make.
            if (w.key != bs::kNitsMapping || !w.accepted) continue;
            // A value that is not a table of numbers gives no rows; it is still listed, with 0
            // rows and NaN nits, so that a count of the writes stays right.
            auto rows = w.value.asDoubleRows();
            size_t n = rows ? rows->size() : 0;
            // An engine mapping is two rows of two columns with the same second value: a table
            // ending in 500 in both rows reads as 500 nits. The sizes are tested before the
            // columns are read. Any other table gets NaN, which fails a comparison with an
            // expected level instead of passing by chance.
            bool flat = n == 2 && (*rows)[0].size() == 2 && (*rows)[1].size() == 2 && (*rows)[0][1] == (*rows)[1][1];
            out.push_back({w.at, flat ? (*rows)[0][1] : kNaN, n});
        }
        return out;
    }
    // When the lighting event was written.
    std::vector<double> events(int64_t event) const {
        std::vector<double> out;
        for (const auto& w : tp.mac.writes())
            if (w.key == bs::kPowerStateEvent && w.accepted && w.value.asInteger() == event) out.push_back(w.at);
        return out;
    }
    std::vector<SimMac::OverlayRecord::Opacity> opacities() const {
        // Overlays are looked at from the newest, so these are the opacities of the ring shown
        // last. With no overlay the list is empty, and tests can take its size without a check.
        auto all = tp.mac.overlays();
        return all.empty() ? std::vector<SimMac::OverlayRecord::Opacity>{} : all.back().opacities;
    }
};

// ---- The look -------------------------------------------------------------------------------------------------

TEST(LevelSummaries, Look) {
    struct Case {
        const char* name;
        Effect effect;
        std::optional<AgentState> preview;
        bool alert;
        bool working;
        Look expected;
    };
    // The order of precedence these rows fix for agents mode: a preview decides first, even the
    // waiting preview that shows no special look, then the alert, then working agents, and
    // otherwise the mode's own look. Outside agents mode none of the three has a say.
    const Case cases[] = {
        {"agents, needsYou preview, nobody working", Effect::agents, AgentState::needsYou, false, false, Look::callout},
        {"agents, working preview, nobody working", Effect::agents, AgentState::working, false, false, Look::pulse},
        {"agents, waiting preview beats working agents", Effect::agents, AgentState::waiting, false, true, Look::effect},
        {"agents, waiting preview beats the alert", Effect::agents, AgentState::waiting, true, false, Look::effect},
        {"agents, alert showing", Effect::agents, std::nullopt, true, false, Look::callout},
        {"agents, alert showing beats working agents", Effect::agents, std::nullopt, true, true, Look::callout},
        {"agents, an agent working", Effect::agents, std::nullopt, false, true, Look::pulse},
        {"agents, nobody working", Effect::agents, std::nullopt, false, false, Look::effect},
        {"steady, needsYou preview", Effect::steady, AgentState::needsYou, false, false, Look::effect},
        {"breathe, working preview", Effect::breathe, AgentState::working, false, false, Look::effect},
        {"breathe, alert and working agents", Effect::breathe, std::nullopt, true, true, Look::effect},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new machine for each row, so that agents, alerts and stored settings of one row can't
        // reach the next.
        Machine m;
        LogoController& c = m.launch();
        auto p = m.probe();
        // The field is assigned directly, which leaves out what setEffect() also does: storing the
        // mode, restarting the motion and connecting the agent hooks. look() is worked out from
        // the current state when asked, so no refresh is needed.
        c.effect = k.effect;
        c.agentPreview = k.preview;
        p.setAlertShowing(k.alert);
        if (k.working) {
            // The start is recorded first and published after, so that the published state has the
            // agent in it.
            p.agents().started("Claude Code");
            p.publishAgents();
        }
        EXPECT_EQ(c.look(), k.expected);
    }
}

// ---- The light ------------------------------------------------------------------------------------------------

TEST(LevelSummaries, Light) {
    struct Case {
        const char* name;
        Machine::Kind kind;
        Effect effect;
        bool off;          // the LED switched off, or the ring switched off
        bool lowPower;
        bool displayGone;
        bool alert;        // agents mode with the alert showing
        bool dark;         // matching the screen and the screen is down
        Light expected;
        // Checked apart from the light, since the two don't follow from each other: in low power
        // the LED reads steady and the ring reads off, yet both are paused.
        bool paused;       // pausedForLowPower
    };
    // The rows pair the two kinds of Mac. A missing display puts out the LED but not the ring. Low
    // power leaves the LED steady, unless the battery mode or an alert keeps it animated, while
    // the ring goes off. An alert also lights the LED when the screen is down.
    const Case cases[] = {
        {"LED steady", Machine::led, Effect::steady, false, false, false, false, false, Light::steady, false},
        {"LED breathe", Machine::led, Effect::breathe, false, false, false, false, false, Light::animated, false},
        {"LED agents nobody working", Machine::led, Effect::agents, false, false, false, false, false, Light::animated, false},
        {"LED agents alert", Machine::led, Effect::agents, false, false, false, true, false, Light::animated, false},
        {"LED logo off", Machine::led, Effect::breathe, true, false, false, false, false, Light::off, false},
        {"LED logo off in steady", Machine::led, Effect::steady, true, false, false, false, false, Light::off, false},
        {"LED display gone", Machine::led, Effect::breathe, false, false, true, false, false, Light::off, false},
        {"LED low power steady", Machine::led, Effect::steady, false, true, false, false, false, Light::steady, true},
        {"LED low power breathe", Machine::led, Effect::breathe, false, true, false, false, false, Light::steady, true},
        {"LED low power battery holds", Machine::led, Effect::battery, false, true, false, false, false, Light::animated, false},
        {"LED low power agents alert", Machine::led, Effect::agents, false, true, false, true, false, Light::animated, false},
        {"LED dark with the screen", Machine::led, Effect::breathe, false, false, false, false, true, Light::off, false},
        {"LED dark with the screen, alert", Machine::led, Effect::agents, false, false, false, true, true, Light::animated, false},
        {"ring steady", Machine::ring, Effect::steady, false, false, false, false, false, Light::steady, false},
        {"ring breathe", Machine::ring, Effect::breathe, false, false, false, false, false, Light::animated, false},
        {"ring off", Machine::ring, Effect::breathe, true, false, false, false, false, Light::off, false},
        {"ring without a display still glows", Machine::ring, Effect::steady, false, false, true, false, false, Light::steady, false},
        {"ring low power steady", Machine::ring, Effect::steady, false, true, false, false, false, Light::off, true},
        {"ring low power breathe", Machine::ring, Effect::breathe, false, true, false, false, false, Light::off, true},
        // Only a Mac with the LED follows the battery; on the ring, battery mode pauses like any other.
        {"ring low power battery", Machine::ring, Effect::battery, false, true, false, false, false, Light::off, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Machine m(k.kind);
        LogoController& c = m.launch();
        auto p = m.probe();
        // An alert has an effect on the look in agents mode alone, so a row with an alert runs in
        // that mode whatever its effect field says.
        c.effect = k.alert ? Effect(Effect::agents) : k.effect;
        if (k.alert) p.setAlertShowing(true);
        if (k.off) {
            // The LED and the ring have separate switches with opposite senses: logoOff is set to
            // put the LED out, ringOn is cleared to put the ring out.
            if (k.kind == Machine::led) c.logoOff = true;
            else c.ringOn = false;
        }
        c.lowPower = k.lowPower;
        if (k.displayGone) c.display = std::nullopt;
        if (k.dark) {
            c.followsScreen = true;
            c.screenDownConfirmed = true;
        }
        EXPECT_EQ(c.pausedForLowPower(), k.paused);
        EXPECT_EQ(c.light(), k.expected);
    }
}

// ---- The target -----------------------------------------------------------------------------------------------

TEST(LevelTarget, DirectTarget) {
    using Setup = void (*)(LogoController&, LogoControllerProbe&);
    // The setup is a plain function pointer, so the lambdas in the table can't capture anything.
    // They reach the controller and the probe through their parameters.
    struct Case {
        const char* name;
        Machine::Kind kind;
        Setup setup;
        double nits;
        Motion motion;
    };
    // Half of a logarithmic slider is the geometric mean of its ends: the square root of 12.5 *
    // 1000, about 111.8 nits, and not the 506 nits halfway between them.
    const double half = 12.5 * std::sqrt(80.0);
    // Each row changes just the fields it needs after a launch. Rows that leave the brightness
    // alone and expect 1000 nits rest on a launch starting at full brightness.
    const Case cases[] = {
        {"steady at 0", Machine::led, [](LogoController& c, LogoControllerProbe&) { c.logo = 0; }, 12.5, Motion::hold()},
        {"steady at 1", Machine::led, [](LogoController& c, LogoControllerProbe&) { c.logo = 1; }, 1000, Motion::hold()},
        {"steady at 0.5", Machine::led, [](LogoController& c, LogoControllerProbe&) { c.logo = 0.5; }, half, Motion::hold()},
        {"brightness 1.4 clamps", Machine::led, [](LogoController& c, LogoControllerProbe&) { c.logo = 1.4; }, 1000,
         Motion::hold()},
        {"brightness -0.2 clamps", Machine::led, [](LogoController& c, LogoControllerProbe&) { c.logo = -0.2; }, 12.5,
         Motion::hold()},
        {"breathe at the default speed", Machine::led,
         [](LogoController& c, LogoControllerProbe&) {
             c.effect = Effect::breathe;
             c.logo = 0.5;
         },
         half, Motion::breathe(quorkit::Breath::period(Effect::defaultBreatheSpeed))},
        {"breathe at the fastest speed", Machine::led,
         [](LogoController& c, LogoControllerProbe&) {
             c.effect = Effect::breathe;
             c.breatheSpeed = 1.0;
         },
         1000, Motion::breathe(3.0)},
        {"microphone", Machine::led,
         [](LogoController& c, LogoControllerProbe&) {
             c.effect = Effect::microphone;
             c.logo = 0.5;
         },
         half, Motion::microphone()},
        {"music", Machine::led, [](LogoController& c, LogoControllerProbe&) { c.effect = Effect::music; }, 1000,
         Motion::music()},
        {"music beta", Machine::led,
         [](LogoController& c, LogoControllerProbe&) {
             // Both music modes share one motion; the brightness of 0 shows that the level still
             // comes from the slider.
             c.effect = Effect::musicBeta;
             c.logo = 0;
         },
         12.5, Motion::music()},
        {"agents nobody working at 0", Machine::led,
         [](LogoController& c, LogoControllerProbe&) {
             c.effect = Effect::agents;
             c.logo = 0;
         },
         12.5, Motion::hold()},
        {"agents nobody working at 1", Machine::led,
         [](LogoController& c, LogoControllerProbe&) {
             // With nobody working, agents mode shows a quarter of the slider's luminance: 1000 /
             // 4 = 250. The quarter is taken of the nits and not of the slider position.
             c.effect = Effect::agents;
             c.logo = 1;
         },
         250, Motion::hold()},
        {"agents nobody working at 0.5", Machine::led,
         [](LogoController& c, LogoControllerProbe&) {
             c.effect = Effect::agents;
             c.logo = 0.5;
         },
         half / 4, Motion::hold()},
        {"agents quarter never below 12.5", Machine::led,
         [](LogoController& c, LogoControllerProbe&) {
             // At 0.2 the slider stands for about 30 nits, whose quarter is 7.5. That is below the
             // lowest level, so the target is raised to 12.5.
             c.effect = Effect::agents;
             c.logo = 0.2;
         },
         12.5, Motion::hold()},
        {"agents at work pulse at full luminance", Machine::led,
         [](LogoController& c, LogoControllerProbe& p) {
             c.effect = Effect::agents;
             c.logo = 0.5;
             // Work lifts the quarter: the same 0.5 that gives about 28 nits when idle now gives
             // the full 111.8.
             p.agents().started("Codex");
             p.publishAgents();
         },
         half, Motion::pulse()},
        {"agents alert calls out at 1000", Machine::led,
         [](LogoController& c, LogoControllerProbe& p) {
             // The slider is at its lowest on purpose: a call-out goes to 1000 nits whatever the
             // brightness says.
             c.effect = Effect::agents;
             c.logo = 0;
             p.setAlertShowing(true);
         },
         1000, Motion::callout()},
        {"needsYou preview calls out", Machine::led,
         [](LogoController& c, LogoControllerProbe&) {
             c.effect = Effect::agents;
             c.logo = 0.3;
             c.agentPreview = AgentState::needsYou;
         },
         1000, Motion::callout()},
        {"battery with a known charge", Machine::led,
         [](LogoController& c, LogoControllerProbe&) {
             // The slider at 1 would give 1000 nits, so the expected level of about 46.5, that of
             // a brightness of 0.3, can come from the charge alone.
             c.effect = Effect::battery;
             c.logo = 1;
             c.batteryCharge = 0.3;
         },
         LogoController::nitsFor(0.3), Motion::hold()},
        {"battery without a charge falls back to logo", Machine::led,
         [](LogoController& c, LogoControllerProbe&) {
             c.effect = Effect::battery;
             c.logo = 0.5;
             c.batteryCharge = std::nullopt;
         },
         half, Motion::hold()},
        // Following the battery rules matching the screen out.
        {"battery without a charge ignores the screen", Machine::led,
         [](LogoController& c, LogoControllerProbe&) {
             c.effect = Effect::battery;
             c.logo = 0.5;
             c.batteryCharge = std::nullopt;
             // If the screen were matched, its level of 0.1 would give about 19 nits instead of
             // the slider's 111.8.
             c.followsScreen = true;
             c.screenLevel = 0.1;
         },
         half, Motion::hold()},
        {"steady matching the screen", Machine::led,
         [](LogoController& c, LogoControllerProbe&) {
             // Matching the screen puts the screen level in the slider's place; the slider alone
             // would give 1000 nits.
             c.logo = 1;
             c.followsScreen = true;
             c.screenLevel = 0.5;
         },
         half, Motion::hold()},
        {"dark with the screen", Machine::led,
         [](LogoController& c, LogoControllerProbe&) {
             // The motion carries the darkness. The target's level stays at 12.5 nits and doesn't
             // go to 0.
             c.effect = Effect::breathe;
             c.logo = 0;
             c.followsScreen = true;
             c.screenDownConfirmed = true;
         },
         12.5, Motion::dark()},
        {"the sleep light breathes at 5 s", Machine::led,
         [](LogoController& c, LogoControllerProbe&) {
             // The previewed sleep light replaces the motion of the mode, here music, by its own
             // breath, but keeps the slider's level.
             c.effect = Effect::music;
             c.logo = 0.5;
             c.sleepLightPreviewing = true;
         },
         half, Motion::breathe(5.0)},
        {"a call-out outranks the sleep light", Machine::led,
         [](LogoController& c, LogoControllerProbe& p) {
             c.effect = Effect::agents;
             c.sleepLightPreviewing = true;
             p.setAlertShowing(true);
         },
         1000, Motion::callout()},
        {"ring battery does not follow the charge", Machine::ring,
         [](LogoController& c, LogoControllerProbe&) {
             // A charge of 0.9 would give about 645 nits, so the expected 111.8 shows that the
             // ring ignores it.
             c.effect = Effect::battery;
             c.logo = 0.5;
             c.batteryCharge = 0.9;
         },
         half, Motion::hold()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Machine m(k.kind);
        LogoController& c = m.launch();
        auto p = m.probe();
        k.setup(c, p);
        // The target is worked out from the state alone, so it can be asked for on a ring machine
        // too, although the direct path doesn't run there.
        LogoController::Target t = c.directTarget();
        // The tolerance is relative, because the levels span a factor of 80.
        EXPECT_NEAR(t.nits, k.nits, 1e-9 * k.nits);
        EXPECT_EQ(t.motion, k.motion);
    }
}

// The low-power and lock rules that decide whether the LED is driven at all.
TEST(LevelTarget, WantsDirectAndSitsOut) {
    struct Case {
        const char* name;
        Effect effect;
        bool lowPower;
        bool locked;
        bool working;
        bool alert;
        bool sleepLight;
        bool sitsOut;
        bool wantsDirect;
    };
    // Low power stops a light that merely decorates, but lets the battery level, agents at work
    // and an alert go on. The lock is stricter: agents at work sit it out and the alert alone
    // still shows. The battery row with the sleep light fails to hold because its motion is then a
    // breath.
    const Case cases[] = {
        {"steady", Effect::steady, false, false, false, false, false, false, true},
        {"steady in low power", Effect::steady, true, false, false, false, false, true, false},
        {"breathe in low power", Effect::breathe, true, false, false, false, false, true, false},
        {"battery holding in low power", Effect::battery, true, false, false, false, false, false, true},
        {"battery not holding in low power", Effect::battery, true, false, false, false, true, true, false},
        {"agents at work in low power", Effect::agents, true, false, true, false, false, false, true},
        {"agents alert in low power", Effect::agents, true, false, false, true, false, false, true},
        {"agents idle in low power", Effect::agents, true, false, false, false, false, true, false},
        {"steady locked", Effect::steady, false, true, false, false, false, true, false},
        {"agents at work locked", Effect::agents, false, true, true, false, false, true, false},
        {"agents alert locked", Effect::agents, false, true, false, true, false, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Machine m;
        LogoController& c = m.launch();
        auto p = m.probe();
        if (k.locked) {
            // The lock goes through the simulated Mac, and the controller learns of it from the
            // loop. The assertion makes sure that it has, or the locked rows would test an
            // unlocked Mac.
            m.tp.mac.setScreenLocked(true);
            m.tp.loop.runPending();
            ASSERT_TRUE(p.screenLocked());
        }
        c.effect = k.effect;
        // Set on the controller itself, so it counts at once. Tests that switch low power on the
        // simulated Mac let 2.5 s pass before they rely on it.
        c.lowPower = k.lowPower;
        // A known charge in every row, so that the battery rows have a level to hold.
        c.batteryCharge = 0.6;
        c.sleepLightPreviewing = k.sleepLight;
        p.setAlertShowing(k.alert);
        if (k.working) {
            p.agents().started("Claude Code");
            p.publishAgents();
        }
        EXPECT_EQ(c.sitsOut(), k.sitsOut);
        EXPECT_EQ(c.wantsDirect(), k.wantsDirect);
    }
}

// Checks one by one the conditions that stop the direct path, restoring each before the next so
// that a single cause is tested at a time, and then that a ring machine uses the frame path in its
// place.
TEST(LevelTarget, DirectPathNeedsTheLedOnAndADisplay) {
    {
        Machine m;
        LogoController& c = m.launch();
        ASSERT_TRUE(c.wantsDirect());
        c.logoOff = true;
        EXPECT_FALSE(c.wantsDirect());
        // A light that is switched off doesn't sit out: sitting out is for a light that is on but
        // held back by low power or the lock.
        EXPECT_FALSE(c.sitsOut());
        c.logoOff = false;
        m.probe().setPaused(true);
        EXPECT_FALSE(c.wantsDirect());
        m.probe().setPaused(false);
        c.display = std::nullopt;
        EXPECT_FALSE(c.canGlow());
        EXPECT_FALSE(c.wantsDirect());
    }
    {
        Machine m(Machine::ring);
        LogoController& c = m.launch();
        EXPECT_FALSE(*c.hasLogo);
        EXPECT_FALSE(c.wantsDirect());
        EXPECT_FALSE(m.probe().directRuns());
        EXPECT_TRUE(m.probe().frameRuns());
    }
}

// ---- Level writes on the direct path --------------------------------------------------------------------------

// A Mac with the LED in steady mode, its launch level written and landed long ago.
struct DirectWrites : ::testing::Test {
    Machine m;
    // A plain pointer for the tests' convenience; the machine owns the controller and ends it.
    LogoController* c = nullptr;

    void SetUp() override {
        // Start at the luminance the LED already shows: the launch write lands without help.
        platform::defaults().set("logo", LogoController::brightnessFor(m.tp.mac.led().appliedNits));
        c = &m.launch();
        // Long enough for the launch to settle: the 3 s wait for the first level and the 0.3 s
        // spacing between writes are both over.
        m.tp.loop.advance(5);
        ASSERT_TRUE(m.probe().directRuns());
        ASSERT_FALSE(m.probe().frameRuns());
        ASSERT_TRUE(m.probe().appliedNits());
        // From here the record holds what the test itself causes, so tests can count writes from
        // zero.
        m.tp.mac.clearWrites();
    }
    // Sets a level and lets its write happen, leaving the clock at the moment of the write.
    double writeNow(double brightness) {
        // One second is past the 0.3 s spacing, so the new level goes out in runPending() without
        // waiting. The clock doesn't move after that, and the returned time is the time of the
        // write, from which tests count the spacing.
        m.tp.loop.advance(1);
        c->setLogo(brightness);
        m.tp.loop.runPending();
        return m.now();
    }
};

// Times are counted from the first write at t. The second, a full second later, is past the
// spacing and goes out at once. The third is asked for at t + 1.1, is still held at t + 1.29 and
// has gone out by t + 1.31, as 0.3 s after the write at t + 1.0 is t + 1.3.
TEST_F(DirectWrites, ALevelLongAfterTheLastWriteIsWrittenAtOnce) {
    double t = writeNow(0.3);
    m.tp.loop.advance(1.0);
    m.tp.mac.clearWrites();
    c->setLogo(0.5);
    m.tp.loop.runPending();
    auto writes = m.levelWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NEAR(writes[0].at, t + 1.0, 1e-9);
    EXPECT_NEAR(writes[0].nits, LogoController::nitsFor(0.5), 1e-9);
    // Compared without a tolerance: the level taken as applied is the very number that was
    // written.
    EXPECT_EQ(m.probe().appliedNits(), writes[0].nits);
    EXPECT_EQ(m.probe().lastLevelWrite(), writes[0].at);
    // A write that is not the first of its run waits for the cycle's lighting event.
    EXPECT_TRUE(m.probe().levelDirty());

    // 0.1 s later: held until 0.3 s after the write before.
    m.tp.loop.advance(0.1);
    c->setLogo(0.6);
    m.tp.loop.advance(0.19);
    EXPECT_EQ(m.levelWrites().size(), 1u);
    m.tp.loop.advance(0.02);
    writes = m.levelWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_NEAR(writes[1].at, t + 1.3, 1e-9);
    EXPECT_NEAR(writes[1].nits, LogoController::nitsFor(0.6), 1e-9);
}

// The changes come at t + 0.1, t + 0.15 and t + 0.2. The spacing counts from the last write and is
// not restarted by a change, so the one write comes at t + 0.3 and takes the level that is current
// then, 0.7.
TEST_F(DirectWrites, ABurstCollapsesIntoOneWriteOfTheNewestLevel) {
    double t = writeNow(0.3);
    m.tp.mac.clearWrites();
    m.tp.loop.advance(0.1);
    c->setLogo(0.4);
    m.tp.loop.advance(0.05);
    c->setLogo(0.5);
    m.tp.loop.advance(0.05);
    c->setLogo(0.7);
    m.tp.loop.advance(0.5);
    auto writes = m.levelWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NEAR(writes[0].at, t + 0.3, 1e-9);
    EXPECT_NEAR(writes[0].nits, LogoController::nitsFor(0.7), 1e-9);
}

// The band is 1 % around the level last written. From 500 nits, 504 is 0.8 % away and stays
// unwritten, while 506 is 1.2 % away and is written.
TEST_F(DirectWrites, ChangesWithinOnePercentAreNotWritten) {
    writeNow(brightnessOf(500));
    ASSERT_NEAR(*m.probe().appliedNits(), 500, 1e-9);
    m.tp.mac.clearWrites();

    m.tp.loop.advance(1);
    c->setLogo(brightnessOf(504));
    m.tp.loop.advance(1);
    EXPECT_TRUE(m.levelWrites().empty());
    // The skipped 504 must not become the reference. Measured from it, 506 would be within the
    // band, and a slow drag could move far without a single write.
    EXPECT_NEAR(*m.probe().appliedNits(), 500, 1e-9);

    c->setLogo(brightnessOf(506));
    m.tp.loop.advance(1);
    auto writes = m.levelWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NEAR(writes[0].nits, 506, 1e-9);
}

// A change past the band that comes back into it while its write waits for the spacing: the waiting write is
// dropped, and the light is not lit again for the level it already shows.
TEST_F(DirectWrites, AChangeThatComesBackIntoTheBandIsNotWritten) {
    struct Case {
        double written, back;
    };
    // The rows come back to the same level, to 1 % above it and to about 0.9 % below it. They
    // share one machine, so each starts from a level well away from the one before, or its first
    // write would be skipped as too small.
    for (Case row : {Case{500, 500}, Case{300, 303}, Case{700, 694}}) {
        SCOPED_TRACE(row.written);
        double t = writeNow(brightnessOf(row.written));
        ASSERT_NEAR(*m.probe().appliedNits(), row.written, 1e-9);
        m.tp.mac.clearWrites();

        m.tp.loop.advance(0.05);
        // At t + 0.05 the level goes 20 % up, which is past the band, and its write is put off to
        // t + 0.3. At t + 0.1 the level is back, so the waiting write finds nothing left to do.
        c->setLogo(brightnessOf(row.written * 1.2));
        m.tp.loop.advance(0.05);
        c->setLogo(brightnessOf(row.back));
        m.tp.loop.advance(1);
        EXPECT_TRUE(m.levelWrites().empty());
        // Only the level written before is lit, on the re-check after its write.
        for (double at : m.events(1))
            EXPECT_LE(at, t + 0.25 + 1e-9);
        // The dropped change must leave no mark behind, or a later cycle would light the level
        // again.
        EXPECT_FALSE(m.probe().levelDirty());
        EXPECT_NEAR(*m.probe().appliedNits(), row.written, 1e-9);
    }
}

// The spacing is measured in uptime. With the wall clock an hour back, a wall-clock measure would
// see the last write in the future and hold the level for about an hour; here it still goes out at
// t + 0.3.
TEST_F(DirectWrites, ABackwardWallClockStepDoesNotDelayWrites) {
    double t = writeNow(0.3);
    m.tp.clock.stepWall(-3600);
    m.tp.loop.advance(0.1);
    m.tp.mac.clearWrites();
    c->setLogo(0.5);
    m.tp.loop.advance(0.25);
    auto writes = m.levelWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NEAR(writes[0].at, t + 0.3, 1e-9);

    // The same with a whole day, and with the spacing already over: the write must go out at the
    // very moment of the change.
    m.tp.clock.stepWall(-86400);
    m.tp.loop.advance(1);
    m.tp.mac.clearWrites();
    double at = m.now();
    c->setLogo(0.8);
    m.tp.loop.runPending();
    writes = m.levelWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NEAR(writes[0].at, at, 1e-9);
}

// A resting music light takes a new level with a lighting event of its own, as there is no cycle to apply it.
TEST_F(DirectWrites, ARestingMusicLightTakesTheLevelAtOnce) {
    // The writes were cleared before this change of mode, so the single level write and the single
    // lighting event counted below also show that the change itself caused neither.
    c->setEffect(Effect::music);
    ASSERT_EQ(m.probe().directMotion(), Motion::music());
    double t = writeNow(0.5);
    auto writes = m.levelWrites();
    ASSERT_EQ(writes.size(), 1u);
    auto ones = m.events(1);
    ASSERT_EQ(ones.size(), 1u);
    // The event carries the same time as the level write, so the level is lit at once and nothing
    // stays marked as waiting.
    EXPECT_EQ(ones[0], t);
    EXPECT_FALSE(m.probe().levelDirty());
}

TEST_F(DirectWrites, AHeldLightTakesTheLevelWithItsNextCycle) {
    // A held light has a running cycle, unlike resting music. The write alone brings no lighting
    // event and the level stays marked as waiting; the next cycle, within 0.3 s, lights it once
    // and clears the mark.
    double t = writeNow(0.5);
    EXPECT_TRUE(m.events(1).empty());
    EXPECT_TRUE(m.probe().levelDirty());
    m.tp.loop.advance(0.3);
    auto ones = m.events(1);
    ASSERT_EQ(ones.size(), 1u);
    EXPECT_GT(ones[0], t);
    EXPECT_FALSE(m.probe().levelDirty());
}

TEST_F(DirectWrites, NonFiniteSliderValuesAreIgnored) {
    writeNow(0.4);
    m.tp.mac.clearWrites();
    double screen = *c->screen;
    // Neither a NaN nor an infinity may reach the settings or the level mapping. An infinity is
    // dropped like a NaN and not clamped to an end of the slider.
    for (double bad : {kNaN, kInf, -kInf}) {
        c->setLogo(bad);
        c->setScreen(bad);
    }
    m.tp.loop.advance(1);
    EXPECT_EQ(*c->logo, 0.4);
    EXPECT_EQ(platform::defaults().doubleFor("logo"), 0.4);
    EXPECT_EQ(*c->screen, screen);
    EXPECT_TRUE(m.levelWrites().empty());
}

// The first write of a launch far from what the LED shows is landed with a lighting event of its own when the
// service does not take it within 3 s.
TEST(LaunchLevel, AFarFirstWriteIsLanded) {
    Machine m;
    platform::defaults().set("logo", 1.0);
    // A precondition: the LED must start more than 1 % of 1000 nits away from the launch level, or
    // no landing would be due.
    ASSERT_GT(std::abs(m.tp.mac.led().appliedNits - 1000), 10.0);
    double t0 = m.now();
    m.launch();
    auto p = m.probe();
    auto writes = m.levelWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].nits, 1000);
    // The first write of a run doesn't wait for the cycle's lighting event. It is watched as a
    // launch level instead, which gives the service time to take it by itself.
    EXPECT_FALSE(p.levelDirty());
    EXPECT_TRUE(p.launchLevelPending());

    // Just short of the 3 s, nothing has been lit or logged yet. The next 0.4 s take the clock
    // past the limit, and the landing is expected between 3.0 and 3.3 s after the launch.
    m.tp.loop.advance(2.9);
    EXPECT_FALSE(m.tp.log.contains(kLanding));
    EXPECT_TRUE(m.events(1).empty());
    m.tp.loop.advance(0.4);
    EXPECT_TRUE(m.tp.log.contains(kLanding));
    auto ones = m.events(1);
    ASSERT_EQ(ones.size(), 1u);
    EXPECT_GE(ones[0], t0 + 3.0);
    EXPECT_LE(ones[0], t0 + 3.3);
    m.tp.loop.advance(1);
    // Once landed, the launch level is no longer pending, and no second event follows.
    EXPECT_FALSE(p.launchLevelPending());
    EXPECT_EQ(m.events(1).size(), 1u);
}

// Landing is for a first level more than 1 % away from what the LED shows.
TEST(LaunchLevel, OnlyAFirstWriteAwayFromTheShownLevelIsLanded) {
    struct Case {
        double factor; // the launch level over the LED's luminance
        bool landed;
    };
    // The factors lie on both sides of the 1 % band: 0.8 % up or down needs no landing, 5 % up or
    // down does.
    for (const Case& k : {Case{1.0, false}, Case{1.008, false}, Case{0.992, false}, Case{1.05, true}, Case{0.95, true}}) {
        SCOPED_TRACE(k.factor);
        Machine m;
        platform::defaults().set("logo", brightnessOf(m.tp.mac.led().appliedNits * k.factor));
        m.launch();
        // The launch level is written in every row, even when the LED already shows it. What the
        // distance decides is whether the write is watched and landed.
        EXPECT_EQ(m.levelWrites().size(), 1u);
        EXPECT_EQ(m.probe().launchLevelPending(), k.landed);
        m.tp.loop.advance(5);
        EXPECT_EQ(m.tp.log.contains(kLanding), k.landed);
        EXPECT_EQ(m.events(1).size(), k.landed ? 1u : 0u);
    }
}

// ---- The logo switched off and on -----------------------------------------------------------------------------

struct LogoSwitch : ::testing::Test {
    Machine m;
    LogoController* c = nullptr;

    void SetUp() override {
        // Stored before the launch, so that the controller comes up breathing at 0.5 and no change
        // of mode is needed in the tests.
        platform::defaults().set("effect", std::string("breathe"));
        platform::defaults().set("logo", 0.5);
        c = &m.launch();
        m.tp.loop.advance(5);
        // The launch may have logged a landing of its own; it is cleared so that the tests see
        // just what switching the logo causes.
        m.tp.log.clear();
        ASSERT_EQ(c->effect->rawValue(), std::string("breathe"));
        ASSERT_TRUE(m.probe().directRuns());
    }
};

TEST_F(LogoSwitch, OffKeepsTheEnginesMappingAndOnGoesOnFromIt) {
    auto p = m.probe();
    // Read before switching off, as the level kept and the level applied after the return must
    // both equal it exactly.
    double applied = *p.appliedNits();
    EXPECT_NEAR(applied, LogoController::nitsFor(0.5), 1e-9);
    m.tp.mac.clearWrites();

    c->setLogoTurnedOff(true);
    EXPECT_TRUE(*c->logoOff);
    EXPECT_FALSE(p.directRuns());
    // Switching off hands the applied level over to the kept one, and switching on hands it back.
    // The kept level exists between the two calls and not outside them.
    EXPECT_TRUE(p.levelKept());
    EXPECT_EQ(p.keptNits(), applied);
    EXPECT_FALSE(*c->pulsing);
    // The stored mark is removed and not set to false, so its mere presence says that the light is
    // running.
    EXPECT_FALSE(platform::defaults().hasObject("pulsing"));
    m.tp.loop.advance(3);
    // The engine's level stays in the service: no mapping is given back.
    EXPECT_TRUE(m.levelWrites().empty());
    EXPECT_EQ(m.tp.mac.led().mode, 0);

    m.tp.mac.clearWrites();
    c->setLogoTurnedOff(false);
    EXPECT_TRUE(p.directRuns());
    EXPECT_FALSE(p.levelKept());
    EXPECT_FALSE(p.keptNits());
    EXPECT_EQ(p.appliedNits(), applied);
    EXPECT_TRUE(*c->pulsing);
    EXPECT_TRUE(platform::defaults().boolFor("pulsing"));
    // The return goes on from the kept level, so it is no launch: there is nothing to watch, to
    // land or, with the slider unmoved, to write.
    EXPECT_FALSE(p.launchLevelPending());
    m.tp.loop.advance(5);
    EXPECT_TRUE(m.levelWrites().empty());
    EXPECT_FALSE(m.tp.log.contains(kLanding));
}

TEST_F(LogoSwitch, ALevelChangedWhileOffIsWrittenOnReturn) {
    auto p = m.probe();
    c->setLogoTurnedOff(true);
    // While off, the new level goes into the setting alone. On return it is compared with the kept
    // one, about 645 nits against 111.8, and written because it is outside the band.
    c->setLogo(0.9);
    m.tp.loop.advance(1);
    m.tp.mac.clearWrites();
    c->setLogoTurnedOff(false);
    m.tp.loop.advance(0.5);
    auto writes = m.levelWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NEAR(writes[0].nits, LogoController::nitsFor(0.9), 1e-9);
    // Not the first write of the run: the kept level counts as applied.
    EXPECT_FALSE(p.launchLevelPending());
}

TEST_F(LogoSwitch, ALevelNotYetAppliedIsNotKept) {
    auto p = m.probe();
    // A waiting level was written but has not been lit, so the LED may still show an older one.
    p.setLevelDirty(true);
    c->setLogoTurnedOff(true);
    // The two are separate facts: the engine's mapping stays in the service, but no level is
    // remembered as shown. On return there is then nothing to compare with, and the level is
    // written even though the slider hasn't moved.
    EXPECT_TRUE(p.levelKept());
    EXPECT_FALSE(p.keptNits());
    m.tp.mac.clearWrites();
    c->setLogoTurnedOff(false);
    m.tp.loop.runPending();
    // Nothing counts as applied: the run's first write goes out at once.
    auto writes = m.levelWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NEAR(writes[0].nits, LogoController::nitsFor(0.5), 1e-9);
}

TEST_F(LogoSwitch, TheSystemMappingComesBackWhenTheLogoReturnsWhileSittingOut) {
    auto p = m.probe();
    c->setLogoTurnedOff(true);
    ASSERT_TRUE(p.levelKept());
    m.tp.mac.setLowPowerMode(true);
    // The controller takes up the change of low power some time after it happens; the assertion
    // below confirms that it has.
    m.tp.loop.advance(2.5);
    ASSERT_TRUE(*c->lowPower);
    m.tp.mac.clearWrites();

    // The logo is on again but sits out low power, so the engine doesn't take the light back. It
    // can't leave its own mapping in the service either, so it returns the system's.
    c->setLogoTurnedOff(false);
    EXPECT_FALSE(p.directRuns());
    EXPECT_FALSE(p.levelKept());
    EXPECT_FALSE(p.keptNits());
    auto writes = m.levelWrites();
    ASSERT_EQ(writes.size(), 1u);
    // The system's table is recognised by its number of rows, since levelWrites() gives a level
    // just for the flat tables of the engine.
    EXPECT_EQ(writes[0].rows, quor::LogoHardware::appleMapping().size());
    // A mapping alone changes nothing visible; the lighting event makes the LED take the returned
    // one. The stored mark of an overridden level goes with it.
    EXPECT_FALSE(m.events(1).empty());
    EXPECT_FALSE(platform::defaults().hasObject("logoLevelOverridden"));
}

// ---- The frame path on a Mac without the LED ------------------------------------------------------------------

struct RingFrames : ::testing::Test {
    Machine m{Machine::ring};
    LogoController* c = nullptr;

    void SetUp() override {
        c = &m.launch();
        // The tests below rest on the ring being the output in use, with the frame path running
        // and the direct path not.
        ASSERT_EQ(*c->backendName, "screen ring");
        ASSERT_TRUE(m.probe().frameRuns());
        ASSERT_FALSE(m.probe().directRuns());
    }
};

TEST_F(RingFrames, ABreathRendersThirtyFramesASecond) {
    auto p = m.probe();
    c->setEffect(Effect::breathe);
    auto overlays = m.tp.mac.overlays();
    ASSERT_EQ(overlays.size(), 1u);
    EXPECT_TRUE(overlays[0].visible);

    // Frames and drawn opacities are counted separately, as a frame may pass without drawing. A
    // breath changes its level from frame to frame, so here both grow by 30 in a second.
    int64_t frames = p.frame();
    size_t drawn = m.opacities().size();
    m.tp.loop.advance(1.0);
    EXPECT_EQ(p.frame() - frames, 30);
    auto opacities = m.opacities();
    EXPECT_EQ(opacities.size() - drawn, 30u);
    // The ring shows the rendered level at its full opacity of 0.75.
    EXPECT_NEAR(opacities.back().opacity, p.outputLevel() * 0.75, 1e-9);
    EXPECT_NEAR(c->previewLevel(), p.outputLevel(), 1e-12);
}

TEST_F(RingFrames, AHeldLightAtTheLowestBrightnessIsTwelvePercentAndNotRedrawn) {
    auto p = m.probe();
    ASSERT_EQ(*c->effect, Effect::steady);
    c->setLogo(0);
    EXPECT_EQ(*c->logo, 0);
    // The level passes through a float on its way, and the float 0.12 widened to double is not the
    // double 0.12. The cast makes an exact comparison possible.
    EXPECT_EQ(p.outputLevel(), static_cast<double>(0.12f));
    auto opacities = m.opacities();
    ASSERT_FALSE(opacities.empty());
    EXPECT_NEAR(opacities.back().opacity, static_cast<double>(0.12f) * 0.75, 1e-9);

    int64_t frames = p.frame();
    size_t drawn = opacities.size();
    m.tp.loop.advance(1.0);
    // The frames go on for a held light, but a level that hasn't changed is not drawn again.
    EXPECT_EQ(p.frame() - frames, 30);
    EXPECT_EQ(m.opacities().size(), drawn);

    // A slider change reaches the held light at once.
    c->setLogo(1);
    // No time has passed since the slider moved: setLogo() renders the new level itself, with one
    // draw, and doesn't wait for the next frame.
    EXPECT_EQ(p.outputLevel(), 1.0);
    EXPECT_EQ(m.opacities().size(), drawn + 1);
}

// Without a meter, the sound modes show their base level.
TEST_F(RingFrames, SoundModesWithoutAMeterShowTheBase) {
    auto p = m.probe();
    c->setLogo(0);
    for (Effect e : {Effect::music, Effect::microphone}) {
        SCOPED_TRACE(e.rawValue());
        c->setEffect(e);
        // Fifteen frames, so that the level checked comes from the new mode's rendering and not
        // from the held light before it.
        m.tp.loop.advance(0.5);
        EXPECT_EQ(p.outputLevel(), static_cast<double>(0.12f));
    }
}

TEST_F(RingFrames, ABreathAtTheLowestBrightnessStaysUnderTheBase) {
    auto p = m.probe();
    c->setLogo(0);
    c->setEffect(Effect::breathe);
    double lowest = 1, highest = 0;
    double period = quorkit::Breath::period(*c->breatheSpeed);
    // Two whole breaths sampled frame by frame, so that both the lowest and the highest point are
    // met wherever in the breath the sampling starts.
    for (int i = 0; i < static_cast<int>(2 * period * 30); ++i) {
        m.tp.loop.advance(kFrame);
        lowest = std::min(lowest, p.outputLevel());
        highest = std::max(highest, p.outputLevel());
    }
    // At the lowest brightness the breath is scaled to the base of 0.12: it must stay between 0.12
    // * 0.061, about 0.0073, and 0.12 itself.
    EXPECT_GE(lowest, 0.12 * 0.061 - 1e-6);
    EXPECT_LE(highest, 0.12 + 1e-6);
    // It does breathe.
    EXPECT_LT(lowest, 0.06);
    EXPECT_GT(highest, 0.1);
}

TEST_F(RingFrames, ACallOutDrawsTheCallOutShapeAtFullLevel) {
    auto p = m.probe();
    // The lowest brightness, so that a call-out scaled by the slider would fail the comparison
    // with the full shape.
    c->setLogo(0);
    c->setEffect(Effect::agents);
    // Well into the held light: the call-out's shape starts when the call-out does.
    m.tp.loop.advance(0.7);
    c->agentPreview = AgentState::needsYou;
    // Taken before the refresh and on the same clock, so this is time 0 of the call-out's shape.
    double start = m.now();
    c->refresh();
    ASSERT_EQ(c->look(), Look::callout);
    // The refresh draws the first level of the shape at once. That draw is not among the 60
    // counted below, as the count is taken after it.
    EXPECT_NEAR(p.outputLevel(), Effect::shape(Motion::callout(), 0), 1e-6);

    size_t before = m.opacities().size();
    m.tp.loop.advance(2.0);
    auto opacities = m.opacities();
    ASSERT_EQ(opacities.size() - before, 60u);
    double lowest = 1, highest = 0;
    for (size_t i = before; i < opacities.size(); ++i) {
        // Each drawn opacity is compared with the shape at its own time, so a shape started too
        // early or too late shows up as a shift.
        double level = Effect::shape(Motion::callout(), opacities[i].at - start);
        EXPECT_NEAR(opacities[i].opacity, level * 0.75, 1e-6) << "frame at " << opacities[i].at - start;
        lowest = std::min(lowest, opacities[i].opacity);
        highest = std::max(highest, opacities[i].opacity);
    }
    // The peak comes close to the full opacity of 0.75 and the trough falls below 0.2, so the
    // comparison above ran over a shape that really moves.
    EXPECT_GT(highest, 0.74);
    EXPECT_LT(lowest, 0.2);
}

TEST_F(RingFrames, TheScreenLevelIsMarkedForRepairOnlyWhileTheRingRuns) {
    auto& prefs = platform::defaults();
    c->setScreen(0.4);
    EXPECT_DOUBLE_EQ(*c->screen, 0.4);
    EXPECT_EQ(prefs.doubleFor("restoreScreen"), 0.4);
    // The screen never goes below 0.03, and the stored mark takes the clamped value and not the
    // one asked for.
    c->setScreen(0.01);
    EXPECT_DOUBLE_EQ(*c->screen, 0.03);
    EXPECT_EQ(prefs.doubleFor("restoreScreen"), 0.03);

    // Stopping the ring removes the mark, as there is then no screen level to repair after an
    // unclean end.
    c->setOn(false);
    EXPECT_FALSE(m.probe().frameRuns());
    EXPECT_FALSE(prefs.hasObject("restoreScreen"));
    EXPECT_EQ(m.probe().outputLevel(), 0);
    EXPECT_EQ(c->previewLevel(), 0);
    // With the ring off the slider still works, but it must not bring the mark back.
    c->setScreen(0.6);
    EXPECT_DOUBLE_EQ(*c->screen, 0.6);
    EXPECT_FALSE(prefs.hasObject("restoreScreen"));

    c->setOn(true);
    EXPECT_TRUE(m.probe().frameRuns());
    EXPECT_GT(c->previewLevel(), 0);
    EXPECT_EQ(c->previewLevel(), m.probe().outputLevel());
}

TEST_F(RingFrames, TheRingSitsOutLowPowerAndTheLock) {
    auto p = m.probe();
    // Setting the screen first puts the mark in the settings, so that its absence in low power
    // means it was removed.
    c->setScreen(0.4);
    m.tp.mac.setLowPowerMode(true);
    m.tp.loop.advance(2.5);
    ASSERT_TRUE(*c->lowPower);
    EXPECT_FALSE(p.frameRuns());
    EXPECT_FALSE(platform::defaults().hasObject("restoreScreen"));
    EXPECT_EQ(c->light(), Light::off);
    m.tp.mac.setLowPowerMode(false);
    m.tp.loop.advance(2.5);
    EXPECT_TRUE(p.frameRuns());

    // The lock is taken up as soon as the loop runs, without any time passing, unlike the change
    // of low power above.
    m.tp.mac.setScreenLocked(true);
    m.tp.loop.runPending();
    EXPECT_FALSE(p.frameRuns());
    m.tp.mac.setScreenLocked(false);
    m.tp.loop.runPending();
    EXPECT_TRUE(p.frameRuns());
    EXPECT_FALSE(p.directRuns());
}

TEST_F(RingFrames, NonFiniteSliderValuesAreIgnored) {
    c->setLogo(0.3);
    c->setScreen(0.4);
    // Counted after the valid changes, so that any draw caused by a bad value would show.
    size_t drawn = m.opacities().size();
    for (double bad : {kNaN, kInf, -kInf}) {
        c->setLogo(bad);
        c->setScreen(bad);
    }
    EXPECT_EQ(*c->logo, 0.3);
    EXPECT_EQ(*c->screen, 0.4);
    EXPECT_EQ(platform::defaults().doubleFor("restoreScreen"), 0.4);
    EXPECT_EQ(m.opacities().size(), drawn);
}

// An output that reports the user's screen changes and cannot dim below the screen.
class FakeOutput final : public quor::LogoBackend {
public:
    struct Frame {
        float logo, screen;
    };
    // Reports the test queues up, each with the new screen level first and the step second. They
    // are handed out oldest first, one for each call.
    std::deque<BrightnessChange> changes;
    std::vector<Frame> frames;
    int starts = 0;
    std::vector<float> stops;

    const std::string& name() const override { return name_; }
    // With this answer the controller keeps the logo's brightness at or above the screen's while
    // the output runs.
    bool canDimBelowScreen() const override { return false; }
    void start() override { ++starts; }
    void apply(float logo, float screen) override { frames.push_back({logo, screen}); }
    std::optional<BrightnessChange> externalBrightnessChange() override {
        if (changes.empty()) return std::nullopt;
        BrightnessChange next = changes.front();
        changes.pop_front();
        return next;
    }
    void invalidate() override {}
    // Records the screen level handed over at the end, so that a test can check both the value and
    // the number of stops.
    void stop(float screen) override { stops.push_back(screen); }

private:
    std::string name_ = "fake output";
};

struct FrameOutput : ::testing::Test {
    Machine m{Machine::ring};
    // Not owned here: the controller owns the output once it is set, so the pointer is good as
    // long as the controller keeps it.
    FakeOutput* out = nullptr;
    LogoController* c = nullptr;

    void SetUp() override {
        platform::defaults().set("logo", 0.8);
        // The output has to be exchanged between making and launching, as the launch starts
        // whichever output is set by then.
        LogoController& made = m.make();
        auto fake = std::make_unique<FakeOutput>();
        // The address is taken before the move, which leaves the unique pointer empty.
        out = fake.get();
        m.probe().setBackend(std::move(fake));
        c = &made;
        m.launch();
        // Makes sure that the launch kept the test's output and did not choose one for itself.
        ASSERT_EQ(m.probe().backend(), out);
        ASSERT_FALSE(*c->canDimBelowScreen);
        ASSERT_TRUE(m.probe().frameRuns());
        ASSERT_EQ(out->starts, 1);
    }
};

TEST_F(FrameOutput, ReportedScreenChangesMoveTheScreen) {
    // From 0.5, the small step of 0.05 gives 0.55 and the reported 0.62 is ignored. The step of
    // 0.3 is large, so the screen takes the reported 0.9 and not 0.55 + 0.3 = 0.85.
    c->setScreen(0.5);
    // A small step moves the screen by the step, whatever level the output reports.
    out->changes.push_back({0.62f, 0.05f});
    m.tp.loop.advance(kFrame);
    EXPECT_NEAR(*c->screen, 0.55, 1e-6);
    EXPECT_NEAR(platform::defaults().doubleFor("restoreScreen"), 0.55, 1e-6);
    // A large one takes the reported level.
    out->changes.push_back({0.9f, 0.3f});
    m.tp.loop.advance(kFrame);
    EXPECT_NEAR(*c->screen, 0.9, 1e-6);
    EXPECT_FALSE(out->frames.empty());
    EXPECT_NEAR(out->frames.back().screen, 0.9f, 1e-6);
}

TEST_F(FrameOutput, TheLogoNeverGoesBelowTheScreen) {
    c->setScreen(0.5);
    c->setLogo(0.2);
    // The brightness asked for, 0.2, is raised to the screen's 0.5, and the raised value is the
    // one stored.
    EXPECT_EQ(*c->logo, 0.5);
    EXPECT_EQ(platform::defaults().doubleFor("logo"), 0.5);
    // The rule holds from the other side too: raising the screen past the logo takes the logo
    // along, in the setting as well.
    c->setScreen(0.7);
    EXPECT_NEAR(*c->logo, 0.7, 1e-12);
    EXPECT_NEAR(platform::defaults().doubleFor("logo"), 0.7, 1e-12);
    // The held light is redrawn by the slider, at the raised level.
    double x = LogoController::brightnessFor(LogoController::nitsFor(0.7));
    // A held light is rendered as 0.12 + 0.88 * brightness, so 0.7 gives 0.736. Going to nits and
    // back leaves the brightness at 0.7, apart from rounding.
    EXPECT_NEAR(out->frames.back().logo, 0.12 + 0.88 * x, 1e-6);

    c->setOn(false);
    ASSERT_EQ(out->stops.size(), 1u);
    EXPECT_NEAR(out->stops[0], 0.7f, 1e-6);
    // Stopped, the output no longer holds the logo up.
    c->setLogo(0.2);
    EXPECT_EQ(*c->logo, 0.2);
}

// ---- The mode -------------------------------------------------------------------------------------------------

TEST(LevelMode, SetEffectStoresTheModeAndRestartsTheMotion) {
    Machine m;
    LogoController& c = m.launch();
    auto p = m.probe();
    ASSERT_EQ(p.directMotion(), Motion::hold());
    // Each new chain of the direct path gets a higher generation, so a higher number proves a
    // restart even where the kind of motion alone would not.
    int64_t generation = *p.directGeneration();
    c.setEffect(Effect::breathe);
    EXPECT_EQ(platform::defaults().stringFor("effect"), std::optional<std::string>("breathe"));
    EXPECT_EQ(p.directMotion()->kind(), Motion::Kind::breathe);
    EXPECT_GT(*p.directGeneration(), generation);
    c.setEffect(Effect::microphone);
    EXPECT_EQ(platform::defaults().stringFor("effect"), std::optional<std::string>("microphone"));
    EXPECT_EQ(p.directMotion(), Motion::microphone());
}

// A new breathing speed is left to the running cycle; a new kind of motion starts a new chain.
TEST(LevelMode, RefreshStartsANewChainOnlyForANewKindOfMotion) {
    Machine m;
    LogoController& c = m.launch();
    auto p = m.probe();
    c.setEffect(Effect::breathe);
    int64_t generation = *p.directGeneration();
    // The speed changes the period but not the kind of motion, so refresh() leaves the chain
    // running and the generation stays. Going to steady changes the kind, and the generation
    // grows.
    c.breatheSpeed = 1.0;
    c.refresh();
    EXPECT_EQ(*p.directGeneration(), generation);
    c.refresh();
    EXPECT_EQ(*p.directGeneration(), generation);
    c.effect = Effect::steady;
    c.refresh();
    EXPECT_GT(*p.directGeneration(), generation);
    EXPECT_EQ(p.directMotion(), Motion::hold());
}

TEST(LevelMode, AgentsModeConnectsClaudeCode) {
    Machine m;
    LogoController& c = m.launch();
    // Built from the same temporary home and the same executable as the controller's own hooks, so
    // it checks on disk what the controller installed.
    auto hooks = quorkit::AgentHooks::claudeCode(m.tp.home.path(),
                                                 quorkit::HookCommand::current(*m.tp.mac.executablePath()));
    // Neither connected nor installed before the change, so what is found afterwards is the work
    // of setEffect().
    ASSERT_FALSE(*c.claudeCodeConnected);
    ASSERT_FALSE(hooks.isInstalled());
    c.setEffect(Effect::agents);
    EXPECT_EQ(platform::defaults().stringFor("effect"), std::optional<std::string>("agents"));
    EXPECT_TRUE(*c.claudeCodeConnected);
    EXPECT_TRUE(hooks.isInstalled());
    EXPECT_FALSE(platform::defaults().boolFor("hooksDeclined"));
}

TEST(LevelMode, AgentsModeLeavesDeclinedHooksAlone) {
    Machine m;
    // Stored before the launch, as an earlier refusal would be. The mode still changes; it is the
    // connection that is left out, and the refusal stays stored.
    platform::defaults().set("hooksDeclined", true);
    LogoController& c = m.launch();
    c.setEffect(Effect::agents);
    EXPECT_EQ(*c.effect, Effect::agents);
    EXPECT_FALSE(*c.claudeCodeConnected);
    EXPECT_FALSE(quorkit::AgentHooks::claudeCode(m.tp.home.path(),
                                                 quorkit::HookCommand::current(*m.tp.mac.executablePath()))
                     .isInstalled());
    EXPECT_TRUE(platform::defaults().boolFor("hooksDeclined"));
}

TEST(LevelMode, LeavingAgentsModeEndsTheWorkAndTheAlert) {
    Machine m;
    LogoController& c = m.launch();
    auto p = m.probe();
    c.setEffect(Effect::agents);
    p.agents().started("Claude Code");
    // One agent at work and another in need of the user fill both lists, so that leaving the mode
    // has to empty each of them.
    p.agents().needsYou("Codex", false);
    p.publishAgents();
    p.setAlertShowing(true);
    c.refresh();
    ASSERT_EQ(c.look(), Look::callout);

    c.setEffect(Effect::steady);
    EXPECT_TRUE(c.workingAgents->empty());
    EXPECT_TRUE(c.agentsNeedingYou->empty());
    EXPECT_EQ(p.directMotion(), Motion::hold());
    // Back in agents mode, neither the work nor the alert is still there.
    c.effect = Effect::agents;
    EXPECT_EQ(c.look(), Look::effect);
}

// ---- The preview level ----------------------------------------------------------------------------------------

TEST(PreviewLevel, FollowsTheLitFractionOfTheLed) {
    Machine m;
    LogoController& c = m.launch();
    auto p = m.probe();
    ASSERT_TRUE(p.hasChannel());
    ASSERT_EQ(p.previewTop(), 0.766);
    // The lit fraction is the high period over the sum of both. The sum stays at 2400, so 600
    // gives 0.25 and 2000 gives about 0.833.
    auto periods = [&](int64_t high) {
        m.tp.mac.overrideNodeProperty(SimMac::Node::logo, platform::registry::kHighPeriod, platform::Value(high));
        m.tp.mac.overrideNodeProperty(SimMac::Node::logo, platform::registry::kLowPeriod,
                                      platform::Value(int64_t{2400} - high));
    };
    periods(600);
    // The fraction is taken relative to the top and raised to 0.15625: 0.25 / 0.766 is about
    // 0.326, which gives a preview of about 0.84.
    EXPECT_NEAR(c.previewLevel(), std::pow(0.25 / 0.766, 0.15625), 1e-12);
    // A brighter reading raises the top: it reads full.
    periods(2000);
    EXPECT_NEAR(c.previewLevel(), 1.0, 1e-12);
    EXPECT_NEAR(p.previewTop(), 2000.0 / 2400, 1e-12);
    // The top doesn't fall back after the brighter reading, so the same 600 now reads a little
    // lower: 0.25 / 0.833 = 0.3, which gives about 0.83.
    periods(600);
    EXPECT_NEAR(c.previewLevel(), std::pow(0.25 / (2000.0 / 2400), 0.15625), 1e-12);

    c.logoOff = true;
    EXPECT_EQ(c.previewLevel(), 0);
    c.logoOff = false;
    c.display = std::nullopt;
    EXPECT_EQ(c.previewLevel(), 0);
    // The display comes back first, so that the 0 below can come from the failed reading alone.
    c.display = SimMac::kBuiltInDisplay;
    m.tp.mac.setPropertiesReadFails(SimMac::Node::logo, true);
    EXPECT_EQ(c.previewLevel(), 0);
}

TEST(PreviewLevel, WithoutAChannelTheScreenBrightnessIsReadEveryHalfSecond) {
    Machine m;
    // The channel is gone but the Mac still counts as having the logo, so the preview falls back
    // to the brightness of the screen.
    m.tp.mac.setLogoPresent(false);
    LogoController& c = m.launch();
    ASSERT_TRUE(*c.hasLogo);
    ASSERT_FALSE(m.probe().hasChannel());
    m.tp.mac.pressBrightnessKeys(SimMac::kBuiltInDisplay, 0.4f);
    // The first call reads the screen and keeps the value. At 0.4 s the kept 0.4 is still returned
    // although the screen is at 0.7; at 0.5 s it is read again.
    EXPECT_NEAR(c.previewLevel(), 0.4, 1e-6);
    m.tp.mac.pressBrightnessKeys(SimMac::kBuiltInDisplay, 0.7f);
    m.tp.loop.advance(0.4);
    EXPECT_NEAR(c.previewLevel(), 0.4, 1e-6);
    m.tp.loop.advance(0.1);
    EXPECT_NEAR(c.previewLevel(), 0.7, 1e-6);
}

TEST(PreviewLevel, TheRingShowsWhatItRenders) {
    Machine m(Machine::ring);
    LogoController& c = m.launch();
    auto p = m.probe();
    c.setLogo(0.5);
    ASSERT_TRUE(p.frameRuns());
    // Above the lowest level, so that the equality below compares a level that follows the slider
    // and not two zeros.
    EXPECT_GT(p.outputLevel(), 0.12);
    EXPECT_EQ(c.previewLevel(), p.outputLevel());
    c.setOn(false);
    EXPECT_EQ(c.previewLevel(), 0);
}

} // namespace
