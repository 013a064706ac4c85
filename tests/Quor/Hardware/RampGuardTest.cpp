/*
 * Tests the guard that keeps a light level on the LED while another writer keeps putting its own
 * level back, each such return being an echo. Most tests run on a simulated clock and reach the
 * guard through a probe: they plant the level to follow and the time of the last echo, then call
 * the tick or the judging step directly. Judging decides whether a read-back is an echo and
 * gathers the period and the losing window, and the tick uses that period to choose between
 * polling and a single read. The last test runs the whole guard on real time.
 */
#include "Quor/Hardware/RampGuard.h"
#include "Platform/Core/PosixMainLoop.h"
#include "Platform/Machine/Registry.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using platform::SimMac;
using quor::DirectDrive;
using quor::PWMChannel;
using quor::RampGuard;

namespace quor {

// Reaches into the guard for the window and sampling rules, without its timer.
struct RampGuardProbe {
    // Marks the guard as running without calling start, so a test alone decides when a tick or a
    // read-back happens. The fields are changed under the guard's own lock.
    static void follow(RampGuard& g, double top, double wrote, double at) {
        std::lock_guard lock(g.lock_);
        g.follow_.emplace(top, wrote, at);
        g.running_ = true;
    }
    // Plants the moment from which the next echo is expected, one period later.
    static void lastEchoAt(RampGuard& g, double t) {
        std::lock_guard lock(g.lock_);
        g.lastEchoT_ = t;
    }
    // Start time and both counters are reset together, since the share of echoes makes sense only
    // if ticks and echoes are counted from the same moment.
    static void windowStart(RampGuard& g, double t) {
        std::lock_guard lock(g.lock_);
        g.windowStart_ = t;
        g.windowTicks_ = g.windowEchoes_ = 0;
    }
    static void tick(RampGuard& g) { g.tick(); }
    static bool judge(RampGuard& g, double light, double at) { return g.judge(light, at); }
};

} // namespace quor

namespace {

struct Drive : ::testing::Test {
    platform::testing::TestPlatform tp;
    SimMac& mac = tp.mac;

