// The status panel for real: Qt's tray icon in trayer on an Xvfb of the test's own, the panel window with its
// placeholder content, clicks and keys through xdotool. About 5 s; every wait is bounded, and the server and
// the tray host are killed by pid.
#include "Quor/Shell/QtStatusPanel.h"
// Before any Qt header: Qt's "emit" keyword would swallow the signal's emit().
#include "tests/Quor/Shell/FakeStatusEngine.h"

#include "Platform/Core/Clock.h"
#include "Platform/Desktop/QtMainLoop.h"
#include "Platform/Desktop/QtPanel.h"
#include "Platform/Desktop/QtStatusItem.h"
#include "tests/Platform/Desktop/QtOnXvfb.h"
#include "tests/Platform/Desktop/QtTestApp.h"
#include "tests/Platform/Desktop/XvfbServer.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

using platform::testing::Child;
using platform::testing::XvfbServer;
using shelltest::FakeStatusEngine;

bool waitFor(const std::function<bool()>& pred, double seconds = 5) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void pump(double seconds) {
    waitFor([] { return false; }, seconds);
}

class StatusPanelQtTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = platform::testing::startQtOnXvfb("1024x768x24"); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        ASSERT_TRUE(server_->running()) << "Xvfb did not start";
        // Real time on Qt's loop; the rest of the test platform as usual.
        loop_ = std::make_unique<platform::QtMainLoop>();
        tp_.services.clock = &clock_;
        tp_.services.mainLoop = loop_.get();
        tp_.services.statusBar = &bar_;
    }

    // Clicks at a point of the screen, holding Alt when asked.
    void click(double x, double y, bool alt = false) {
        std::string sx = std::to_string(int(x)), sy = std::to_string(int(y));
        if (alt)
            ASSERT_EQ(server_->run(
                          {"xdotool", "keydown", "alt", "mousemove", sx, sy, "click", "1", "keyup", "alt"}),
                      0);
        else
            ASSERT_EQ(server_->run({"xdotool", "mousemove", sx, sy, "click", "1"}), 0);
    }

    static Child trayHost() {
        return Child({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                      "24", "--transparent", "true", "--alpha", "0", "--tint", "0xc0c0c0", "--SetDockType",
                      "true"},
                     server_->display());
    }

    static inline std::unique_ptr<XvfbServer> server_;
    platform::testing::TestPlatform tp_;
    platform::SystemClock clock_;
    std::unique_ptr<platform::QtMainLoop> loop_;
    platform::QtStatusBar bar_;
};

