// The direct motion cycle on a Mac with the LED, read from the brightness service's write log on virtual time:
// held states, the timed moves of a cycle and their anchors, stale chains, the follow loop and the microphone.
#include "Quor/Engine/LogoController.h"

#include "Platform/Machine/BrightnessService.h"
#include "Platform/Machine/Registry.h"
#include "QuorKit/Breath.h"
#include "QuorKit/CurveFollower.h"
#include "QuorKit/LogoCurve.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/Quor/Engine/LogoControllerProbe.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using platform::SimMac;
using platform::Value;
using platform::testing::TestPlatform;
using quor::Effect;
using quor::LogoController;
using quor::LogoControllerProbe;
using Motion = Effect::Motion;
namespace bs = platform::brightness;
namespace reg = platform::registry;

namespace {

// Nanosecond units for the loop's integer clock. Grid points are summed as integers and turned
// into seconds just for comparing, so twenty cycles add no rounding error.
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSec = 1'000'000'000;

const std::string kFade = bs::kFadeDuration;
const std::string kEvent = bs::kPowerStateEvent;

// One write of the motion's keys: the fade time, the power-state event and the spring.
struct Cmd {
    // Uptime in seconds, as the write log stamps it; expected times made from nanoseconds go
    // through sec() first.
    double at;
    std::string key;
    double value;
};

std::string show(const std::vector<Cmd>& cmds) {
    std::ostringstream out;
    out.precision(10);
    // Ten significant digits keep millisecond differences visible when the uptime is large, which
    // the stream's default of six would round away.
    for (const Cmd& c : cmds) out << "  " << c.at << " " << c.key << " = " << c.value << "\n";
    return out.str();
}

// The accepted writes of the motion's keys at or after `from` (uptime seconds) and before `to`.
std::vector<Cmd> motionWrites(SimMac& mac, double from = -1e300, double to = 1e300) {
    // Writes of other keys are left out, so a test can demand an exact list without naming
    // unrelated traffic.
    static const std::set<std::string> keys = {kFade,
                                               kEvent,
                                               bs::kSpringMass,
                                               bs::kSpringStiffness,
                                               bs::kSpringDamping,
                                               bs::kSpringVelocity};
    std::vector<Cmd> out;
    for (const auto& w : mac.writes()) {
        // Rejected writes and writes addressed to a keyboard are skipped. The nanosecond of slack
        // on both bounds absorbs rounding in the double times, and keeps the range half-open: a
        // move due exactly at `to` belongs to the next window.
        if (!w.accepted || w.keyboardId || !keys.count(w.key) || w.at < from - 1e-9 || w.at >= to - 1e-9) continue;
        // A value that is no number becomes NAN, which fails the near comparison in expectWrites
        // instead of passing as some default.
        out.push_back({w.at, w.key, w.value.asNumber().value_or(NAN)});
    }
    return out;
}

// Order matters: writes are compared one by one, so a fade sent after its event fails even at the
// same instant.
void expectWrites(const std::vector<Cmd>& actual, const std::vector<Cmd>& expected) {
    SCOPED_TRACE("actual:\n" + show(actual) + "expected:\n" + show(expected));
    // Guards the indexing below. The assertion leaves this helper alone, so the calling test runs
    // on after a mismatch.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("write " + std::to_string(i));
        EXPECT_EQ(actual[i].key, expected[i].key);
        EXPECT_NEAR(actual[i].at, expected[i].at, 1e-6);
        EXPECT_NEAR(actual[i].value, expected[i].value, 1e-9);
    }
}

double sec(int64_t ns) { return static_cast<double>(ns) * 1e-9; }

// Table rows print as their names.
template <class Row>
requires requires(const Row& r) { r.name; }
// GoogleTest finds this overload by argument-dependent lookup, so it has to live in the rows' own
// namespace. Types without a `name`, such as Tick, don't meet the constraint and keep the default
// printing.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

// A move without a spring of its own: the fade, then the event.
void addMove(std::vector<Cmd>& out, double at, double fade, int event) {
    out.push_back({at, kFade, fade});
    out.push_back({at, kEvent, static_cast<double>(event)});
}

// The mass is 1 in every spring expected here, so the callers pass just the three values that
// differ.
void addSpring(std::vector<Cmd>& out, double at, double stiffness, double damping, double velocity) {
    out.push_back({at, bs::kSpringMass, 1.0});
    out.push_back({at, bs::kSpringStiffness, stiffness});
    out.push_back({at, bs::kSpringDamping, damping});
    out.push_back({at, bs::kSpringVelocity, velocity});
}

const int64_t kPulseDarkNs = platform::secondsToNs(0.6);
const int64_t kPulseNs = kPulseDarkNs + platform::secondsToNs(1.1);

// One pulse cycle starting at `startNs`; a move whose place is before `notBeforeNs` fires then.
void addPulse(std::vector<Cmd>& out, int64_t startNs, int64_t notBeforeNs = 0) {
    addMove(out, sec(std::max(startNs, notBeforeNs)), 0.9, 4);
    addMove(out, sec(std::max(startNs + kPulseDarkNs, notBeforeNs)), 0.9, 2);
}

double exhale(double t) { return quorkit::level(quorkit::LogoCurve::exhale, t); }

