/*
 * Follows a PWM channel from its registry properties to a duty held on the controller. A drive can
 * be made only if the frequency reads as a number and each part of the controller can be obtained;
 * the wanted duty is then clamped and sent as fixed point with 32 fractional bits. Failures come
 * back as an empty result or false.
 */
#include "Quor/Hardware/DirectDrive.h"
#include "Platform/Machine/Registry.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <cmath>

using platform::SimMac;
using platform::Value;
using quor::DirectDrive;
using quor::PWMChannel;

namespace {

struct Drive : ::testing::Test {
    platform::testing::TestPlatform tp;
    SimMac& mac = tp.mac;

    std::shared_ptr<const PWMChannel> channel() { return PWMChannel::make(PWMChannel::logoNode); }
};

TEST_F(Drive, FrequencyMustReadAsANumber) {
    struct Case {
        const char* what;
        std::optional<Value> frequency;
        std::optional<double> number;
    };
    // Bytes are read lowest first: 0x10, 0x27 is 0x2710, or 10000. One to eight bytes would fit a
    // 64-bit number, so nine are refused, as are none, and digits held as text don't count.
    const Case cases[] = {
        {"two bytes", Value(Value::Bytes{0x10, 0x27}), 10000.0},
        {"eight bytes", Value(Value::Bytes{1, 0, 0, 0, 0, 0, 0, 0}), 1.0},
        {"nine bytes", Value(Value::Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0}), std::nullopt},
        {"no bytes", Value(Value::Bytes{}), std::nullopt},
        {"a number", Value(int64_t{24000}), 24000.0},
        {"a string", Value("24000"), std::nullopt},
        {"missing", std::nullopt, std::nullopt},
    };
    auto ch = channel();
    ASSERT_TRUE(ch);
    for (const auto& c : cases) {
        // The same channel serves all cases, since the property is looked up anew each time.
        mac.overrideNodeProperty(SimMac::Node::logo, platform::registry::kPwmFrequency, c.frequency);
        EXPECT_EQ(DirectDrive::number(ch->service(), platform::registry::kPwmFrequency), c.number) << c.what;
        EXPECT_EQ(static_cast<bool>(DirectDrive::make(ch)), c.number.has_value()) << c.what;
    }
}

TEST_F(Drive, EveryMissingPieceOfTheControllerFails) {
    auto ch = channel();
    // Success with nothing broken comes first, so that the failures below can be put down to the
    // failing step.
    ASSERT_TRUE(DirectDrive::make(ch));
    using Step = SimMac::PwmStep;
    for (Step step : {Step::framework, Step::controllerClass, Step::alloc, Step::initWithService,
                      Step::setDutyCycle, Step::setConfiguration}) {
        mac.setPwmStepFails(step);
        EXPECT_FALSE(DirectDrive::make(ch)) << static_cast<int>(step);
    }
    // The simulated failure is cleared, leaving the absent PWM service as the reason for the last
    // refusal.
    mac.setPwmStepFails(std::nullopt);
    tp.services.pwm = nullptr;
    EXPECT_FALSE(DirectDrive::make(ch));
}

TEST_F(Drive, DutyIsClampedToTheLimitAndSentAsFixedPoint) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double duty, limit;
        uint64_t fixed;
    };
    // Full duty is 2 to the power 32, one more than 32 bits can hold, hence uint64_t. A NaN in
    // either place gives 0, so a bad number turns the light off, and infinity is capped at full
    // duty.
    const Case cases[] = {
        {1.2, 0.8, static_cast<uint64_t>(0.8 * 4294967296.0)},
        {-0.1, 0.5, 0},
        {0.3, 2, static_cast<uint64_t>(0.3 * 4294967296.0)},
        {1, 1, 4294967296u},
        {0.5, 1, 2147483648u},
        {nan, 1, 0},
        {0.5, nan, 0},
        {inf, inf, 4294967296u},
        {-inf, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DirectDrive::fixedDuty(c.duty, c.limit), c.fixed) << c.duty << " " << c.limit;

    auto drive = DirectDrive::make(channel());
    ASSERT_TRUE(drive);
    EXPECT_TRUE(drive->hold(0.25, 1));
    // The duty is read back through the channel, with a tolerance for rounding on the way.
    EXPECT_NEAR(drive->channel().read()->light(), 0.25, 1e-3);
    mac.setDutyRefused(true);
    EXPECT_FALSE(drive->hold(0.5, 1));
}

} // namespace
