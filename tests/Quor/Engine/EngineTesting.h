#pragma once

#include "Platform/Preferences/Preferences.h"
#include "Platform/Sim/SimMac.h"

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

} // namespace enginetest