TEST_F(StatusPanelQtTest, InATrayTheItemOpensThePanelWhichEscAndAnOutsideClickClose) {
    Child tray = trayHost();
    ASSERT_TRUE(tray.started());

    auto owned = std::make_unique<FakeStatusEngine>();
    FakeStatusEngine* engine = owned.get();
    platform::Published<bool> menuOpen{false};
    auto status = quor::makeQtStatusPanel(std::move(owned), nullptr, {&menuOpen, nullptr, {}});
    auto& panel = static_cast<platform::QtPanel&>(status->panel());

    ASSERT_TRUE(waitFor([&] { return status->iconIsShowing(); })) << "the tray never took the item";
    // trayer docks the icon first and then moves to the right edge.
    ASSERT_TRUE(waitFor([&] {
        auto r = status->item()->screenRect();
        return r && r->x > 500;
    }));
    const platform::ScreenRect item = *status->item()->screenRect();
    const double ix = item.x + item.width / 2, iy = item.y + item.height / 2;

    // A click opens the panel under the item, as wide as its content.
    click(ix, iy);
    ASSERT_TRUE(waitFor([&] { return panel.isVisible(); })) << "the click did not open the panel";
    EXPECT_TRUE(*menuOpen);
    pump(0.3);
    const platform::ScreenRect frame = panel.frame();
    EXPECT_EQ(frame.width, 320);
    EXPECT_GT(frame.height, 40);
    EXPECT_EQ(frame.y, item.bottom() + 1);
    EXPECT_LE(frame.right(), 1024 - 8);
    auto labels = panel.window()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), "Velaquor");
    EXPECT_EQ(labels[1]->text(), "Light: on");

    QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    shot.save(QStringLiteral(SCREENSHOT_DIR "/status-panel-open.png"));
    // The panel's sheet is drawn in the window colour where the panel is, away from its corners.
    QImage image = shot.toImage();
    QColor sheet = panel.window()->palette().color(QPalette::Window);
    QColor inside = image.pixelColor(int(frame.x + frame.width - 30), int(frame.y + frame.height / 2));
    EXPECT_EQ(inside.rgb(), sheet.rgb());
    // The item shows the light on: a disc, inked at its centre.
    EXPECT_LT(qGray(image.pixel(int(ix), int(iy))), 60);

    // Esc fades it out.
    ASSERT_EQ(server_->run({"xdotool", "key", "Escape"}), 0);
    ASSERT_TRUE(waitFor([&] { return status->isFadingOut() || !panel.isVisible(); }));
    EXPECT_FALSE(*menuOpen);
    ASSERT_TRUE(waitFor([&] { return !panel.isVisible(); }, 2)) << "the fade never ended";
    EXPECT_FALSE(status->isFadingOut());

    // The light changes: the icon's and the placeholder's pictures follow.
    engine->setLight(FakeStatusEngine::Light::animated, quor::Effect::music);
    pump(0.5);
    // A click outside closes it; so does a click on the item, which does not reopen it.
    click(ix, iy);
    ASSERT_TRUE(waitFor([&] { return panel.isVisible(); }));
    EXPECT_EQ(labels[1]->text(), "Light: music");
    pump(0.4);
    click(200, 400);
    ASSERT_TRUE(waitFor([&] { return !panel.isVisible(); }, 2));
    pump(0.5);
    click(ix, iy);
    ASSERT_TRUE(waitFor([&] { return panel.isVisible(); }));
    pump(0.4);
    click(ix, iy);
    ASSERT_TRUE(waitFor([&] { return !panel.isVisible(); }, 2));
    pump(0.5);
    EXPECT_FALSE(panel.isVisible()) << "the closing click reopened the panel";

    // An Alt-click switches the logo off and opens nothing.
    click(ix, iy, true);
    ASSERT_TRUE(waitFor([&] { return !engine->switches.empty(); }));
    EXPECT_EQ(engine->switches, std::vector<bool>{true});
    pump(0.3);
    EXPECT_FALSE(panel.isVisible());
    // The light is off now: the item shows the ring, hollow at its centre.
    pump(0.3);
    QPixmap off = QGuiApplication::primaryScreen()->grabWindow(0);
    off.save(QStringLiteral(SCREENSHOT_DIR "/status-item-off.png"));
    EXPECT_GT(qGray(off.toImage().pixel(int(ix), int(iy))), 100);

    status.reset();
}

// Under a second.
TEST_F(StatusPanelQtTest, ThePanelFollowsItsContentsLayout) {
    Child tray = trayHost();
    ASSERT_TRUE(tray.started());
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* block = new QWidget;
    block->setFixedSize(320, 150);
    layout->addWidget(block);
    platform::Published<bool> menuOpen{false};
    auto status =
        quor::makeQtStatusPanel(std::make_unique<FakeStatusEngine>(), content, {&menuOpen, nullptr, {}});
    auto& panel = static_cast<platform::QtPanel&>(status->panel());
    // Opened once the tray has settled: a tray that takes its icon again closes the panel (another window).
    ASSERT_TRUE(waitFor([&] {
        auto r = status->item()->screenRect();
        return status->iconIsShowing() && r && r->x > 500;
    }));
    pump(0.3);
    ASSERT_TRUE(status->showPanel());
    ASSERT_TRUE(waitFor([&] { return panel.frame().height == 150; }));
    const double top = panel.frame().y;

    // The content grows: so does the panel, from the same top.
    block->setFixedSize(320, 260);
    ASSERT_TRUE(waitFor([&] { return panel.frame().height == 260; }, 2)) << panel.frame().height;
    EXPECT_EQ(panel.frame().y, top);
    // It shrinks: the panel follows within its 0.2 s animation.
    block->setFixedSize(320, 90);
    ASSERT_TRUE(waitFor([&] { return panel.frame().height == 90; }, 2)) << panel.frame().height;
    EXPECT_TRUE(*menuOpen);
    EXPECT_EQ(panel.frame().y, top);
    status.reset();
}

} // namespace
