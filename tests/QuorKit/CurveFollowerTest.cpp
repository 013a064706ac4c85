/*
 * Checks how a follower turns a light curve into fades toward lit or away from it. step() reads
 * the curve slightly ahead of the given time, compares that target with the current level to
 * choose a direction, and returns a turn when the direction differs from the one stored in lit.
 * The fade length comes from the gap between target and level and from the curve's slope, held
 * within the fades range. Since lit persists between calls, most tests use a fresh follower per
 * case.
 */
#include "QuorKit/CurveFollower.h"
#include "QuorKit/LogoCurve.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using quorkit::CurveFollower;
using quorkit::LogoCurve;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Captures the curve by value, so the returned function stays valid after this call ends.
std::function<double(double)> named(LogoCurve c) {
    return [c](double t) { return quorkit::level(c, t); };
}

// A constant curve has no slope, so the gap to the level alone decides the fade.
std::function<double(double)> flat(double v) {
    return [v](double) { return v; };
}

TEST(CurveFollower, Defaults) {
    CurveFollower f;
    EXPECT_EQ(f.lead, 0.03);
    EXPECT_EQ(f.dark, 0.015);
    EXPECT_EQ(f.fades, (CurveFollower::Range{0.1, 1.5}));
    EXPECT_FALSE(f.lit.has_value());
}

TEST(CurveFollower, ReadsTheCurveAheadByTheLead) {
    std::vector<double> asked;
    CurveFollower f;
    f.lead = 0.2;
    f.step(1.0, 0.5, [&](double t) {
        asked.push_back(t);
        return 0.5;
    });
    ASSERT_EQ(asked.size(), 2u);
    // The target is read at 1.0 + 0.2. The second read, 0.05 s later, shows where the curve is
    // heading.
    EXPECT_DOUBLE_EQ(asked[0], 1.2);
    EXPECT_DOUBLE_EQ(asked[1], 1.25);
}

TEST(CurveFollower, TurnsOfTheLightCurves) {
    struct Case {
        LogoCurve curve;
        double t;
        double level;
        std::optional<bool> litBefore;
        std::optional<CurveFollower::Turn> turn;
    };
    using Turn = CurveFollower::Turn;
    // The exhale rows share one time, so the level alone picks the direction: 0.5 lies below the
    // target and turns toward lit, 0.99 lies above it and turns away. Each is then repeated with
    // that direction already stored, which gives no turn, and 0.5 also with the opposite one,
    // which gives the same turn as no stored direction.
    const Case cases[] = {
        {LogoCurve::heartbeat, 0.05, 0.2, std::nullopt, Turn{true, 0.10968928158646987}},
        {LogoCurve::exhale, 1.0, 0.5, std::nullopt, Turn{true, 0.21591832017315918}},
        {LogoCurve::exhale, 1.0, 0.99, std::nullopt, Turn{false, 0.6501084796397973}},
        {LogoCurve::exhale, 1.0, 0.5, true, std::nullopt},
        {LogoCurve::exhale, 1.0, 0.5, false, Turn{true, 0.21591832017315918}},
        {LogoCurve::exhale, 1.0, 0.99, false, std::nullopt},
    };
    for (const auto& c : cases) {
        CurveFollower f;
        // Set before step(), which compares its decision with this value. An empty value matches
        // neither direction, so the first decision is a turn.
        f.lit = c.litBefore;
        auto turn = f.step(c.t, c.level, named(c.curve));
        SCOPED_TRACE(std::string(quorkit::rawValue(c.curve)) + " level " + std::to_string(c.level));
        ASSERT_EQ(turn.has_value(), c.turn.has_value());
        if (turn) {
            EXPECT_EQ(turn->lit, c.turn->lit);
            EXPECT_NEAR(turn->fade, c.turn->fade, 1e-12);
            EXPECT_EQ(f.lit, c.turn->lit);
        } else {
            EXPECT_EQ(f.lit, c.litBefore) << "an unchanged decision leaves the direction alone";
        }
    }
}

