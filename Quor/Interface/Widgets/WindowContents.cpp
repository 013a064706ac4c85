// The application's settings pages, the pieces they share and the content of its other windows: one line
// each. A page or window in a file of its own registers here (see SettingsWindow.h and Windows.h).
#include "Quor/Interface/Widgets/AgentsPage.h"
#include "Quor/Interface/Widgets/EmailSignupView.h"
#include "Quor/Interface/Widgets/GeneralPageView.h"
#include "Quor/Interface/Widgets/LogoPage.h"
#include "Quor/Interface/Widgets/MusicPage.h"
#include "Quor/Interface/Widgets/NoLogoView.h"
#include "Quor/Interface/Widgets/SettingsWindow.h"
#include "Quor/Interface/Widgets/WhatsNew11View.h"
#include "Quor/Interface/Widgets/WhatsNew12View.h"
#include "Quor/Interface/Widgets/Windows.h"

namespace quor {

SettingsPages SettingsPages::standard() {
    SettingsPages pages;
    pages.add(SettingsTab::general, &makeGeneralPage);
    pages.add(SettingsTab::logo, &makeLogoPage);
    pages.add(SettingsTab::music, &makeMusicPage);
    pages.add(SettingsTab::agents, &makeAgentsPage);
    pages.agentRows = &makeAgentRows;
    pages.emailSignup = &makeSettingsEmailSignup;
    return pages;
}

WindowContents WindowContents::standard() {
    WindowContents contents;
    contents.settings = SettingsPages::standard();
    contents.windows[WindowTable::kWhatsNew12] = &makeWhatsNew12View;
    contents.windows[WindowTable::kWhatsNew] = &makeWhatsNewView;
    contents.windows[WindowTable::kNoLogo] = &makeNoLogoView;
    return contents;
}

} // namespace quor
