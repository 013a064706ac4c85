#include "Platform/Desktop/HotKeys.h"
#include "Platform/Desktop/QtMainLoop.h"
#include "Platform/Desktop/QtPanel.h"
#include "Platform/Desktop/X11HotKeys.h"
#include "tests/Platform/Desktop/QtOnXvfb.h"
#include "tests/Platform/Desktop/QtTestApp.h"
#include "tests/Platform/Desktop/XvfbServer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::HotKeys;
using platform::Panel;
using platform::QtPanel;
using platform::testing::XvfbServer;

constexpr uint32_t vlqr = 0x564C5152;
constexpr uint32_t keyB = 11;

// Pumps Qt's events until pred holds, at most `seconds`.
bool waitFor(const std::function<bool()>& pred, double seconds = 5) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

QWidget* contentOf(int width, int height) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* block = new QWidget;
    block->setFixedSize(width, height);
    layout->addWidget(block);
    return content;
}

// The panel on a real X server (Qt's X11 platform, no window manager), with the application's hot key
// grabbed on the same server and input typed and clicked through xdotool (XTEST), as a person would.
class QtPanelX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = platform::testing::startQtOnXvfb("800x600x24"); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(server_->running()) << "Xvfb did not start";
        loop_ = std::make_unique<platform::QtMainLoop>();
        keys_ = std::make_unique<platform::X11HotKeys>(loop_->fdWatcher(), *loop_, server_->display());
        ASSERT_TRUE(keys_->connected());
        ASSERT_EQ(keys_->installHandler([this](uint32_t, uint32_t) { ++hotKeyPresses_; }), 0);
        ASSERT_EQ(keys_->registerHotKey(keyB, HotKeys::control | HotKeys::command, vlqr, 1), 0);
        panel_ = std::make_unique<QtPanel>(contentOf(200, 120));
        panel_->onDismiss([this](Panel::Dismissal why) { dismissals_.push_back(why); });
    }
    void TearDown() override {
        panel_.reset();
        keys_.reset();
        loop_.reset();
    }

    // Opens the panel under an item at the top and waits until it is on screen.
    void open() {
        panel_->show(platform::ScreenRect{190, 60, 20, 20});
        ASSERT_TRUE(waitFor([&] {
            return panel_->isVisible() && panel_->window()->windowHandle() &&
                   panel_->window()->windowHandle()->isExposed();
        })) << "the panel never showed";
        // Let the server settle the focus and the grab before typing.
        waitFor([] { return false; }, 0.2);
    }

    void xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_EQ(server_->run(argv), 0);
    }

    static inline std::unique_ptr<XvfbServer> server_;
    std::unique_ptr<platform::QtMainLoop> loop_;
    std::unique_ptr<platform::X11HotKeys> keys_;
    std::unique_ptr<QtPanel> panel_;
    int hotKeyPresses_ = 0;
    std::vector<Panel::Dismissal> dismissals_;
};

// Real X server and xdotool: under a second a test, each wait bounded by 5 s.
TEST_F(QtPanelX11Test, TheHotKeyWorksWhileThePanelIsOpen) {
    open();
    xdotool({"key", "ctrl+super+b"});
    ASSERT_TRUE(waitFor([&] { return hotKeyPresses_ == 1; })) << "the panel kept the hot key from firing";
    xdotool({"key", "ctrl+super+b"});
    ASSERT_TRUE(waitFor([&] { return hotKeyPresses_ == 2; }));
    // The panel stays open and keeps the keyboard for itself: Esc still reaches it.
    EXPECT_TRUE(dismissals_.empty());
    EXPECT_TRUE(panel_->isVisible());
    xdotool({"key", "Escape"});
    ASSERT_TRUE(waitFor([&] { return !dismissals_.empty(); }));
    EXPECT_EQ(dismissals_, std::vector<Panel::Dismissal>{Panel::Dismissal::escape});
}

TEST_F(QtPanelX11Test, ClicksOutsideDismissAndInsideDoNot) {
    open();
    ASSERT_TRUE(waitFor([&] { return QWidget::mouseGrabber() == panel_->window(); }));
    platform::ScreenRect frame = panel_->frame();
    // Inside: nothing.
    xdotool(
        {"mousemove", std::to_string(int(frame.x + 10)), std::to_string(int(frame.y + 10)), "click", "1"});
    waitFor([] { return false; }, 0.3);
    EXPECT_TRUE(dismissals_.empty());
    // Outside, on the bare screen: the panel is asked to close.
    xdotool({"mousemove", "700", "500", "click", "1"});
    ASSERT_TRUE(waitFor([&] { return !dismissals_.empty(); }));
    EXPECT_EQ(dismissals_, std::vector<Panel::Dismissal>{Panel::Dismissal::outsideClick});

    // While it fades out (ignoring the mouse) it lets the pointer go, and hidden it holds nothing.
    panel_->setIgnoresMouse(true);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    panel_->hide();
    panel_->setIgnoresMouse(false);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST_F(QtPanelX11Test, AnotherWindowTakingTheFocusDismisses) {
    open();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == panel_->window(); }));
    QWidget other;
    other.setGeometry(500, 300, 100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitFor([&] { return !dismissals_.empty(); }));
    EXPECT_EQ(dismissals_, std::vector<Panel::Dismissal>{Panel::Dismissal::otherWindow});
}

} // namespace
