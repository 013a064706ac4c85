/*
 * Works out the General page's rows from the engine's state, one stored flag and the footer
 * addresses, and passes the controls' actions to the engine. rows() gathers those inputs and
 * rowsFor() depends on nothing else, so a state filled in by hand is enough to try it. The setters
 * keep no value here: a change shows once the engine's state or flag carries it and rows() is
 * called again.
 */
#include "Quor/Interface/Models/GeneralPage.h"

#include "Quor/Shell/ServiceSettings.h"

namespace quor {

GeneralPage::Addresses GeneralPage::Addresses::fromSettings() {
    Addresses a;
    a.supportAddress = ServiceSettings::supportAddress();
    a.socialLabel = ServiceSettings::socialProfileLabel();
    a.socialURL = ServiceSettings::socialProfileURL();
    a.termsURL = ServiceSettings::termsURL();
    a.privacyURL = ServiceSettings::privacyURL();
    return a;
}

// The addresses are kept as given here, while the state and the flag are read anew at each rows()
// call.
GeneralPage::GeneralPage(InterfaceEngine& engine, Addresses addresses)
    : engine_(engine), addresses_(std::move(addresses)) {}

GeneralPage::Rows GeneralPage::rows() const {
    return rowsFor(engine_.state(), engine_.flag(kMenuBarShowsModeKey), addresses_);
}

GeneralPage::Rows GeneralPage::rowsFor(const EngineState& s, bool menuBarShowsMode,
                                       const Addresses& addresses) {
    Rows rows;
    rows.versionText = "Version " + (s.shortVersion ? *s.shortVersion : std::string("dev"));
    rows.checkForUpdates = s.hasUpdater;
    rows.openAtLogin = s.openAtLogin;
    rows.shortcutRow = s.hasLogo;
    rows.menuBarModeRow = s.hasLogo;
    rows.menuBarShowsMode = menuBarShowsMode;
    if (s.hasLogo) {
        switch (s.quitWithLogoOff) {
        // Leaves quitDetail empty, which means no quitting row; askAgain() makes the row go this
        // way.
        case EngineState::QuitWithLogoOff::ask:
            break;
        case EngineState::QuitWithLogoOff::keepOff:
            rows.quitDetail = "Keeps it off.";
            break;
        case EngineState::QuitWithLogoOff::turnOn:
            rows.quitDetail = "Turns it back on.";
            break;
        }
    }
    // The comparison includes 27.0.0 itself, while a 26.9.0 system still gets the "Allow in the
    // Menu Bar" wording.
    if (s.menuIconHidden)
        rows.hiddenIconDetail = s.osVersion >= platform::OsVersion{27, 0, 0}
                                    ? "Turn it on in Menu Bar Controls, or free up space."
                                    : "Turn it on under Allow in the Menu Bar, or free up space.";
    rows.agentRows = !s.hasLogo;
    rows.usageSharing = s.usageSharing;
    if (!addresses.supportAddress.empty())
        rows.links.push_back({addresses.supportAddress, "mailto:" + addresses.supportAddress});
    // The URL alone decides whether the link exists: a label without one adds nothing, and a URL
    // without a label serves as its own text.
    if (!addresses.socialURL.empty())
        rows.links.push_back({addresses.socialLabel.empty() ? addresses.socialURL : addresses.socialLabel,
                              addresses.socialURL});
    if (!addresses.termsURL.empty()) rows.links.push_back({"Terms", addresses.termsURL});
    if (!addresses.privacyURL.empty()) rows.links.push_back({"Privacy", addresses.privacyURL});
    return rows;
}

void GeneralPage::setOpenAtLogin(bool on) {
    engine_.setOpenAtLogin(on);
}

void GeneralPage::setMenuBarShowsMode(bool on) {
    engine_.setMenuBarShowsMode(on);
}

void GeneralPage::askAgain() {
    engine_.setQuitWithLogoOff(EngineState::QuitWithLogoOff::ask);
}

void GeneralPage::setUsageSharing(bool on) {
    engine_.setUsageSharing(on);
}

void GeneralPage::checkForUpdates() {
    engine_.checkForUpdates();
}

void GeneralPage::open(const Link& link) {
    engine_.openURL(link.url);
}

} // namespace quor
