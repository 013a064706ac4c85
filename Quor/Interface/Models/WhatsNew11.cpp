/*
 * Builds the rows and feedback link of a what's-new window from the engine's current state, except
 * the sign-up answer, which is fixed at construction.
 */
#include "Quor/Interface/Models/WhatsNew11.h"

#include "Quor/Interface/Models/SupportMail.h"

namespace quor {

WhatsNew11Model::WhatsNew11Model(InterfaceEngine& engine)
    : engine_(engine), wasSignedUp_(engine.flag("emailSignedUp")) {}

WhatsNew11Model::Row WhatsNew11Model::lidClosedRow() {
    return {"lightbulb.fill", "Keep glowing when closed", "Modes keep running on a closed Mac."};
}

std::vector<WhatsNew11Model::Row> WhatsNew11Model::rows() const {
    // Read on each call, so a hot key changed while the window is open shows once the caller asks
    // again.
    const auto& shortcut = engine_.state().shortcut;
    const std::string key = shortcut ? shortcut->display() : "⌃⌘B";
    return {
        {"battery.75percent", "Battery mode", "The logo shows your charge, dimmer as it runs down."},
        {"keyboard", "On and off from any app",
         "Press " + key + ", or Option-click Velaquor in the menu bar."},
        {"power", "One simple switch", "And a menu bar icon that shows if the logo is on."},
        {"checkmark.seal", "And a lot of small fixes", "A cleaner Settings, and fewer surprises."},
    };
}

std::string WhatsNew11Model::feedbackURL() const {
    // The version is a literal: the mail names the release described, not the one running.
    return SupportMail::versionFeedbackURL(engine_.supportFacts().supportAddress, "1.1");
}

} // namespace quor
