#include "QuorKit/RampFollow.h"

#include <gtest/gtest.h>

using quorkit::RampFollow;
using Verdict = quorkit::RampFollow::Verdict;

namespace {

TEST(RampFollow, BandFollowsTheStartBelowTheCeiling) {
    struct Case {
        double start, lowest, highest;
    };
    const Case cases[] = {{0.6, 0.45, 0.75}, {0.8, 0.6, 0.875}, {0.9, 0.675, 0.9}, {0.2, 0.15, 0.25}};
    for (const auto& c : cases) {
        RampFollow f(c.start, 0.1, 0);
        EXPECT_DOUBLE_EQ(f.lowest(), c.lowest) << c.start;
        EXPECT_DOUBLE_EQ(f.highest(), c.highest) << c.start;
    }
}

TEST(RampFollow, TopMovesOnlyToALevelSeenTwiceWithinTheConfirmTime) {
    RampFollow f(0.6, 0.2, 10.0);
    EXPECT_EQ(f.judge(0.70, 10.010), Verdict::echo);
    ASSERT_TRUE(f.candidate());
    EXPECT_DOUBLE_EQ(f.top(), 0.6);
    EXPECT_EQ(f.judge(0.702, 10.050), Verdict::echo);
    EXPECT_DOUBLE_EQ(f.top(), 0.702);
    EXPECT_FALSE(f.candidate());

    // Outside the band: some other level, the top stays.
    EXPECT_EQ(f.judge(0.80, 10.060), Verdict::level);
    EXPECT_EQ(f.judge(0.40, 10.061), Verdict::level);
    EXPECT_DOUBLE_EQ(f.top(), 0.702);

    // A second sighting too late does not confirm; it becomes the new candidate.
    EXPECT_EQ(f.judge(0.5, 10.100), Verdict::echo);
    EXPECT_EQ(f.judge(0.5, 10.201), Verdict::echo);
    EXPECT_DOUBLE_EQ(f.top(), 0.702);
    EXPECT_EQ(f.judge(0.501, 10.250), Verdict::echo);
    EXPECT_DOUBLE_EQ(f.top(), 0.501);

    // A read matching the top confirms at once.
    EXPECT_EQ(f.judge(0.503, 10.3), Verdict::echo);
    EXPECT_DOUBLE_EQ(f.top(), 0.503);
}

TEST(RampFollow, TopStaysInsideTheBand) {
    RampFollow f(0.6, 0.2, 0);
    // Just over the band's top but within the tolerance: an echo, and the top is clamped to the band.
    EXPECT_EQ(f.judge(0.753, 0.010), Verdict::echo);
    EXPECT_EQ(f.judge(0.753, 0.020), Verdict::echo);
    EXPECT_DOUBLE_EQ(f.top(), 0.75);
}

TEST(RampFollow, OurOwnWritesAreRecognisedWhileInForce) {
    RampFollow f(0.6, 0.2, 1.0);
    // The duty written before following began is in force.
    EXPECT_EQ(f.judge(0.2, 1.001), Verdict::ours);
    f.put(0.55, 1.010);
    EXPECT_EQ(f.judge(0.55, 1.012), Verdict::ours);
    // The earlier write is still in force lag seconds before the newest, so a late read of it is ours too.
    EXPECT_EQ(f.judge(0.2, 1.012), Verdict::ours);
    // Once the newest write has been in force for longer than the lag, the older one is forgotten.
    EXPECT_EQ(f.judge(0.2, 1.020), Verdict::level);
    EXPECT_EQ(f.puts().size(), 1u);
    EXPECT_EQ(f.judge(0.55, 1.5), Verdict::ours);
}

TEST(RampFollow, PutsStayFew) {
    RampFollow f(0.6, 0.2, 0);
    for (int i = 1; i <= 1000; ++i) f.put(0.3 + (i % 5) * 0.01, i * 0.005);
    EXPECT_LE(f.puts().size(), 2u);
}

TEST(RampFollow, NaNReadIsNeverAnEcho) {
    RampFollow f(0.6, 0.2, 0);
    EXPECT_EQ(f.judge(std::numeric_limits<double>::quiet_NaN(), 0.01), Verdict::level);
    EXPECT_DOUBLE_EQ(f.top(), 0.6);
}

TEST(RampFollow, LooksLit) {
    struct Case {
        double wrote, read, top;
        bool lit;
    };
    const Case cases[] = {
        {0.1, 0.6, 0.6, true},    {0.6, 0.602, 0.6, false}, // our own write
        {0.1, 0.447, 0.6, true},  {0.1, 0.44, 0.6, false},  // 0.75 · top − 0.004
        {0.1, 0.753, 0.6, true},  {0.1, 0.76, 0.6, false},  // 1.25 · top + 0.004
        {0.1, 0.878, 0.8, true},  {0.1, 0.9, 0.8, false},   // the ceiling 0.875
        {0.1, 0.95, 0.95, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RampFollow::looksLit(c.wrote, c.read, c.top), c.lit) << c.wrote << " " << c.read << " " << c.top;
}

} // namespace