    std::shared_ptr<const PWMChannel> channel() { return PWMChannel::make(PWMChannel::logoNode); }
};
struct Guard : Drive {
    std::shared_ptr<DirectDrive> drive;
    std::unique_ptr<RampGuard> guard;
    void SetUp() override {
        drive = DirectDrive::make(channel());
        ASSERT_TRUE(drive);
        guard = std::make_unique<RampGuard>(drive);
        // A band far above the LED's level: every read-back is some other level, never an echo.
        ASSERT_LT(drive->channel().read()->light(), 0.6);
        // Planted after the guard is made, with the top at 0.9. Tests that need real echoes plant
        // another top.
        quor::RampGuardProbe::follow(*guard, 0.9, 0.01, now());
    }
    double now() { return platform::clock().uptime(); }
};

TEST_F(Guard, TickSpinsOnlyInTheWindowAroundTheNextEcho) {
    const double period = 1.0 / 60;
    double t0 = now();
    quor::RampGuardProbe::lastEchoAt(*guard, t0);

    // 1.7 ms before the expected echo is inside the window: poll until 2.3 ms after it.
    tp.clock.advance(0.0166);
    quor::RampGuardProbe::tick(*guard);
    double end = now();
    // One period is 16.667 ms, so polling ends just past t0 + 18.967 ms. The upper bound leaves
    // 0.1 ms because the clock moves on in steps of one read.
    EXPECT_GT(end, t0 + period + 0.0023);
    EXPECT_LT(end, t0 + period + 0.0023 + 0.0001);

    // 2.7 ms before it: a single read.
    quor::RampGuardProbe::lastEchoAt(*guard, now());
    double t1 = now();
    tp.clock.advance(0.0140);
    double before = now();
    quor::RampGuardProbe::tick(*guard);
    // A read costs 50 µs on the simulated clock, so this difference means exactly one read.
    EXPECT_NEAR(now() - before, 50e-6, 1e-9);
    // The tick ended at t1 + 14.05 ms, before the polling window opens at t1 + 14.967 ms.
    EXPECT_LT(now(), t1 + period - 0.0017);

    // Four periods on: no echo is expected any more.
    quor::RampGuardProbe::lastEchoAt(*guard, now());
    tp.clock.advance(4 * period);
    before = now();
    quor::RampGuardProbe::tick(*guard);
    EXPECT_NEAR(now() - before, 50e-6, 1e-9);
}

// Times are passed in by hand and the light always equals the top of 0.6, so every read-back is an
// echo and only the intervals between them differ.
TEST_F(Guard, OnlyEchoIntervalsOfOnePeriodAreSampled) {
    quor::RampGuardProbe::follow(*guard, 0.6, 0.1, 0);
    auto echo = [&](double at) { return quor::RampGuardProbe::judge(*guard, 0.6, at); };
    ASSERT_TRUE(echo(10.0));
    ASSERT_TRUE(echo(10.009)); // too short
    ASSERT_TRUE(echo(10.034)); // 0.025: too long
    // Neither 9 ms nor 25 ms was sampled, so the period is still its starting value. Both
    // read-backs did count as echoes, and the next interval is measured from 10.034.
    EXPECT_DOUBLE_EQ(guard->period(), 1.0 / 60);
    ASSERT_TRUE(echo(10.0507)); // 0.0167
    EXPECT_DOUBLE_EQ(guard->period(), 10.0507 - 10.034);
    EXPECT_DOUBLE_EQ(guard->lastEcho(), 10.0507);

    // The upper median of the newest intervals.
    double t = 10.0507;
    for (double d : {0.012, 0.020, 0.018})
        ASSERT_TRUE(echo(t += d));
    // The samples are now 0.0167, 0.012, 0.020 and 0.018. Sorted, the two in the middle are 0.0167
    // and 0.018, and the upper one is taken.
    EXPECT_NEAR(guard->period(), 0.018, 1e-12);
}

TEST_F(Guard, LosingWindow) {
    struct Case {
        int ticks, echoes;
        bool losing;
    };
    // Losing takes at least 200 ticks and more than half of them echoes. 199 ticks are too few
    // even with 150 echoes, and 125 of 250 is exactly half and not enough.
    const Case cases[] = {{250, 130, true}, {199, 150, false}, {250, 125, false}, {200, 101, true}};
    for (const auto& c : cases) {
        quor::RampGuardProbe::follow(*guard, 0.6, 0.1, 0);
        quor::RampGuardProbe::windowStart(*guard, 100.0);
        // The last read-back closes the window at 1 s; it is an echo.
        for (int i = 0; i < c.ticks; ++i) {
            // The echoes come last: with 250 ticks and 130 echoes they start at i = 120. The other
            // read-backs show 0.1, the level the guard wrote itself.
            bool isEcho = i >= c.ticks - c.echoes;
            // Read-backs are 1 ms apart, up to 100.248 for 250 ticks, and only the last one jumps
            // to 101.0, so the window is judged once with all of them in it.
            double at = i == c.ticks - 1 ? 101.0 : 100.0 + i * 0.001;
            EXPECT_EQ(quor::RampGuardProbe::judge(*guard, isEcho ? 0.6 : 0.1, at), isEcho);
        }
        EXPECT_EQ(guard->losingNow(), c.losing) << c.ticks << " " << c.echoes;
    }
}

TEST_F(Guard, ReadsWithoutAFollowerAreNeverEchoes) {
    RampGuard fresh(drive);
    EXPECT_FALSE(quor::RampGuardProbe::judge(fresh, 0.5, now()));
}

TEST_F(Guard, RefusedWriteIsToldOnceAndNothingIsWrittenAfter) {
    RampGuard g(drive);
    int refusals = 0;
    g.onRefused = [&] { ++refusals; };
    g.start(0.3, 0.5, false);
    mac.setDutyRefused(true);
    g.write(0.3);
    ASSERT_TRUE(tp.loop.waitFor([&] { return refusals > 0; }, 5));
    // The channel accepts writes again from here, so an unchanged write count can come only from
    // the guard remembering the refusal.
    mac.setDutyRefused(false);
    int64_t writes = mac.controllerWrites();
    g.write(0.2);
    g.write(0.1);
    g.stop();
    // Delivers whatever is still queued, so a second notice would show up in the count.
    tp.loop.runPending();
    EXPECT_EQ(refusals, 1);
    EXPECT_TRUE(g.refused());
    EXPECT_EQ(mac.controllerWrites(), writes);
}

TEST_F(Guard, NothingIsWrittenAfterStop) {
    RampGuard g(drive);
    g.start(0.3, 0.5, true);
    EXPECT_TRUE(g.isRunning());
    // With true as the last argument, start takes the present moment as the last echo.
    EXPECT_DOUBLE_EQ(g.lastEcho(), now());
    g.write(0.25);
    g.stop();
    EXPECT_FALSE(g.isRunning());
    int64_t writes = mac.controllerWrites();
    g.write(0.2);
    // Real time, although the test clock is simulated: it gives a late write from another thread
    // the chance to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(mac.controllerWrites(), writes);
    // A second start follows afresh from the new top.
    g.start(0.2, 0.4, false);
    EXPECT_EQ(g.top(), 0.4);
    g.stop();
}

// The guard's real 1 ms timer against the service's rewrites on real time.
TEST(GuardRealTime, PutsTheDutyBackAfterEachEcho) {
    // Built by hand because this test needs the system clock. The services hold pointers to these
    // objects, so they are declared first and destroyed last.
    platform::SystemClock clock;
    platform::PosixMainLoop loop;
    platform::CapturingLogSink log;
    platform::PreferencesRegistry preferences{platform::PreferencesRegistry::memoryStores(), loop};
    platform::Platform services{&clock, &loop, &log, &preferences};
    SimMac mac(clock, loop);
    mac.install(services);
    platform::PlatformInstallation installation(services);

    mac.setEchoes(SimMac::Echoes::always);
    mac.setEchoPeriod(1.0 / 60, 0.0005, 7);
    auto ch = PWMChannel::make(PWMChannel::logoNode);
    std::shared_ptr<DirectDrive> drive = DirectDrive::make(std::shared_ptr<const PWMChannel>(std::move(ch)));
    ASSERT_TRUE(drive);
    double service = drive->channel().read()->light();
    ASSERT_GT(service, 0.1);
    // The level is above 0.1, so wanted lies at least 0.02 below it, well beyond the 0.004 by
    // which duties are compared further down.
    const double wanted = service * 0.8;

    RampGuard guard(drive);
    ASSERT_TRUE(drive->hold(wanted, service));
    // Drops the events of the setup, including the write made by hold, so that the list covers
    // only the guarded stretch.
    mac.clearDutyEvents();
    guard.start(wanted, service, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    guard.stop();
    int64_t writesAtStop = mac.controllerWrites();
    // Nearly two echo periods, long enough for a write after the stop to be seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(mac.controllerWrites(), writesAtStop);
    EXPECT_EQ(mac.overlappingWrites(), 0);

    auto events = mac.dutyEvents();
    int echoes = 0, answered = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].source != SimMac::DutyEvent::Source::echo) continue;
        ++echoes;
        // An echo is answered when the controller writes the wanted duty less than one period
        // later. The break counts it once, however many writes follow.
        for (size_t j = i + 1; j < events.size() && events[j].at - events[i].at < 1.0 / 60; ++j)
            if (events[j].source == SimMac::DutyEvent::Source::controller &&
                std::fabs(events[j].duty - wanted) < 0.004) {
                ++answered;
                break;
            }
    }
    // Half a second at 60 echoes a second gives about 30, so 20 leaves room for a slow machine.
    EXPECT_GE(echoes, 20);
    // The last echo may land after the stop; a loaded machine may miss a few.
    EXPECT_GE(answered, echoes * 8 / 10) << answered << " of " << echoes;
    EXPECT_NEAR(guard.period(), 1.0 / 60, 0.001);
    EXPECT_NEAR(*guard.top(), service, 0.004);
}

} // namespace
