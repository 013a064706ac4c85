/*
 * Runs the shared main loop cases against the virtual loop, then checks what is particular to the
 * virtual and the real loop. Virtual time moves only when a test advances it, so those tests
 * compare exact times and whole traces. The test of posts from other threads instead waits for a
 * bounded time. The real loop is run once with timers, a post and a pipe, and its checks allow for
 * a slow machine: they use lower bounds and the order of the two timers.
 */
#include "Platform/Core/PosixMainLoop.h"
#include "Platform/Core/VirtualMainLoop.h"
#include "tests/Platform/MainLoopContract.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::TimerHandle;
using platform::testing::LoopUnderTest;
using platform::testing::TestPlatform;
using platform::testing::Trace;

namespace {

// The virtual loop: time moves only when the case runs the loop or its work is busy; times are exact.
struct VirtualLoop {
    // Must come before l, which keeps a reference to its loop. The callbacks in l also hold this
    // object's address, so it must stay where it was made.
    TestPlatform p;
    // Advancing the loop runs the work that falls due, while advancing the clock only lets time
    // pass, as a long callback would.
    LoopUnderTest l{p.loop, [this](double s) { p.loop.advance(s); },
                    [this](double s) { p.clock.advance(s); }};
};

} // namespace

TEST(VirtualMainLoop, RunsWorkInDeadlineThenSequenceOrder) {
    platform::testing::runOrderCases([](const std::function<void(LoopUnderTest&)>& run) {
        VirtualLoop v;
        int64_t start = v.p.loop.nowNs();
        run(v.l);
        // The loop must stop exactly at the end of the 0.6 s window, not at the last piece of
        // work, which falls due at 0.5 s or earlier.
        EXPECT_EQ(v.p.loop.nowNs() - start, 600'000'000);
    });
}

TEST(VirtualMainLoop, RepeatingTimerStaysOnItsGridAndCollapsesMissedTicks) {
    VirtualLoop v;
    platform::testing::checkRepeatingCollapsesMissedTicks(v.l);
}

TEST(VirtualMainLoop, RepeatingTimerCancelledInsideItsTickStops) {
    TestPlatform p;
    int ticks = 0;
    // Declared before it is assigned, so that the callback can cancel its own timer by reference.
    TimerHandle timer;
    timer = p.loop.repeatingStrict(0.005, 0.001, true, [&] {
        if (++ticks == 4) timer.cancel();
    });
    // One second has room for about 200 ticks, so a cancel without effect would show clearly.
    p.loop.advance(1.0);
    EXPECT_EQ(ticks, 4); // fireNow: ticks at 0, 5, 10 and 15 ms
}

TEST(VirtualMainLoop, SameScenarioGivesTheSameTraceTwice) {
    auto run = [] {
        TestPlatform p;
        Trace trace(p.loop);
        std::vector<TimerHandle> keep;
        keep.push_back(p.loop.repeating(1.0 / 30, trace.mark("frame")));
        keep.push_back(p.loop.repeating(0.25, trace.mark("follow")));
        // Leaves no mark in the trace, but its ticks fall between the others and would expose an
        // unstable order.
        keep.push_back(p.loop.repeatingStrict(0.005, 0.001, false, [] {}));
        for (int i = 0; i < 20; ++i)
            keep.push_back(p.loop.after(0.037 * i, trace.mark("move" + std::to_string(i))));
        p.loop.advance(0.8);
        return trace.events;
    };
    auto first = run();
    EXPECT_EQ(first, run());
    // Keeps two empty traces from passing as equal. In 0.8 s there are about 24 frames, 3 follows
    // and 20 moves, the last of them at 0.703 s.
    EXPECT_GT(first.size(), 40u);
}

TEST(VirtualMainLoop, PostsFromOtherThreadsAllRunInPerThreadOrder) {
    TestPlatform p;
    constexpr int kThreads = 4, kPosts = 1000;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i)
                p.loop.post([&, t, i] { seen[t].push_back(i); });
        });
    int total = 0;
    ASSERT_TRUE(p.loop.waitFor(
        [&] {
            total = 0;
            for (auto& s : seen)
                total += static_cast<int>(s.size());
            return total == kThreads * kPosts;
        },
        10.0));
    for (auto& t : threads)
        t.join();
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), static_cast<size_t>(kPosts));
        // Thread t posted 0, 1, 2 and so on, so each value must equal its index. The order between
        // threads is left open.
        for (int i = 0; i < kPosts; ++i)
            ASSERT_EQ(s[i], i);
    }
    EXPECT_TRUE(p.loop.isMainThread());
}

