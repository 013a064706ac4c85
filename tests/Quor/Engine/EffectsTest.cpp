/*
 * Checks which light effects exist, which of them a given system offers, and how the motions
 * behind them turn time into light. Effect takes its system version and preferences from the
 * current platform rather than from arguments, so those tests create a TestPlatform and set it up
 * before asking. The motion tests need no platform: they compare the move tables with fixed
 * values, then check that shape replays those tables for any time, including negative and
 * non-finite ones.
 */
#include "Quor/Engine/Effects.h"

#include "QuorKit/Breath.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

using platform::OsVersion;
using platform::testing::TestPlatform;
using quor::Effect;
using quorkit::FadeSpring;
using quorkit::LogoCurve;
using Motion = Effect::Motion;
using Move = Effect::Move;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Joins the raw values with commas, so one string comparison checks both which effects are listed
// and their order.
std::string names(const std::vector<Effect>& effects) {
    std::string s;
    for (Effect e : effects)
        s += std::string(s.empty() ? "" : ",") + e.rawValue();
    return s;
}

// Adds up the waits, not the fades, because the next move starts when the wait ends, whether or
// not the fade has finished. The pulse has two fades of 0.9 s, yet its cycle is 0.6 + 1.1 = 1.7 s.
double cycleLength(const std::vector<Move>& moves) {
    double sum = 0;
    for (const Move& m : moves)
        sum += m.wait;
    return sum;
}

// The entries must all differ, because the equality test expects a match just where the two
// indexes are the same.
std::vector<Motion> everyMotion() {
    return {Motion::breathe(5),
            Motion::curve(LogoCurve::heartbeat),
            Motion::curve(LogoCurve::candle),
            Motion::curve(LogoCurve::exhale),
            Motion::hold(),
            Motion::dark(),
            Motion::pulse(),
            Motion::callout(),
            Motion::music(),
            Motion::microphone()};
}

TEST(Effect, CasesInOrderWithTheirRawValues) {
    // The raw values are also the text that load accepts, so a changed spelling here would turn a
    // stored choice into the fallback.
    const char* raws[] = {"steady", "breathe", "battery", "microphone", "music", "musicBeta", "agents"};
    ASSERT_EQ(Effect::allCases.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        Effect e = Effect::allCases[i];
        EXPECT_STREQ(e.rawValue(), raws[i]);
        EXPECT_EQ(e.id(), raws[i]);
        EXPECT_EQ(Effect::fromRawValue(raws[i]), e);
    }
    EXPECT_EQ(Effect::allCases[5], Effect::musicBeta);
}

// Case and surrounding spaces count, and the empty string matches nothing. The word pulse is
// refused because it is a motion, not an effect.
TEST(Effect, RawValueMatchIsExact) {
    for (const char* raw : {"Music", "MUSIC", "musicbeta", "music ", " steady", "", "Steady", "pulse"})
        EXPECT_FALSE(Effect::fromRawValue(raw).has_value()) << "'" << raw << "'";
    EXPECT_EQ(Effect::fromRawValue("musicBeta"), Effect(Effect::musicBeta));
}

TEST(Effect, HashableByItsRawValue) {
    std::unordered_set<Effect> set(Effect::allCases.begin(), Effect::allCases.end());
    EXPECT_EQ(set.size(), 7u);
    // The hash depends on the raw text alone, so it equals the hash of a string_view with the same
    // characters.
    EXPECT_EQ(std::hash<Effect>{}(Effect::music), std::hash<std::string_view>{}("music"));
    EXPECT_TRUE(set.count(*Effect::fromRawValue("agents")));
}

struct OsCase {
    OsVersion os;
    std::string available;
};

