// Screen follow against the simulated Mac on virtual time: the display's level as the logo's brightness, the
// step-by-step turn-down to black that is confirmed after 0.75 s, the jump to black that never is, and the
// readings that are no readings.
#include "Quor/Engine/LogoController.h"

#include "Platform/Core/Clock.h"
#include "Platform/Machine/DisplayBrightness.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/Quor/Engine/LogoControllerProbe.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using platform::SimMac;
using platform::testing::TestPlatform;
using quor::Effect;
using quor::LogoController;
using quor::LogoControllerProbe;
using Motion = Effect::Motion;

namespace {

class Follow : public ::testing::Test {
protected:
    TestPlatform tp;
    std::shared_ptr<LogoController> c;
    std::unique_ptr<LogoControllerProbe> p;

    Follow() {
        platform::defaults().set("hooksDeclined", true);
        enginetest::notFirstRun();
        tp.mac.runAsAdministrator({platform::AdminAction::liftBrightnessLimits, "lift the limits"});
        platform::defaults().set("followsScreen", true);
        platform::defaults().set("effect", std::string(Effect(Effect::steady).rawValue()));
    }
    ~Follow() override {
        if (c) c->shutdown();
    }
    void launch() {
        c = LogoController::make();
        p = std::make_unique<LogoControllerProbe>(*c);
        c->launch();
        // On the reading grid, a quarter second after launch and every quarter second from then.
        tp.loop.advance(5.0);
    }
    // The user sets the screen; the next reading sees it.
    void reading(double level) {
        tp.mac.pressBrightnessKeys(SimMac::kBuiltInDisplay, static_cast<float>(level));
        tp.loop.advance(0.25);
    }
};

TEST_F(Follow, TheLogoTakesTheScreensLevel) {
    tp.mac.pressBrightnessKeys(SimMac::kBuiltInDisplay, 0.5f);
    launch();
    EXPECT_TRUE(p->screenFollowRuns());
    EXPECT_NEAR(c->screenLevel->value_or(-1), 0.5, 1e-6);
    EXPECT_NEAR(c->directTarget().nits, LogoController::nitsFor(0.5), 1e-6);
    EXPECT_NEAR(tp.mac.led().appliedNits, LogoController::nitsFor(0.5), 0.01 * LogoController::nitsFor(0.5));
    reading(0.8);
    tp.loop.advance(3.0);
    EXPECT_NEAR(tp.mac.led().appliedNits, LogoController::nitsFor(0.8), 0.01 * LogoController::nitsFor(0.8));
}

struct DownCase {
    const char* name;
    std::vector<double> before;        // one reading each, a quarter second apart
    double black;                      // then this, held
    std::optional<int> confirmedAfter; // readings of black until confirmed
};

class ScreenDown : public Follow, public ::testing::WithParamInterface<DownCase> {};

TEST_P(ScreenDown, IsConfirmedOnlyAfterSmallSteps) {
    const DownCase& row = GetParam();
    launch();
    for (double level : row.before)
        reading(level);
    std::optional<int> confirmed;
    for (int n = 1; n <= 20 && !confirmed; ++n) {
        reading(row.black);
        if (*c->screenDownConfirmed) confirmed = n;
    }
    EXPECT_EQ(confirmed, row.confirmedAfter);
    if (!confirmed) {
        EXPECT_NE(c->directTarget().motion, Motion::dark());
        return;
    }
    // Dark with the screen, then lit again once the screen comes back up.
    EXPECT_EQ(c->directTarget().motion, Motion::dark());
    EXPECT_EQ(p->directMotion(), std::optional<Motion>(Motion::dark()));
    tp.loop.advance(2.0);
    EXPECT_EQ(tp.mac.led().appliedNits, 0.0);
    reading(0.3);
    EXPECT_FALSE(*c->screenDownConfirmed);
    EXPECT_EQ(p->directMotion(), std::optional<Motion>(Motion::hold()));
}

INSTANTIATE_TEST_SUITE_P(Follow, ScreenDown,
                         ::testing::Values(
                             // Black at the first of these readings; 0.75 s later, at the fourth, confirmed.
                             DownCase{"smallSteps", {0.30, 0.20, 0.10, 0.06}, 0.00, 4},
                             DownCase{"lastStepAtTheLimit", {0.30, 0.20, 0.13}, 0.02, 4},
                             // From 0.80 to black for 5 s: a jump, never confirmed.
                             DownCase{"jump", {0.80}, 0.00, std::nullopt},
                             DownCase{"lastStepTooBig", {0.30, 0.14}, 0.00, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Follow, ASmallChangePublishesNothing) {
    tp.mac.pressBrightnessKeys(SimMac::kBuiltInDisplay, 0.503f);
    launch();
    int published = 0;
    auto watch = c->screenLevel.changed.connect([&](const std::optional<double>&) { ++published; });
    reading(0.500);
    EXPECT_EQ(published, 0);
    reading(0.490);
    EXPECT_EQ(published, 1);
}

// A backlight that answers a level that is not a number.
class OddBacklight final : public platform::DisplayBrightness {
public:
    float level = std::numeric_limits<float>::quiet_NaN();
    bool has(const char*) const override { return true; }
    int32_t getBrightness(platform::DisplayId, float& out) override {
        out = level;
        return 0;
    }
    int32_t setBrightness(platform::DisplayId, float) override { return 0; }
};

TEST_F(Follow, ANonFiniteReadingIsNoReading) {
    tp.mac.pressBrightnessKeys(SimMac::kBuiltInDisplay, 0.4f);
    launch();
    OddBacklight odd;
    tp.services.displayBrightness = &odd;
    for (float level : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()}) {
        odd.level = level;
        tp.loop.advance(0.25);
        EXPECT_NEAR(c->screenLevel->value_or(-1), 0.4, 1e-6) << level;
        EXPECT_TRUE(std::isfinite(c->directTarget().nits));
    }
    tp.reinstallMachine();
}

TEST_F(Follow, NoNewCycleWhileTheDirectPathIsStopped) {
    launch();
    c->setLogoTurnedOff(true);
    ASSERT_FALSE(p->directRuns());
    int64_t counter = p->motionCounter();
    for (double level : {0.30, 0.20, 0.10, 0.06, 0.0, 0.0, 0.0, 0.0})
        reading(level);
    ASSERT_TRUE(*c->screenDownConfirmed);
    EXPECT_FALSE(p->directRuns());
    EXPECT_EQ(p->motionCounter(), counter);
}

TEST_F(Follow, TurningFollowOffForgetsTheScreen) {
    launch();
    for (double level : {0.10, 0.0, 0.0, 0.0, 0.0})
        reading(level);
    ASSERT_TRUE(*c->screenDownConfirmed);
    c->followsScreen = false;
    c->syncScreenFollow();
    c->refresh();
    EXPECT_FALSE(p->screenFollowRuns());
    EXPECT_FALSE(c->screenLevel->has_value());
    EXPECT_FALSE(*c->screenDownConfirmed);
    EXPECT_EQ(c->directTarget().motion, Motion::hold());
    // Back on: a black screen is not confirmed again without its steps down.
    c->followsScreen = true;
    c->syncScreenFollow();
    for (int i = 0; i < 8; ++i)
        reading(0.0);
    EXPECT_FALSE(*c->screenDownConfirmed);
}

} // namespace
