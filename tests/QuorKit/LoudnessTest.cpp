#include "QuorKit/Loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using quorkit::Loudness;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

double rmsOf(double db) {
    return std::pow(10.0, db / 20);
}

TEST(Loudness, Defaults) {
    Loudness l;
    EXPECT_EQ(l.gate, 6);
    EXPECT_EQ(l.range, 24);
    EXPECT_EQ(l.release, 0.12);
    EXPECT_EQ(l.creep, 1.5);
    EXPECT_EQ(l.fall, 5);
    EXPECT_FALSE(l.room.has_value());
}

TEST(Loudness, FirstReadingSetsTheFloorAndReadsZero) {
    struct Case {
        double rms;
        double room;
    };
    for (Case c : {Case{0.01, -40}, Case{0, -120}, Case{1e-6, -120}, Case{nan, -120}, Case{inf, -120},
                   Case{100, 20}}) { // clipped at 10 (20 dB)
        Loudness l;
        EXPECT_EQ(l.level(c.rms, 0.01), 0.0) << c.rms;
        EXPECT_NEAR(*l.room, c.room, 1e-9) << c.rms;
        EXPECT_NEAR(l.top, c.room + 24, 1e-9) << c.rms;
    }
}

TEST(Loudness, SilenceLowersTheFloorWithAHalfLifeOfThreeTenths) {
    Loudness l;
    l.level(rmsOf(-40), 0);
    l.level(0, 0.3);
    EXPECT_NEAR(*l.room, -80, 1e-9); // halfway from -40 to -120
}

TEST(Loudness, ASteadySoundBecomesTheFloorAtOnePointFiveDecibelsASecond) {
    Loudness l;
    l.level(rmsOf(-60), 0);
    l.smoothed = 0;
    double level = 0;
    for (int i = 0; i < 100; ++i) // 1 s of a sound 12 dB above the floor
        level = l.level(rmsOf(-48), 0.01);
    EXPECT_NEAR(*l.room, -58.5, 1e-6);
    EXPECT_GT(level, 0.0);
    for (int i = 0; i < 1000; ++i) // 10 more seconds: the floor reaches the sound and stops there
        level = l.level(rmsOf(-48), 0.01);
    EXPECT_NEAR(*l.room, -48, 1e-9);
    EXPECT_LT(level, 1e-9); // only the release's tail is left
}

TEST(Loudness, ALoudSoundRaisesTopAndQuieterOnesReadLowerUntilTopFalls) {
    Loudness l;
    l.level(rmsOf(-60), 0); // floor -60, top -36
    EXPECT_EQ(l.level(rmsOf(-30), 0.01), 1.0);
    EXPECT_NEAR(l.top, -30, 1e-9);
    // Just after, a sound of -40 dB reads against the raised top.
    l.smoothed = 0;
    const double early = l.level(rmsOf(-40), 0.01);
    EXPECT_NEAR(early, (-40 - *l.room - 6) / (l.top - *l.room - 6), 1e-12);
    // Ten seconds on (two half-lives of `fall`) top is back near floor + 24 and the same sound reads higher.
    for (int i = 0; i < 20; ++i)
        l.level(rmsOf(-60), 0.5);
    l.smoothed = 0;
    const double late = l.level(rmsOf(-40), 0.01);
    EXPECT_GT(late, early);
}

TEST(Loudness, RisesAtOnceAndFallsWithTheRelease) {
    Loudness l;
    l.level(rmsOf(-60), 0);
    EXPECT_EQ(l.level(rmsOf(-30), 0.01), 1.0);
    // Back to the floor: the level falls by half in 0.12 s, not at once.
    EXPECT_NEAR(l.level(rmsOf(-60), 0.12), 0.5, 1e-12);
}

TEST(Loudness, AStepThatIsNotForwardMovesNothingButTopMayJump) {
    for (double dt : {0.0, -1.0, nan, inf}) {
        Loudness l;
        l.level(rmsOf(-60), 0);
        l.level(rmsOf(-40), 0.01);
        const double room = *l.room;
        const double top = l.top;
        const double before = l.smoothed;
        const double quiet = l.level(rmsOf(-90), dt);
        EXPECT_EQ(*l.room, room) << dt;
        EXPECT_EQ(l.top, top) << dt;
        EXPECT_EQ(quiet, before) << dt; // no fall either
        EXPECT_EQ(l.level(rmsOf(-10), dt), 1.0) << dt;
        EXPECT_NEAR(l.top, -10, 1e-9) << dt;
    }
}

TEST(Loudness, ResetStartsOver) {
    Loudness l;
    l.level(rmsOf(-60), 0);
    l.level(rmsOf(-20), 0.01);
    l.reset();
    EXPECT_FALSE(l.room.has_value());
    EXPECT_EQ(l.top, 0);
    EXPECT_EQ(l.smoothed, 0);
    EXPECT_EQ(l.level(rmsOf(-20), 0.01), 0.0);
}

} // namespace
