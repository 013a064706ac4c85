#include "Platform/Desktop/ScriptedAlerts.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

using platform::AlertRequest;
using platform::ScriptedAlerts;
using platform::testing::TestPlatform;

namespace {
AlertRequest request(const std::string& message) {
    return {.message = message, .informative = "text", .buttons = {"Turn On", "Cancel"}};
}
} // namespace

TEST(ScriptedAlerts, ActivatesFirstAndAnswersFromTheQueueInOrder) {
    int activations = 0;
    ScriptedAlerts alerts([&] { ++activations; });
    // A reply is the button's index and whether the alert is to be suppressed later; two are
    // queued for three alerts, so the last finds none.
    alerts.answer({1, false});
    alerts.answer({0, true});
    auto first = alerts.runModal(request("one"));
    alerts.beep();
    auto second = alerts.runModal(request("two"));
    auto third = alerts.runModal(request("three"));
    EXPECT_EQ(first.button, 1);
    EXPECT_FALSE(first.suppressed);
    EXPECT_EQ(second.button, 0);
    EXPECT_TRUE(second.suppressed);
    // Nothing left in the queue: closed without a button.
    EXPECT_EQ(third.button, -1);
    EXPECT_EQ(alerts.unanswered(), 1u);
    // One activation for each runModal, answered or not; the beep adds none.
    EXPECT_EQ(activations, 3);
    EXPECT_EQ(alerts.events(), (std::vector<std::string>{"activate", "alert one", "answered 1", "beep",
                                                         "activate", "alert two", "answered 0", "activate",
                                                         "alert three", "answered -1"}));
    ASSERT_EQ(alerts.shown().size(), 3u);
    EXPECT_EQ(alerts.shown()[1].buttons, (std::vector<std::string>{"Turn On", "Cancel"}));
}

// The real alert's nested loop runs timers; the scripted one runs the virtual loop for the reply's time.
TEST(ScriptedAlerts, RunsTheLoopDuringTheModalRun) {
    TestPlatform p;
    // No activation callback is given here, so runModal has to work without one.
    ScriptedAlerts alerts({}, [&](double s) { p.loop.advance(s); });
    std::vector<std::string> seen;
    auto during = p.loop.after(0.5, [&] { seen.push_back("timer during"); });
    auto after = p.loop.after(1.5, [&] { seen.push_back("timer after"); });
    // The reply takes 1.0 s, between the two timers: the one at 0.5 fires before runModal returns,
    // the one at 1.5 stays pending.
    alerts.answer({0, false, 1.0});
    int64_t start = p.loop.nowNs();
    auto answer = alerts.runModal(request("wait"));
    seen.push_back("returned");
    EXPECT_EQ(answer.button, 0);
    EXPECT_EQ(p.loop.nowNs() - start, 1'000'000'000);
    // Brings the clock to 2.0 s, past the remaining timer, which therefore lands after "returned".
    p.loop.advance(1.0);
    EXPECT_EQ(seen, (std::vector<std::string>{"timer during", "returned", "timer after"}));
}