// Runs a real controller against a simulated machine on virtual time. Tests call launch(), or
// prepare() first when something has to be set up between making the controller and launching it.
class Cycle : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the controller and the probe go before the platform
    // they work on. The probe, which is made from a reference to the controller, goes before this
    // fixture's hold on it.
    TestPlatform tp;
    std::shared_ptr<LogoController> c;
    std::unique_ptr<LogoControllerProbe> p;
    // The loop time of the launch, and the anchor of the grid on which pulse and breath cycles sit
    // until a new chain starts.
    int64_t launchedNs = 0;

    // These settings go in before a controller exists, since prepare() makes it later.
    Cycle() {
        platform::defaults().set("hooksDeclined", true);
        enginetest::notFirstRun();
        enginetest::withoutSound(tp);
    }
    ~Cycle() override {
        // Shuts down while the platform member is still alive; a test that never prepared has no
        // controller to stop.
        if (c) c->shutdown();
    }

    // The effect is stored before the controller is made, so it is already in the defaults when
    // the controller comes up.
    void prepare(Effect effect) {
        platform::defaults().set("effect", std::string(effect.rawValue()));
        c = LogoController::make();
        p = std::make_unique<LogoControllerProbe>(*c);
    }
    // Launches, lets the launch level land (its own event 1 comes 3 s in) and starts the write log afresh.
    void launch(Effect effect) {
        // After an explicit prepare() the argument has no influence: the effect given there stays
        // in force.
        if (!c) prepare(effect);
        launchedNs = tp.loop.nowNs();
        c->launch();
        // Four seconds get past the event 1 at 3 s. They also mean that every test starts inside a
        // running cycle, so grid tests look for the next whole one.
        tp.loop.advance(4.0);
        tp.mac.clearWrites();
    }
    double now() const { return tp.loop.now(); }
    // Without a chain this gives -1 in place of a generation, so that callers need no optional.
    int64_t gen() const { return p->directGeneration().value_or(-1); }
    // With an agent at work the agents effect pulses; without one it holds, as the call-out test
    // relies on. Starting the agent isn't enough here: the change is also published.
    void agentWorking() {
        p->agents().started("Claude Code");
        p->publishAgents();
    }
    // The machine is busy for `ns` from `atNs` on: nothing on the main loop runs meanwhile.
    platform::TimerHandle busyAt(int64_t atNs, int64_t ns) {
        // The callback moves the clock from inside a loop turn, so timers falling due in that span
        // run late, after it returns. Callers keep the returned handle until the run is over.
        return tp.loop.fireAt(atNs, 0, [this, ns] { tp.clock.advanceNs(ns); });
    }
};

// ---- Held states -----------------------------------------------------------------------------------------

TEST_F(Cycle, HoldSendsItsUpEventOnceAcrossRechecks) {
    prepare(Effect::steady);
    double t0 = now();
    c->launch();
    tp.loop.advance(2.9); // before the launch level's own landing
    std::vector<Cmd> expected;
    // Event 2 lights up without a level to apply; a waiting level would make it event 1. One pair
    // in 2.9 s shows that the 0.25 s re-checks don't repeat it.
    addMove(expected, t0, 0.5, 2);
    expectWrites(motionWrites(tp.mac), expected);
    EXPECT_TRUE(p->holdLit());
    EXPECT_EQ(p->directMotion(), Motion::hold());
}

struct DirtyCase {
    // Doubles as the suffix of the test's name in GoogleTest, so it must be unique in its table
    // and made of letters and digits. The same goes for the other tables.
    const char* name;
    std::function<void(LogoController&, LogoControllerProbe&)> dirty;
};

class HoldDirty : public Cycle, public ::testing::WithParamInterface<DirtyCase> {};

TEST_P(HoldDirty, NextRecheckAppliesTheLevelOnceAndClearsTheFlag) {
    launch(Effect::steady);
    tp.loop.advance(2.0);
    // A lit hold with nothing to apply is silent, so whatever is logged from here on comes from
    // the dirty level.
    ASSERT_TRUE(motionWrites(tp.mac).empty()) << show(motionWrites(tp.mac));

    double t = now();
    GetParam().dirty(*c, *p);
    tp.loop.advance(0.3);
    auto w = motionWrites(tp.mac);
    // Stops the test before the indexing below if the pair isn't there.
    ASSERT_EQ(w.size(), 2u) << show(w);
    EXPECT_EQ(w[0].key, kFade);
    EXPECT_EQ(w[0].value, 0.5);
    EXPECT_EQ(w[1].key, kEvent);
    // Event 1 in place of 2 is what tells a light-up that applies the level from a plain one.
    EXPECT_EQ(w[1].value, 1);
    EXPECT_LE(w[0].at, t + 0.25 + 1e-9); // the next 0.25 s re-check
    EXPECT_FALSE(p->levelDirty());

    // Eight more re-checks pass in these two seconds; a flag left set would add a pair of writes
    // at each.
    tp.loop.advance(2.0);
    EXPECT_EQ(motionWrites(tp.mac).size(), 2u) << show(motionWrites(tp.mac));
}

