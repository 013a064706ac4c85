// The lid-closed light against the simulated Mac on virtual time: when the light must pause, the closed
// minutes with the lock and the final sleep, unplugging with the power-only setting, the lock grace of a
// closing, the lid watcher behind the limit, and the settings with their confirmation.
#include "Quor/Engine/LogoController.h"

#include "Platform/Core/Clock.h"
#include "Quor/Hardware/LidWatcher.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/Quor/Engine/LogoControllerProbe.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using platform::ScriptedAlerts;
using platform::SimMac;
using platform::Value;
using platform::testing::TestPlatform;
using quor::Effect;
using quor::LogoController;
using quor::LogoControllerProbe;
using quorkit::ClosedLook;
using Motion = Effect::Motion;

namespace {

// Shared ground for the lid tests: one simulated Mac with its clock and loop, one controller, and
// a probe into that controller's private state. The members are destroyed in reverse order, so the
// probe goes before the controller it was made from, and the controller before the platform it
// runs on. A test writes its settings and sets up the Mac first, then calls launch(), then
// closeLid().
class Lid : public ::testing::Test {
protected:
    TestPlatform tp;
    std::shared_ptr<LogoController> c;
    std::unique_ptr<LogoControllerProbe> p;

    // The Mac starts on the adapter with the brightness limits lifted. No controller exists yet,
    // so a test can still change settings and power before it launches.
    Lid() {
        platform::defaults().set("hooksDeclined", true);
        enginetest::notFirstRun();
        tp.mac.runAsAdministrator({platform::AdminAction::liftBrightnessLimits, "lift the limits"});
        tp.mac.setOnBattery(false);
    }
    // The controller is null here if a test never launched or gave it up itself, as the watcher
    // test does, so shutdown is conditional.
    ~Lid() override {
        if (c) c->shutdown();
        // The application remembers its last watcher across sets of services; ended, it does not stand in for
        // the next test's watcher (a fresh simulated Mac may sit at the same address).
        for (const auto& r : tp.mac.spawnRequests())
            if (!r.arguments.empty() && r.arguments[0] == "--watch-lid") tp.mac.endChild(r.pid);
    }
    // The lid-closed light on (set before launch, so no confirmation), with the given limit.
    void litClosed(int64_t minutes = 30, ClosedLook look = ClosedLook::same) {
        // These go straight into the stored settings, past the setter that would ask for
        // confirmation. Call this before launch(), since the controller is made from what is
        // stored then.
        platform::defaults().set("litWithLidClosed", true);
        platform::defaults().set("closedMinutes", minutes);
        platform::defaults().set("closedLook", std::string(quorkit::rawValue(look)));
    }
    // The effect has to be stored before the controller is made. The five seconds of virtual time
    // let the start settle, so later readings of the LED or of the target are not taken in the
    // middle of it.
    void launch(Effect effect = Effect::steady) {
        platform::defaults().set("effect", std::string(effect.rawValue()));
        c = LogoController::make();
        p = std::make_unique<LogoControllerProbe>(*c);
        c->launch();
        tp.loop.advance(5.0); // the launch level lands
    }
    // Closes the lid; the 2 s settings check sees it.
    void closeLid() {
        // Because the lid is only noticed by a periodic check, up to 2 s of the closing may
        // already have passed when this returns. The fatal assertion leaves only this helper; the
        // calling test runs on after a failure.
        tp.mac.setLidClosed(true);
        tp.loop.advance(2.0);
        ASSERT_TRUE(*c->lidClosed);
    }
    // Seconds of the current closing: the first check that saw the lid closed began it.
    double closedFor() const {
        // Boot time goes on during sleep and does not follow changes of the wall clock. With no
        // closing under way the result is -1, which no real duration can be.
        return p->closedSince() ? static_cast<double>(tp.clock.boottimeNs() - *p->closedSince()) / 1e9 : -1;
    }
    bool immediateWatcherStarted() const {
        // Searches the record of spawn requests, so it tells that a watcher was asked for, not
        // that it is still running.
        for (const auto& r : tp.mac.spawnRequests())
            if (!r.arguments.empty() && r.arguments[0] == "--watch-lid") return true;
        return false;
    }
};

// ---- When the light pauses
// ---------------------------------------------------------------------------------

struct SitsOutCase {
    const char* name;
    // keepsGoing is both input and expectation: it turns the setting on and closes the lid, and
    // the controller must then agree. The other flags are forced through the probe.
    bool systemSleeping, keepsGoing, external, displayAsleep;
    LogoController::Look look;
    bool locked, lowPower;
    Effect effect;
    bool sitsOut;
};

class SitsOut : public Lid, public ::testing::WithParamInterface<SitsOutCase> {};

// Each row sets the inputs of one rule, often together with those of weaker rules, to pin their
// order. In keepsGoing the display is asleep, the screen locked and Low Power mode on, yet the
// light stays; systemAsleep also keeps going with the lid closed, yet the light pauses, so system
// sleep outranks everything else.
TEST_P(SitsOut, TheFirstRuleThatAppliesDecides) {
    const SitsOutCase& row = GetParam();
    if (row.keepsGoing) litClosed();
    tp.mac.setLowPowerMode(row.lowPower);
    launch(row.effect);
    if (row.keepsGoing) closeLid();
    ASSERT_EQ(c->lidKeepsGoing(), row.keepsGoing);
    // The look cannot be set directly; it follows from what is going on. A showing alert gives the
    // callout and a started agent gives the pulse, and the assertion below confirms it before the
    // pause rules are tried.
    if (row.look == LogoController::Look::callout) p->setAlertShowing(true);
    if (row.look == LogoController::Look::pulse) {
        p->agents().started("Claude Code");
        p->publishAgents();
    }
    ASSERT_EQ(c->look(), row.look);
    // From here on the loop does not advance, so the periodic check cannot replace these forced
    // values with the simulated Mac's own before sitsOut() is read.
    p->setSystemSleeping(row.systemSleeping);
    p->setExternalDisplay(row.external);
    p->setDisplayAsleep(row.displayAsleep);
    p->setScreenLocked(row.locked);
    EXPECT_EQ(c->sitsOut(), row.sitsOut);
}

using L = LogoController::Look;
INSTANTIATE_TEST_SUITE_P(
    Lid, SitsOut,
    ::testing::Values(
        //          name            sleep  keeps  ext    dispAsleep look        locked low    effect       out
        SitsOutCase{"systemAsleep", true, true, false, false, L::effect, false, false, Effect::steady, true},
        SitsOutCase{"keepsGoing", false, true, false, true, L::effect, true, true, Effect::steady, false},
        // With another display the lid-closed light falls through to the display and lock rules.
        SitsOutCase{"keepsGoingExternal", false, true, true, true, L::effect, false, false, Effect::steady,
                    true},
        SitsOutCase{"displayAsleep", false, false, false, true, L::callout, false, false, Effect::agents,
                    true},
        SitsOutCase{"calloutLocked", false, false, false, false, L::callout, true, true, Effect::agents,
                    false},
        SitsOutCase{"pulseLocked", false, false, false, false, L::pulse, true, false, Effect::agents, true},
        SitsOutCase{"pulseLowPower", false, false, false, false, L::pulse, false, true, Effect::agents,
                    false},
        SitsOutCase{"locked", false, false, false, false, L::effect, true, false, Effect::steady, true},
        SitsOutCase{"lowPower", false, false, false, false, L::effect, false, true, Effect::steady, true},
        // The battery mode's held light stays on in Low Power mode.
        SitsOutCase{"lowPowerBatteryHold", false, false, false, false, L::effect, false, true,
                    Effect::battery, false},
        SitsOutCase{"nothing", false, false, false, false, L::effect, false, false, Effect::steady, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The closed minutes
// ------------------------------------------------------------------------------------

class ClosedMinutes : public Lid, public ::testing::WithParamInterface<int> {};

// The stored limit starts at 30 and is changed after launch, so the 5 and 15 minute rows also show
// that a running controller takes up the new value.
TEST_P(ClosedMinutes, TheLimitEndsTheLightAndSleepsOnce) {
    int minutes = GetParam();
    litClosed(30);
    launch();
    c->setClosedMinutes(minutes);
    EXPECT_EQ(*c->closedMinutes, minutes);
    EXPECT_EQ(platform::defaults().integerFor("closedMinutes"), minutes);
    closeLid();
    EXPECT_TRUE(c->lidKeepsGoing());
    // The checks run every 2 s: the limit is met on the first check at or after it.
    tp.loop.advance(minutes * 60.0 - 2.5);
    EXPECT_TRUE(c->lidKeepsGoing()) << closedFor();
    EXPECT_EQ(tp.mac.sleepCount(), 0);
    // For 5 minutes, 297.5 s have passed since closeLid() returned, and at most 2 s before that,
    // so the closing is at most 299.5 s old. Another 2.5 s takes it past 300 s, and as 300 is a
    // multiple of the 2 s interval, a check falls right on the limit.
    tp.loop.advance(2.5);
    EXPECT_FALSE(c->lidKeepsGoing());
    EXPECT_TRUE(p->closedTimeUp());
    EXPECT_EQ(tp.mac.sleepCount(), 1);
    EXPECT_FALSE(p->keepingAwake());
    EXPECT_FALSE(tp.mac.clamshellSleepDisabled());
    // The lid is still closed and the limit still exceeded, so each further check would put the
    // Mac to sleep again if the end of the closing were not remembered.
    tp.loop.advance(60.0);
    EXPECT_EQ(tp.mac.sleepCount(), 1) << "one sleep per closing";
}

INSTANTIATE_TEST_SUITE_P(Lid, ClosedMinutes, ::testing::Values(5, 15, 30));

// The value must be one of the choices, not merely within their range: 10 lies between 5 and 15
// and is still refused. A refused value changes neither the live setting nor the stored one.
TEST_F(Lid, OtherMinutesAreIgnored) {
    litClosed(15);
    launch();
    for (int minutes : {10, 0, -5, 31, 60}) {
        c->setClosedMinutes(minutes);
        EXPECT_EQ(*c->closedMinutes, 15) << minutes;
        EXPECT_EQ(platform::defaults().integerFor("closedMinutes"), 15) << minutes;
    }
}

TEST_F(Lid, TheMinutesCountSleepAndIgnoreTheWallClock) {
    litClosed(5);
    launch();
    closeLid();
    // Set back an hour: the closing still ends on time.
    tp.clock.stepWall(-3600);
    tp.loop.advance(60.0);
    // Asleep for three minutes: they count.
    tp.clock.sleep(180.0);
    // 60 s awake, 180 s asleep and 58 s awake make 298 s, just short of the limit, and the last 2
    // s complete the 300. A count that stopped during sleep would have reached only about 120 s by
    // then, and a wall clock count would be an hour behind.
    tp.loop.advance(58.0);
    EXPECT_EQ(tp.mac.sleepCount(), 0);
    tp.loop.advance(2.0);
    EXPECT_EQ(tp.mac.sleepCount(), 1);
}

TEST_F(Lid, FiveMinutesOfTheSleepLightEndWithALockAndOneSleep) {
    litClosed(5, ClosedLook::sleepLight);
    tp.mac.setGracePeriodAnswer(Value(Value::Dictionary{{platform::Lock::kGracePeriod, Value(5)}}));
    launch();
    EXPECT_TRUE(immediateWatcherStarted()) << "the watcher runs whenever the setting allows the light";
    // The override is in place while the lid is still open. Without it the Mac would go to sleep
    // on closing, before the 2 s check could notice the lid.
    EXPECT_TRUE(tp.mac.clamshellSleepDisabled());
    closeLid();
    EXPECT_TRUE(c->sleepLightShowing());
    EXPECT_EQ(c->directTarget().motion, Motion::breathe(5.0));
    ASSERT_EQ(tp.mac.assertions().size(), 1u);
    EXPECT_EQ(tp.mac.assertions()[0].name, "Velaquor: keeping the logo lit with the lid closed");
    EXPECT_TRUE(p->lidOverridden());

    // The breath on the LED, and the lock once the grace of 5 s is over.
    double low = 1e300, high = -1e300;
    // A thousand steps of 0.02 s make 20 s of virtual time: fine enough to catch the top and the
    // bottom of the breath, and long enough to run well past the 5 s grace.
    for (int i = 0; i < 20 * 50; ++i) {
        tp.loop.advance(0.02);
        low = std::min(low, tp.mac.led().appliedNits);
        high = std::max(high, tp.mac.led().appliedNits);
    }
    EXPECT_GT(high, 900);
    EXPECT_LT(low, 100);
    EXPECT_EQ(tp.mac.immediateLocks(), 1);
    EXPECT_TRUE(p->lockedWhileClosed());

    // Together with the 20 s above this passes the five minute limit. The lock count must stay at
    // one, since the closing has already made its lock.
    tp.loop.advance(5 * 60.0);
    EXPECT_EQ(tp.mac.immediateLocks(), 1);
    EXPECT_EQ(tp.mac.sleepCount(), 1);
    EXPECT_TRUE(tp.mac.assertions().empty());
    EXPECT_FALSE(p->lidOverridden());
    EXPECT_FALSE(tp.mac.clamshellSleepDisabled());
    tp.loop.advance(1.0);
    EXPECT_EQ(tp.mac.led().appliedNits, 0.0) << "the closed lid darkens the logo again";

    // Reopening starts over: the next closing counts anew and locks anew.
    tp.mac.setLidClosed(false);
    // Needed for the second lock below: a screen that is already locked is not locked again, so
    // the count would stay at one.
    tp.mac.setScreenLocked(false); // the user logs back in
    tp.loop.advance(2.0);
    EXPECT_FALSE(p->closedTimeUp());
    EXPECT_FALSE(p->closedSince().has_value());
    closeLid();
    EXPECT_TRUE(c->lidKeepsGoing());
    tp.loop.advance(10.0);
    EXPECT_EQ(tp.mac.immediateLocks(), 2);
}

struct UnsafeCase {
    const char* name;
    platform::ThermalState thermal;
    // 0.25 is a quarter of full charge. Those rows also unplug the Mac, while the rows without a
    // charge stay on the adapter that the fixture sets.
    std::optional<double> battery; // on battery with this charge; nullopt: on the adapter
    bool sleeps;
};

class Unsafe : public Lid, public ::testing::WithParamInterface<UnsafeCase> {};

// The change comes 10 s into a 30 minute closing, so the limit cannot be what ends it. One 2 s
// check must be enough to react.
TEST_P(Unsafe, HeatOrALowBatteryEndsTheClosingAtOnce) {
    litClosed(30);
    launch();
    closeLid();
    tp.loop.advance(10.0);
    tp.mac.setThermalState(GetParam().thermal);
    if (GetParam().battery) {
        // The charge is set before the adapter is removed, so the Mac is never on battery with an
        // older charge that could decide the result.
        tp.mac.setBattery(*GetParam().battery);
        tp.mac.setOnBattery(true);
    }
    tp.loop.advance(2.0);
    EXPECT_EQ(tp.mac.sleepCount(), GetParam().sleeps ? 1 : 0);
    EXPECT_EQ(p->closedTimeUp(), GetParam().sleeps);
    EXPECT_EQ(tp.mac.clamshellSleepDisabled(), !GetParam().sleeps);
}

INSTANTIATE_TEST_SUITE_P(
    Lid, Unsafe,
    ::testing::Values(UnsafeCase{"fair", platform::ThermalState::fair, std::nullopt, false},
                      UnsafeCase{"serious", platform::ThermalState::serious, std::nullopt, true},
                      UnsafeCase{"critical", platform::ThermalState::critical, std::nullopt, true},
                      UnsafeCase{"batteryAt25", platform::ThermalState::nominal, 0.25, false},
                      UnsafeCase{"batteryAt15", platform::ThermalState::nominal, 0.15, true}),
    [](const auto& info) { return std::string(info.param.name); });

// With another display the light goes on, but no closing is timed. Ten minutes is twice the limit,
// and with no start time there is nothing to measure the limit or the lock grace against.
TEST_F(Lid, AnExternalDisplayKeepsNoCountNoAssertionNoLock) {
    litClosed(5);
    tp.mac.plugDisplay(SimMac::kExternalDisplay);
    launch();
    closeLid();
    EXPECT_TRUE(c->lidKeepsGoing());
    tp.loop.advance(10 * 60.0);
    EXPECT_FALSE(p->closedSince().has_value());
    EXPECT_TRUE(tp.mac.assertions().empty());
    EXPECT_EQ(tp.mac.immediateLocks(), 0);
    EXPECT_EQ(tp.mac.sleepCount(), 0);
}

TEST_F(Lid, ShutdownGivesTheLidBack) {
    litClosed(30);
    launch();
    closeLid();
    ASSERT_EQ(tp.mac.assertions().size(), 1u);
    ASSERT_TRUE(p->lidOverridden());
    c->shutdown();
    // The loop has not advanced since shutdown(), so the assertion and the override must be
    // released within the call itself. Only the LED is given a second to go dark.
    EXPECT_TRUE(tp.mac.assertions().empty());
    EXPECT_FALSE(p->lidOverridden());
    EXPECT_FALSE(p->keepingAwake());
    EXPECT_FALSE(tp.mac.clamshellSleepDisabled());
    tp.loop.advance(1.0);
    EXPECT_EQ(tp.mac.led().appliedNits, 0.0);
}

// ---- Unplugging
// ----------------------------------------------------------------------------------------------

struct PlugCase {
    const char* name;
    // Whether the light is allowed on the adapter only. It is stored before launch, together with
    // the power source the closing starts on.
    bool powerOnly;
    bool startOnBattery;
    int sleeps;
    bool keepsGoingAfter;
};

class Unplugging : public Lid, public ::testing::WithParamInterface<PlugCase> {};

// Each row closes the lid on one power source and switches to the other 10 s later. Only
// powerOnlyUnplugged loses the adapter it depends on: one sleep, and the light ends.
// powerOnlyPluggedIn goes the other way, from battery to adapter, and must be lit afterwards
// without having slept.
TEST_P(Unplugging, SleepsAClosedPowerOnlyMachineAtOnce) {
    const PlugCase& row = GetParam();
    litClosed(30);
    platform::defaults().set("litClosedOnPowerOnly", row.powerOnly);
    tp.mac.setOnBattery(row.startOnBattery);
    launch();
    closeLid();
    tp.loop.advance(10.0);
    tp.mac.setOnBattery(!row.startOnBattery);
    tp.loop.advance(2.0);
    EXPECT_EQ(p->onBattery(), !row.startOnBattery);
    EXPECT_EQ(tp.mac.sleepCount(), row.sleeps);
    EXPECT_EQ(c->lidKeepsGoing(), row.keepsGoingAfter);
}

INSTANTIATE_TEST_SUITE_P(Lid, Unplugging,
                         ::testing::Values(PlugCase{"powerOnlyUnplugged", true, false, 1, false},
                                           PlugCase{"powerOnlyPluggedIn", true, true, 0, true},
                                           PlugCase{"anyPowerUnplugged", false, false, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The lock grace
// --------------------------------------------------------------------------------------------

struct GraceCase {
    const char* name;
    // The answers to the question about the lock grace, first while the closing begins and then
    // for the rest of it. nullopt stands for an answer that cannot be read.
    std::optional<Value> atClosing;
    std::optional<Value> meanwhile;
    std::optional<double> locksAfter; // seconds of the closing, on the 2 s checks
};

Value grace(int64_t seconds) {
    return Value(Value::Dictionary{{platform::Lock::kGracePeriod, Value(seconds)}});
}

class LockGrace : public Lid, public ::testing::WithParamInterface<GraceCase> {};

// The answer is swapped right after the closing begins, so a second reading would show. In
// sixtySeconds the later answer is 0, and reading it would lock long before the 60 s that the row
// expects. An unreadable grace or one of nine hours leaves no delay at all, hence no lock, even
// though the later answer is 0.
TEST_P(LockGrace, IsReadOnceWhenTheClosingBegins) {
    litClosed(30);
    tp.mac.setGracePeriodAnswer(GetParam().atClosing);
    launch();
    closeLid();
    tp.mac.setGracePeriodAnswer(GetParam().meanwhile);
    // Sampled every quarter second, the lock is seen within a quarter second of the check that made it.
    std::optional<double> locked;
    // Up to 1600 steps of 0.25 s, or 400 s: well past the longest expected grace of 60 s and well
    // inside the 30 minute limit. The count is looked at before the loop advances, so a lock
    // already made during closeLid() is timed without a further step.
    for (int i = 0; i < 4 * 400 && !locked; ++i) {
        if (tp.mac.immediateLocks() > 0)
            locked = closedFor();
        else
            tp.loop.advance(0.25);
    }
    if (!GetParam().locksAfter) {
        // The message dereferences the value only if the expectation fails, which is exactly when
        // there is one.
        EXPECT_FALSE(locked.has_value()) << *locked;
        EXPECT_FALSE(p->closedLockDelay().has_value());
        return;
    }
    ASSERT_TRUE(locked.has_value());
    EXPECT_GE(*locked, *GetParam().locksAfter);
    // The second of tolerance covers the sampling step and, for an immediate lock, the part of
    // closeLid() that follows the check which began the closing.
    EXPECT_LE(*locked, *GetParam().locksAfter + 1.0);
    EXPECT_EQ(tp.mac.immediateLocks(), 1);
}

INSTANTIATE_TEST_SUITE_P(Lid, LockGrace,
                         ::testing::Values(GraceCase{"immediate", grace(0), grace(0), 0.0},
                                           GraceCase{"sixtySeconds", grace(60), grace(0), 60.0},
                                           GraceCase{"shortenedLater", grace(60), grace(5), 60.0},
                                           GraceCase{"unreadable", std::nullopt, grace(0), std::nullopt},
                                           GraceCase{"overEightHours", grace(9 * 3600), grace(0),
                                                     std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lid, ALockedScreenIsNotLockedAgain) {
    litClosed(30);
    launch();
    tp.mac.setScreenLocked(true);
    // Runs the loop briefly while the lid is still open, so the lock comes clearly before the
    // closing.
    tp.loop.advance(0.1);
    closeLid();
    tp.loop.advance(10.0);
    EXPECT_EQ(tp.mac.immediateLocks(), 0);
}

// ---- The lid watcher behind the limit
// ----------------------------------------------------------------------

TEST_F(Lid, TheWatcherSleepsTheMachineWhenTheApplicationStopsActing) {
    litClosed(5);
    // A recorded child of the simulated Mac stands for the application, alive but no longer acting.
    auto app = tp.mac.spawn(*tp.mac.executablePath(), {});
    ASSERT_TRUE(app.process);
    launch();
    ASSERT_TRUE(immediateWatcherStarted());
    closeLid();
    // This watcher runs inside the test and guards the child's process, which stays alive
    // throughout. What it does below is therefore its answer to a limit that has passed, not to an
    // application that has quit.
    quor::LidWatcher watcher(app.process->pid());
    watcher.begin();
    tp.loop.advance(60.0);
    // The application hangs: its timers stop, keep-awake stays as it left it.
    p.reset();
    // The controller is dropped without shutdown(), because shutdown would give the lid back and
    // leave the watcher nothing to do. The assertion below confirms that the override has
    // survived.
    c.reset();
    ASSERT_TRUE(tp.mac.clamshellSleepDisabled());
    // The watcher has now run for 60 + 298 = 358 s, past the five minutes at which a working
    // controller would have put the Mac to sleep, and it still holds back. It must act within the
    // next 4 s. This leaves the controller time to end the closing itself.
    tp.loop.advance(5 * 60.0 - 2.0);
    EXPECT_EQ(tp.mac.sleepCount(), 0);
    tp.loop.advance(4.0);
    EXPECT_EQ(tp.mac.sleepCount(), 1);
    EXPECT_TRUE(watcher.fired());
}

// ---- Settings
// ------------------------------------------------------------------------------------------------

struct TurnOnCase {
    const char* name;
    // The first number is the index of the button, 0 for Turn On and 1 for Cancel. nullopt scripts
    // no answer, which must count as a refusal.
    std::optional<ScriptedAlerts::Reply> reply;
    bool on;
};

class TurnOn : public Lid, public ::testing::WithParamInterface<TurnOnCase> {};

TEST_P(TurnOn, AsksFirst) {
    // Not the limit most tests here use, so the text of the question below proves that it names
    // the stored minutes.
    platform::defaults().set("closedMinutes", int64_t{15});
    launch();
    if (GetParam().reply) tp.alerts.answer(*GetParam().reply);
    int published = 0;
    // A switch in the interface may already have flipped when the question appears. After a
    // refusal the value is the same as before, so without a notice sent all the same the switch
    // would go on showing on.
    auto watch = c->litWithLidClosed.changed.connect([&](const bool&) { ++published; });
    c->setLitWithLidClosed(true);
    EXPECT_EQ(*c->litWithLidClosed, GetParam().on);
    EXPECT_EQ(platform::defaults().boolFor("litWithLidClosed"), GetParam().on);
    EXPECT_EQ(published, 1) << "a bound switch hears the answer either way";
    ASSERT_EQ(tp.alerts.shown().size(), 1u);
    const platform::AlertRequest& request = tp.alerts.shown()[0];
    EXPECT_EQ(request.message, "Glow with the lid closed?");
    EXPECT_EQ(request.informative,
              "Your Mac stays awake when closed, for up to 15 minutes, so don't put it in a bag. "
              "It goes to sleep sooner if the battery is low or it gets hot.");
    EXPECT_EQ(request.buttons, (std::vector<std::string>{"Turn On", "Cancel"}));
    EXPECT_EQ(tp.alerts.events()[0], "activate");
    // The override follows the setting at once, with the lid still open and without waiting for a
    // check.
    EXPECT_EQ(tp.mac.clamshellSleepDisabled(), GetParam().on);

    // Turning off never asks.
    c->setLitWithLidClosed(false);
    EXPECT_FALSE(*c->litWithLidClosed);
    EXPECT_EQ(tp.alerts.shown().size(), 1u);
    EXPECT_FALSE(tp.mac.clamshellSleepDisabled());
}

INSTANTIATE_TEST_SUITE_P(Lid, TurnOn,
                         ::testing::Values(TurnOnCase{"yes", ScriptedAlerts::Reply{0, false, 0}, true},
                                           TurnOnCase{"no", ScriptedAlerts::Reply{1, false, 0}, false},
                                           TurnOnCase{"yesDontAsk", ScriptedAlerts::Reply{0, true, 0}, true},
                                           TurnOnCase{"noDontAsk", ScriptedAlerts::Reply{1, true, 0}, false},
                                           TurnOnCase{"closed", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The picker's single choice stands for two settings, whether the light is on and which look it
// has. Choosing a look while the light is off therefore has to ask first, and must store neither
// setting if the answer is Cancel.
TEST_F(Lid, ThePickerChoices) {
    using Choice = LogoController::LidClosed;
    launch();
    EXPECT_EQ(c->lidClosedChoice(), Choice::off);
    tp.alerts.answer({1, false, 0});
    c->setLidClosed(Choice::sleepLight);
    EXPECT_EQ(c->lidClosedChoice(), Choice::off) << "cancelled: the look is left as it was";
    EXPECT_EQ(*c->closedLook, ClosedLook::same);

    tp.alerts.answer({0, false, 0});
    c->setLidClosed(Choice::sleepLight);
    EXPECT_EQ(c->lidClosedChoice(), Choice::sleepLight);
    EXPECT_EQ(platform::defaults().stringFor("closedLook"), std::optional<std::string>("sleepLight"));
    // Only the look changes here. No reply is scripted because no question may come: the two
    // alerts counted below are the cancelled one and the accepted one.
    c->setLidClosed(Choice::currentMode);
    EXPECT_EQ(c->lidClosedChoice(), Choice::currentMode);
    EXPECT_EQ(platform::defaults().stringFor("closedLook"), std::optional<std::string>("same"));
    EXPECT_EQ(tp.alerts.shown().size(), 2u) << "already on: no second question";
    c->setLidClosed(Choice::off);
    EXPECT_FALSE(platform::defaults().boolFor("litWithLidClosed"));
    EXPECT_EQ(tp.alerts.shown().size(), 2u);
}

TEST_F(Lid, TurnOnSleepLightPreviewsOnlyWhileTheLightIsOn) {
    launch();
    std::vector<std::string> counted;
    // Attached before the first attempt, so the single entry expected further down also shows that
    // the cancelled attempt was not counted as a preview.
    c->countUsage = [&](const std::string& name) { counted.push_back(name); };

    tp.alerts.answer({1, false, 0});
    EXPECT_FALSE(c->turnOnSleepLight());
    EXPECT_FALSE(*c->sleepLightPreviewing);

    tp.alerts.answer({0, false, 0});
    EXPECT_TRUE(c->turnOnSleepLight());
    EXPECT_EQ(*c->closedLook, ClosedLook::sleepLight);
    EXPECT_TRUE(*c->sleepLightPreviewing);
    EXPECT_EQ(c->directTarget().motion, Motion::breathe(5.0));
    EXPECT_EQ(counted, std::vector<std::string>{"sleep_light_previews"});
    // The preview lasts ten seconds, checked just before its end at 9.99 s and again at 10 s.
    // After that the target returns to the held light of the steady effect.
    tp.loop.advance(9.99);
    EXPECT_TRUE(*c->sleepLightPreviewing);
    tp.loop.advance(0.01);
    EXPECT_FALSE(*c->sleepLightPreviewing);
    EXPECT_EQ(c->directTarget().motion, Motion::hold());

    c->setLogoTurnedOff(true);
    // The light is already allowed with the lid closed, so nothing is asked and the result is
    // true. The result speaks for the setting, not for the preview, which is left out while the
    // logo is turned off.
    EXPECT_TRUE(c->turnOnSleepLight());
    EXPECT_FALSE(*c->sleepLightPreviewing);
}

} // namespace
