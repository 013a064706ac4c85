#pragma once

namespace platform {
class Preferences;
}

namespace quor {

// The launch bookkeeping run at every launch: when the application first ran on this Mac ("firstSeen",
// seconds since 1970) and whether the what's-new window of version 1.1 is due.
namespace EmailAsk {

// In this order: the user counts as welcomed earlier when "firstSeen" is absent and "welcomed" is true; an
// absent "firstSeen" is set to nowSince1970 (also on a Mac without the LED); then the answer is true only
// with the LED, for a user welcomed earlier, while "whatsNew11Shown" is false, and a true answer stores
// "whatsNew11Shown" and "emailNudgeDone" (the window carries its own sign-up, so the menu's nudge retires).
bool launched(platform::Preferences& prefs, bool hasLogo, double nowSince1970);

} // namespace EmailAsk

// The launch chain's call, over the application's preferences and the platform's clock. Call it at every
// launch, after whatsNew12Due and whatever that answered: the bookkeeping must run even when the 1.2 window
// shows (that rule has already set "whatsNew11Shown", so this one then answers false). Main thread.
bool emailAskLaunched(bool hasLogo);

} // namespace quor
