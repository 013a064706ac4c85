/*
 * Checks the functions that name the settings pages, decide which are offered, pick the page to
 * show and plan how the window is brought up. The list from offered feeds planShow, which turns a
 * requested tab into a position in that list, so the order of the pages decides the number
 * selected. The functions take what they need as arguments and share no state. An empty optional
 * means "not a known name", "no tab asked for" or "leave the selection alone", depending on the
 * function.
 */
#include "Quor/Interface/Models/SettingsTabs.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

using Tab = SettingsTab;

TEST(SettingsTabs, RawValuesSymbolsAndTheirParse) {
    struct Case {
        Tab tab;
        const char* raw;
        const char* symbol;
    };
    for (const Case& c :
         {Case{Tab::general, "General", "gearshape"}, Case{Tab::logo, "Logo", "laptopcomputer"},
          Case{Tab::music, "Music", "music.note"}, Case{Tab::agents, "Agents", "sparkles"}}) {
        EXPECT_STREQ(SettingsTabs::rawValue(c.tab), c.raw);
        EXPECT_STREQ(SettingsTabs::symbol(c.tab), c.symbol);
        // The names must parse back to the tab they came from, so changing one also changes which
        // text is recognised.
        EXPECT_EQ(SettingsTabs::fromRawValue(c.raw), c.tab);
    }
    // Matching is exact: a lower-case first letter or one trailing space is enough to be refused.
    for (const char* other : {"general", "", "Settings", "Logo "})
        EXPECT_EQ(SettingsTabs::fromRawValue(other), std::nullopt) << other;
}

TEST(SettingsTabs, FourPagesWithTheLogoAndGeneralAloneWithout) {
    EXPECT_EQ(SettingsTabs::offered(true),
              (std::vector<Tab>{Tab::general, Tab::logo, Tab::music, Tab::agents}));
    EXPECT_EQ(SettingsTabs::offered(false), (std::vector<Tab>{Tab::general}));
    struct Case {
        std::optional<Tab> asked;
        bool hasLogo;
        Tab shown;
    };
    // A requested page is shown as it is when there is a logo. Without one, logo, music and agents
    // all fall back to general, which is also the answer when nothing was requested.
    const Case cases[] = {
        {std::nullopt, true, Tab::general},  {Tab::logo, true, Tab::logo},
        {Tab::music, true, Tab::music},      {Tab::agents, true, Tab::agents},
        {std::nullopt, false, Tab::general}, {Tab::general, false, Tab::general},
        {Tab::logo, false, Tab::general},    {Tab::music, false, Tab::general},
        {Tab::agents, false, Tab::general},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsTabs::pageFor(c.asked, c.hasLogo), c.shown)
            << (c.asked ? SettingsTabs::rawValue(*c.asked) : "none") << " hasLogo " << c.hasLogo;
}

TEST(SettingsTabs, ShowingTheWindow) {
    const std::vector<Tab> four = SettingsTabs::offered(true);
    const std::vector<Tab> onePage; // the one-page window has no tabs to select
    struct Case {
        const char* what;
        bool exists, visible;
        std::optional<Tab> tab;
        // A pointer, so the rows share the two lists above instead of copying them.
        const std::vector<Tab>* tabs;
        bool make;
        std::optional<size_t> select;
    };
    // The positions follow general, logo, music, agents, so Logo is 1, Music 2 and Agents 3. With
    // no request, a visible window keeps its tab and a hidden one returns to 0. A request made
    // before the window exists both makes it and selects. In an empty list there is no position to
    // find, so the selection stays empty even for a requested tab.
    const Case cases[] = {
        {"first request", false, false, std::nullopt, &four, true, std::nullopt},
        {"visible keeps its tab", true, true, std::nullopt, &four, false, std::nullopt},
        {"hidden goes back to General", true, false, std::nullopt, &four, false, 0},
        {"a tab on a visible window", true, true, Tab::music, &four, false, 2},
        {"a tab on a hidden window", true, false, Tab::agents, &four, false, 3},
        {"a tab before the window exists", false, false, Tab::logo, &four, true, 1},
        {"Logo on the one-page window", true, true, Tab::logo, &onePage, false, std::nullopt},
        {"hidden one-page window", true, false, std::nullopt, &onePage, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SettingsTabs::ShowPlan plan = SettingsTabs::planShow(c.exists, c.visible, c.tab, *c.tabs);
        EXPECT_EQ(plan.make, c.make) << c.what;
        EXPECT_EQ(plan.select, c.select) << c.what;
    }
}

} // namespace
} // namespace quor
