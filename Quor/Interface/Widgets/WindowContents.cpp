// The application's settings pages, the pieces they share and the content of its other windows: one line
// each. A page or window in a file of its own registers here (see SettingsWindow.h and Windows.h).
#include "Quor/Interface/Widgets/AgentsPage.h"
#include "Quor/Interface/Widgets/GeneralPageView.h"
#include "Quor/Interface/Widgets/LogoPage.h"
#include "Quor/Interface/Widgets/MusicPage.h"
#include "Quor/Interface/Widgets/SettingsWindow.h"
#include "Quor/Interface/Widgets/Windows.h"

namespace quor {

SettingsPages SettingsPages::standard() {
    SettingsPages pages;
    pages.add(SettingsTab::general, &makeGeneralPage);
    pages.add(SettingsTab::logo, &makeLogoPage);
    pages.add(SettingsTab::music, &makeMusicPage);
    pages.add(SettingsTab::agents, &makeAgentsPage);
    pages.agentRows = &makeAgentRows;
    return pages;
}

WindowContents WindowContents::standard() {
    WindowContents contents;
    contents.settings = SettingsPages::standard();
    return contents;
}

} // namespace quor