TEST(VirtualMainLoop, VirtualSleepStopsUptimeButNotBootOrWallTime) {
    TestPlatform p;
    double up = p.clock.uptime(), boot = p.clock.boottime(), wall = p.clock.now();
    p.clock.sleep(600);
    // Compared exactly, because sleep must not touch the uptime at all; the other two clocks are
    // sums and may differ by rounding.
    EXPECT_EQ(p.clock.uptime(), up);
    EXPECT_DOUBLE_EQ(p.clock.boottime(), boot + 600);
    EXPECT_DOUBLE_EQ(p.clock.now(), wall + 600);
    p.clock.stepWall(-3600);
    // 600 s of sleep less the 3600 s step gives 3000 s before the start.
    EXPECT_DOUBLE_EQ(p.clock.now(), wall - 3000);
    EXPECT_EQ(p.clock.uptime(), up);
}

// Fractions of a nanosecond are cut off, a negative delay becomes 0 and NaN becomes -1. Infinity
// and huge values are held to 100 years, about 3.16e18 ns, which still fits in an int64_t.
TEST(SecondsToNs, RefusesWhatNoDeadlineCanHold) {
    struct Case {
        double seconds;
        int64_t ns;
    };
    const Case cases[] = {{0.005, 5'000'000},
                          {1.0 / 30, 33'333'333},
                          {-1, 0},
                          {std::nan(""), -1},
                          {INFINITY, static_cast<int64_t>(100.0 * 365.25 * 86400.0 * 1e9)},
                          {1e300, static_cast<int64_t>(100.0 * 365.25 * 86400.0 * 1e9)}};
    for (const auto& c : cases)
        EXPECT_EQ(platform::secondsToNs(c.seconds), c.ns) << c.seconds;
}

// Real time: about 30 ms, bounded by a 5 s guard on a machine too loaded to start the other thread sooner.
TEST(PosixMainLoop, RunsTimersPostsAndFdsOnTheLoopThread) {
    platform::PosixMainLoop loop;
    std::vector<std::string> order;
    // Called after each of the four events, because any of them may come last. The list is changed
    // only by callbacks on the loop's thread.
    auto quitWhenAllSeen = [&] {
        if (order.size() == 4) loop.quit();
    };
    // Taken before the timers are set, so the late one can't seem to fire less than 30 ms after
    // it.
    int64_t start = loop.nowNs();
    int64_t firedAt = 0;
    auto late = loop.after(0.03, [&] {
        order.push_back("late");
        firedAt = loop.nowNs();
        quitWhenAllSeen();
    });
    auto early = loop.after(0.01, [&] {
        order.push_back("early");
        quitWhenAllSeen();
    });
    int ticks = 0;
    auto tick = loop.repeatingStrict(0.005, 0.001, false, [&] { ++ticks; });
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int reads = 0;
    auto watch = loop.watchFd(fds[0], [&] {
        char c;
        // Takes the byte out of the pipe; left there, it would keep the descriptor readable and
        // "fd" could be recorded again.
        if (read(fds[0], &c, 1) == 1) ++reads;
        order.push_back("fd");
        quitWhenAllSeen();
    });
    std::thread other([&] {
        loop.post([&] {
            order.push_back("posted");
            quitWhenAllSeen();
        });
        [[maybe_unused]] auto n = write(fds[1], "x", 1);
    });
    // If an event never comes, the loop still ends and the size check below fails, rather than the
    // test hanging.
    auto guard = loop.after(5.0, [&] { loop.quit(); });
    loop.run();
    int64_t ranNs = loop.nowNs() - start;
    // The thread writes to the pipe, so it must be done before the ends are closed.
    other.join();
    close(fds[0]);
    close(fds[1]);

    ASSERT_EQ(order.size(), 4u);
    auto pos = [&](const std::string& s) { return std::find(order.begin(), order.end(), s) - order.begin(); };
    EXPECT_LT(pos("early"), pos("late"));
    EXPECT_LT(pos("posted"), 4);
    EXPECT_LT(pos("fd"), 4);
    EXPECT_EQ(reads, 1);
    EXPECT_GE(firedAt - start, 30'000'000);
    // Ticks sit on the 5 ms grid: a loaded machine may collapse some, never add any.
    EXPECT_GE(ticks, 1);
    // A run of 30 ms allows at most 30 / 5 + 1 = 7 ticks.
    EXPECT_LE(ticks, ranNs / 5'000'000 + 1);
}
