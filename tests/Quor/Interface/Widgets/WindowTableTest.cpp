// The window table and the settings window's frame, with pages and windows of the test's own, on the
// offscreen platform and the virtual clock.
#include "Quor/Interface/Widgets/Form.h"
#include "Quor/Interface/Widgets/Windows.h"

#include "tests/Platform/Desktop/QtTestApp.h"
#include "tests/Quor/Interface/Widgets/WindowTestSupport.h"
#include "tests/support/FakeInterfaceEngine.h"
#include "tests/support/TestPlatform.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace quor {
namespace {

// A page of `rows` rows; the last one can be shown later (a row that appears while the page is on show).
struct TestPage final : FormPage {
    // Counting in the constructor shows how many pages were really built, whether or not they are
    // ever seen. `last` already has its null default when this body runs, and ends at the bottom
    // row.
    TestPage(int rows, int* made) {
        ++*made;
        FormSection* section = addSection();
        for (int i = 0; i < rows; ++i)
            section->addRow(last = new FormSwitchRow(QString("Row %1").arg(i)));
    }
    FormRow* last = nullptr;
};

// The factories from contents() write to this fixture's counters and closers through `this`, so a
// table must not outlive the fixture. Tables are locals of the tests, which keeps that order. The
// counters run through a whole test, so later expectations include earlier windows.
class WindowTableTest : public ::testing::Test {
protected:
    WindowTableTest() {
        platform::testing::qtTestApp();
        engine.current.hasLogo = true;
    }

    // General with 2 rows, Logo with 6, Music with 3, Agents with 4; what's new and no logo as labels.
    WindowContents contents() {
        WindowContents c;
        const int rows[] = {2, 6, 3, 4};
        // The index is both the tab's enum value and its place in `rows`, so the two orders must
        // match: 1 is Logo with 6 rows. The count is copied into the lambda because the array is
        // gone by the time a page is made.
        for (int i = 0; i < 4; ++i)
            c.settings.add(SettingsTab(i), [this, n = rows[i]](SettingsPageContext&) {
                return std::make_unique<TestPage>(n, &pagesMade);
            });
        for (const char* key : {WindowTable::kWhatsNew12, WindowTable::kWhatsNew, WindowTable::kNoLogo})
            c.windows[key] = [this, key](InterfaceEngine&, std::function<void()> close) {
                ++windowsMade;
                // Keeps the close action the table hands to the content, so a test can run it as a
                // Done button would.
                closers[key] = close;
                auto label = std::make_unique<QLabel>(key);
                label->setFixedSize(300, 200);
                return label;
            };
        return c;
    }

    // Lays out the widgets first, then runs what that queued on the fake loop. Tests that want to
    // catch a fit at its start call layOut() alone.
    void settle() {
        testing::layOut();
        platform.loop.runPending();
    }

    int activations() const {
        // Counts the "activate" entries among all the calls recorded so far in the test.
        return int(
            std::count(platform.application.calls.begin(), platform.application.calls.end(), "activate"));
    }

