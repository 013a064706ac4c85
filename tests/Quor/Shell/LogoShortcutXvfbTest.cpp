#include "Quor/Shell/LogoShortcut.h"

#include "Platform/Core/PosixMainLoop.h"
#include "Platform/Desktop/X11HotKeys.h"
#include "Quor/Engine/LogoController.h"
#include "tests/Platform/Desktop/XvfbServer.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using platform::PosixMainLoop;
using platform::X11HotKeys;
using platform::testing::XvfbServer;
using quor::LogoShortcut;
using quor::Shortcut;

// The hot key on a real X server, typed through XTEST: the grab comes from the service's own registration and
// the press reaches the engine through the application's main loop. X events are read on a Posix loop of
// their own; the engine and the scheduled action run on the test platform's virtual loop.
class HotKeyOnX : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new XvfbServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(server_->running()) << "Xvfb did not start";
        keys_ = connect();
        ASSERT_TRUE(keys_->connected());
        tp_.services.hotKeys = keys_.get();
    }
    void TearDown() override {
        if (engine_) engine_->shutdown();
    }

    std::unique_ptr<X11HotKeys> connect() {
        return std::make_unique<X11HotKeys>(
            [this](int fd, std::function<void()> fn) { return xLoop_.watchFd(fd, std::move(fn)); }, xLoop_,
            server_->display());
    }

    void type(const std::string& keys) { ASSERT_EQ(server_->run({"xdotool", "key", keys}), 0); }

    // Reads X events until `count` presses were logged (at most 5 s), then runs what they scheduled.
    bool handlePresses(size_t count) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (presses() < count && std::chrono::steady_clock::now() < end)
            xLoop_.runOnce(0.05);
        tp_.loop.runPending();
        return presses() >= count;
    }
    size_t presses() const {
        size_t n = 0;
        for (const auto& record : tp_.log.records())
            if (record.kind == platform::LogRecord::Kind::Unified && record.text == "pressed") ++n;
        return n;
    }

    static inline XvfbServer* server_ = nullptr;
    platform::testing::TestPlatform tp_;
    PosixMainLoop xLoop_;
    std::unique_ptr<X11HotKeys> keys_;
    std::shared_ptr<quor::LogoController> engine_;
};

// About 0.2 s; each wait bounded by 5 s.
TEST_F(HotKeyOnX, CtrlSuperBTurnsTheLogoOffAndOn) {
    platform::defaults().set("oneSwitch", true); // not the first run
    engine_ = quor::LogoController::make();
    engine_->launch();
    ASSERT_TRUE(*engine_->hasLogo);
    LogoShortcut service;
    service.action = quor::logoToggle(engine_);
    service.start();
    // The key's name comes from the server's own layout.
    EXPECT_TRUE(tp_.log.contains("registered ⌃⌘B: 0"));
    ASSERT_FALSE(*service.taken);

    type("ctrl+super+b");
    ASSERT_TRUE(handlePresses(1));
    EXPECT_TRUE(*engine_->logoOff);
    type("ctrl+super+b");
    ASSERT_TRUE(handlePresses(2));
    EXPECT_FALSE(*engine_->logoOff);
}

TEST_F(HotKeyOnX, ACombinationAnotherClientGrabbedIsTakenUntilItLetsGo) {
    std::unique_ptr<X11HotKeys> other = connect();
    ASSERT_EQ(other->registerHotKey(11, 0x1100, 0x4F544852, 7), 0);

    LogoShortcut service;
    service.start();
    EXPECT_TRUE(*service.taken);
    EXPECT_TRUE(tp_.log.contains("registered ⌃⌘B: -9878"));

    other->unregisterHotKey(0x4F544852, 7);
    service.registerShortcut();
    EXPECT_FALSE(*service.taken);
    int runs = 0;
    service.action = [&] { ++runs; };
    type("ctrl+super+b");
    ASSERT_TRUE(handlePresses(1));
    EXPECT_EQ(runs, 1);
}

} // namespace
