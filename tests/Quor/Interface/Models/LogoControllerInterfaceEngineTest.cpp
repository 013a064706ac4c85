// The application's interface engine over the light engine on the simulated Mac: one change signal a turn,
// the state taken after the change, and the operations that write a key themselves.
#include "Quor/Interface/Models/LogoControllerInterfaceEngine.h"
#include "Platform/Desktop/UrlOpener.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace {

using quor::Effect;
using quor::LogoController;
using quor::LogoControllerInterfaceEngine;

// Builds a controller on the simulated platform, puts the interface engine over it and counts the
// engine's change signals. Tests write to the controller, the stored defaults or the engine, run
// the loop for one turn, and then compare the state and the count.
class InterfaceEngineTest : public ::testing::Test {
protected:
    InterfaceEngineTest() {
        // Both preparations come before make(), so the controller is created on a platform that is
        // already set up.
        enginetest::notFirstRun();
        enginetest::withoutSound(tp);
        controller = LogoController::make();
        engine = std::make_unique<LogoControllerInterfaceEngine>(controller);
        // Connected once the engine exists; signals sent while it was being constructed are not in
        // the count.
        connection = engine->changed.connect([this] { ++changes; });
    }
    // The engine goes first, then the loop runs what is still queued. A destructor's body runs
    // before the members are destroyed, so the controller and the platform are still there for
    // that work.
    ~InterfaceEngineTest() override {
        engine.reset();
        tp.loop.runPending();
    }

    // Declared first and therefore destroyed last: members go in reverse order, and the controller
    // and engine need the platform beneath them until they are gone.
    platform::testing::TestPlatform tp;
    std::shared_ptr<LogoController> controller;
    std::unique_ptr<LogoControllerInterfaceEngine> engine;
    platform::Connection connection;
    int changes = 0;
};

TEST_F(InterfaceEngineTest, ManyChangesInOneTurnAreOneSignalWithTheNewValues) {
    ASSERT_TRUE(engine->state().ringOn);
    controller->ringOn = false;
    controller->musicIntensity = 0.8;
    controller->breatheSpeed = 2.0;
    EXPECT_EQ(changes, 0) << "the state is taken on a later turn, after the values changed";
    // The old value is still visible here: state() is a snapshot, and the three writes above reach
    // it when the loop runs.
    EXPECT_TRUE(engine->state().ringOn);
    tp.loop.runPending();
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(engine->state().ringOn);
    EXPECT_EQ(engine->state().musicIntensity, 0.8);
    EXPECT_EQ(engine->state().breatheSpeed, 2.0);
    // A refusal republishes the unchanged value: still a change to redraw from.
    controller->musicStrobe.notifyChanged();
    tp.loop.runPending();
    EXPECT_EQ(changes, 2);
}

TEST_F(InterfaceEngineTest, AFlagWrittenAnywhereRedraws) {
    EXPECT_FALSE(engine->flag("sleepLightNoteDone"));
    platform::defaults().set("sleepLightNoteDone", true);
    tp.loop.runPending();
    // At least one signal, not exactly one: the test needs a redraw and leaves open how many a
    // stored flag causes.
    EXPECT_GE(changes, 1);
    EXPECT_TRUE(engine->flag("sleepLightNoteDone"));
    engine->setFlag("welcomed");
    EXPECT_TRUE(platform::defaults().boolFor("welcomed"));
}

TEST_F(InterfaceEngineTest, TheSwitchesThatStoreTheirOwnKey) {
    engine->setRingOn(false);
    EXPECT_FALSE(*controller->ringOn);
    EXPECT_FALSE(platform::defaults().boolFor("ringOn"));
    engine->setFollowsScreen(true);
    EXPECT_TRUE(*controller->followsScreen);
    EXPECT_TRUE(platform::defaults().boolFor("followsScreen"));
    engine->setClosedOnPowerOnly(true);
    EXPECT_TRUE(*controller->closedOnPowerOnly);
    // The stored key is litClosedOnPowerOnly, which differs from the property's name. Renaming
    // either to match the other would lose the stored setting.
    EXPECT_TRUE(platform::defaults().boolFor("litClosedOnPowerOnly"));
    engine->setMusicBetaDark(true);
    EXPECT_TRUE(*controller->musicBetaDark);
    EXPECT_TRUE(platform::defaults().boolFor("musicBetaDark"));
}

TEST_F(InterfaceEngineTest, SlidersNeverHandTheEngineANonFiniteLevel) {
    engine->setLogo(0.4);
    // Taken after a valid setLogo, so the check below shows that NaN leaves the last good level in
    // place.
    double before = controller->logo;
    engine->setLogo(std::numeric_limits<double>::quiet_NaN());
    engine->setScreen(std::numeric_limits<double>::infinity());
    EXPECT_EQ(*controller->logo, before);
    // For the screen the rule checked is weaker: infinity may be ignored or replaced, as long as
    // the stored level is finite.
    EXPECT_TRUE(std::isfinite(*controller->screen));
}

TEST(UrlOpenerTest, OnlyWebAndMailAddressesLeaveTheProcess) {
    struct Case {
        const char* url;
        bool opens;
    };
    // The refused rows cover a scheme with nothing after it, other schemes, text without a scheme,
    // a line break inside an otherwise good address, and the empty string.
    for (const Case& c :
         {Case{"https://example.org/terms.html", true}, Case{"http://example.org", true},
          Case{"mailto:help@example.org?subject=Hi", true}, Case{"https://", false},
          Case{"file:///etc/passwd", false}, Case{"--help", false}, Case{"javascript:alert(1)", false},
          Case{"https://a.org/\nb", false}, Case{"", false}})
        EXPECT_EQ(platform::UrlOpener::opens(c.url), c.opens) << c.url;
}

TEST_F(InterfaceEngineTest, LinksGoThroughTheInstalledOpener) {
    EXPECT_TRUE(engine->openURL("mailto:help@example.org"));
    EXPECT_FALSE(engine->openURL("file:///etc/passwd"));
    // The whole list is compared, so this also shows that the refused file address never reached
    // the opener.
    EXPECT_EQ(tp.urlOpener.opened, std::vector<std::string>{"mailto:help@example.org"});
    // Without an installed opener even an acceptable address has to return false, not reach
    // through the null pointer.
    tp.services.urlOpener = nullptr;
    EXPECT_FALSE(engine->openURL("https://example.org"));
}

} // namespace