INSTANTIATE_TEST_SUITE_P(Cycle, HoldDirty,
                         ::testing::Values(DirtyCase{"flag", [](LogoController&,
                                                                LogoControllerProbe& p) { p.setLevelDirty(true); }},
                                           DirtyCase{"levelChange",
                                                     [](LogoController& c, LogoControllerProbe&) {
                                                         // Goes through the controller's own level change
                                                         // instead of setting the flag, and has to end in the
                                                         // same single application.
                                                         c.setLogo(0.5);
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cycle, DarkSendsEventFourOnEntryOnlyAndHoldLightsAgainAfter) {
    launch(Effect::steady);
    ASSERT_TRUE(p->holdLit());

    // A screen confirmed down darkens the logo that follows it.
    c->followsScreen = true;
    // Setting these two fields sends nothing by itself; the refresh() below makes the controller
    // act on them, at time t.
    c->screenDownConfirmed = true;
    double t = now();
    c->refresh();
    ASSERT_EQ(c->directTarget().motion, Motion::dark());
    tp.loop.advance(3.0);
    std::vector<Cmd> expected;
    addMove(expected, t, 0.5, 4);
    expectWrites(motionWrites(tp.mac), expected);
    EXPECT_FALSE(p->holdLit());

    tp.mac.clearWrites();
    c->screenDownConfirmed = false;
    t = now();
    c->refresh();
    tp.loop.advance(1.0);
    expected.clear();
    // The hold forgot that it was lit when the dark move went out, so it sends its up event anew.
    // No level is waiting, hence event 2.
    addMove(expected, t, 0.5, 2);
    expectWrites(motionWrites(tp.mac), expected);
}

TEST_F(Cycle, DarkToMusicLightsUpBeforeTheMeterStarts) {
    launch(Effect::steady);
    c->followsScreen = true;
    c->screenDownConfirmed = true;
    c->refresh();
    tp.loop.advance(1.0);
    tp.mac.clearWrites();

    // Stays empty until the meter first reports, so a meter that never starts fails the test
    // instead of passing with a count of zero.
    std::optional<size_t> writesAtMeterStart;
    auto watch = c->musicListening.changed.connect([&](const std::optional<bool>& listening) {
        // Tests whether the optional holds a value, not whether the meter listens: the `false` of
        // a failed start counts as well.
        if (listening && !writesAtMeterStart) writesAtMeterStart = motionWrites(tp.mac).size();
    });
    c->screenDownConfirmed = false;
    // Set while the LED is dark, so the switch to music has to carry the level along: one pair
    // with event 1, not a light-up followed by a second pair.
    p->setLevelDirty(true);
    double t = now();
    c->setEffect(Effect::music);
    tp.loop.advance(1.0);

    std::vector<Cmd> expected;
    addMove(expected, t, 0.5, 1); // the level waiting to be applied goes with the light-up
    expectWrites(motionWrites(tp.mac), expected);
    ASSERT_TRUE(writesAtMeterStart.has_value());
    // Two writes are the fade and the event, so the whole light-up was out before the meter's
    // first report.
    EXPECT_EQ(*writesAtMeterStart, 2u);
    EXPECT_EQ(*c->musicListening, std::optional<bool>(false));
    EXPECT_FALSE(p->levelDirty());
}

struct IntoMusic {
    const char* name;
    Effect from;
    bool agentWorking;
    // When the cycle's dark move goes out, from the launch: the cycles sit on a grid anchored there.
    std::function<int64_t(int64_t sinceLaunchNs)> darkMoveAfter;
};

class MusicAfterDark : public Cycle, public ::testing::WithParamInterface<IntoMusic> {};

// Without a listening meter (none can be made yet) nothing would ever light the LED again: entering music
// right after a dark move lights it, and it stays lit through the meter's retries.
TEST_P(MusicAfterDark, LightsTheLedAndHoldsItWhileNoMeterListens) {
    const auto& row = GetParam();
    prepare(row.from);
    if (row.agentWorking) agentWorking();
    launch(row.from);
    // Picks the first dark move after the launch's four seconds. For the pulse: 4 / 1.7 gives 2
    // whole cycles, plus one is 3, so 5.1 s after the launch.
    int64_t darkNs = launchedNs + row.darkMoveAfter(tp.loop.nowNs() - launchedNs);
    tp.loop.runUntil(darkNs + 50 * kMs);
    ASSERT_FALSE(tp.mac.led().lit) << "the dark move has gone out";
    // Drops the dark move itself, so that the log holds just what entering music writes.
    tp.mac.clearWrites();

    double t = now();
    c->setEffect(Effect::music);
    ASSERT_EQ(p->directMotion(), Motion::music());
    tp.loop.advance(11.0);

    // Coming from a breath, the spring is written back too, and coming from a pulse it isn't.
    // Leaving the spring keys out lets one expectation serve both rows.
    std::vector<Cmd> lightChanges;
    for (const Cmd& w : motionWrites(tp.mac))
        if (w.key == kFade || w.key == kEvent) lightChanges.push_back(w);
    std::vector<Cmd> expected;
    addMove(expected, t, 0.5, 2);
    expectWrites(lightChanges, expected);
    EXPECT_TRUE(tp.mac.led().lit);
    EXPECT_EQ(*c->musicListening, std::optional<bool>(false));
}

INSTANTIATE_TEST_SUITE_P(
    Cycle, MusicAfterDark,
    ::testing::Values(IntoMusic{"pulse", Effect::agents, true,
                                [](int64_t sinceNs) { return (sinceNs / kPulseNs + 1) * kPulseNs; }},
                      IntoMusic{"breath", Effect::breathe, false,
                                [](int64_t sinceNs) {
                                    // A breath is five parts long, two up and three down, and its
                                    // dark move comes after the two. At the default speed a part
                                    // is 1 s: 4 s after the launch no 5 s breath is complete, so
                                    // the result is 5 + 2 = 7 s.
                                    double k = quorkit::Breath::period(Effect::defaultBreatheSpeed) / 5;
                                    int64_t cycleNs =
                                        platform::secondsToNs(2 * k) + platform::secondsToNs(3 * k);
                                    return (sinceNs / cycleNs + 1) * cycleNs + platform::secondsToNs(2 * k);
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Cycles of moves -------------------------------------------------------------------------------------

TEST_F(Cycle, PulseMovesAtZeroAndSixTenthsOfEachCycle) {
    prepare(Effect::agents);
    agentWorking();
    launch(Effect::agents);
    ASSERT_EQ(p->directMotion(), Motion::pulse());

    // Cycles start on the launch's grid; the fourth starts 5.1 s in.
    double end = sec(launchedNs + 13 * kPulseNs);
    tp.loop.runUntil(launchedNs + 13 * kPulseNs);
    std::vector<Cmd> expected;
    // The third cycle starts at 3.4 s and its lit move falls at 4.0 s, inside launch()'s own
    // advance, so the cleared log begins with cycle index 3. Index 13 would start exactly at
    // `end`, which the half-open window leaves out.
    for (int k = 3; k < 13; ++k) addPulse(expected, launchedNs + k * kPulseNs);
    expectWrites(motionWrites(tp.mac, 0, end), expected);
}

TEST_F(Cycle, HoldAfterBreathPutsTheDefaultSpringBackBeforeLightingUp) {
    launch(Effect::breathe);
    tp.loop.runUntil(launchedNs + 5 * kSec + 500 * kMs);
    tp.mac.clearWrites();

    double t = now();
    c->setEffect(Effect::steady);
    tp.loop.advance(3.0);
    std::vector<Cmd> expected;
    // The spring has to come first: a light-up sent ahead of it would still run on the spring the
    // breath left behind.
    addSpring(expected, t, 37.39, 12.23, 0);
    addMove(expected, t, 0.5, 2);
    expectWrites(motionWrites(tp.mac), expected);
}

TEST_F(Cycle, PulseAfterBreathWritesTheDefaultSpringAndDropsTheBreathsLastMove) {
    launch(Effect::breathe);
    ASSERT_EQ(p->directMotion()->kind(), Motion::Kind::breathe);
    // Half a second into the second breath: its dark move, 2 s in, is still to come.
    tp.loop.runUntil(launchedNs + 5 * kSec + 500 * kMs);
    tp.mac.clearWrites();

    // The agent is published before the effect changes, so that the switch leads straight to the
    // pulse and not to a hold first.
    agentWorking();
    int64_t start = tp.loop.nowNs();
    c->setEffect(Effect::agents);
    ASSERT_EQ(p->directMotion(), Motion::pulse());
    // Long enough to catch a leftover: the old breath's dark move would be due 1.5 s after the
    // switch. The third pulse, at 3.4 s, is still out of reach.
    tp.loop.advance(3.0);

    std::vector<Cmd> expected;
    addSpring(expected, sec(start), 37.39, 12.23, 0);
    // The pulse is anchored at the moment of the switch, not on the launch's grid.
    addPulse(expected, start);
    addPulse(expected, start + kPulseNs);
    expectWrites(motionWrites(tp.mac), expected);
    EXPECT_EQ(p->springInUse(), quorkit::FadeSpring::apple);
}

struct LateCase {
    const char* name;
    // How long after the cycle's due end its timer gets to run.
    int64_t lateNs;
    // True if the next cycle counts from the due end, false if it counts from the moment the timer
    // ran.
    bool fromAnchor;
};

class PulseLate : public Cycle, public ::testing::WithParamInterface<LateCase> {};

// The cycle's end timer runs late because the machine was busy: within a second the cycle keeps its anchor.
TEST_P(PulseLate, CycleStartsFromItsAnchorOrFromNow) {
    const LateCase& k = GetParam();
    prepare(Effect::agents);
    agentWorking();
    launch(Effect::agents);

    int64_t end = launchedNs + 4 * kPulseNs;
    // The busy span begins 1 ms before the cycle's end and lasts 1 ms longer than the lateness, so
    // the end timer, due inside it, runs exactly lateNs late.
    auto busy = busyAt(end - kMs, kMs + k.lateNs);
    tp.loop.runUntil(end + k.lateNs + 3 * kSec);

    int64_t firedNs = end + k.lateNs;
    int64_t start = k.fromAnchor ? end : firedNs;
    std::vector<Cmd> expected;
    // Half a second late, the dark move goes out at 0.5 s and the lit one at its proper 0.6 s
    // after the due end. Three seconds late, the cycle starts over at 3.0 s with its lit move at
    // 3.6 s.
    addPulse(expected, start, firedNs);
    addPulse(expected, start + kPulseNs);
    // The upper bound cuts off a third cycle, which an anchored row can reach before the run ends:
    // at one second late the loop runs to 4 s past the due end, and that cycle starts at 3.4 s.
    expectWrites(motionWrites(tp.mac, sec(end - kMs), sec(start + 2 * kPulseNs)), expected);
}

INSTANTIATE_TEST_SUITE_P(Cycle, PulseLate,
                         ::testing::Values(LateCase{"halfSecond", 500 * kMs, true},
                                           LateCase{"pastTheFirstTwoMoves", 900 * kMs, true},
                                           LateCase{"exactlyOneSecond", kSec, true},
                                           LateCase{"justOverOneSecond", kSec + kMs, false},
                                           LateCase{"threeSeconds", 3 * kSec, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cycle, CalloutAppliesADirtyLevelOnItsLongLitMoveOnly) {
    prepare(Effect::agents);
    launch(Effect::agents);
    // No agent is working, so the agents effect starts out as a lit hold.
    ASSERT_EQ(p->directMotion(), Motion::hold());
    ASSERT_TRUE(p->holdLit());

    // The call-out lights at full strength: a level change waits for the cycle.
    p->setAlertShowing(true);
    int64_t start = tp.loop.nowNs();
    c->refresh();
    ASSERT_EQ(p->directMotion(), Motion::callout());
    EXPECT_FALSE(p->holdLit());
    tp.loop.advanceNs(50 * kMs);
    // The first dark move is out and the level still waits, though nothing here set the flag:
    // going into the call-out did.
    EXPECT_TRUE(p->levelDirty());
    // Stops 1 ms short of the third cycle, so exactly two cycles are in the log.
    tp.loop.runUntil(start + 2 * platform::secondsToNs(1.42) - kMs);

    std::vector<Cmd> expected;
    const int64_t offsets[] = {0, platform::secondsToNs(0.12), platform::secondsToNs(0.30),
                               platform::secondsToNs(0.42)};
    for (int cycle = 0; cycle < 2; ++cycle) {
        int64_t s = start + cycle * platform::secondsToNs(1.42);
        addMove(expected, sec(s + offsets[0]), 0.08, 4);
        addMove(expected, sec(s + offsets[1]), 0.08, 2);
        addMove(expected, sec(s + offsets[2]), 0.08, 4);
        // The lit move at 0.42 s stays up for a full second, until 1.42 s. In the first cycle it
        // takes the waiting level with event 1; by the second the flag is clear and it is a plain
        // event 2. The short flash at 0.12 s sends event 2 even while the level waits.
        addMove(expected, sec(s + offsets[3]), 0.08, cycle == 0 ? 1 : 2);
    }
    expectWrites(motionWrites(tp.mac), expected);
    EXPECT_FALSE(p->levelDirty());
}

struct BreathCase {
    const char* name;
    double speed;
};

class BreathCycle : public Cycle, public ::testing::WithParamInterface<BreathCase> {};

// Every breath writes its two springs; a busy moment before each cycle end delays that breath's first move
// but never the grid the breaths sit on.
TEST_P(BreathCycle, TwoMovesPerPeriodWithTheirSpringsOnAGridWithoutDrift) {
    // Stored before launch() makes the controller, so the very first breath has this speed.
    platform::defaults().set("breatheSpeed", GetParam().speed);
    launch(Effect::breathe);
    double period = quorkit::Breath::period(GetParam().speed);
    double k = period / 5;
    int64_t riseNs = platform::secondsToNs(2 * k);
    // Rise and fall are converted separately and then added, which keeps the expected grid on the
    // same nanosecond as the moves after many periods.
    int64_t cycleNs = riseNs + platform::secondsToNs(3 * k);
    ASSERT_EQ(p->directMotion(), Motion::breathe(period));

    const int periods = 20;
    // The first breath that starts after the log was cleared; the one already running at that
    // point is skipped.
    int first = static_cast<int>((tp.loop.nowNs() - launchedNs) / cycleNs) + 1;
    std::vector<platform::TimerHandle> busy;
    // Each span holds the loop from 1 ms before a breath's start to 19 ms after it. If a breath
    // were anchored where its first move really went out, the delays would add up, to 20 × 19 =
    // 380 ms by the twentieth.
    for (int i = first; i < first + periods; ++i) busy.push_back(busyAt(launchedNs + i * cycleNs - kMs, 20 * kMs));
    tp.loop.runUntil(launchedNs + (first + periods) * cycleNs - 2 * kMs);

    std::vector<Cmd> expected;
    for (int i = first; i < first + periods; ++i) {
        int64_t s = launchedNs + i * cycleNs;
        addSpring(expected, sec(s + 19 * kMs), 10, 6.33, 0);
        addMove(expected, sec(s + 19 * kMs), 5 * k, 2);
        // The second move is back on the grid: it counts from the breath's due start, not from the
        // late first move. Its spring differs from the rising one and starts with a velocity of 3.
        addSpring(expected, sec(s + riseNs), 2, 2.83, 3);
        addMove(expected, sec(s + riseNs), 3.5 * k, 4);
    }
    expectWrites(motionWrites(tp.mac, sec(launchedNs + first * cycleNs - kMs)), expected);
}

INSTANTIATE_TEST_SUITE_P(Cycle, BreathCycle,
                         ::testing::Values(BreathCase{"natural", quor::Effect::defaultBreatheSpeed},
                                           BreathCase{"fastest", 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cycle, NewGenerationSilencesTheRestOfAHalfDoneCycle) {
    prepare(Effect::agents);
    agentWorking();
    launch(Effect::agents);
    int64_t s = launchedNs + 3 * kPulseNs;
    tp.loop.runUntil(s + 300 * kMs); // the dark move has gone out, the lit one is to come
    tp.mac.clearWrites();

    int64_t before = gen();
    // A new chain anchors its pulse here, 300 ms into the old cycle. The old lit move would be due
    // 300 ms later, where the new cycle has no move, so a chain that wasn't silenced shows as an
    // extra pair.
    int64_t restart = tp.loop.nowNs();
    p->newChain();
    EXPECT_EQ(gen(), before + 1);
    tp.loop.runUntil(restart + 2 * kPulseNs - kMs);

    std::vector<Cmd> expected;
    addPulse(expected, restart);
    addPulse(expected, restart + kPulseNs);
    expectWrites(motionWrites(tp.mac), expected);
}

// ---- The follow loop -------------------------------------------------------------------------------------

// The follow runs inside a music chain, whose passes leave a follow alone, so the loop is seen on its own.
class Follow : public Cycle {
protected:
    void SetUp() override {
        // Reading the simulated LED costs no virtual time, so the ticks stay exactly 10 ms apart.
        tp.mac.setReadAdvanceNs(0);
        setDuty(1200, 1200); // full light measures as a duty of 0.5
    }
    // The duty is the high period over the sum of both: 1200 / (1200 + 1200) = 0.5. Overrides stay
    // until the next call, so each tick reads what was set last.
    void setDuty(int64_t high, int64_t low) {
        tp.mac.overrideNodeProperty(SimMac::Node::logo, reg::kHighPeriod, Value(high));
        tp.mac.overrideNodeProperty(SimMac::Node::logo, reg::kLowPeriod, Value(low));
    }
    // The generation and the motion both name the chain that is playing; the stale-settle cases
    // show what happens when either one doesn't match.
    void start() { p->startFollowing(gen(), Motion::music(), exhale); }
    // Starts a follow and lets it settle; returns the settle time.
    int64_t startSettled() {
        start();
        tp.loop.advance(1.2);
        EXPECT_TRUE(p->following());
        tp.mac.clearWrites();
        return tp.loop.nowNs();
    }
};

TEST_F(Follow, SettlesForOneAndAFifthSecondsThenFollowsAtOneHundredHertz) {
    launch(Effect::music);
    double t = now();
    start();
    // -1 marks a settle that hasn't measured yet, 0 means no follow, and a positive value is the
    // duty that counts as full light.
    EXPECT_EQ(p->followFull(), -1);
    std::vector<Cmd> expected;
    // The LED is brought up quickly before the settle, so that the measurement at its end sees
    // full light.
    addMove(expected, t, 0.08, 2);
    expectWrites(motionWrites(tp.mac), expected);

    tp.loop.advance(1.19);
    EXPECT_EQ(p->followFull(), -1);
    EXPECT_FALSE(p->following());
    tp.loop.advance(0.01);
    EXPECT_EQ(p->followFull(), 0.5);
    EXPECT_TRUE(p->following());
    tp.mac.clearWrites();
    int64_t settled = tp.loop.nowNs();

    // Readings that swing between dark and full every tick make every tick turn the fade around.
    quorkit::CurveFollower follower;
    expected.clear();
    for (int tick = 1; tick <= 50; ++tick) {
        bool dark = tick % 2 == 1;
        // Both settings keep the sum at 2400, giving a duty of 0 or 0.5, which is 0.0 or 1.0 of
        // the measured full light.
        setDuty(dark ? 0 : 1200, dark ? 2400 : 1200);
        tp.loop.advance(0.01);
        auto turn = follower.step(0.01 * tick, dark ? 0.0 : 1.0, exhale);
        ASSERT_TRUE(turn.has_value());
        // A dark reading lies below the curve and turns the fade up; a full one lies above it and
        // turns it down.
        EXPECT_EQ(turn->lit, dark);
        addMove(expected, sec(settled + tick * 10 * kMs), turn->fade, turn->lit ? 2 : 4);
    }
    expectWrites(motionWrites(tp.mac), expected);
}

TEST_F(Follow, ReadingsAboveTheCurveTurnDarkOnce) {
    launch(Effect::music);
    startSettled();
    // Full light all along: the exhale is below it at first, so the first tick turns dark and the rest agree.
    tp.loop.advance(0.5);
    auto w = motionWrites(tp.mac);
    // Fifty ticks and a single pair: a tick that wants the direction already under way sends
    // nothing.
    ASSERT_EQ(w.size(), 2u) << show(w);
    EXPECT_EQ(w[1].value, 4);
    EXPECT_TRUE(p->following());
}

TEST_F(Follow, WithoutAChannelNothingStarts) {
    tp.services.registry = nullptr;
    prepare(Effect::music);
    tp.reinstallMachine();
    ASSERT_FALSE(p->hasChannel());
    launch(Effect::music);

    start();
    // Already 0 right after the start, not -1: without a channel no settle is even begun.
    EXPECT_EQ(p->followFull(), 0);
    tp.loop.advance(2.0);
    EXPECT_FALSE(p->following());
    EXPECT_EQ(p->followFull(), 0);
    EXPECT_TRUE(motionWrites(tp.mac).empty()) << show(motionWrites(tp.mac));
}

struct SettleFault {
    const char* name;
    std::function<void(SimMac&)> fault;
};

class FollowSettleFault : public Follow, public ::testing::WithParamInterface<SettleFault> {};

TEST_P(FollowSettleFault, ResetsTheFollow) {
    launch(Effect::music);
    start();
    // The fault comes after the start's light-up and before the measurement, so it is the reading
    // at the end of the settle that fails.
    GetParam().fault(tp.mac);
    tp.mac.clearWrites();
    tp.loop.advance(2.0);
    // A failed measurement gives up for good: the state is back to 0, and nothing tries again
    // within the two seconds.
    EXPECT_EQ(p->followFull(), 0);
    EXPECT_FALSE(p->following());
    EXPECT_TRUE(motionWrites(tp.mac).empty()) << show(motionWrites(tp.mac));
}

INSTANTIATE_TEST_SUITE_P(
    Cycle, FollowSettleFault,
    ::testing::Values(
        SettleFault{"unreadable", [](SimMac& mac) { mac.setPropertiesReadFails(SimMac::Node::logo, true); }},
        SettleFault{"noPeriods",
                    [](SimMac& mac) {
                        // With both periods at 0 the sum is 0, so there is no duty to take as full
                        // light.
                        mac.overrideNodeProperty(SimMac::Node::logo, reg::kHighPeriod, Value(int64_t{0}));
                        mac.overrideNodeProperty(SimMac::Node::logo, reg::kLowPeriod, Value(int64_t{0}));
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

struct StaleSettle {
    const char* name;
    std::function<void(TestPlatform&, LogoControllerProbe&)> start;
};

class FollowStaleSettle : public Follow, public ::testing::WithParamInterface<StaleSettle> {};

TEST_P(FollowStaleSettle, ChangesNothing) {
    launch(Effect::music);
    GetParam().start(tp, *p);
    tp.mac.clearWrites();
    tp.loop.advance(2.0);
    EXPECT_FALSE(p->following());
    // An outdated settle is ignored, not cleaned up: -1 stays as it was, unlike after a failed
    // reading, which sets 0.
    EXPECT_EQ(p->followFull(), -1);
    EXPECT_TRUE(motionWrites(tp.mac).empty()) << show(motionWrites(tp.mac));
}

INSTANTIATE_TEST_SUITE_P(
    Cycle, FollowStaleSettle,
    ::testing::Values(StaleSettle{"newerChain",
                                  [](TestPlatform& tp, LogoControllerProbe& p) {
                                      // The generation is right at the start and outdated 0.6 s
                                      // later, halfway through the settle.
                                      p.startFollowing(*p.directGeneration(), Motion::music(), exhale);
                                      tp.loop.advance(0.6);
                                      p.newChain();
                                  }},
                      // The chain plays music, not the curve the follow was started for.
                      StaleSettle{"otherMotion",
                                  [](TestPlatform&, LogoControllerProbe& p) {
                                      p.startFollowing(*p.directGeneration(),
                                                       Motion::curve(quorkit::LogoCurve::exhale), exhale);
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

struct SettleCancel {
    const char* name;
    bool restart; // the follow starts again; otherwise it stops
};

class FollowSettleCancel : public Follow, public ::testing::WithParamInterface<SettleCancel> {};

// A restart or a stop 0.6 s into the settle: the first settle never measures, and only a restarted follow
// settles, 1.2 s after its own start.
TEST_P(FollowSettleCancel, EndsTheSettleBefore) {
    launch(Effect::music);
    start();
    tp.loop.advance(0.6);
    int64_t againNs = tp.loop.nowNs();
    if (GetParam().restart)
        start();
    else
        p->stopFollowing();
    // Removes the light-up that a restart sends at once, so the log shows what the settles
    // themselves do.
    tp.mac.clearWrites();

    // The first settle was due 0.6 s after the restart or stop, well inside this run, so if it had
    // survived it would have measured by now.
    tp.loop.runUntil(againNs + platform::secondsToNs(1.2) - kMs);
    EXPECT_FALSE(p->following());
    EXPECT_EQ(p->followFull(), GetParam().restart ? -1 : 0);
    EXPECT_TRUE(motionWrites(tp.mac).empty()) << show(motionWrites(tp.mac));

    tp.loop.runUntil(againNs + platform::secondsToNs(1.2) + kMs);
    EXPECT_EQ(p->following(), GetParam().restart);
    EXPECT_EQ(p->followFull(), GetParam().restart ? 0.5 : 0);
    if (!GetParam().restart) {
        tp.loop.advance(1.0);
        EXPECT_FALSE(p->following());
        EXPECT_TRUE(motionWrites(tp.mac).empty()) << show(motionWrites(tp.mac));
    }
}

INSTANTIATE_TEST_SUITE_P(Cycle, FollowSettleCancel,
                         ::testing::Values(SettleCancel{"restart", true}, SettleCancel{"stop", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Follow, UnreadableTickWritesNothingAndTheFollowGoesOn) {
    launch(Effect::music);
    startSettled();
    tp.mac.setPropertiesReadFails(SimMac::Node::logo, true);
    tp.loop.advance(0.2);
    EXPECT_TRUE(motionWrites(tp.mac).empty()) << show(motionWrites(tp.mac));
    EXPECT_TRUE(p->following());
    // The measured full light outlives failed readings, which is why the follow can go on without
    // settling again.
    EXPECT_EQ(p->followFull(), 0.5);

    tp.mac.setPropertiesReadFails(SimMac::Node::logo, false);
    tp.loop.advance(0.01);
    EXPECT_EQ(motionWrites(tp.mac).size(), 2u) << show(motionWrites(tp.mac)); // a fresh turn
}

struct Tick {
    int64_t high, low;
    // Ticks in a row that read above the limit. One at or below it sets the count back to 0, and a
    // stop leaves it at 2.
    int over;      // followOver after the tick
    bool following; // the follow still runs after it
};

struct OvershootCase {
    const char* name;
    std::vector<Tick> ticks;
};

class FollowOvershoot : public Follow, public ::testing::WithParamInterface<OvershootCase> {};

// Full measures 0.5: 1300/1100 reads 1.083 of full, 1236/1164 exactly 1.03 and 1200/1200 exactly full.
TEST_P(FollowOvershoot, StopsOnlyAfterTwoTicksInARowAboveFull) {
    launch(Effect::music);
    startSettled();
    for (size_t i = 0; i < GetParam().ticks.size(); ++i) {
        const Tick& t = GetParam().ticks[i];
        SCOPED_TRACE("tick " + std::to_string(i + 1));
        setDuty(t.high, t.low);
        // The follower may turn on an earlier tick; clearing before each one leaves just the last
        // tick's writes for the comparison.
        tp.mac.clearWrites();
        tp.loop.advance(0.01);
        EXPECT_EQ(p->followOver(), t.over);
        ASSERT_EQ(p->following(), t.following);
        if (!t.following) {
            // It ends at full light, without a turn of the follower.
            double at = now();
            std::vector<Cmd> expected;
            // Exactly one pair: the tick that stops the follow sends the closing light-up and no
            // turn of the curve beside it.
            addMove(expected, at, 0.5, 2);
            expectWrites(motionWrites(tp.mac), expected);
            tp.mac.clearWrites();
            tp.loop.advance(1.0);
            EXPECT_TRUE(motionWrites(tp.mac).empty()) << show(motionWrites(tp.mac));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cycle, FollowOvershoot,
    ::testing::Values(OvershootCase{"twoHigh", {{1300, 1100, 1, true}, {1300, 1100, 2, false}}},
                      OvershootCase{"highThenFull",
                                    {{1300, 1100, 1, true},
                                     {1200, 1200, 0, true},
                                     {1300, 1100, 1, true},
                                     {1200, 1200, 0, true},
                                     {1300, 1100, 1, true},
                                     {1300, 1100, 2, false}}},
                      OvershootCase{"highThenAtTheLimit",
                                    {{1300, 1100, 1, true}, {1236, 1164, 0, true}, {1300, 1100, 1, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Follow, StopsWhenItsChainGoesStale) {
    launch(Effect::music);
    startSettled();
    tp.loop.advance(0.05);
    ASSERT_TRUE(p->following());

    p->newChain();
    tp.mac.clearWrites();
    tp.loop.advance(0.01);
    // The next tick, at most 10 ms later, notices the newer generation and ends the follow. It
    // sends no closing light-up, since the LED now belongs to the new chain.
    EXPECT_FALSE(p->following());
    EXPECT_EQ(p->followFull(), 0);
    tp.loop.advance(1.0);
    EXPECT_TRUE(motionWrites(tp.mac).empty()) << show(motionWrites(tp.mac));
}

// ---- The microphone ----------------------------------------------------------------------------------------

class Microphone : public Cycle, public ::testing::WithParamInterface<bool> {};

TEST_P(Microphone, FailedMeterLightsUpRetriesInFiveSecondsAndNeverFollows) {
    bool dirty = GetParam();
    launch(Effect::steady);
    ASSERT_TRUE(p->hasChannel());

    std::vector<size_t> writesAtMeterStarts;
    auto watch = c->micListening.changed.connect([&](const std::optional<bool>& listening) {
        // A failed start reports `false`, which still fills the optional, so each failure adds one
        // entry.
        if (listening) writesAtMeterStarts.push_back(motionWrites(tp.mac).size());
    });
    p->setLevelDirty(dirty);
    double t = now();
    c->setEffect(Effect::microphone);
    tp.loop.runPending(); // a meter answers on a later turn, also when it fails at once
    EXPECT_EQ(*c->micListening, std::optional<bool>(false));

    bool everFollowed = false;
    for (int i = 0; i < 220; ++i) { // 11 s
        tp.loop.advance(0.05);
        // followFull is checked as well, because a settle under way shows as -1 there while
        // following() is still false. Sampling every 50 ms is enough to see a settle of 1.2 s.
        everFollowed = everFollowed || p->following() || p->followFull() != 0;
    }
    EXPECT_FALSE(everFollowed);

    auto w = motionWrites(tp.mac);
    // Three light-ups of two writes each: the entry and the retries at about 5 s and 10 s. A third
    // retry would come after the 11 s are over.
    ASSERT_EQ(w.size(), 6u) << show(w);
    std::vector<Cmd> expected;
    // A waiting level goes out with the first light-up.
    addMove(expected, t, 0.5, dirty ? 1 : 2);
    expectWrites(std::vector<Cmd>(w.begin(), w.begin() + 2), expected);
    for (int retry = 1; retry <= 2; ++retry) {
        SCOPED_TRACE("retry " + std::to_string(retry));
        // Retry 1 is at places 2 and 3 of the log, retry 2 at 4 and 5. Both send event 2 even in
        // the dirty case, because the first light-up has used up the level.
        const Cmd& fade = w[2 * retry];
        EXPECT_EQ(fade.key, kFade);
        EXPECT_EQ(fade.value, 0.5);
        EXPECT_EQ(w[2 * retry + 1].key, kEvent);
        EXPECT_EQ(w[2 * retry + 1].value, 2);
        // On the first 0.25 s re-check at or after the retry time.
        EXPECT_GE(fade.at, t + 5.0 * retry - 1e-6);
        EXPECT_LE(fade.at, t + 5.0 * retry + 0.25 + 1e-6);
    }
    // Each start sends its light-up before the meter says it failed.
    EXPECT_EQ(writesAtMeterStarts, (std::vector<size_t>{2, 4, 6}));
    EXPECT_FALSE(p->levelDirty());
}

INSTANTIATE_TEST_SUITE_P(Cycle, Microphone, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dirtyLevel" : "cleanLevel"; });

} // namespace
