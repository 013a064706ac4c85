/*
 * Checks when repeated mismatches between a wanted and a read value amount to a verdict that
 * something else is in control. check() keeps recent comparisons in a sliding window and judges by
 * the share of foreign ones. Resyncs are counted in a separate history that reset() leaves alone.
 */
#include "QuorKit/DirectWatch.h"

#include <gtest/gtest.h>

using quorkit::DirectWatch;

namespace {

// n checks 0.05 s apart from `start`, the first `foreign` of them foreign.
bool feed(DirectWatch& w, double start, int n, int foreign) {
    bool verdict = false;
    // 0.6 counts as foreign against 0.5, while 0.502 is close enough not to. The verdict returned
    // is that of the last check.
    for (int i = 0; i < n; ++i) verdict = w.check(start + i * 0.05, 0.5, i < foreign ? 0.6 : 0.502);
    return verdict;
}

TEST(DirectWatch, NeedsEnoughChecksBeforeJudging) {
    DirectWatch w;
    for (int i = 0; i < 19; ++i) EXPECT_FALSE(w.check(i * 0.05, 0.5, 0.9)) << i;
    EXPECT_TRUE(w.check(19 * 0.05, 0.5, 0.9));
}

TEST(DirectWatch, MoreThanHalfForeignWins) {
    DirectWatch eleven;
    EXPECT_TRUE(feed(eleven, 0, 20, 11));
    EXPECT_DOUBLE_EQ(eleven.foreignShare(), 11.0 / 20);
    DirectWatch ten;
    // Exactly half, 10 of 20, is not enough.
    EXPECT_FALSE(feed(ten, 0, 20, 10));
}

TEST(DirectWatch, OldChecksLeaveTheWindow) {
    DirectWatch w;
    EXPECT_TRUE(feed(w, 0, 20, 20));
    // 3 s later the old checks are gone: too few to judge.
    EXPECT_FALSE(w.check(3.95, 0.5, 0.9));
    EXPECT_EQ(w.checks.size(), 1u);
}

TEST(DirectWatch, ResetKeepsTheResyncHistory) {
    DirectWatch w;
    EXPECT_FALSE(w.resynced(0));
    EXPECT_FALSE(w.resynced(5));
    w.reset();
    EXPECT_FALSE(w.resynced(10));
    EXPECT_TRUE(w.resynced(19.9));  // the fourth within 20 s
    EXPECT_FALSE(DirectWatch().resynced(0));
    DirectWatch spread;
    // By 20.5 the resync at 0 is more than 20 s old, so at most three count at once.
    for (double t : {0.0, 10.0, 20.5, 30.0}) EXPECT_FALSE(spread.resynced(t)) << t; // never four within 20 s
    EXPECT_TRUE(w.checks.empty());
}

TEST(DirectWatch, PublishedRules) {
    EXPECT_TRUE(DirectWatch::held(0.5, 0.503));
    EXPECT_FALSE(DirectWatch::held(0.5, 0.505));
    EXPECT_TRUE(DirectWatch::isEcho(0.2, 0.6, 0.602));
    EXPECT_FALSE(DirectWatch::isEcho(0.6, 0.6, 0.6));
    EXPECT_FALSE(DirectWatch::isEcho(0.2, 0.7, 0.6));
    EXPECT_TRUE(DirectWatch::guardLosing(250, 130));
    // 150 of 199 is a clear majority, but fewer than 200 samples are not judged.
    EXPECT_FALSE(DirectWatch::guardLosing(199, 150));
    EXPECT_FALSE(DirectWatch::guardLosing(250, 125));
    EXPECT_TRUE(DirectWatch::guardLosing(200, 101));
}

} // namespace