    platform::testing::TestPlatform platform;
    testing::FakeInterfaceEngine engine;
    int pagesMade = 0;
    int windowsMade = 0;
    std::map<std::string, std::function<void()>> closers;
};

TEST_F(WindowTableTest, EachWindowIsMadeOnceAndShownAgainAsItWas) {
    WindowTable table(engine, contents());
    // Windows are made on first showing, so asking for one before that gives null.
    EXPECT_EQ(table.window(WindowTable::kSettings), nullptr);
    table.showSettings();
    QuorWindow* first = table.window(WindowTable::kSettings);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(pagesMade, 4) << "one page per tab, made with the window";
    EXPECT_EQ(activations(), 1) << "the application comes to the front";
    first->close();
    EXPECT_FALSE(first->isVisible());
    table.showSettings();
    EXPECT_EQ(table.window(WindowTable::kSettings), first);
    EXPECT_EQ(pagesMade, 4);
    EXPECT_TRUE(first->isVisible());

    table.showWhatsNew();
    table.showWhatsNew();
    EXPECT_EQ(windowsMade, 1);
    EXPECT_EQ(table.window(WindowTable::kWhatsNew)->windowTitle(), "Velaquor");
    // Two showings of settings and two of what's new make four. Showing a window that is already
    // open still brings the application forward, and closing adds nothing.
    EXPECT_EQ(activations(), 4);
}

TEST_F(WindowTableTest, TheDoneActionClosesItsWindowAndShowingAgainBringsTheSameOne) {
    WindowTable table(engine, contents());
    table.showWhatsNew12();
    QuorWindow* window = table.window(WindowTable::kWhatsNew12);
    ASSERT_TRUE(window && window->isVisible());
    // Runs the action the content received when it was made, the way into closing that a content's
    // own button has.
    closers.at(WindowTable::kWhatsNew12)();
    EXPECT_FALSE(window->isVisible());
    table.showWhatsNew12();
    EXPECT_EQ(table.window(WindowTable::kWhatsNew12), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(windowsMade, 1);
}

TEST_F(WindowTableTest, AWindowWithoutContentShowsNothing) {
    // Without a factory for the key, showing must stop before a window is made or the application
    // activated.
    WindowTable table(engine, WindowContents{});
    table.showWhatsNew();
    EXPECT_EQ(table.window(WindowTable::kWhatsNew), nullptr);
    EXPECT_EQ(activations(), 0);
    table.close(WindowTable::kWhatsNew); // nothing to close
}

TEST_F(WindowTableTest, ShowingWithoutATabKeepsAVisibleTabAndGoesBackToGeneralWhenHidden) {
    WindowTable table(engine, contents());
    table.showSettings(SettingsTab::music);
    SettingsWindow* window = table.settings();
    EXPECT_EQ(window->selected(), SettingsTab::music);
    EXPECT_EQ(window->windowTitle(), "Music");
    // No tab is given and the window is open, so Music stays. Once the window is closed, the same
    // call starts again from General.
    table.showSettings();
    EXPECT_EQ(window->selected(), SettingsTab::music);
    window->close();
    table.showSettings();
    EXPECT_EQ(window->selected(), SettingsTab::general);
    EXPECT_EQ(window->height(), window->wantedSize().height()) << "fitted at once";
    EXPECT_FALSE(window->fitting());
}

TEST_F(WindowTableTest, ATabOnAMacWithoutTheLedOpensTheOnePageWindow) {
    engine.current.hasLogo = false;
    WindowTable table(engine, contents());
    // Asks for the Logo tab on purpose: without a logo there are no tabs, so the request falls
    // back to General. Only that page of the four is built, hence the count of 1.
    table.showSettings(SettingsTab::logo);
    SettingsWindow* window = table.settings();
    EXPECT_FALSE(window->tabbed());
    EXPECT_EQ(window->selected(), SettingsTab::general);
    EXPECT_EQ(window->windowTitle(), "Settings");
    EXPECT_EQ(pagesMade, 1);
    EXPECT_NE(window->page(SettingsTab::general), nullptr);
    EXPECT_EQ(window->page(SettingsTab::logo), nullptr);
}

TEST_F(WindowTableTest, ATabWithoutAPageIsNotOffered) {
    WindowContents c = contents();
    // Removed before the table takes the contents, so the tab is missing from the list while the
    // others keep their order. Asking for it then ends at General.
    c.settings.pages.erase(SettingsTab::music);
    WindowTable table(engine, std::move(c));
    table.showSettings(SettingsTab::music);
    SettingsWindow* window = table.settings();
    EXPECT_EQ(window->tabs(),
              (std::vector<SettingsTab>{SettingsTab::general, SettingsTab::logo, SettingsTab::agents}));
    EXPECT_EQ(window->selected(), SettingsTab::general);
}

TEST_F(WindowTableTest, ClickingATabEasesTheWindowToThatPageKeepingTheTopEdge) {
    WindowTable table(engine, contents());
    table.showSettings();
    SettingsWindow* window = table.settings();
    settle();
    const QPoint topLeft = window->pos();
    const int general = window->height();

    testing::click(window->tabButton(SettingsTab::logo));
    // Lays out without running the loop, so the fit has been started but not finished when
    // fitting() is checked.
    testing::layOut();
    EXPECT_EQ(window->selected(), SettingsTab::logo);
    EXPECT_EQ(window->windowTitle(), "Logo");
    const int logo = window->wantedSize().height();
    // General has 2 rows and Logo 6, so the window must grow; if it did not, the halfway checks
    // below would mean nothing.
    ASSERT_GT(logo, general);
    EXPECT_TRUE(window->fitting());
    // Half of the quarter-second animation; the 0.13 that follows takes it to 0.255 s, just past
    // the end.
    platform.loop.advance(0.125);
    EXPECT_GT(window->height(), general);
    EXPECT_LT(window->height(), logo);
    platform.loop.advance(0.13);
    EXPECT_EQ(window->height(), logo);
    EXPECT_EQ(window->pos(), topLeft);
    EXPECT_EQ(window->width(), kFormWidth);

    // A row that appears on the page on show grows the window the same way.
    auto* page = static_cast<TestPage*>(window->page(SettingsTab::logo));
    // The cast to TestPage holds because contents() makes every settings page as one, which gives
    // access to its bottom row.
    page->last->hide();
    settle();
    // Longer than the animation, so the shrinking is complete before the height is read.
    platform.loop.advance(0.3);
    const int shorter = window->height();
    EXPECT_LT(shorter, logo);
    page->last->show();
    testing::layOut();
    EXPECT_TRUE(window->fitting());
    platform.loop.advance(0.3);
    EXPECT_EQ(window->height(), logo);
    EXPECT_EQ(window->pos(), topLeft);
}

TEST_F(WindowTableTest, ClosingTheNoLogoWindowQuitsOnceAQuittingShowAskedForIt) {
    WindowTable table(engine, contents());
    table.showNoLogo(false);
    // The window was shown with false, so closing it must leave the application running.
    table.window(WindowTable::kNoLogo)->close();
    EXPECT_EQ(platform.application.terminations, 0);

    table.showNoLogo(true);
    table.showNoLogo(true); // reopened while open: the same window, no second watch
    // The window now has three showings behind it: one with false adds no watch, the first with
    // true adds one, the second finds it there. A second watch would ask to terminate twice on the
    // one close below.
    EXPECT_EQ(table.quitWatches(), 1);
    EXPECT_EQ(windowsMade, 1);
    table.window(WindowTable::kNoLogo)->close();
    EXPECT_EQ(platform.application.terminations, 1);
}

TEST_F(WindowTableTest, TheInstalledTableAndTheFirstWindows) {
    // The static calls go to the installed table, so with none they must return without doing
    // anything.
    Windows::showSettings(); // nothing installed: nothing happens
    WindowTable table(engine, contents());
    Windows::install(&table);
    Windows::showSettings(SettingsTab::agents);
    ASSERT_NE(table.settings(), nullptr);
    EXPECT_EQ(table.settings()->selected(), SettingsTab::agents);

    std::vector<bool> asked;
    TableFirstWindows first(
        &table,
        [&](bool hasLogo) {
            asked.push_back(hasLogo);
            return true;
        },
        [&](bool hasLogo) {
            // Stores the opposite of its argument so that the two callbacks can be told apart:
            // both are passed true, and the list reads true, false. Their own answers, true and
            // false, come back unchanged.
            asked.push_back(!hasLogo);
            return false;
        });
    EXPECT_TRUE(first.whatsNew12Due(true));
    EXPECT_FALSE(first.emailAskLaunched(true));
    EXPECT_EQ(asked, (std::vector<bool>{true, false}));
    first.showWhatsNew();
    EXPECT_NE(table.window(WindowTable::kWhatsNew), nullptr);
    // Takes the table out before this local is destroyed, so that later static calls cannot reach
    // it. The next showing confirms it: no 1.2 window appears in the table.
    Windows::install(nullptr);
    Windows::showWhatsNew12();
    EXPECT_EQ(table.window(WindowTable::kWhatsNew12), nullptr);

    // With no table and empty callbacks each call must check before using them, as calling an
    // empty std::function throws. The question is answered with false, and showing does nothing.
    TableFirstWindows none(nullptr, {}, {});
    EXPECT_FALSE(none.whatsNew12Due(true));
    none.showSettings();
}

} // namespace
} // namespace quor
