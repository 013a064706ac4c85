#include "Platform/Desktop/X11HotKeys.h"
#include "Platform/Core/PosixMainLoop.h"
#include "tests/Platform/Desktop/XvfbServer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

using platform::HotKeys;
using platform::PosixMainLoop;
using platform::X11HotKeys;
using platform::testing::XvfbServer;

constexpr uint32_t vlqr = 0x564C5152;
constexpr uint32_t controlCommand = HotKeys::control | HotKeys::command;
constexpr uint32_t keyB = 11, keyF5 = 96;
// B is evdev 48, so X keycode 56 on any server with evdev keycodes (Xvfb's default).
constexpr int xKeyB = 56;

// Another X client: grabs keys first and reports whether the server let it.
class OtherClient {
public:
    explicit OtherClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~OtherClient() {
        if (display_) XCloseDisplay(display_);
    }
    bool open() const { return display_ != nullptr; }

    // true when the grab was granted.
    bool grab(int keycode, unsigned modifiers) {
        return trapped([&] {
            XGrabKey(display_, keycode, modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
                     GrabModeAsync);
        });
    }
    void ungrab(int keycode, unsigned modifiers) {
        trapped([&] { XUngrabKey(display_, keycode, modifiers, DefaultRootWindow(display_)); });
    }

private:
    bool trapped(const std::function<void()>& request) {
        XSync(display_, False);
        failed_ = false;
        XErrorHandler previous = XSetErrorHandler(&OtherClient::onError);
        request();
        XSync(display_, False);
        XSetErrorHandler(previous);
        return !failed_;
    }
    static int onError(Display*, XErrorEvent*) {
        failed_ = true;
        return 0;
    }
    static inline bool failed_ = false;
    Display* display_;
};

class X11HotKeysTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new XvfbServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(server_->running()) << "Xvfb did not start";
        keys_ = std::make_unique<X11HotKeys>(
            [this](int fd, std::function<void()> fn) { return loop_.watchFd(fd, std::move(fn)); }, loop_,
            server_->display());
        ASSERT_TRUE(keys_->connected());
        EXPECT_EQ(keys_->installHandler([this](uint32_t signature, uint32_t id) {
            EXPECT_EQ(signature, vlqr);
            presses_.push_back(id);
        }),
                  0);
    }

    // Sends keys through the XTEST extension, as a person typing would.
    void type(const std::vector<std::string>& keys) {
        std::vector<std::string> argv{"xdotool", "key"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        ASSERT_EQ(server_->run(argv), 0);
    }

    // Runs the loop until `count` presses have arrived (at most 5 s).
    bool waitForPresses(size_t count) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (presses_.size() < count && std::chrono::steady_clock::now() < end)
            loop_.runOnce(0.05);
        return presses_.size() >= count;
    }

    // F5 under id 99 marks the end of what was typed before it: X delivers events in order, so once the
    // marker arrived every earlier press has too.
    std::vector<uint32_t> pressesUpToMarker() {
        type({"F5"});
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while ((presses_.empty() || presses_.back() != 99) && std::chrono::steady_clock::now() < end)
            loop_.runOnce(0.05);
        std::vector<uint32_t> before = presses_;
        if (!before.empty() && before.back() == 99) before.pop_back();
        presses_.clear();
        return before;
    }

    static inline XvfbServer* server_ = nullptr;
    PosixMainLoop loop_;
    std::unique_ptr<X11HotKeys> keys_;
    std::vector<uint32_t> presses_;
};

// Real X server and xdotool: about 0.1 s a test, each wait bounded by 5 s.
TEST_F(X11HotKeysTest, ThePressedCombinationFiresItsHandlerOncePerPress) {
    ASSERT_EQ(keys_->registerHotKey(keyB, controlCommand, vlqr, 1), 0);
    ASSERT_EQ(keys_->registerHotKey(keyF5, 0, vlqr, 99), 0);

    type({"ctrl+super+b"});
    EXPECT_EQ(pressesUpToMarker(), std::vector<uint32_t>{1});
    type({"ctrl+super+b", "ctrl+super+b"});
    EXPECT_EQ(pressesUpToMarker(), (std::vector<uint32_t>{1, 1}));
    // Other modifiers, or fewer, are not the combination.
    type({"b", "ctrl+b", "super+b", "ctrl+super+shift+b", "ctrl+alt+super+b"});
    EXPECT_EQ(pressesUpToMarker(), std::vector<uint32_t>{});
    // Caps Lock and Num Lock on do not stop it.
    type({"Caps_Lock", "ctrl+super+b", "Caps_Lock"});
    EXPECT_EQ(pressesUpToMarker(), std::vector<uint32_t>{1});
    type({"Num_Lock", "ctrl+super+b", "Num_Lock"});
    EXPECT_EQ(pressesUpToMarker(), std::vector<uint32_t>{1});
}

TEST_F(X11HotKeysTest, EachPressWhileTheModifiersStayDownFires) {
    ASSERT_EQ(keys_->registerHotKey(keyB, controlCommand, vlqr, 1), 0);
    ASSERT_EQ(keys_->registerHotKey(keyF5, 0, vlqr, 99), 0);
    // Three presses of B while Control and Super stay down, then one more after all are let go.
    ASSERT_EQ(server_->run({"xdotool", "keydown", "ctrl+super", "key", "b", "b", "b", "keyup", "ctrl+super"}),
              0);
    EXPECT_EQ(pressesUpToMarker(), (std::vector<uint32_t>{1, 1, 1}));
}

