#include "Platform/Desktop/QtStatusItem.h"
#include "tests/Platform/Desktop/QtOnXvfb.h"
#include "tests/Platform/Desktop/QtTestApp.h"
#include "tests/Platform/Desktop/XvfbServer.h"

#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::QtStatusItem;
using platform::StatusItem;
using platform::testing::Child;
using platform::testing::XvfbServer;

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

// Pixels darker than the tray's grey: the ink of the icon.
int inkPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 60) ++count;
    return count;
}

// The whole process runs on one Xvfb of its own, through Qt's X11 platform and the XEmbed tray (no session
// bus, so no StatusNotifierItem).
class QtStatusItemTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = platform::testing::startQtOnXvfb("800x600x24"); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { ASSERT_TRUE(server_->running()) << "Xvfb did not start"; }

    static Child trayHost() {
        return Child({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                      "24", "--transparent", "true", "--alpha", "0", "--tint", "0xc0c0c0", "--SetDockType",
                      "true"},
                     server_->display());
    }

    static inline std::unique_ptr<XvfbServer> server_;
};

TEST_F(QtStatusItemTest, WithoutATrayHostTheItemDoesNotShow) {
    QtStatusItem item;
    // Nothing to wait for: give the tray lookup a few turns.
    waitFor([] { return false; }, 0.3);
    EXPECT_FALSE(item.isShowing());
    EXPECT_EQ(item.screenRect(), std::nullopt);
}

// Real X server, tray host and xdotool: about 1 s, each wait bounded by 5 s.
TEST_F(QtStatusItemTest, InATrayHostTheItemShowsAndReportsPressesWithTheOptionKey) {
    Child tray = trayHost();
    ASSERT_TRUE(tray.started());
    QtStatusItem item;
    item.setImage({StatusItem::Image::Kind::disc, "", 24, "Velaquor"});
    ASSERT_TRUE(waitFor([&] { return item.isShowing(); })) << "the tray never took the icon";
    // trayer docks the icon first and then moves its own window to the right edge, as wide as it asks.
    EXPECT_TRUE(waitFor([&] { return item.screenRect() && item.screenRect()->x > 400; }));
    auto rect = item.screenRect();
    ASSERT_TRUE(rect);
    EXPECT_GT(rect->width, 0);
    EXPECT_LE(rect->bottom(), 30) << "trayer sits along the top";
    EXPECT_GT(rect->x, 400) << "and at the right";

    // Look at it: the disc is drawn where the tray says the icon is.
    waitFor([] { return false; }, 0.3);
    QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    shot.save(QStringLiteral(SCREENSHOT_DIR "/status-item-in-tray.png"));
    QImage icon = shot.toImage().copy(int(rect->x), int(rect->y), int(rect->width), int(rect->height));
    EXPECT_GT(inkPixels(icon), 50);

    std::vector<bool> presses;
    item.onMouseDown([&](bool option) { presses.push_back(option); });
    std::string x = std::to_string(int(rect->x + rect->width / 2)),
                y = std::to_string(int(rect->y + rect->height / 2));
    ASSERT_EQ(server_->run({"xdotool", "mousemove", x, y, "click", "1"}), 0);
    ASSERT_TRUE(waitFor([&] { return presses.size() == 1; }));
    ASSERT_EQ(server_->run({"xdotool", "keydown", "alt", "mousemove", x, y, "click", "1", "keyup", "alt"}),
              0);
    ASSERT_TRUE(waitFor([&] { return presses.size() == 2; }));
    ASSERT_EQ(server_->run({"xdotool", "mousemove", x, y, "click", "3"}), 0);
    ASSERT_TRUE(waitFor([&] { return presses.size() == 3; }));
    EXPECT_EQ(presses, (std::vector<bool>{false, true, false}));

    // The host going away takes the item with it.
    tray = Child();
    EXPECT_TRUE(waitFor([&] { return !item.isShowing(); }));
}

TEST_F(QtStatusItemTest, ImagesAreDrawnByKindAtTheirWidth) {
    QColor ink(Qt::black);
    auto render = [&](StatusItem::Image image, bool highlighted = false) {
        return QtStatusItem::render(image, highlighted, ink, 1.0, {}).toImage();
    };
    QImage disc = render({StatusItem::Image::Kind::disc, "", 24, ""});
    QImage ring = render({StatusItem::Image::Kind::ring, "", 24, ""});
    EXPECT_EQ(disc.size(), QSize(24, 24));
    // The disc is filled at its centre, the ring is hollow there and inked on its circle (radius 7).
    EXPECT_EQ(qAlpha(disc.pixel(12, 12)), 255);
    EXPECT_EQ(qAlpha(ring.pixel(12, 12)), 0);
    EXPECT_GT(qAlpha(ring.pixel(12, 5)), 128);
    EXPECT_EQ(qAlpha(disc.pixel(1, 1)), 0);
    EXPECT_GT(qAlpha(render({StatusItem::Image::Kind::disc, "", 24, ""}, true).pixel(1, 1)), 0)
        << "the highlight fills the canvas";

    // A symbol gets a box 2 narrower than its canvas and 18 high; without a drawer the canvas stays empty.
    QRectF box;
    platform::SymbolDrawer drawer = [&](QPainter& painter, const std::string& name, const QRectF& b) {
        EXPECT_EQ(name, "sparkles");
        box = b;
        painter.fillRect(b, Qt::black);
    };
    QImage symbol =
        QtStatusItem::render({StatusItem::Image::Kind::symbol, "sparkles", 40, ""}, false, ink, 2.0, drawer)
            .toImage();
    EXPECT_EQ(symbol.size(), QSize(80, 48));
    EXPECT_EQ(box, QRectF(1, 3, 38, 18));
    QImage empty = render({StatusItem::Image::Kind::symbol, "sparkles", 30, ""});
    EXPECT_EQ(empty.size(), QSize(30, 24));
    int inked = 0;
    for (int y = 0; y < empty.height(); ++y)
        for (int x = 0; x < empty.width(); ++x)
            inked += qAlpha(empty.pixel(x, y)) > 0;
    EXPECT_EQ(inked, 0);
}

} // namespace
