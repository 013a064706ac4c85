// The General page in the settings window against the fake engine: which rows show, and the one call each
// control makes.
#include "Quor/Interface/Widgets/GeneralPageView.h"
#include "Quor/Interface/Widgets/Windows.h"

#include "tests/Platform/Desktop/QtTestApp.h"
#include "tests/Quor/Interface/Widgets/WindowTestSupport.h"
#include "tests/support/FakeInterfaceEngine.h"
#include "tests/support/TestPlatform.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

namespace quor {
namespace {

// Holds all the page needs: the fake engine, the page registry, the addresses and a list of the
// tabs the page asked to open. Tests set the state first and then build the page, or publish to
// change a page that exists.
class GeneralPageViewTest : public ::testing::Test {
protected:
    GeneralPageViewTest() {
        platform::testing::qtTestApp();
        // Most tests want a Mac with the logo, since the shortcut, menu bar and quitting rows
        // depend on it. The test without one clears this before it builds the page.
        engine.current.hasLogo = true;
        addresses.supportAddress = "help@example.org";
        addresses.termsURL = "https://example.org/terms.html";
        addresses.privacyURL = "https://example.org/privacy.html";
    }

    // Shows the page as a window of its own and lays it out, so that sizes and visibility are
    // settled when the test reads them. Engine state and page registry must be set before this
    // call.
    std::unique_ptr<GeneralPageView> makePage() {
        // Records the wanted tab by its raw value, or "none" when no tab is given, so that tests
        // can compare plain strings.
        SettingsPageContext context{engine, pages, [this](std::optional<SettingsTab> tab) {
                                        shown.push_back(tab ? SettingsTabs::rawValue(*tab) : "none");
                                    }};
        auto page = std::make_unique<GeneralPageView>(context, addresses);
        page->show();
        testing::layOut();
        return page;
    }

    // The rows' visibility as seen in the window (not hidden themselves, nor their section).
    static bool shows(QWidget* w) { return w->isVisibleTo(w->window()); }

    platform::testing::TestPlatform platform;
    testing::FakeInterfaceEngine engine;
    SettingsPages pages;
    GeneralPage::Addresses addresses;
    std::vector<std::string> shown;
};

TEST_F(GeneralPageViewTest, RowsOnAMacWithTheLogo) {
    // A remembered answer is what makes the quitting row appear, and its detail text tells which
    // answer it is.
    engine.current.quitWithLogoOff = EngineState::QuitWithLogoOff::keepOff;
    engine.current.shortVersion = "1.2";
    auto page = makePage();
    EXPECT_EQ(page->width(), kFormWidth);
    EXPECT_EQ(page->versionLabel()->text(), "Version 1.2");
    EXPECT_FALSE(shows(page->updateButton())) << "no updater";
    EXPECT_TRUE(shows(page->openAtLoginRow()));
    EXPECT_TRUE(shows(page->shortcutRow()));
    EXPECT_TRUE(shows(page->menuBarModeRow()));
    EXPECT_TRUE(shows(page->quitRow()));
    EXPECT_EQ(page->quitRow()->detailLabel()->text(), "Keeps it off.");
    // The icon was not marked as hidden, and no maker for agent rows was registered, so neither
    // section has anything to show.
    EXPECT_FALSE(shows(page->hiddenIconSection()));
    EXPECT_FALSE(shows(page->agentsSection()));
    EXPECT_TRUE(shows(page->usageRow()));
    // The links are read by index below and in other tests: mail first, then terms.
    ASSERT_EQ(page->links().size(), 3u);
    EXPECT_EQ(page->links()[0]->text(), "help@example.org");
}

TEST_F(GeneralPageViewTest, RowsOnAMacWithoutTheLogo) {
    engine.current.hasLogo = false;
    // There is a remembered answer here too, yet the quitting row must stay away because there is
    // no logo.
    engine.current.quitWithLogoOff = EngineState::QuitWithLogoOff::turnOn;
    engine.current.menuIconHidden = true;
    engine.current.hasUpdater = true;
    int agentRowsMade = 0;
    // Registering this is what brings up the agents section. The counter checks that building the
    // page asks for the rows just once.
    pages.agentRows = [&](InterfaceEngine&) {
        ++agentRowsMade;
        return std::make_unique<FormRow>("Claude Code", "Not connected.");
    };
    auto page = makePage();
    // No short version was set, so the label falls back to "dev".
    EXPECT_EQ(page->versionLabel()->text(), "Version dev");
    EXPECT_TRUE(shows(page->updateButton()));
    EXPECT_TRUE(shows(page->openAtLoginRow()));
    EXPECT_FALSE(shows(page->shortcutRow()));
    EXPECT_FALSE(shows(page->menuBarModeRow()));
    EXPECT_FALSE(shows(page->quitRow()));
    EXPECT_TRUE(shows(page->hiddenIconSection()));
    EXPECT_EQ(page->hiddenIconRow()->titleLabel()->text(), " Menu bar icon hidden");
    EXPECT_TRUE(shows(page->agentsSection()));
    EXPECT_EQ(agentRowsMade, 1);
    EXPECT_TRUE(shows(page->usageRow()));
}

TEST_F(GeneralPageViewTest, SwitchesCallTheEngineAndShowItsAnswer) {
    auto page = makePage();
    // The click sends the request, but the switch has to show the engine's state and not the click
    // itself.
    testing::click(page->openAtLoginRow()->toggle());
    // The engine refused (its state stays off): the switch springs back.
    EXPECT_FALSE(page->openAtLoginRow()->toggle()->isChecked());
    testing::click(page->usageRow()->toggle());
    testing::click(page->menuBarModeRow()->toggle());
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"setOpenAtLogin(true)", "setUsageSharing(true)",
                                                      "setMenuBarShowsMode(true)"}));
    // A published change shows without calling anything.
    engine.calls.clear();
    // Two of these live in the engine's state and the menu bar one in its stored flags; one
    // publish must refresh all three switches.
    engine.current.openAtLogin = true;
    engine.current.usageSharing = true;
    engine.flags["menuBarShowsMode"] = true;
    engine.publish();
    EXPECT_TRUE(page->openAtLoginRow()->toggle()->isChecked());
    EXPECT_TRUE(page->usageRow()->toggle()->isChecked());
    EXPECT_TRUE(page->menuBarModeRow()->toggle()->isChecked());
    // Moving a switch to match the engine must not count as a user's click, or each publish would
    // send its own values back as new requests.
    EXPECT_TRUE(engine.calls.empty());
}

