/*
 * Checks the lit share of a PWM channel and how a reading is built from a property dictionary
 * whose entries may be absent or of another type.
 */
#include "QuorKit/PWMReading.h"

#include <gtest/gtest.h>

using platform::Value;
using quorkit::PWMReading;

namespace {

TEST(PWMReading, LitFraction) {
    struct Case {
        PWMReading reading;
        double light;
    };
    // Light is high / (high + low), so 3 and 1 give 0.75. Two zero periods give 0 instead of
    // dividing by zero.
    const Case cases[] = {
        {{3, 1, true}, 0.75},
        {{3, 1, false}, 0},
        {{0, 0, true}, 0},
        {{5, 0, true}, 1},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.reading.light(), c.light);
}

TEST(PWMReading, FromProperties) {
    auto full = PWMReading::fromProperties(
        Value::Dictionary{{"high-period", Value(int64_t{300})}, {"low-period", Value(100.0)}, {"enabled", Value(true)}});
    EXPECT_EQ(full, (PWMReading{300, 100, true}));
    EXPECT_DOUBLE_EQ(full.light(), 0.75);

    // Without "enabled" the channel reads as off, so its light is 0.
    auto noEnabled = PWMReading::fromProperties(
        Value::Dictionary{{"high-period", Value(int64_t{3})}, {"low-period", Value(int64_t{1})}});
    EXPECT_FALSE(noEnabled.enabled);
    EXPECT_EQ(noEnabled.light(), 0);

    // Text and bytes are not taken as periods and leave 0, while the integer 1 does count as
    // enabled.
    auto malformed = PWMReading::fromProperties(Value::Dictionary{
        {"high-period", Value("3")}, {"low-period", Value(Value::Bytes{1, 2})}, {"enabled", Value(int64_t{1})}});
    EXPECT_EQ(malformed, (PWMReading{0, 0, true}));
    EXPECT_EQ(malformed.light(), 0);
}

} // namespace