// Music appears from 14.2.0 on: 14.1.9 still lacks it, so the minor version counts before the
// patch. musicBeta is not offered on any of these versions, although it is one of the cases.
TEST(Effect, AvailableByOsVersion) {
    const OsCase cases[] = {
        {{13, 0, 0}, "steady,breathe,battery,microphone,agents"},
        {{14, 1, 0}, "steady,breathe,battery,microphone,agents"},
        {{14, 1, 9}, "steady,breathe,battery,microphone,agents"},
        {{14, 2, 0}, "steady,breathe,battery,microphone,music,agents"},
        {{14, 2, 1}, "steady,breathe,battery,microphone,music,agents"},
        {{15, 0, 0}, "steady,breathe,battery,microphone,music,agents"},
        {{26, 0, 0}, "steady,breathe,battery,microphone,music,agents"},
    };
    for (const auto& c : cases) {
        TestPlatform p;
        p.mac.setOsVersion(c.os);
        EXPECT_EQ(names(Effect::available()), c.available)
            << c.os.major << "." << c.os.minor << "." << c.os.patch;
    }
}

// Without system information the version is unknown, and the list falls back to the one for
// systems that lack music.
TEST(Effect, AvailableWithoutSystemInfoLeavesMusicOut) {
    TestPlatform p;
    p.services.systemInfo = nullptr;
    EXPECT_EQ(names(Effect::available()), "steady,breathe,battery,microphone,agents");
}

TEST(Effect, LoadByOsVersion) {
    struct Case {
        std::optional<std::string> stored;
        OsVersion os;
        Effect loaded;
    };
    const OsVersion sonoma1{14, 1, 0}, sonoma2{14, 2, 0}, sequoia{15, 0, 0}, ventura{13, 0, 0};
    const Case cases[] = {
        {"musicBeta", sequoia, Effect::music},  {"musicBeta", sonoma2, Effect::music},
        {"musicBeta", sonoma1, Effect::steady}, {"music", sequoia, Effect::music},
        {"music", sonoma1, Effect::steady},     {"music", ventura, Effect::steady},
        {"Music", sequoia, Effect::steady},     {"MusicBeta", sequoia, Effect::steady},
        {"BREATHE", sequoia, Effect::steady},   {"nonsense", sequoia, Effect::steady},
        {"", sequoia, Effect::steady},          {std::nullopt, sequoia, Effect::steady},
        {"steady", ventura, Effect::steady},    {"breathe", ventura, Effect::breathe},
        {"battery", sonoma1, Effect::battery},  {"microphone", ventura, Effect::microphone},
        {"agents", ventura, Effect::agents},    {"agents", sequoia, Effect::agents},
    };
    for (const auto& c : cases) {
        TestPlatform p;
        p.mac.setOsVersion(c.os);
        EXPECT_EQ(Effect::load(c.stored), c.loaded)
            << (c.stored ? *c.stored : "(none)") << " on " << c.os.major << "." << c.os.minor;
    }
}

TEST(Effect, IsMusic) {
    for (Effect e : Effect::allCases)
        EXPECT_EQ(e.isMusic(), e == Effect::music || e == Effect::musicBeta) << e.rawValue();
}

TEST(Effect, IsDirectOnlyForMusicWithoutClassicMusic) {
    struct Case {
        // An empty optional leaves the preference unset, which must act like false.
        std::optional<bool> classicMusic;
        Effect effect;
        bool direct;
    };
    const Case cases[] = {
        {std::nullopt, Effect::music, true},
        {false, Effect::music, true},
        {true, Effect::music, false},
        {false, Effect::musicBeta, false},
        {std::nullopt, Effect::musicBeta, false},
        {false, Effect::steady, false},
        {false, Effect::microphone, false},
        {false, Effect::agents, false},
    };
    for (const auto& c : cases) {
        // A new platform for each case keeps a preference set by one row from reaching the next,
        // and it must exist before the preference is written.
        TestPlatform p;
        if (c.classicMusic) platform::defaults().set("classicMusic", platform::Value(*c.classicMusic));
        EXPECT_EQ(c.effect.isDirect(), c.direct)
            << c.effect.rawValue() << " classicMusic " << (c.classicMusic ? int(*c.classicMusic) : -1);
    }
}

// The same Effect object changes its answer as the preference is set and removed, so the answer
// must not be cached in it.
TEST(Effect, IsDirectReadsThePreferenceOnEveryCall) {
    TestPlatform p;
    Effect music = Effect::music;
    EXPECT_TRUE(music.isDirect());
    platform::defaults().set("classicMusic", platform::Value(true));
    EXPECT_FALSE(music.isDirect());
    platform::defaults().remove("classicMusic");
    EXPECT_TRUE(music.isDirect());
}

