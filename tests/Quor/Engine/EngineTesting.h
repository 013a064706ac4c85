#pragma once

#include "Platform/Preferences/Preferences.h"
#include "Platform/Sim/SimMac.h"
#include "tests/support/TestPlatform.h"

namespace enginetest {

// A Mac without the LED: the light is the ring drawn around the screen.
inline void makeRingMachine(platform::SimMac& mac) {
    mac.setModel("MacBookPro18,3");
    mac.setLogoPresent(false);
}

// Not the first run: the first one moves the settings over to the single switch and the steady light.
inline void notFirstRun() {
    platform::defaults().set("oneSwitch", true);
}

// No audio service and no recording permission: every meter start fails on a later turn, so the chain runs
// without a listening meter and no opening is left on the meters' queues when the test ends.
inline void withoutSound(platform::testing::TestPlatform& tp) {
    tp.services.audio = nullptr;
    tp.services.recordPermission = nullptr;
}

} // namespace enginetest
