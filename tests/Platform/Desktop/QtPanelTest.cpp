/*
 * Drives a QtPanel through its public calls and through Qt events sent straight to its window,
 * then checks size, placement, dismissal and window attributes. Each test first makes sure the
 * shared application object exists, then builds its own panel around a block of known size.
 * Dismissals are observed in two ways: with a handler the reasons are collected and the panel
 * stays up, without one the panel hides by itself.
 */
#include "Platform/Desktop/QtPanel.h"
#include "tests/Platform/Desktop/QtTestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace {

using platform::Panel;
using platform::QtPanel;
using platform::ScreenRect;

// Content of a given size, as the menu content reports it through its layout.
QWidget* contentOf(int width, int height) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    // Without margins the layout's size is exactly the block's, so tests can compare the panel
    // with the same numbers they pass here.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* block = new QWidget;
    block->setFixedSize(width, height);
    layout->addWidget(block);
    return content;
}

void sendKey(QWidget* window, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    // sendEvent delivers synchronously and does not take ownership, so the event can live on the
    // stack and its effect can be checked as soon as this returns.
    QApplication::sendEvent(window, &press);
}

void sendPress(QWidget* window, QPoint at) {
    // The position is relative to the window and may lie outside it; the window still receives the
    // event, so the panel has to tell inside from outside by the coordinates.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), window->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &press);
}

class QtPanelTest : public ::testing::Test {
protected:
    // Qt needs its application object before any widget is constructed, and contentOf makes
    // widgets.
    void SetUp() override { platform::testing::qtTestApp(); }
};

TEST_F(QtPanelTest, FittingSizeIsTheContentsAndFollowsIt) {
    QWidget* content = contentOf(320, 180);
    QtPanel panel(content);
    EXPECT_EQ(panel.fittingSize(), (Panel::Size{320, 180}));
    // The block is resized behind the panel's back, with no call to the panel, so the next
    // fittingSize must reflect the layout as it is now, not a size remembered from construction.
    content->layout()->itemAt(0)->widget()->setFixedSize(300, 260);
    EXPECT_EQ(panel.fittingSize(), (Panel::Size{300, 260}));
    EXPECT_EQ(QtPanel().fittingSize(), (Panel::Size{0, 0}));
}

TEST_F(QtPanelTest, ShowsSizedToItsContentUnderTheItem) {
    QtPanel panel(contentOf(320, 180));
    QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The item sits so near the right edge that a 320-wide panel starting at its left side would
    // run off the screen, which forces the horizontal clamp checked below.
    ScreenRect item{double(available.right() - 30), double(available.top()), 24, 24};
    panel.show(item);
    ASSERT_TRUE(panel.isVisible());
    ScreenRect frame = panel.frame();
    EXPECT_EQ(frame.width, 320);
    EXPECT_EQ(frame.height, 180);
    EXPECT_EQ(frame.y, item.bottom() + 1);
    // The panel stops 8 short of the edge: with an available area 800 wide starting at 0, the item
    // begins at 769 and the panel spans 472 to 792. The width is added to x because QRect::right()
    // is one less than the true edge.
    EXPECT_EQ(frame.right(), available.x() + available.width() - 8);
    panel.hide();
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(QtPanelTest, EscapeAndOutsideClicksDismiss) {
    struct Case {
        const char* name;
        bool withHandler;
        std::function<void(QWidget*)> act;
        std::vector<Panel::Dismissal> expected;
        bool visibleAfter;
    };
    const std::vector<Case> cases{
        {"Esc, with a handler: asked, left showing",
         true,
         [](QWidget* w) { sendKey(w, Qt::Key_Escape); },
         {Panel::Dismissal::escape},
         true},
        {"Esc, without one: hides", false, [](QWidget* w) { sendKey(w, Qt::Key_Escape); }, {}, false},
        {"click outside, with a handler",
         true,
         [](QWidget* w) { sendPress(w, QPoint(-5, -5)); },
         {Panel::Dismissal::outsideClick},
         true},
        {"click outside, without one: hides",
         false,
         [](QWidget* w) { sendPress(w, QPoint(400, 10)); },
         {},
         false},
        {"click inside: nothing", true, [](QWidget* w) { sendPress(w, QPoint(10, 10)); }, {}, true},
        {"another key: nothing", true, [](QWidget* w) { sendKey(w, Qt::Key_A); }, {}, true},
        // The keyboard going to another window closes it.
        {"another window takes the focus, with a handler",
         true,
         [](QWidget*) {
             // Local to the action, so the other window is gone before the checks; events must be
             // processed while it still exists for the focus change to reach the panel.
             QWidget other;
             other.show();
             other.activateWindow();
             QCoreApplication::processEvents();
         },
         {Panel::Dismissal::otherWindow},
         true},
        {"closed, with a handler",
         true,
         [](QWidget* w) { w->close(); },
         {Panel::Dismissal::otherWindow},
         true},
        {"closed, without one: hides", false, [](QWidget* w) { w->close(); }, {}, false},
    };
    for (const Case& c : cases) {
        // A fresh panel for each case keeps one case's handler and visibility from leaking into
        // the next.
        QtPanel panel(contentOf(320, 180));
        std::vector<Panel::Dismissal> seen;
        // The handler only records and never hides, so a panel that is still visible afterwards
        // shows that the decision was left to the handler.
        if (c.withHandler) panel.onDismiss([&](Panel::Dismissal why) { seen.push_back(why); });
        panel.show(std::nullopt);
        ASSERT_TRUE(panel.isVisible()) << c.name;
        c.act(panel.window());
        EXPECT_EQ(seen, c.expected) << c.name;
        EXPECT_EQ(panel.isVisible(), c.visibleAfter) << c.name;
    }
}

TEST_F(QtPanelTest, FrameOpacityAndMouseAreSettable) {
    QtPanel panel(contentOf(100, 100));
    panel.show(std::nullopt);
    // Larger than the 100 by 100 content, so the frame must be taken as given, not pulled back to
    // the fitting size.
    panel.setFrame({40, 50, 200, 120});
    EXPECT_EQ(panel.frame(), (ScreenRect{40, 50, 200, 120}));
    panel.setOpacity(0.25);
    EXPECT_NEAR(panel.window()->windowOpacity(), 0.25, 0.01);
    // Not a number passes through ordinary range clamping unpredictably; it must end up fully
    // opaque, also replacing the 0.25 set before.
    panel.setOpacity(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(panel.window()->windowOpacity(), 1.0);
    panel.setIgnoresMouse(true);
    EXPECT_TRUE(panel.window()->testAttribute(Qt::WA_TransparentForMouseEvents));
    panel.setIgnoresMouse(false);
    EXPECT_FALSE(panel.window()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

} // namespace
