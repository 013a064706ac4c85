// The shared window look and the fitting window, drawn on the offscreen platform with the main loop on
// virtual time.
#include "Quor/Interface/Widgets/WindowLook.h"
#include "Quor/Interface/Widgets/Form.h"
#include "Quor/Interface/Widgets/QuorWindow.h"

#include "tests/Platform/Desktop/QtTestApp.h"
#include "tests/support/FakeInterfaceEngine.h"
#include "tests/support/TestPlatform.h"

#include "tests/Quor/Interface/Widgets/WindowTestSupport.h"
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quor {
namespace {

// Window animations run on the platform's fake loop, so a test can stop one halfway by advancing
// the clock by a chosen amount. Nothing here waits for real time.
class WindowLookTest : public ::testing::Test {
protected:
    WindowLookTest() { platform::testing::qtTestApp(); }

    void settle() {
        // A few alternating rounds, because a layout pass may queue work on the fake loop and that
        // work may ask for another layout.
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            platform.loop.runPending();
        }
    }

    platform::testing::TestPlatform platform;
    testing::FakeInterfaceEngine engine;
};

// A form page of `rows` switch rows, and the row to hide or show.
FormPage* pageOfRows(int rows, FormRow** last = nullptr) {
    // The page has no parent yet, so the caller must give it an owner: one test wraps it in a
    // unique_ptr, the others hand it to a QuorWindow.
    auto* page = new FormPage();
    FormSection* section = page->addSection();
    for (int i = 0; i < rows; ++i) {
        auto* row = new FormSwitchRow(QString("Row %1").arg(i), "A detail line");
        section->addRow(row);
        // Overwritten on each pass, so it ends up at the bottom row: "Row 2" for three rows. With
        // no rows the caller's pointer stays as it was.
        if (last) *last = row;
    }
    return page;
}

TEST_F(WindowLookTest, HeaderLeavesOutAnEmptySubtitle) {
    QuorHeader bare("What's New", "");
    QuorHeader full("What's New", "Version 1.2");
    EXPECT_EQ(bare.subtitleLabel(), nullptr);
    ASSERT_NE(full.subtitleLabel(), nullptr);
    // Plain text keeps characters such as < from being read as markup.
    EXPECT_EQ(full.subtitleLabel()->textFormat(), Qt::PlainText);
    // Both get the same width, so the missing subtitle is the only cause of the smaller height.
    bare.setFixedWidth(400);
    full.setFixedWidth(400);
    EXPECT_LT(bare.sizeHint().height(), full.sizeHint().height());
}

TEST_F(WindowLookTest, LongTextsWrapToTheirFullHeight) {
    // About 340 characters, far more than one line holds at the widths used below.
    const QString longText = QString("Glows while an agent works and blinks when it needs you. ").repeated(6);
    QuorRow row("sparkles", "Agents", longText, WindowLook::Badge::filled);
    QuorRow shortRow("sparkles", "Agents", "One line.", WindowLook::Badge::filled);
    // Without this flag a layout would take the plain size hint and never ask for the height at
    // its real width, and the wrapped lines would be cut.
    ASSERT_TRUE(row.hasHeightForWidth());
    // The margin of 20 pixels asks for real extra lines, so a difference of a pixel or two from
    // rounding cannot pass.
    EXPECT_GT(row.heightForWidth(360), shortRow.heightForWidth(360) + 20);
    QuorHeader header("Title", longText);
    EXPECT_GT(header.heightForWidth(400), QuorHeader("Title", "x").heightForWidth(400) + 20);
    // The whole text stays in the label: it wraps instead of eliding.
    EXPECT_EQ(row.textLabel()->text(), longText);
    EXPECT_TRUE(row.textLabel()->wordWrap());
}

TEST_F(WindowLookTest, RowBadgeFollowsTheSystemVersion) {
    // The two versions lie on either side of the change from the filled badge to the glass one;
    // where exactly it falls is not pinned down here.
    QuorRow old("sparkles", "T", "x", WindowLook::badgeFor({14, 0, 0}));
    QuorRow now("sparkles", "T", "x", WindowLook::badgeFor({26, 0, 0}));
    EXPECT_EQ(old.badge()->badge(), WindowLook::Badge::filled);
    EXPECT_EQ(now.badge()->badge(), WindowLook::Badge::glass);
    EXPECT_EQ(old.badge()->sizeHint(), QSize(34, 34));
}

TEST_F(WindowLookTest, SwitchFlipsOnClickAndStaysSilentUnderABlocker) {
    FormSwitch toggle;
    int toggled = 0;
    QObject::connect(&toggle, &QAbstractButton::toggled, [&] { ++toggled; });
    // The switch is neither shown nor in a layout, so nothing else gives it its proper size before
    // the click.
    toggle.resize(toggle.sizeHint());
    testing::click(&toggle);
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_EQ(toggled, 1);
    {
        // The blocker holds back signals until the end of the block, but the checked state still
        // changes. The count staying at 1 shows that code can set the switch without it reporting
        // a user's toggle.
        QSignalBlocker quiet(&toggle);
        toggle.setChecked(false);
    }
    EXPECT_EQ(toggled, 1);
}

TEST_F(WindowLookTest, PageIsFormWidthAndFollowsItsRows) {
    FormRow* last = nullptr;
    std::unique_ptr<FormPage> page(pageOfRows(3, &last));
    page->show();
    settle();
    const int three = page->sizeHint().height();
    EXPECT_EQ(page->sizeHint().width(), kFormWidth);
    last->hide();
    settle();
    EXPECT_LT(page->sizeHint().height(), three);
    last->show();
    settle();
    // Exact equality: showing the row again must give back the same height, with no leftover
    // spacing.
    EXPECT_EQ(page->sizeHint().height(), three);
}

TEST_F(WindowLookTest, WindowTakesItsSizeAtOnceWhenFirstShown) {
    QuorWindow window(engine, QuorWindow::Style::settings, pageOfRows(3));
    window.show();
    // There is no settling between show() and these checks, so the size has to be right by the
    // time show() returns, not after a later layout pass.
    EXPECT_EQ(window.size(), window.wantedSize());
    EXPECT_FALSE(window.fitting());
    EXPECT_EQ(window.width(), kFormWidth);
}

TEST_F(WindowLookTest, GrowingPageAnimatesTheHeightOverAQuarterSecondKeepingTheTopEdge) {
    FormRow* last = nullptr;
    auto* page = pageOfRows(4, &last);
    // Hidden before the window is built, so the window first fits three rows and the fourth is the
    // growth under test.
    last->hide();
    QuorWindow window(engine, QuorWindow::Style::settings, page);
    window.show();
    // Finishes the work left over from showing, so the next change in height can come only from
    // the new row.
    settle();
    const QPoint topLeft = window.pos();
    const int before = window.height();

    last->show();
    // Events only, without running the fake loop: the fit has begun but no frame has been drawn,
    // so the height must still be the old one.
    QApplication::processEvents(); // the layout request reaches the window
    const int after = window.wantedSize().height();
    ASSERT_GT(after, before);
    EXPECT_TRUE(window.fitting());
    EXPECT_EQ(window.height(), before);

    // Half of the quarter second. If the window grew from 200 to 240, the height should now be
    // near 220, give or take 4.
    platform.loop.advance(0.125);
    EXPECT_GT(window.height(), before);
    EXPECT_LT(window.height(), after);
    // Ease in and out: halfway through the time, halfway through the change (to within the last 60 Hz frame).
    EXPECT_NEAR(window.height(), (before + after) / 2.0, (after - before) * 0.1);
    EXPECT_EQ(window.pos(), topLeft);

    // Together with the first step this makes 0.255 s, just past the end of the animation.
    platform.loop.advance(0.13);
    EXPECT_EQ(window.height(), after);
    EXPECT_FALSE(window.fitting());
    EXPECT_EQ(window.pos(), topLeft);
}

TEST_F(WindowLookTest, ReduceMotionResizesAtOnce) {
    FormRow* last = nullptr;
    auto* page = pageOfRows(4, &last);
    last->hide();
    QuorWindow window(engine, QuorWindow::Style::settings, page);
    window.show();
    settle();
    // Changed without a publish, so the window has to read the setting when it starts a fit rather
    // than rely on an earlier value.
    engine.current.reduceMotion = true;
    last->show();
    QApplication::processEvents();
    EXPECT_FALSE(window.fitting());
    EXPECT_EQ(window.height(), window.wantedSize().height());
}

TEST_F(WindowLookTest, ClosingHidesAndShowingAgainFitsAtOnce) {
    FormRow* last = nullptr;
    auto* page = pageOfRows(4, &last);
    QuorWindow window(engine, QuorWindow::Style::common, page);
    EXPECT_EQ(window.windowTitle(), "Velaquor");
    window.show();
    settle();
    window.close();
    EXPECT_FALSE(window.isVisible());
    // The page shrinks while the window is closed, leaving its old height one row too tall. Coming
    // back to the front must correct that at once, without animating a change the user never saw
    // begin.
    last->hide();
    settle();
    window.bringToFront();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.fitting());
    EXPECT_EQ(window.height(), window.wantedSize().height());
}

