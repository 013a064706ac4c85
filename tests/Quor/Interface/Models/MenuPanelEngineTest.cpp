// What the application's interface engine gives the menu panel beyond the engine's own values: the screen
// follow summary and the first-run time, both taken anew after a change.
#include "Quor/Interface/Models/LogoControllerInterfaceEngine.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

namespace {

TEST(MenuPanelEngineTest, ScreenFollowAndFirstRunReachTheState) {
    platform::testing::TestPlatform tp;
    enginetest::notFirstRun();
    enginetest::withoutSound(tp);
    auto controller = quor::LogoController::make();
    auto engine = std::make_unique<quor::LogoControllerInterfaceEngine>(controller);
    ASSERT_TRUE(engine->state().hasLogo);
    EXPECT_FALSE(engine->state().matchingScreen);
    EXPECT_EQ(engine->state().firstSeen, 0.0);

    engine->setFollowsScreen(true);
    platform::defaults().set("firstSeen", 1'700'000'000.0);
    tp.loop.runPending();
    EXPECT_TRUE(engine->state().matchingScreen);
    EXPECT_EQ(engine->state().firstSeen, 1'700'000'000.0);

    // The battery mode follows the charge instead of the screen.
    engine->setEffect(quor::Effect::battery);
    tp.loop.runPending();
    ASSERT_TRUE(engine->state().followsBattery);
    EXPECT_FALSE(engine->state().matchingScreen);

    controller->shutdown();
    engine.reset();
    tp.loop.runPending();
}

} // namespace
