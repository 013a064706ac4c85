// What the lid-closed light and screen follow decide for the level chain. The lid-closed light itself (its
// keep-awake, the lid override, the minutes and the lock) and the screen-level reading are not part of the
// engine yet: with them off, the light never goes on with the lid closed and never follows the screen.
#include "Quor/Engine/LogoController.h"

#include "Platform/Core/Platform.h"
#include "Platform/Machine/Power.h"
#include "Platform/Machine/PowerAssertions.h"
#include "Quor/Hardware/LogoHardware.h"

namespace quor {

bool LogoController::lidKeepsGoing() const {
    return false;
}

bool LogoController::sitsOut() const {
    if (systemSleeping_) return true;
    if (lidKeepsGoing() && !externalDisplay_) return false;
    if (displayAsleep_) return true;
    Look shown = look();
    if (shown == Look::callout) return false;
    if (shown == Look::pulse) return screenLocked_;
    if (screenLocked_) return true;
    if (*lowPower) return !(followsBattery() && directTarget().motion.kind() == Effect::Motion::Kind::hold);
    return false;
}

bool LogoController::sleepLightShowing() const {
    if (look() == Look::callout) return false;
    return *sleepLightPreviewing ||
           (lidKeepsGoing() && !externalDisplay_ && *closedLook == quorkit::ClosedLook::sleepLight);
}

bool LogoController::matchingScreen() const {
    return *followsScreen && *hasLogo && !followsBattery();
}

void LogoController::syncKeepingAwake() {
    syncClosedAssertion();
    // The lid-closed light is never allowed, so lid-closed sleep is given back whenever this run took it.
    keepingAwake_ = false;
    LogoHardware::keepAwakeWithLidClosed(false);
}

void LogoController::syncClosedAssertion() {
    bool wanted = lidKeepsGoing() && !externalDisplay_ && !shuttingDown_ && !*logoOff;
    auto* assertions = platform::services().assertions;
    if (wanted && closedAssertion_ == 0 && assertions) {
        closedAssertion_ = assertions->create("PreventUserIdleDisplaySleep", 255,
                                              "Velaquor: keeping the logo lit with the lid closed");
    } else if (!wanted && closedAssertion_ != 0) {
        if (assertions) assertions->release(closedAssertion_);
        closedAssertion_ = 0;
    }
}

void LogoController::syncLid() {
    bool wanted = lidKeepsGoing() && wantsDirect();
    // With the lid open the service has its own lid state again.
    if (!*lidClosed) lidOverridden_ = false;
    if (wanted == lidOverridden_) return;
    if (!wanted) {
        endLidOverride();
        return;
    }
    lidOverridden_ = true;
    LogoHardware::setLidOverridden(true);
}

void LogoController::endLidOverride() {
    if (!lidOverridden_) return;
    lidOverridden_ = false;
    // Dark at once, as a closed lid wants.
    LogoHardware::setFadeDuration(0.0);
    LogoHardware::setLidOverridden(false);
}

void LogoController::checkClosedLimits() {
    auto* power = platform::services().power;
    bool external = LogoHardware::hasExternalDisplay();
    bool battery = power && power->providingSourceType() == platform::power::kBatteryPower;
    if (external != externalDisplay_ || battery != onBattery_) {
        externalDisplay_ = external;
        onBattery_ = battery;
        refresh();
    }
    if (!*lidClosed) {
        closedSince_.reset();
        closedTimeUp_ = false;
        lockedWhileClosed_ = false;
    }
}

void LogoController::syncScreenFollow() {
    screenFollowTimer_.cancel();
    screenLevel = std::nullopt;
    screenDownConfirmed = false;
}

} // namespace quor
