// The Qt application object, headless (one per process, so one test).
#include "Platform/Desktop/QtApplication.h"
#include "Platform/Desktop/QtMainLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Event = platform::Application::Event;

TEST(QtApplication, LaunchEventsRunOnceInOrderAndTerminateEndsTheLoopAfterWillTerminate) {
    // Static and writable because Qt keeps referring to argc and argv for as long as the
    // application object lives, and may remove arguments it recognises.
    static int argc = 2;
    static char name[] = "velaquor-test";
    static char login[] = "--launched-at-login";
    static char* argv[] = {name, login, nullptr};
    platform::QtApplication app(argc, argv, false);
    EXPECT_FALSE(app.hasDisplay());
    EXPECT_TRUE(app.launchedAtLogin()) << "the autostart entry's marker";

    platform::QtMainLoop loop;
    std::vector<std::string> seen;
    // Registered before willFinishLaunching on purpose: the expected order must come from the
    // events, not from registration.
    app.on(Event::didFinishLaunching, [&] { seen.push_back("did finish"); });
    app.on(Event::willFinishLaunching, [&] { seen.push_back("will finish"); });
    app.on(Event::willTerminate, [&] { seen.push_back("will terminate"); });
    app.on(Event::reopen, [&] { seen.push_back("reopen"); });

    // Posted so that it runs inside run(), where terminate has a loop to end.
    loop.post([&] {
        app.finishLaunching();
        // The repeat adds no second pair of launch events.
        app.finishLaunching();
        app.sendReopen();
        app.setAccessoryPolicy();
        app.terminate();
        app.terminate();
        // Reached because terminate returns to its caller; the loop ends after this work.
        seen.push_back("after terminate");
    });
    // Ends the loop with 1 if terminate did not end it.
    auto late = loop.after(5.0, [&] {
        seen.push_back("late");
        loop.quit(1);
    });
    EXPECT_EQ(loop.run(), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"will finish", "did finish", "reopen", "will terminate",
                                              "after terminate"}));
    // The second terminate is neither announced nor recorded.
    EXPECT_EQ(app.calls(), (std::vector<std::string>{"accessory", "terminate"}));
}

} // namespace
