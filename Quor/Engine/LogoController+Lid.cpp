// The lid-closed light: what it lets the level chain show, keep-awake and the lid watcher, the display-awake
// assertion, the lid override in the brightness service, the closed minutes with the lock and the final
// sleep, and its settings.
#include "Quor/Engine/LogoController.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/Platform.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/Machine/Lock.h"
#include "Platform/Machine/Power.h"
#include "Platform/Machine/PowerAssertions.h"
#include "Platform/Preferences/Preferences.h"
#include "Quor/Hardware/LogoHardware.h"

#include <algorithm>
#include <string>

namespace quor {

namespace {
constexpr double kSleepLightPreviewSeconds = 10.0;
} // namespace

// ---- Predicates
// --------------------------------------------------------------------------------------------

bool LogoController::lidKeepsGoing() const {
    return *hasLogo && *litWithLidClosed && !(onBattery_ && *closedOnPowerOnly) && *lidClosed &&
           !closedTimeUp_;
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

// ---- Keep-awake, assertion and lid override
// ----------------------------------------------------------------

bool LogoController::closedLightAllowed() const {
    return *hasLogo && *litWithLidClosed && !(onBattery_ && *closedOnPowerOnly) && !*logoOff &&
           !closedTimeUp_ && !shuttingDown_ && !LogoHardware::closedIsUnsafe();
}

void LogoController::syncKeepingAwake() {
    syncClosedAssertion();
    // Whether or not the lid is closed: closing it must not sleep the machine before the engine reacts.
    if (closedLightAllowed()) {
        LogoHardware::startLidWatcher();
        keepingAwake_ = true;
        LogoHardware::keepAwakeWithLidClosed(true);
    } else {
        keepingAwake_ = false;
        LogoHardware::keepAwakeWithLidClosed(false);
    }
}

void LogoController::syncClosedAssertion() {
    bool wanted = lidKeepsGoing() && !externalDisplay_ && !shuttingDown_ && !*logoOff;
    auto* assertions = platform::services().assertions;
    if (wanted && closedAssertion_ == 0 && assertions) {
        closedAssertion_ = assertions->create(platform::assertions::kPreventUserIdleDisplaySleep,
                                              platform::assertions::kLevelOn,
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

// ---- The closed minutes
// ------------------------------------------------------------------------------------

void LogoController::checkClosedLimits() {
    auto* power = platform::services().power;
    bool external = LogoHardware::hasExternalDisplay();
    bool battery = power && power->providingSourceType() == platform::power::kBatteryPower;
    if (external != externalDisplay_ || battery != onBattery_) {
        // What held before the change, taken before refresh gives keep-awake back.
        bool wasKeepingAwake = keepingAwake_;
        bool wasClosed = *lidClosed;
        bool hadExternal = externalDisplay_;
        externalDisplay_ = external;
        onBattery_ = battery;
        refresh();
        // Unplugging a closed machine that may only glow on power sleeps it at once.
        if (wasKeepingAwake && wasClosed && !hadExternal && !external && *closedOnPowerOnly && battery)
            LogoHardware::sleepNow();
    }
    if (!*lidClosed) {
        closedSince_.reset();
        closedTimeUp_ = false;
        lockedWhileClosed_ = false;
        return;
    }
    if (!*hasLogo || !*litWithLidClosed || (onBattery_ && *closedOnPowerOnly) || closedTimeUp_ ||
        externalDisplay_)
        return;
    // Boot time: the minutes hold across sleep, and a step of the wall clock cannot keep a closed machine
    // awake.
    int64_t t = platform::clock().boottimeNs();
    if (!closedSince_) {
        // Read once per closing.
        closedLockDelay_ = LogoHardware::lockDelay();
        closedSince_ = t;
    }
    double closedFor = static_cast<double>(t - *closedSince_) / 1e9;
    lockIfDue(closedFor);
    if (closedFor >= LogoHardware::closedMinutes() * 60.0 || LogoHardware::closedIsUnsafe()) {
        closedTimeUp_ = true;
        // The light stops and keep-awake is given back before the machine is told to sleep.
        refresh();
        LogoHardware::sleepNow();
    }
}

void LogoController::lockIfDue(double closedFor) {
    if (!keepingAwake_ || lockedWhileClosed_ || screenLocked_ || !closedLockDelay_ ||
        closedFor < *closedLockDelay_)
        return;
    // Counts as locked even when the lock cannot be called.
    lockedWhileClosed_ = true;
    if (auto* lock = platform::services().lock) lock->lockScreenImmediate();
}

// ---- Settings
// ----------------------------------------------------------------------------------------------

void LogoController::setLitWithLidClosed(bool on) {
    if (on) {
        platform::Alerts* alerts = platform::services().alerts;
        bool accepted = false;
        if (alerts) {
            platform::AlertRequest request;
            request.message = "Glow with the lid closed?";
            request.informative = "Your Mac stays awake when closed, for up to " +
                               std::to_string(*closedMinutes) + " minutes, so don't put it in a bag. " +
                               "It goes to sleep sooner if the battery is low or it gets hot.";
            request.buttons = {"Turn On", "Cancel"};
            request.icon = platform::AlertRequest::Icon::application;
            accepted = alerts->runModal(request).button == 0;
        }
        if (!accepted) {
            // A bound switch snaps back.
            litWithLidClosed.notifyChanged();
            return;
        }
    }
    litWithLidClosed = on;
    platform::defaults().set("litWithLidClosed", on);
    refresh();
}

LogoController::LidClosed LogoController::lidClosedChoice() const {
    if (!*litWithLidClosed) return LidClosed::off;
    return *closedLook == quorkit::ClosedLook::sleepLight ? LidClosed::sleepLight : LidClosed::currentMode;
}

void LogoController::setLidClosed(LidClosed choice) {
    if (choice == LidClosed::off) {
        litWithLidClosed = false;
        platform::defaults().set("litWithLidClosed", false);
        refresh();
        return;
    }
    if (!*litWithLidClosed) setLitWithLidClosed(true);
    if (!*litWithLidClosed) return;
    setClosedLook(choice == LidClosed::sleepLight ? quorkit::ClosedLook::sleepLight
                                                  : quorkit::ClosedLook::same);
}

void LogoController::setClosedLook(quorkit::ClosedLook look) {
    closedLook = look;
    platform::defaults().set("closedLook", std::string(quorkit::rawValue(look)));
    refresh();
}

void LogoController::setClosedMinutes(int minutes) {
    const auto& choices = LogoHardware::closedMinuteChoices;
    if (std::find(choices.begin(), choices.end(), minutes) == choices.end()) return;
    closedMinutes = minutes;
    platform::defaults().set("closedMinutes", int64_t{minutes});
    checkClosedLimits();
}

bool LogoController::turnOnSleepLight() {
    if (!*litWithLidClosed) setLitWithLidClosed(true);
    if (!*litWithLidClosed) return false;
    closedLook = quorkit::ClosedLook::sleepLight;
    platform::defaults().set("closedLook", std::string(quorkit::rawValue(quorkit::ClosedLook::sleepLight)));
    refresh();
    if (isOn()) previewSleepLight();
    return true;
}

void LogoController::previewSleepLight() {
    if (countUsage) countUsage("sleep_light_previews");
    sleepLightPreviewEnd_.cancel();
    sleepLightPreviewing = true;
    refresh();
    sleepLightPreviewEnd_ = platform::mainLoop().after(kSleepLightPreviewSeconds, [weak = weak()] {
        auto self = weak.lock();
        if (!self) return;
        self->sleepLightPreviewing = false;
        self->refresh();
    });
}

} // namespace quor