TEST_F(X11HotKeysTest, ACombinationAnotherClientHoldsIsTaken) {
    OtherClient other(server_->display());
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.grab(xKeyB, ControlMask | Mod4Mask));
    EXPECT_EQ(keys_->registerHotKey(keyB, controlCommand, vlqr, 1), HotKeys::taken);

    // Once the other client lets go, the combination can be ours.
    other.ungrab(xKeyB, ControlMask | Mod4Mask);
    EXPECT_EQ(keys_->registerHotKey(keyB, controlCommand, vlqr, 1), 0);
    EXPECT_FALSE(other.grab(xKeyB, ControlMask | Mod4Mask));
}

TEST_F(X11HotKeysTest, ARefusedRegistrationReleasesTheVariantsItHadGrabbed) {
    OtherClient other(server_->display());
    ASSERT_TRUE(other.open());
    // The other client holds only the Num Lock variant (Mod2 on Xvfb): the plain and Caps Lock grabs come
    // first and succeed, then the Num Lock one fails.
    ASSERT_TRUE(other.grab(xKeyB, ControlMask | Mod4Mask | Mod2Mask));
    EXPECT_EQ(keys_->registerHotKey(keyB, controlCommand, vlqr, 1), HotKeys::taken);
    EXPECT_TRUE(other.grab(xKeyB, ControlMask | Mod4Mask));
    EXPECT_TRUE(other.grab(xKeyB, ControlMask | Mod4Mask | LockMask));
}

TEST_F(X11HotKeysTest, UnregisterReleasesTheKey) {
    ASSERT_EQ(keys_->registerHotKey(keyB, controlCommand, vlqr, 1), 0);
    ASSERT_EQ(keys_->registerHotKey(keyF5, 0, vlqr, 99), 0);
    keys_->unregisterHotKey(vlqr, 1);
    type({"ctrl+super+b"});
    EXPECT_EQ(pressesUpToMarker(), std::vector<uint32_t>{});

    OtherClient other(server_->display());
    ASSERT_TRUE(other.open());
    for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
        EXPECT_TRUE(other.grab(xKeyB, ControlMask | Mod4Mask | locks)) << locks;
}

TEST_F(X11HotKeysTest, RegistrationsReplaceByIdAndRefuseDuplicatesAndBadArguments) {
    ASSERT_EQ(keys_->registerHotKey(keyB, controlCommand, vlqr, 1), 0);
    // The same combination under another id.
    EXPECT_EQ(keys_->registerHotKey(keyB, controlCommand, vlqr, 2), HotKeys::taken);
    // The same id again: the old combination is released.
    ASSERT_EQ(keys_->registerHotKey(keyF5, HotKeys::shift, vlqr, 1), 0);
    OtherClient other(server_->display());
    ASSERT_TRUE(other.open());
    EXPECT_TRUE(other.grab(xKeyB, ControlMask | Mod4Mask));

    EXPECT_EQ(keys_->registerHotKey(keyB, 0x400, vlqr, 3), HotKeys::invalid);
    EXPECT_EQ(keys_->registerHotKey(52, HotKeys::control, vlqr, 3), HotKeys::invalid);
}

TEST_F(X11HotKeysTest, DroppingTheServiceReleasesItsGrabs) {
    ASSERT_EQ(keys_->registerHotKey(keyB, controlCommand, vlqr, 1), 0);
    keys_.reset();
    OtherClient other(server_->display());
    ASSERT_TRUE(other.open());
    EXPECT_TRUE(other.grab(xKeyB, ControlMask | Mod4Mask));
}

TEST_F(X11HotKeysTest, CharactersFollowTheServersLayout) {
    EXPECT_EQ(keys_->character(16), "y");
    ASSERT_EQ(server_->run({"setxkbmap", "de"}), 0);
    EXPECT_EQ(keys_->character(16), "z");
    ASSERT_EQ(server_->run({"setxkbmap", "us"}), 0);
    EXPECT_EQ(keys_->character(16), "y");
    EXPECT_EQ(keys_->character(keyF5), std::nullopt);
}

TEST(X11HotKeysWithoutX, EveryRegistrationIsTaken) {
    PosixMainLoop loop;
    auto watch = [&](int fd, std::function<void()> fn) { return loop.watchFd(fd, std::move(fn)); };
    // A display nobody serves, and a Wayland session whose X server would see only X windows' keys.
    XvfbServer server;
    ASSERT_TRUE(server.running());
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    setenv("DISPLAY", server.display().c_str(), 1);
    X11HotKeys wayland(watch, loop);
    unsetenv("XDG_SESSION_TYPE");
    X11HotKeys nobody(watch, loop, std::string(":65000"));
    for (X11HotKeys* keys : {&wayland, &nobody}) {
        EXPECT_FALSE(keys->connected());
        EXPECT_EQ(keys->installHandler([](uint32_t, uint32_t) {}), HotKeys::noHandler);
        EXPECT_EQ(keys->registerHotKey(keyB, controlCommand, vlqr, 1), HotKeys::taken);
        keys->unregisterHotKey(vlqr, 1);
    }
    // Without the server's layout, the default one labels keys.
    setenv("XKB_DEFAULT_LAYOUT", "us", 1);
    EXPECT_EQ(nobody.character(keyB), "b");
    // With $DISPLAY and no Wayland session, $DISPLAY is used.
    X11HotKeys fromEnvironment(watch, loop);
    EXPECT_TRUE(fromEnvironment.connected());
}

} // namespace
