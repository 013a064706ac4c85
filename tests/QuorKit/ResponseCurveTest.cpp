// The response curve: making one, its derived values, the light at a level, the level for a shape, and the
// stored JSON form with what a load refuses.
#include "QuorKit/ResponseCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using quorkit::ResponseCurve;
using Point = ResponseCurve::Point;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

ResponseCurve curveOf(std::vector<Point> points) {
    auto c = ResponseCurve::make(std::move(points));
    EXPECT_TRUE(c.has_value());
    return c.value_or(*ResponseCurve::make({{0, 0}, {1, 0}}));
}

// (0.5, 0.30), (0.3, 0.10), (0.4, 0.08): sorted, the dip at 0.4 lifted to 0.10.
ResponseCurve threePoint() {
    return curveOf({{0.5f, 0.30}, {0.3f, 0.10}, {0.4f, 0.08}});
}

ResponseCurve flat() {
    return curveOf({{0.3f, 0.2}, {1.0f, 0.2}});
}

std::vector<uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string text(const std::vector<uint8_t>& data) {
    return {data.begin(), data.end()};
}

TEST(ResponseCurveMake, FewerThanTwoPointsIsNoCurve) {
    EXPECT_FALSE(ResponseCurve::make({}).has_value());
    EXPECT_FALSE(ResponseCurve::make({{0.5f, 0.3}}).has_value());
    // A point that is not a number does not count.
    EXPECT_FALSE(ResponseCurve::make({{0.5f, 0.3}, {0.6f, kNaN}}).has_value());
}

TEST(ResponseCurveMake, SortsByLevelAndLiftsDips) {
    std::vector<Point> expected{{0.3f, 0.10}, {0.4f, 0.10}, {0.5f, 0.30}};
    EXPECT_EQ(threePoint().points(), expected);
}

TEST(ResponseCurveMake, EqualLevelsKeepTheirOrder) {
    auto c = curveOf({{0.6f, 0.5}, {0.4f, 0.2}, {0.6f, 0.3}});
    // The second 0.6 read 0.3 but follows the 0.5 read before it, so the running maximum keeps it at 0.5.
    std::vector<Point> expected{{0.4f, 0.2}, {0.6f, 0.5}, {0.6f, 0.5}};
    EXPECT_EQ(c.points(), expected);
    auto other = curveOf({{0.6f, 0.3}, {0.4f, 0.2}, {0.6f, 0.5}});
    std::vector<Point> otherExpected{{0.4f, 0.2}, {0.6f, 0.3}, {0.6f, 0.5}};
    EXPECT_EQ(other.points(), otherExpected);
}

TEST(ResponseCurveValues, ThreePointCurve) {
    auto c = threePoint();
    EXPECT_DOUBLE_EQ(c.light(0.2f), 0.10);
    EXPECT_NEAR(c.light(0.45f), 0.20, 1e-7);
    EXPECT_DOUBLE_EQ(c.light(0.9f), 0.30);
    EXPECT_DOUBLE_EQ(c.maxLight(), 0.30);
    EXPECT_EQ(c.sweptFrom(), 0.3f);
    EXPECT_TRUE(c.moves());
    // The threshold is 0.106; the first light above it belongs to 0.5, so the floor is the level before.
    EXPECT_EQ(c.floor(), 0.4f);
}

TEST(ResponseCurveValues, FlatCurve) {
    auto c = flat();
    EXPECT_FALSE(c.moves());
    EXPECT_EQ(c.floor(), 0.3f);
    EXPECT_DOUBLE_EQ(c.light(0.65f), 0.2);
}

TEST(ResponseCurveValues, WhatCountsAsMoving) {
    struct Case {
        double from, to;
        bool moves;
    };
    const Case cases[] = {
        {0.2, 0.2025, false},  // not more than 0.003
        {0.100, 0.104, false}, // not more than 5 % of 0.104
        {0.020, 0.024, true},
        {0.0, 0.0031, true},
    };
    for (const Case& k : cases) {
        auto c = curveOf({{0.3f, k.from}, {1.0f, k.to}});
        EXPECT_EQ(c.moves(), k.moves) << k.from << " to " << k.to;
    }
}

TEST(ResponseCurveValues, FloorWhenTheFirstPointIsAlreadyAbove) {
    // Every light after the first is above the threshold of 3 % of the swing: the first level.
    auto c = curveOf({{0.2f, 0.1}, {0.6f, 0.5}, {1.0f, 0.9}});
    EXPECT_EQ(c.floor(), 0.2f);
}

TEST(ResponseCurveValues, AtARepeatedLevelTheFirstOfThem) {
    auto c = curveOf({{0.2f, 0.1}, {0.5f, 0.2}, {0.5f, 0.4}, {1.0f, 0.6}});
    EXPECT_NEAR(c.light(0.35f), 0.15, 1e-7);
    EXPECT_DOUBLE_EQ(c.light(0.5f), 0.2);
}

