/*
 * Checks two helpers for calls that may not be answered in time. ControlWatch numbers calls as
 * they begin and reports those still outstanding once their age reaches the limit. Once wraps a
 * callback so that the first answer gets through and later ones are turned away.
 */
#include "QuorKit/ControlWatch.h"
#include "QuorKit/Once.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using quorkit::ControlWatch;
using quorkit::Once;

namespace {

TEST(ControlWatch, NumbersCallsFromOneAndForgetsEndedOnes) {
    ControlWatch watch(5);
    EXPECT_EQ(watch.begin(100), 1);
    EXPECT_EQ(watch.begin(101), 2);
    watch.end(1);
    watch.end(7); // unknown: nothing
    EXPECT_EQ(watch.started.size(), 1u);
    // Numbers are not reused: one call is outstanding here, yet the next gets 3.
    EXPECT_EQ(watch.begin(102), 3);
}

TEST(ControlWatch, OverdueAtTheLimitNotBefore) {
    struct Case {
        double age;
        bool overdue;
    };
    for (Case c : {Case{0, false}, Case{4.999, false}, Case{5, true}, Case{60, true},
                   Case{std::numeric_limits<double>::quiet_NaN(), false}}) {
        ControlWatch watch(5);
        const int n = watch.begin(1000);
        EXPECT_EQ(watch.overdue(n, 1000 + c.age), c.overdue) << c.age;
        // With a single outstanding call, stalled() and overdue() must agree. A NaN age counts as
        // not overdue.
        EXPECT_EQ(watch.stalled(1000 + c.age), c.overdue) << c.age;
    }
}

TEST(ControlWatch, StalledWhileAnyOutstandingCallIsOverdue) {
    ControlWatch watch(5);
    const int old = watch.begin(0);
    const int young = watch.begin(4);
    EXPECT_TRUE(watch.stalled(6));
    EXPECT_FALSE(watch.overdue(young, 6));
    watch.end(old);
    EXPECT_FALSE(watch.stalled(6));
    EXPECT_FALSE(watch.overdue(old, 100)); // ended calls are never overdue
    // The younger call began at 4, so at 9 it is exactly 5 old and reaches the limit.
    EXPECT_TRUE(watch.stalled(9));
}

TEST(Once, RunsTheFirstAnswerOnly) {
    std::vector<bool> answers;
    Once<bool> once([&](bool ok) { answers.push_back(ok); });
    EXPECT_FALSE(once.done());
    EXPECT_TRUE(once.call(false));
    EXPECT_TRUE(once.done());
    EXPECT_FALSE(once.call(true));
    EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST(Once, IsDoneBeforeItsCallbackRuns) {
    // A time-out whose answer makes another path answer again must not run the callback twice.
    int runs = 0;
    Once<int>* self = nullptr;
    Once<int> once([&](int) {
        ++runs;
        EXPECT_TRUE(self->done());
        EXPECT_FALSE(self->call(2));
    });
    // Must be set before call(), since the callback dereferences it.
    self = &once;
    EXPECT_TRUE(once.call(1));
    EXPECT_EQ(runs, 1);
}

} // namespace
