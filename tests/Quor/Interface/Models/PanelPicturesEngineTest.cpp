// The application's interface engine for the lid preview, the agents panel and the update banner: the demo
// flag in the state, and the update check the banner starts.
#include "Quor/Interface/Models/LogoControllerInterfaceEngine.h"
#include "Quor/Shell/Updater.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using quor::LogoController;
using quor::LogoControllerInterfaceEngine;
using quor::Updater;
namespace update = platform::update;

// A fake update framework that writes down each check instead of making one, and keeps the
// delegate it is given so that the test can announce an update itself.
struct CheckingFramework final : update::Framework {
    struct Controller final : update::Controller {
        explicit Controller(std::vector<std::string>& log) : log(log) {}
        // A reference to the test's own list, which has to outlive this controller.
        std::vector<std::string>& log;
        void checkForUpdates() override { log.push_back("check"); }
    };
    // Must be set before the framework is asked for a controller, because it is dereferenced
    // there.
    std::vector<std::string>* log = nullptr;
    update::UserDriverDelegate* delegate = nullptr;
    std::unique_ptr<update::Controller> makeStandardController(bool, update::UserDriverDelegate* d) override {
        delegate = d;
        return std::make_unique<Controller>(*log);
    }
};

class PanelPicturesEngineTest : public ::testing::Test {
protected:
    PanelPicturesEngineTest() {
        enginetest::notFirstRun();
        enginetest::withoutSound(tp);
    }
    // The engine goes while the updater still exists. Ending the shared updater afterwards keeps
    // it from leaking into the next test, and the last step runs what both have left queued while
    // the simulated platform is still there.
    ~PanelPicturesEngineTest() override {
        engine.reset();
        Updater::endForTests();
        tp.loop.runPending();
    }
    // May be called more than once in a test, each time replacing the controller and the engine,
    // so that a new pair starts under the conditions set up by then.
    void make() {
        controller = LogoController::make();
        engine = std::make_unique<LogoControllerInterfaceEngine>(controller);
    }

    platform::testing::TestPlatform tp;
    std::shared_ptr<LogoController> controller;
    std::unique_ptr<LogoControllerInterfaceEngine> engine;
};

TEST_F(PanelPicturesEngineTest, TheDemoFlagComesFromTheArguments) {
    struct Case {
        std::vector<std::string> arguments;
        bool demo;
    };
    for (const Case& c : {Case{{"Velaquor"}, false}, Case{{"Velaquor", "--demo"}, true},
                          Case{{"Velaquor", "--demo=1"}, false}}) {
        // Set before make, so that the new pair starts with this row's arguments. Only the exact
        // word counts: "--demo=1" leaves the flag off.
        tp.mac.setArguments(c.arguments);
        make();
        EXPECT_EQ(engine->state().demo, c.demo) << c.arguments.back();
    }
}

TEST_F(PanelPicturesEngineTest, TheBannersCheckActivatesThenStartsTheUpdater) {
    make();
    engine->checkForUpdates(); // no updater in this run: nothing, not even activation
    EXPECT_TRUE(tp.application.calls.empty());

    std::vector<std::string> log;
    CheckingFramework framework;
    framework.log = &log;
    // The feed and key entries go into the bundle before the updater starts, so that it finds them
    // when it is made.
    tp.mac.setBundleInfo(update::kFeedURLKey, platform::Value("https://example.invalid/feed.xml"));
    tp.mac.setBundleInfo(update::kPublicKeyKey, platform::Value("c2lnbmluZw=="));
    Updater::start(&framework); // the delegate starts the updater before it makes the panel
    ASSERT_NE(Updater::shared(), nullptr);
    make();
    // Plays the framework's part and reports version 1.3 through the delegate. The state is read
    // after the loop has run, when the report has had its chance to arrive.
    framework.delegate->standardUserDriverWillHandleShowingUpdate(false, update::Item{"1.3"},
                                                                  update::UserState{false});
    tp.loop.runPending();
    EXPECT_TRUE(engine->state().hasUpdater);
    EXPECT_EQ(engine->state().updateAvailable, std::optional<std::string>("1.3"));

    engine->checkForUpdates();
    // Exactly one activation is expected in total, which also confirms that the earlier call
    // without an updater left none behind.
    EXPECT_EQ(tp.application.calls, std::vector<std::string>{"activate"});
    EXPECT_EQ(log, std::vector<std::string>{"check"});
}

} // namespace
