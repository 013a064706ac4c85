/*
 * Records the first launch and decides whether the 1.1 window is due, using the preferences as its
 * only memory.
 */
#include "Quor/Interface/Models/EmailAsk.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/Platform.h"
#include "Platform/Preferences/Preferences.h"

namespace quor {

bool EmailAsk::launched(platform::Preferences& prefs, bool hasLogo, double nowSince1970) {
    const bool firstSeenBefore = prefs.hasObject("firstSeen");
    // Must be read before the write below, which makes this false at later launches. A Mac without
    // the LED uses up its one chance too.
    const bool welcomedEarlier = !firstSeenBefore && prefs.boolFor("welcomed");
    if (!firstSeenBefore) prefs.set("firstSeen", nowSince1970);
    if (!hasLogo || !welcomedEarlier) return false;
    if (prefs.boolFor("whatsNew11Shown")) return false;
    prefs.set("whatsNew11Shown", true);
    prefs.set("emailNudgeDone", true);
    return true;
}

bool emailAskLaunched(bool hasLogo) {
    return EmailAsk::launched(platform::defaults(), hasLogo,
                              platform::clock().now() + platform::kUnixToReferenceDate);
}

} // namespace quor