// Saves pictures to look at. The checks cover only that each file could be written; nothing
// compares the pixels.
TEST_F(WindowLookTest, Pictures) {
    auto* page = new FormPage();
    FormSection* first = page->addSection("Section");
    auto* on = new FormSwitchRow("Open at login");
    on->toggle()->setChecked(true);
    first->addRow(on);
    first->addRow(
        new FormSwitchRow("Show mode in menu bar", "The menu bar icon shows the symbol of the mode."));
    first->addRow(new FormRow("Quitting with the logo off", "Keeps it off.", new LinkButton("Ask Again")));
    first->setFooterText("A footer line under the section.");
    QuorWindow form(engine, QuorWindow::Style::settings, page);
    form.show();
    settle();
    // SCREENSHOT_DIR must be defined by the build as a string literal, as it is joined to the file
    // name at compile time. The folder has to exist, because save() does not create it and would
    // return false.
    EXPECT_TRUE(form.grab().save(SCREENSHOT_DIR "/form.png"));

    QWidget look;
    look.setFixedWidth(420);
    auto* column = new QVBoxLayout(&look);
    column->setContentsMargins(0, 0, 0, 16);
    column->addWidget(new QuorHeader("What's New in Velaquor", "Version 1.2 brings a new music look."));
    // This inner layout has no parent yet; adding it to the column below gives its rows to the
    // outer widget, which then owns them.
    auto* rows = new QVBoxLayout();
    rows->setContentsMargins(24, 8, 24, 0);
    rows->setSpacing(14);
    rows->addWidget(new QuorRow("music.note", "Music", "Drawn right onto the logo, with punch.",
                                WindowLook::Badge::glass));
    rows->addWidget(new QuorRow("sparkles", "Agents", "Your logo glows while an agent works.",
                                WindowLook::Badge::filled));
    column->addLayout(rows);
    look.show();
    settle();
    // Fitted after the layouts have settled, so the grabbed picture has the height the wrapped
    // texts need at the fixed width.
    look.adjustSize();
    EXPECT_TRUE(look.grab().save(SCREENSHOT_DIR "/window-look.png"));
}

} // namespace
} // namespace quor
