// The Music settings page's model: the Classic Music switch only where the music mode is offered, its one
// engine call, and over the light engine the key written before the switch's value changes.
#include "Quor/Interface/Models/MusicPageModel.h"

#include "Platform/Core/Connection.h"
#include "Quor/Interface/Models/LogoControllerInterfaceEngine.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/support/FakeInterfaceEngine.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using quor::LogoController;
using quor::LogoControllerInterfaceEngine;
using quor::MusicPageModel;
using quor::testing::FakeInterfaceEngine;
using Calls = std::vector<std::string>;

// Availability guards the setter as well as the display: in the last row a direct call to
// setClassicMusic reaches the engine with nothing. The middle row sets true over true and still
// expects the call, so the model doesn't drop a request that changes nothing.
TEST(MusicPage, TheSwitchOnlyWhereMusicIsOffered) {
    struct Case {
        bool available;
        bool classic;
        Calls calls;
    };
    for (const Case& row : {Case{true, false, {"setClassicMusic(true)"}},
                            Case{true, true, {"setClassicMusic(true)"}}, Case{false, false, {}}}) {
        FakeInterfaceEngine engine;
        engine.current.musicAvailable = row.available;
        engine.current.classicMusic = row.classic;
        MusicPageModel model(engine);
        // The content is taken before the setter runs, so it is compared with the row's starting
        // value and not with the new one.
        MusicPageModel::Content c = model.content();
        EXPECT_EQ(c.showsClassicMusic, row.available);
        EXPECT_EQ(c.classicMusic, row.classic);
        model.setClassicMusic(true);
        EXPECT_EQ(engine.calls, row.calls);
    }
    // These are C strings, so the characters have to be compared; a plain equality check would
    // compare addresses.
    EXPECT_STREQ(MusicPageModel::classicTitle, "Classic Music");
    EXPECT_STREQ(MusicPageModel::classicDetail,
                 "The original Music, from before version 1.2. Smoother, with less punch.");
    EXPECT_STREQ(MusicPageModel::footer,
                 "Intensity, Dark between beats and Fast flashing are in the menu, so "
                 "you can set them while a song plays.");
}

TEST(MusicPage, TheKeyIsWrittenBeforeThePublishedValueChanges) {
    // Declared first and so destroyed last, which keeps the simulated platform in place while the
    // controller and engine go away.
    platform::testing::TestPlatform tp;
    enginetest::notFirstRun();
    enginetest::withoutSound(tp);
    auto controller = LogoController::make();
    LogoControllerInterfaceEngine engine(controller);
    // Without the music mode the setter does nothing, so the test stops here instead of failing
    // later for a misleading reason.
    ASSERT_TRUE(engine.state().musicAvailable) << "the simulated Mac offers the music mode";
    // Stays empty if no change is ever announced, which the comparison below also treats as a
    // failure.
    std::optional<bool> storedWhenChanging;
    // willChange fires before the new value is in place, so a key that already reads true inside
    // this callback must have been written earlier.
    platform::Connection watch = controller->classicMusic.willChange.connect(
        [&](const bool&) { storedWhenChanging = platform::defaults().boolFor("classicMusic"); });
    MusicPageModel model(engine);
    model.setClassicMusic(true);
    EXPECT_EQ(storedWhenChanging, std::optional<bool>(true));
    EXPECT_TRUE(*controller->classicMusic);
    // The controller's own value is checked before the loop runs; the content that comes through
    // the engine is read after the pending work is done.
    tp.loop.runPending();
    EXPECT_TRUE(model.content().classicMusic);
}

TEST(MusicPage, NotOfferedBelowTheSystemWithTheAudioTap) {
    platform::testing::TestPlatform tp;
    enginetest::notFirstRun();
    enginetest::withoutSound(tp);
    // Set before the controller is made, so whatever it reads about the system while starting
    // already sees 14.1.
    tp.mac.setOsVersion({14, 1, 0});
    auto controller = LogoController::make();
    LogoControllerInterfaceEngine engine(controller);
    EXPECT_FALSE(MusicPageModel(engine).content().showsClassicMusic);
}

} // namespace
