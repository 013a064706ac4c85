// The General page's rows for each kind of Mac and state, and the one engine call behind each control.
#include "Quor/Interface/Models/GeneralPage.h"

#include "tests/support/FakeInterfaceEngine.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

using Quit = EngineState::QuitWithLogoOff;

// An engine state, a menu bar flag and a set of addresses are turned into the General page's rows
// by the static rowsFor, which most of the tests call directly without an engine. This helper
// supplies a full set of addresses, whose order and wording the link tests rely on. The last test
// builds a real page on a fake engine, reads its rows and checks that each control ends in one
// recorded engine call.
GeneralPage::Addresses addresses() {
    GeneralPage::Addresses a;
    a.supportAddress = "help@example.org";
    a.socialLabel = "@maker";
    a.socialURL = "https://social.example.org/@maker";
    a.termsURL = "https://example.org/terms.html";
    a.privacyURL = "https://example.org/privacy.html";
    return a;
}

TEST(GeneralPage, RowsByMacAndState) {
    // The fields up to os are the input; the rest is what the page should show. An empty optional
    // means that the row has no such detail text.
    struct Case {
        const char* what;
        bool hasLogo;
        Quit quit;
        bool iconHidden;
        bool updater;
        platform::OsVersion os;
        // What shows.
        bool shortcut, menuBarMode;
        std::optional<std::string> quitDetail;
        std::optional<std::string> hiddenDetail;
        bool agents, update;
    };
    const std::string older = "Turn it on under Allow in the Menu Bar, or free up space.";
    const std::string newer = "Turn it on in Menu Bar Controls, or free up space.";
    // The hidden-icon text changes at major version 27: 26.4 gets the older wording, 27.0 and 28.1
    // the newer. The quitting detail needs a logo, so keepOff without one gives no text. The agent
    // rows appear in just the cases without a logo, where the shortcut and menu bar mode rows are
    // absent.
    const Case cases[] = {
        {"logo, ask",
         true,
         Quit::ask,
         false,
         false,
         {15, 0, 0},
         true,
         true,
         std::nullopt,
         std::nullopt,
         false,
         false},
        {"logo, keep off",
         true,
         Quit::keepOff,
         false,
         false,
         {15, 0, 0},
         true,
         true,
         "Keeps it off.",
         std::nullopt,
         false,
         false},
        {"logo, turn on",
         true,
         Quit::turnOn,
         false,
         true,
         {15, 0, 0},
         true,
         true,
         "Turns it back on.",
         std::nullopt,
         false,
         true},
        {"no logo keeps no quitting row",
         false,
         Quit::keepOff,
         false,
         false,
         {15, 0, 0},
         false,
         false,
         std::nullopt,
         std::nullopt,
         true,
         false},
        {"hidden icon, 26",
         true,
         Quit::ask,
         true,
         false,
         {26, 4, 0},
         true,
         true,
         std::nullopt,
         older,
         false,
         false},
        {"hidden icon, 27",
         true,
         Quit::ask,
         true,
         false,
         {27, 0, 0},
         true,
         true,
         std::nullopt,
         newer,
         false,
         false},
        {"hidden icon, no logo, 28",
         false,
         Quit::ask,
         true,
         true,
         {28, 1, 0},
         false,
         false,
         std::nullopt,
         newer,
         true,
         true},
    };
    for (const Case& c : cases) {
        EngineState s;
        s.hasLogo = c.hasLogo;
        s.quitWithLogoOff = c.quit;
        s.menuIconHidden = c.iconHidden;
        s.hasUpdater = c.updater;
        s.osVersion = c.os;
        // The second argument is the menu bar mode flag, which is passed in because it isn't part
        // of EngineState. None of the rows checked here depend on it in this table, so it stays
        // false.
        GeneralPage::Rows rows = GeneralPage::rowsFor(s, false, addresses());
        EXPECT_EQ(rows.shortcutRow, c.shortcut) << c.what;
        EXPECT_EQ(rows.menuBarModeRow, c.menuBarMode) << c.what;
        EXPECT_EQ(rows.quitDetail, c.quitDetail) << c.what;
        EXPECT_EQ(rows.hiddenIconDetail, c.hiddenDetail) << c.what;
        EXPECT_EQ(rows.agentRows, c.agents) << c.what;
        EXPECT_EQ(rows.checkForUpdates, c.update) << c.what;
    }
}

TEST(GeneralPage, ValuesShownComeFromTheState) {
    EngineState s;
    s.hasLogo = true;
    s.openAtLogin = true;
    s.usageSharing = true;
    s.shortVersion = "1.2.1";
    GeneralPage::Rows rows = GeneralPage::rowsFor(s, true, addresses());
    EXPECT_EQ(rows.name, "Velaquor");
    EXPECT_EQ(rows.versionText, "Version 1.2.1");
    EXPECT_TRUE(rows.openAtLogin);
    EXPECT_TRUE(rows.usageSharing);
    EXPECT_TRUE(rows.menuBarShowsMode);
    // Without a version the page falls back to the word dev instead of leaving the text
    // unfinished.
    s.shortVersion.reset();
    EXPECT_EQ(GeneralPage::rowsFor(s, false, addresses()).versionText, "Version dev");
}

TEST(GeneralPage, FooterLinksInOrderAndOnlyThoseConfigured) {
    EngineState s;
    using Link = GeneralPage::Link;
    EXPECT_EQ(GeneralPage::rowsFor(s, false, addresses()).links,
              (std::vector<Link>{{"help@example.org", "mailto:help@example.org"},
                                 {"@maker", "https://social.example.org/@maker"},
                                 {"Terms", "https://example.org/terms.html"},
                                 {"Privacy", "https://example.org/privacy.html"}}));
    // Addresses left empty drop their links without leaving a gap, so Terms becomes the first and
    // sole entry. With none set, the list is empty.
    GeneralPage::Addresses some;
    some.termsURL = "https://example.org/terms.html";
    EXPECT_EQ(GeneralPage::rowsFor(s, false, some).links,
              (std::vector<Link>{{"Terms", "https://example.org/terms.html"}}));
    EXPECT_TRUE(GeneralPage::rowsFor(s, false, {}).links.empty());
}

TEST(GeneralPage, EachControlIsOneEngineCall) {
    testing::FakeInterfaceEngine engine;
    engine.current.hasLogo = true;
    // The flag is set before the page is built and read back through rows(), which shows that the
    // page takes it from the engine's stored flags.
    engine.flags["menuBarShowsMode"] = true;
    GeneralPage page(engine, addresses());
    EXPECT_TRUE(page.rows().menuBarShowsMode) << "read from its key";
    page.setOpenAtLogin(true);
    page.setMenuBarShowsMode(false);
    page.askAgain();
    page.setUsageSharing(false);
    page.checkForUpdates();
    // Index 2 is Terms in the footer's order, after the mail address and the social link. Using
    // at() makes a shortened list throw instead of reading past its end.
    page.open(page.rows().links.at(2));
    // Six controls give six entries in the order they were used. The two rows() calls add none, so
    // reading the page must not record anything. Asking again is stored as the quit choice with
    // value 0.
    EXPECT_EQ(engine.calls,
              (std::vector<std::string>{"setOpenAtLogin(true)", "setMenuBarShowsMode(false)",
                                        "setQuitWithLogoOff(0)", "setUsageSharing(false)", "checkForUpdates",
                                        "openURL(https://example.org/terms.html)"}));
}

} // namespace
} // namespace quor