TEST(CurveFollower, ATargetAtOrBelowDarkNeverAsksForLight) {
    // The threshold is inclusive: 0.015 itself counts as dark. Even a level of -0.5, well below
    // the target, does not bring a turn toward lit.
    for (double target : {0.015, 0.01, 0.0})
        for (double level : {0.0, -0.5}) {
            CurveFollower f;
            auto turn = f.step(0, level, flat(target));
            ASSERT_TRUE(turn.has_value());
            EXPECT_FALSE(turn->lit) << target << " over " << level;
        }
    CurveFollower f;
    auto turn = f.step(0, 0.0, flat(0.0151));
    ASSERT_TRUE(turn.has_value());
    EXPECT_TRUE(turn->lit);
}

TEST(CurveFollower, ResetMakesTheNextStepTurn) {
    CurveFollower f;
    ASSERT_TRUE(f.step(1.0, 0.5, named(LogoCurve::exhale)).has_value());
    // The same input again gives the same direction, so there is nothing to report.
    EXPECT_FALSE(f.step(1.0, 0.5, named(LogoCurve::exhale)).has_value());
    f.reset();
    EXPECT_FALSE(f.lit.has_value());
    auto turn = f.step(1.0, 0.5, named(LogoCurve::exhale));
    ASSERT_TRUE(turn.has_value());
    EXPECT_TRUE(turn->lit);
}

TEST(CurveFollower, FadeBounds) {
    struct Case {
        double target;
        double level;
        CurveFollower::Range fades;
        double fade;
    };
    // On a flat curve the fade is 0.1 / gap before the bounds apply. The three last rows with a
    // gap of 0.1 therefore start at 1 s and end at whichever bound stops them.
    const Case cases[] = {
        {0.5, 0.5, {0.1, 1.5}, 1.5},  // no gap, flat: 1 / 0.01 = 100 s, lowered to the upper bound
        {1.0, 0.0, {0.1, 1.5}, 0.1},  // gap 1: 0.1 s, at the lower bound
        {1.0, -1.0, {0.1, 1.5}, 0.1}, // gap 2: 0.05 s, raised to the lower bound
        {0.6, 0.5, {0.1, 1.5}, 1.0},  // gap 0.1: rate 1, inside the bounds
        {0.6, 0.5, {0.2, 0.3}, 0.3},
        {0.6, 0.5, {1.2, 1.5}, 1.2},
        // Inverted bounds: raised to the lower, then lowered to the upper; never undefined.
        {0.6, 0.5, {2.0, 0.5}, 0.5},
        {1.0, -1.0, {2.0, 0.5}, 0.5},
    };
    for (const auto& c : cases) {
        CurveFollower f;
        f.fades = c.fades;
        auto turn = f.step(0, c.level, flat(c.target));
        ASSERT_TRUE(turn.has_value());
        // Compared with a tolerance because 0.6 - 0.5 is not exactly 0.1 in binary.
        EXPECT_NEAR(turn->fade, c.fade, 1e-12) << c.target << " over " << c.level << " within "
                                               << c.fades.lowerBound << "..." << c.fades.upperBound;
    }
}

TEST(CurveFollower, NonFiniteInput) {
    struct Case {
        double curveValue;
        double level;
        bool lit;
        double fade;
    };
    // The direction comes from a comparison, and comparisons with NaN are false, so a NaN target
    // or level turns away from lit. Infinities still order normally: a target of 0.5 lies below
    // inf and above -inf.
    const Case cases[] = {
        // NaN makes the fade NaN, which every comparison-based bound would let through: the upper bound.
        {0.5, nan, false, 1.5},
        {nan, 0.5, false, 1.5},
        {inf, 0.5, true, 1.5}, // inf - inf between target and ahead
        // An infinite gap is the steepest there is: the shortest fade.
        {0.5, inf, false, 0.1},
        {0.5, -inf, true, 0.1},
    };
    for (const auto& c : cases) {
        CurveFollower f;
        auto turn = f.step(0, c.level, flat(c.curveValue));
        ASSERT_TRUE(turn.has_value()) << c.curveValue << " " << c.level;
        EXPECT_EQ(turn->lit, c.lit) << c.curveValue << " " << c.level;
        // Exact equality works because every expected fade is one of the default bounds, 0.1 or
        // 1.5.
        EXPECT_EQ(turn->fade, c.fade) << c.curveValue << " " << c.level;
    }
}

} // namespace