TEST_F(GeneralPageViewTest, AskAgainGoesThroughTheEngineAndTheRowLeavesTheWindowShorter) {
    engine.current.quitWithLogoOff = EngineState::QuitWithLogoOff::turnOn;
    WindowContents contents;
    // The table makes its pages through this, so the page sits in a real settings window whose
    // height can be measured.
    contents.settings.add(SettingsTab::general, [this](SettingsPageContext& context) {
        return std::make_unique<GeneralPageView>(context, addresses);
    });
    WindowTable table(engine, std::move(contents));
    table.showSettings();
    testing::layOut();
    SettingsWindow* window = table.settings();
    // The cast holds because the maker registered above builds this type for the General tab.
    auto* page = static_cast<GeneralPageView*>(window->page(SettingsTab::general));
    // Measured while the quitting row is still there, for the comparison at the end.
    const int before = window->height();
    EXPECT_EQ(page->quitRow()->detailLabel()->text(), "Turns it back on.");

    testing::click(page->askAgainButton());
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"setQuitWithLogoOff(0)"}));
    // The recorded call is only the request. The test plays the engine's part by setting the state
    // and publishing it, and that is when the row goes.
    engine.current.quitWithLogoOff = EngineState::QuitWithLogoOff::ask;
    engine.publish();
    testing::layOut();
    EXPECT_FALSE(shows(page->quitRow()));
    // The window may shrink over time rather than at once, so the test clock has to run before the
    // height is compared.
    platform.loop.advance(0.3);
    EXPECT_LT(window->height(), before);
}

TEST_F(GeneralPageViewTest, ButtonsAndLinks) {
    engine.current.hasUpdater = true;
    engine.current.menuIconHidden = true;
    auto page = makePage();
    testing::click(page->updateButton());
    // This one goes to the callback and not to the engine, which is why it is missing from the
    // calls below.
    testing::click(page->openSettingsButton());
    // The terms link is clicked before the mail link, and the calls must come in that order. The
    // mail link shows a bare address but opens it with mailto: in front.
    testing::click(page->links()[1]);
    testing::click(page->links()[0]);
    EXPECT_EQ(engine.calls,
              (std::vector<std::string>{"checkForUpdates", "openURL(https://example.org/terms.html)",
                                        "openURL(mailto:help@example.org)"}));
    EXPECT_EQ(shown, (std::vector<std::string>{"General"})) << "our own settings, not a system page";
    // The warning goes as soon as the icon is back.
    engine.current.menuIconHidden = false;
    // No rebuild is needed: the same page drops the section when the state is published.
    engine.publish();
    EXPECT_FALSE(shows(page->hiddenIconSection()));
}

// Rows that came and went while the window was not on screen yet (the quitting row, the update button) leave
// stale sizes in the nested layouts; the window must still open at its full size, not grow just after.
TEST_F(GeneralPageViewTest, TheWindowOpensAtTheSizeOfItsRowsAsTheyAre) {
    // Both settings make rows show that depend on the engine's state, so they must be in place
    // before the window is built.
    engine.current.quitWithLogoOff = EngineState::QuitWithLogoOff::keepOff;
    engine.current.hasUpdater = true;
    pages.add(SettingsTab::general, [this](SettingsPageContext& context) {
        return std::make_unique<GeneralPageView>(context, addresses);
    });
    SettingsWindow window(engine, pages, nullptr);
    window.show();
    testing::layOut();
    // No size change may still be under way right after opening, as it would be seen as a jump.
    EXPECT_FALSE(window.fitting());
    EXPECT_EQ(window.height(), window.wantedSize().height());
    auto* page = static_cast<GeneralPageView*>(window.page(SettingsTab::general));
    // The version label's parent is the page's first row. If the window were too short, this row
    // would end up lower than its size hint.
    QWidget* header = page->versionLabel()->parentWidget();
    EXPECT_EQ(header->height(), header->sizeHint().height()) << "the first row is not squeezed";
}

} // namespace
} // namespace quor