TEST(Effect, DefaultBreatheSpeedIsTheBreathsDefault) {
    EXPECT_EQ(Effect::defaultBreatheSpeed, quorkit::Breath::defaultSpeed);
    EXPECT_EQ(Effect::defaultBreatheSpeed, 0.5757166424934449);
}

// Compares every pair in the list in both directions, which also separates curve motions that
// differ in nothing but their curve.
TEST(EffectMotion, EqualityIsCaseAndPayload) {
    std::vector<Motion> all = everyMotion();
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = 0; j < all.size(); ++j)
            EXPECT_EQ(all[i] == all[j], i == j) << i << " vs " << j;
    EXPECT_EQ(Motion::breathe(5), Motion::breathe(5.0));
    // The literal rounds to the next double above 5, so even the smallest difference in period
    // makes two breaths unequal.
    EXPECT_NE(Motion::breathe(5), Motion::breathe(5.000000000000001)); // compared exactly
    // The period follows plain double comparison, so a breath with a NaN period is not equal to
    // itself. Code that looks for a changed motion would see a change each time.
    EXPECT_NE(Motion::breathe(nan), Motion::breathe(nan));
    EXPECT_EQ(Motion::curve(LogoCurve::candle), Motion::curve(LogoCurve::candle));
}

TEST(EffectMotion, Payloads) {
    EXPECT_EQ(Motion::breathe(7.5).period(), 7.5);
    EXPECT_EQ(Motion::breathe(7.5).kind(), Motion::Kind::breathe);
    EXPECT_FALSE(Motion::breathe(7.5).logoCurve().has_value());
    EXPECT_EQ(Motion::curve(LogoCurve::exhale).logoCurve(), LogoCurve::exhale);
    EXPECT_EQ(Motion::curve(LogoCurve::exhale).kind(), Motion::Kind::curve);
    EXPECT_FALSE(Motion::hold().logoCurve().has_value());
}

// The fields of a move are fade length, lit or dark, wait until the next move, and an optional
// spring. The callout is two short blinks followed by a longer lit stretch, with waits of 0.12 +
// 0.18 + 0.12 + 1.0 = 1.42 s.
TEST(EffectMove, Tables) {
    const std::vector<Move> pulse{{0.9, false, 0.6, std::nullopt}, {0.9, true, 1.1, std::nullopt}};
    const std::vector<Move> callout{{0.08, false, 0.12, std::nullopt},
                                    {0.08, true, 0.18, std::nullopt},
                                    {0.08, false, 0.12, std::nullopt},
                                    {0.08, true, 1.0, std::nullopt}};
    EXPECT_EQ(Effect::cycle(Motion::pulse()), pulse);
    EXPECT_NEAR(cycleLength(Effect::cycle(Motion::pulse())), 1.7, 1e-12);
    EXPECT_EQ(Effect::cycle(Motion::callout()), callout);
    EXPECT_NEAR(cycleLength(Effect::cycle(Motion::callout())), 1.42, 1e-12);
    // These motions have no table, so an empty list does not mean a constant light: the curves get
    // their shape elsewhere.
    for (Motion m : {Motion::curve(LogoCurve::heartbeat), Motion::hold(), Motion::dark(), Motion::music(),
                     Motion::microphone()})
        EXPECT_TRUE(Effect::cycle(m).empty());
}

// A breath's table is built from the steps of quorkit::Breath, field by field, and the waits must
// add up to the requested period. Changing the step order there changes the moves here.
TEST(EffectMove, ABreathIsItsStepsWithTheirSprings) {
    for (double period : {3.0, 5.0, 10.0}) {
        std::vector<Move> moves = Effect::cycle(Motion::breathe(period));
        auto steps = quorkit::Breath::steps(period);
        // The loop indexes both lists, so a difference in size has to end the test first.
        ASSERT_EQ(moves.size(), steps.size());
        for (size_t i = 0; i < steps.size(); ++i)
            EXPECT_EQ(moves[i], (Move{steps[i].fade, steps[i].lit, steps[i].wait, steps[i].spring}))
                << period;
        EXPECT_NEAR(cycleLength(moves), period, 1e-12);
        EXPECT_EQ(moves[1].spring, (FadeSpring{2, 2.83, 3}));
    }
}