TEST(ResponseCurveShape, LevelForAShape) {
    struct Case {
        const char* name;
        ResponseCurve curve;
        float shape, from, to, expected;
    };
    const Case cases[] = {
        {"three points, halfway between 0.3 and 0.5", threePoint(), 0.5f, 0.3f, 0.5f, 0.45f},
        {"flat: straight between the levels", flat(), 0.5f, 0.3f, 0.5f, 0.4f},
        {"shape 0 is the start", threePoint(), 0.0f, 0.3f, 0.5f, 0.3f},
        {"shape 1 reaches the end", threePoint(), 1.0f, 0.3f, 0.5f, 0.5f},
        {"the first point above is the first: at least from", threePoint(), 0.0f, 0.2f, 0.5f, 0.3f},
        {"the point before has the same light: that point's level",
         curveOf({{0.2f, 0.3}, {0.5f, 0.3}, {1.0f, 0.6}}), 0.0f, 0.5f, 1.0f, 0.5f},
        {"between two points past from", curveOf({{0.2f, 0.3}, {0.5f, 0.3}, {1.0f, 0.6}}), 0.5f, 0.5f, 1.0f,
         0.75f},
    };
    for (const Case& k : cases)
        EXPECT_NEAR(k.curve.level(k.shape, k.from, k.to), k.expected, 1e-6) << k.name;
}

TEST(ResponseCurveJSON, RoundTrip) {
    auto c = curveOf({{0.1f, 0.0}, {0.5625f, 0.123456789012345}, {1.0f, 0.7}});
    auto data = c.toJSON();
    ASSERT_TRUE(data.has_value());
    auto back = ResponseCurve::fromJSON(*data);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c);
}

TEST(ResponseCurveJSON, LevelsAreShortestFloatsLightsDoubles) {
    auto c = curveOf({{0.1f, 0.1}, {0.7f, 0.30000000000000004}});
    auto data = c.toJSON();
    ASSERT_TRUE(data.has_value());
    // A float written through a double would read 0.10000000149011612.
    EXPECT_EQ(text(*data),
              R"({"points":[{"level":0.1,"light":0.1},{"level":0.7,"light":0.30000000000000004}]})");
}

TEST(ResponseCurveJSON, KeyOrderAndSpacingCarryNoMeaning) {
    auto c = ResponseCurve::fromJSON(bytes(R"( { "points" : [ {"light": 0.1, "level": 0.2},
                                                                {"light": 0.4, "level": 1} ] } )"));
    ASSERT_TRUE(c.has_value());
    std::vector<Point> expected{{0.2f, 0.1}, {1.0f, 0.4}};
    EXPECT_EQ(c->points(), expected);
}

TEST(ResponseCurveJSON, WhatALoadRefuses) {
    const char* const refused[] = {
        "",
        "not json",
        "[]",
        R"({"pts": []})",
        R"({"points": {}})",
        R"({"points": [{"level": 0.2, "light": 0.1}, {"level": 0.6}]})",
        R"({"points": [{"level": 0.2, "light": 0.1}, {"level": "0.6", "light": 0.3}]})",
        R"({"points": [{"level": 0.2, "light": 0.1}, {"level": 0.6, "light": true}]})",
        R"({"points": [{"level": 0.2, "light": 0.1}, 5]})",
        // Not a curve this system makes: unsorted, outside 0...1, too short.
        R"({"points": [{"level": 0.6, "light": 0.1}, {"level": 0.2, "light": 0.3}]})",
        R"({"points": [{"level": 0.2, "light": 0.1}, {"level": 1.5, "light": 0.3}]})",
        R"({"points": [{"level": -0.1, "light": 0.1}, {"level": 0.5, "light": 0.3}]})",
        R"({"points": [{"level": 0.2, "light": 0.1}, {"level": 0.6, "light": 1.2}]})",
        R"({"points": [{"level": 0.2, "light": -0.5}, {"level": 0.6, "light": 0.2}]})",
        R"({"points": [{"level": 0.2, "light": 0.1}, {"level": 1e300, "light": 0.2}]})",
        R"({"points": [{"level": 0.2, "light": 0.1}]})",
        R"({"points": []})",
    };
    for (const char* json : refused)
        EXPECT_FALSE(ResponseCurve::fromJSON(bytes(json)).has_value()) << json;
}

TEST(ResponseCurveJSON, AStoredCurveIsTakenAsItStands) {
    // Sorted and in range, but the light falls: loaded without being made again.
    auto c = ResponseCurve::fromJSON(
        bytes(R"({"points": [{"level": 0.2, "light": 0.5}, {"level": 0.6, "light": 0.1}]})"));
    ASSERT_TRUE(c.has_value());
    EXPECT_DOUBLE_EQ(c->points()[1].light, 0.1);
}

} // namespace
