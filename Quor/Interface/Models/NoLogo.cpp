/*
 * Holds the actions offered on a Mac without the glowing logo: opening the site and social pages,
 * or using the app anyway. Addresses, labels and the model are asked from the engine's support
 * facts at each call.
 */
#include "Quor/Interface/Models/NoLogo.h"

#include "Quor/Interface/Models/SupportMail.h"
#include "QuorKit/LogoModels.h"

namespace quor {

bool NoLogoModel::offersLogoGlows() const {
    // A model the list does not name keeps the offer; only a listed one loses it.
    return !quorkit::LogoModels::knownWithout(engine_.supportFacts().model);
}

std::string NoLogoModel::logoGlowsHelp() const {
    return "Use Velaquor anyway, and email " + engine_.supportFacts().supportAddress +
           " with this Mac's model";
}

std::string NoLogoModel::socialLabel() const {
    std::string label = engine_.supportFacts().socialLabel;
    return label.empty() ? kSocialLabel : label;
}

bool NoLogoModel::openSupported() {
    return engine_.openURL(SupportMail::sitePage(engine_.supportFacts().siteAddress, kSupportedPath));
}

bool NoLogoModel::openSocial() {
    return engine_.openURL(engine_.supportFacts().socialAddress);
}

void NoLogoModel::useAnyway() {
    platform::AlertRequest ask;
    ask.message = "Use Velaquor anyway?";
    ask.informative =
        "It only works if this Mac really has the glowing logo. The M5 Pro and M5 Max MacBook Pro "
        "without the PROLED display look the same but have no light behind the logo.";
    ask.buttons = {"Use Anyway", "Cancel"};
    // 0 is the place of "Use Anyway" in the buttons; any other answer leaves everything unchanged.
    if (engine_.runAlert(ask) != 0) return;
    engine_.setFlag("logoUseAnyway");
    engine_.openURL(HelpEmail::url(engine_.supportFacts()));
    // The flag and the mail come before this, and terminate comes last because it ends the running
    // copy. A mail that fails to open does not stop the restart.
    engine_.relaunch();
    engine_.terminate();
}

} // namespace quor
