#pragma once

// The cases every main loop must pass, run against the virtual loop here and against the real loops in their
// own tests. A real loop's times are checked within a tolerance; the order is always exact.

#include "Platform/Core/MainLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace platform::testing {

// A loop with the two ways a case moves its time.
struct LoopUnderTest {
    MainLoop& loop;
    // Runs the loop for this many seconds of its own time.
    std::function<void(double seconds)> runFor;
    // Makes this much of the loop's time pass inside a callback (a long piece of work).
    std::function<void(double seconds)> busy;
    // How much later than expected an event may be seen; 0 checks times exactly.
    int toleranceMs = 0;
};

// A trace of "name@milliseconds since the trace began" entries.
struct Trace {
    MainLoop& loop;
    int64_t startNs;
    std::vector<std::string> events;
    explicit Trace(MainLoop& l) : loop(l), startNs(l.nowNs()) {}
    std::function<void()> mark(std::string name) {
        return [this, name] {
            events.push_back(name + "@" + std::to_string((loop.nowNs() - startNs) / 1'000'000));
        };
    }
};

inline void expectTrace(const std::vector<std::string>& seen, const std::vector<std::string>& expected,
                        int toleranceMs) {
    if (toleranceMs == 0) {
        EXPECT_EQ(seen, expected);
        return;
    }
    auto split = [](const std::string& e) {
        auto at = e.rfind('@');
        return std::pair{e.substr(0, at), std::atoi(e.c_str() + at + 1)};
    };
    ASSERT_EQ(seen.size(), expected.size()) << ::testing::PrintToString(seen);
    for (size_t i = 0; i < seen.size(); ++i) {
        auto [name, ms] = split(seen[i]);
        auto [wantName, wantMs] = split(expected[i]);
        EXPECT_EQ(name, wantName) << i << ": " << ::testing::PrintToString(seen);
        EXPECT_GE(ms, wantMs) << seen[i];
        EXPECT_LE(ms, wantMs + toleranceMs) << seen[i];
    }
}

struct OrderCase {
    const char* what;
    std::function<std::vector<TimerHandle>(MainLoop&, Trace&)> schedule;
    std::vector<std::string> expected;
};

// Every case's work is due within this window.
inline constexpr double kOrderWindowSeconds = 0.6;

inline const std::vector<OrderCase>& orderCases() {
    static const std::vector<OrderCase> cases = {
        {"posts are first in first out",
         [](MainLoop& loop, Trace& t) {
             loop.post(t.mark("a"));
             loop.post(t.mark("b"));
             loop.post(t.mark("c"));
             return std::vector<TimerHandle>{};
         },
         {"a@0", "b@0", "c@0"}},
        {"equal deadlines keep scheduling order; earlier deadlines first",
         [](MainLoop& loop, Trace& t) {
             std::vector<TimerHandle> h;
             h.push_back(loop.after(0.3, t.mark("late")));
             h.push_back(loop.after(0.1, t.mark("first")));
             h.push_back(loop.after(0.1, t.mark("second")));
             h.push_back(loop.fireAt(loop.nowNs() + 100'000'000, 1'000'000, t.mark("strict")));
             loop.post(t.mark("post"));
             return h;
         },
         {"post@0", "first@100", "second@100", "strict@100", "late@300"}},
        {"a negative delay runs on the next turn, a NaN delay never",
         [](MainLoop& loop, Trace& t) {
             std::vector<TimerHandle> h;
             h.push_back(loop.after(-5, t.mark("negative")));
             h.push_back(loop.after(std::nan(""), t.mark("nan")));
             h.push_back(loop.repeating(std::nan(""), t.mark("nan-repeat")));
             h.push_back(loop.repeating(0, t.mark("zero-repeat")));
             return h;
         },
         {"negative@0"}},
        {"work scheduled inside a window runs in order within it",
         [](MainLoop& loop, Trace& t) {
             std::vector<TimerHandle> h;
             static std::vector<TimerHandle> inner;
             inner.clear();
             h.push_back(loop.after(0.5, t.mark("old")));
             h.push_back(loop.after(0.2, [&loop, &t] {
                 t.mark("outer")();
                 inner.push_back(loop.after(0.1, t.mark("inner")));
                 loop.post(t.mark("posted"));
             }));
             return h;
         },
         {"outer@200", "posted@200", "inner@300", "old@500"}},
        {"a cancelled or dropped handle never runs",
         [](MainLoop& loop, Trace& t) {
             std::vector<TimerHandle> h;
             h.push_back(loop.after(0.1, t.mark("kept")));
             auto cancelled = loop.after(0.1, t.mark("cancelled"));
             cancelled.cancel();
             { auto dropped = loop.after(0.2, t.mark("dropped")); }
             auto moved = loop.after(0.3, t.mark("moved"));
             h.push_back(std::move(moved));
             return h;
         },
         {"kept@100", "moved@300"}},
        {"a timer cancelled by earlier work at the same deadline does not run",
         [](MainLoop& loop, Trace& t) {
             std::vector<TimerHandle> h;
             h.reserve(2);
             h.push_back(loop.after(0.1, [&h, &t] {
                 t.mark("canceller")();
                 h[1].cancel();
             }));
             h.push_back(loop.after(0.1, t.mark("victim")));
             return h;
         },
         {"canceller@100"}},
    };
    return cases;
}

// Runs each order case on a loop the factory makes fresh for it.
inline void runOrderCases(const std::function<void(const std::function<void(LoopUnderTest&)>&)>& withLoop) {
    for (const auto& c : orderCases()) {
        SCOPED_TRACE(c.what);
        withLoop([&](LoopUnderTest& l) {
            Trace trace(l.loop);
            auto handles = c.schedule(l.loop, trace);
            l.runFor(kOrderWindowSeconds);
            expectTrace(trace.events, c.expected, l.toleranceMs);
        });
    }
}

// The third tick takes 0.35 s: the ticks due at 0.4, 0.5 and 0.6 collapse into one run at once, and the timer
// goes on at 0.7 on its grid.
inline void checkRepeatingCollapsesMissedTicks(LoopUnderTest& l) {
    Trace trace(l.loop);
    int ticks = 0;
    auto timer = l.loop.repeating(0.1, [&] {
        trace.mark("tick")();
        if (++ticks == 3) l.busy(0.35);
    });
    l.runFor(0.85);
    expectTrace(trace.events, {"tick@100", "tick@200", "tick@300", "tick@650", "tick@700", "tick@800"},
                l.toleranceMs);
    EXPECT_TRUE(timer.active());
    timer.cancel();
    EXPECT_FALSE(timer.active());
    l.runFor(0.2);
    EXPECT_EQ(trace.events.size(), 6u);
}

} // namespace platform::testing