// A fade follows a smoothstep between its two levels and holds the end level afterwards. At 0.5 s
// of 2 s, u is 0.25, u * u * (3 - 2 * u) is 0.15625, and the level is 0.2 + 0.6 * 0.15625 =
// 0.29375. Bad input goes two ways: an unusable length gives the end level, while an unreadable
// time gives the start. An infinite length never leaves the start.
TEST(EffectFade, Value) {
    struct Case {
        Effect::Fade fade;
        double s;
        double value;
    };
    // clang-format off
    const Case cases[] = {
        {{0.2, 0.8, 2}, 0, 0.2},
        {{0.2, 0.8, 2}, 0.5, 0.29375}, // smoothstep of 0.25 is 0.15625
        {{0.2, 0.8, 2}, 1, 0.5},
        {{0.2, 0.8, 2}, 2, 0.8},
        {{0.2, 0.8, 2}, 9, 0.8},
        {{0.2, 0.8, 2}, -1, 0.2},
        {{1, 0, 1}, 0.5, 0.5},
        {{0.2, 0.8, 0}, 0, 0.8},       // no length: the end level at once
        {{0.2, 0.8, -1}, 5, 0.8},
        {{0.2, 0.8, nan}, 5, 0.8},
        {{0.2, 0.8, 2}, nan, 0.2},     // an unreadable time is the start
        {{0.2, 0.8, 2}, inf, 0.8},
        {{0.2, 0.8, 2}, -inf, 0.2},
        {{0.2, 0.8, inf}, 5, 0.2},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_NEAR(c.fade.value(c.s), c.value, 1e-12)
            << c.fade.from << "->" << c.fade.to << " over " << c.fade.length << " at " << c.s;
}

// A motion, a time in seconds and the light expected then, from 0 for dark to 1 for full.
struct ShapeCase {
    Motion motion;
    double t;
    double light;
};

// Each move starts from the level the one before had reached, not from its target. The pulse falls
// for 0.6 s of a 0.9 s fade, so u is 2/3, the smoothstep is 0.7407 and the light is 0.2593. It
// then rises from there: 0.45 s later, at 1.05 s, it is halfway to 1, which is 0.6296.
TEST(EffectShape, ReplaysTheMoveTables) {
    // At a boundary the new move has just begun, so the callout is still dark at 0.12 s and 0.42
    // s, and full 0.08 s later. Times past the end of a cycle wrap: 1.42 + 0.04 reads like 0.04.
    const ShapeCase cases[] = {
        {Motion::pulse(), 0, 1.0},
        {Motion::pulse(), 0.3, 0.7407407407407407},
        {Motion::pulse(), 0.6, 0.2592592592592593}, // the low point
        {Motion::pulse(), 1.05, 0.6296296296296298},
        {Motion::pulse(), 1.5, 1.0},
        {Motion::pulse(), 1.6, 1.0},
        {Motion::pulse(), 1.7 + 0.6, 0.2592592592592593},
        {Motion::pulse(), 10 * 1.7 + 0.3, 0.7407407407407407},
        {Motion::callout(), 0, 1.0},
        {Motion::callout(), 0.04, 0.5},
        {Motion::callout(), 0.08, 0.0},
        {Motion::callout(), 0.12, 0.0},
        {Motion::callout(), 0.2, 1.0},
        {Motion::callout(), 0.42, 0.0},
        {Motion::callout(), 0.5, 1.0},
        {Motion::callout(), 1.0, 1.0},
        {Motion::callout(), 1.42 + 0.12, 0.0},
        {Motion::callout(), 1.42 + 0.04, 0.5},
    };
    // A small tolerance is needed because sums such as 10 * 1.7 + 0.3 do not wrap to exactly 0.3
    // in doubles.
    for (const auto& c : cases)
        EXPECT_NEAR(Effect::shape(c.motion, c.t), c.light, 1e-9) << int(c.motion.kind()) << " at " << c.t;
}

// Even the dark motion gives 1.0 here, so shape alone cannot tell it from hold; its darkness has
// to be applied by whoever uses the result.
TEST(EffectShape, MotionsWithoutMovesAreFullLight) {
    for (Motion m : {Motion::hold(), Motion::dark(), Motion::music(), Motion::microphone()})
        for (double t : {0.0, 0.5, 3.7, 1000.0, -2.0})
            EXPECT_EQ(Effect::shape(m, t), 1.0) << int(m.kind());
}

// Breaths and curves bypass the move replay and return the result of their own functions, so the
// comparison is exact and has no tolerance. The time 7.3 lies past the end of the 5 s breath and
// covers the wrap as well.
TEST(EffectShape, BreathAndCurvesUseTheirOwnShapes) {
    for (double t : {0.0, 0.37, 1.95, 2.5, 4.9, 7.3}) {
        EXPECT_EQ(Effect::shape(Motion::breathe(5), t), quorkit::Breath::shape(t, 5)) << t;
        EXPECT_EQ(Effect::shape(Motion::breathe(8), t), quorkit::Breath::shape(t, 8)) << t;
        for (LogoCurve c : quorkit::kAllLogoCurves)
            EXPECT_EQ(Effect::shape(Motion::curve(c), t), quorkit::level(c, t))
                << quorkit::rawValue(c) << " " << t;
    }
    // A period of zero has no cycle to divide by, and the result is full light.
    EXPECT_EQ(Effect::shape(Motion::breathe(0), 1.0), 1.0);
}

// NaN and both infinities must give the same light as time 0, for motions with and without a
// table, so a bad clock value cannot put NaN into the output.
TEST(EffectShape, ANonFiniteTimeReadsAsZero) {
    for (const Motion& m : everyMotion())
        for (double t : {nan, inf, -inf})
            EXPECT_EQ(Effect::shape(m, t), Effect::shape(m, 0)) << int(m.kind()) << " " << t;
}

TEST(EffectShape, NegativeTimesWrapIntoThePreviousCycle) {
    // fmod would keep the sign and read every negative time as the cycle's start.
    const ShapeCase cases[] = {
        {Motion::pulse(), -1.1, 0.2592592592592593},  // 0.6 s into the cycle
        {Motion::pulse(), -1.4, 0.7407407407407407},  // 0.3 s
        {Motion::pulse(), -0.65, 0.6296296296296298}, // 1.05 s
        {Motion::callout(), -1.3, 0.0},               // 0.12 s
        {Motion::callout(), -1.0, 0.0},               // 0.42 s
        {Motion::callout(), -1.38, 0.5},              // 0.04 s
    };
    // Each negative time gains one cycle length before the lookup: -1.1 + 1.7 is 0.6 for the
    // pulse, and -1.38 + 1.42 is 0.04 for the callout. The expected light is the one for that
    // positive time.
    for (const auto& c : cases)
        EXPECT_NEAR(Effect::shape(c.motion, c.t), c.light, 1e-9) << int(c.motion.kind()) << " at " << c.t;
}

TEST(EffectShape, StaysWithinZeroAndOne) {
    // Samples run from -11.1 s to 11.1 s in steps of 3.7 ms. The step does not divide the pulse,
    // callout or breath cycles evenly, so successive cycles are sampled at different points.
    for (Motion m : {Motion::pulse(), Motion::callout(), Motion::breathe(3), Motion::curve(LogoCurve::candle),
                     Motion::curve(LogoCurve::exhale)})
        for (int i = -3000; i <= 3000; ++i) {
            double v = Effect::shape(m, i * 0.0037);
            // The assertion ends the test at the first bad sample, so a broken shape does not
            // report thousands of failures. A NaN fails here too, since no comparison with it is
            // true.
            ASSERT_GE(v, 0.0) << int(m.kind()) << " " << i * 0.0037;
            ASSERT_LE(v, 1.0) << int(m.kind()) << " " << i * 0.0037;
        }
}

} // namespace
