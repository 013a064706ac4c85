/*
 * Checks the order in which a published value tells its observers about a change, how signal
 * connections end, and which texts the log keeps. The first two tests let handlers append strings
 * to a vector and compare the whole vector, so a missing, extra or misplaced call fails. The
 * handlers capture locals by reference, so those locals must outlive the connections.
 */
#include "Platform/Core/Log.h"
#include "Platform/Core/Signal.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Published, WillChangeComesBeforeTheValueChangesAndChangedAfter) {
    platform::Signal<> objectWillChange;
    platform::Published<int> level(1, &objectWillChange);
    std::vector<std::string> events;
    // Reading the value inside the handler shows when it runs: assigning 2 over 1 must still give
    // "now 1" here.
    auto a = objectWillChange.connect([&] { events.push_back("object will change, now " + std::to_string(*level)); });
    auto b = level.willChange.connect([&](const int& next) {
        events.push_back("will change " + std::to_string(*level) + " to " + std::to_string(next));
    });
    auto c = level.changed.connect([&](const int& now) { events.push_back("changed to " + std::to_string(now)); });

    level = 2;
    level.set(2); // equal values still publish, as the platform's properties do
    // Publishes without a new value, yet must give the same three events, the second reading "2 to
    // 2".
    level.notifyChanged();
    EXPECT_EQ(events, (std::vector<std::string>{
                          "object will change, now 1", "will change 1 to 2", "changed to 2",
                          "object will change, now 2", "will change 2 to 2", "changed to 2",
                          "object will change, now 2", "will change 2 to 2", "changed to 2"}));
    EXPECT_EQ(level.get(), 2);
}

TEST(Signal, ConnectionsEndWithTheirOwnerAndDuringEmit) {
    platform::Signal<int> signal;
    std::vector<std::string> calls;
    platform::Connection second;
    platform::Connection added;
    auto first = signal.connect([&](int v) {
        calls.push_back("first " + std::to_string(v));
        second.disconnect(); // not called afterwards in this emit
        // A slot added during an emit waits for the next one, so "added 2" is expected but not
        // "added 1". The check stops the second emit from connecting again.
        if (!added.connected()) added = signal.connect([&](int w) { calls.push_back("added " + std::to_string(w)); });
    });
    second = signal.connect([&](int v) { calls.push_back("second " + std::to_string(v)); });
    signal.emit(1);
    signal.emit(2);
    EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "first 2", "added 2"}));
    first.disconnect();
    added.disconnect();
    // Zero also proves that the disconnect made inside the emit removed its slot.
    EXPECT_EQ(signal.slotCount(), 0u);

    // A connection that outlives its signal disconnects harmlessly.
    platform::Connection orphan;
    {
        platform::Signal<> shortLived;
        orphan = shortLived.connect([] {});
    }
    orphan.disconnect();
}

TEST(Log, CapturesExactPlainAndUnifiedTexts) {
    platform::testing::TestPlatform p;
    platform::log("Velaquor: opening the audio tap hasn't returned after %.0f s; Music isn't listening", 5.0);
    platform::unifiedLog("co.ketterfold.velaquor", "shortcut", "registered %s: %d", "⌃⌘B", 0);
    // The plain list leaves out the unified text, while the records hold both in order of logging.
    EXPECT_EQ(p.log.lines(), (std::vector<std::string>{
                                 "Velaquor: opening the audio tap hasn't returned after 5 s; Music isn't listening"}));
    auto records = p.log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], (platform::LogRecord{platform::LogRecord::Kind::Unified, "co.ketterfold.velaquor",
                                               "shortcut", "registered ⌃⌘B: 0"}));
}
