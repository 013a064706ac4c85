// The setters that ask or act beyond storing a value: full range, the flashing looks, the breath speed, the
// music settings, opening at login, quitting with the logo off, and the clean-up a brightness test leaves.
#include "Quor/Engine/LogoController.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/Platform.h"
#include "Platform/Desktop/Application.h"
#include "Platform/Desktop/LoginItems.h"
#include "Platform/Preferences/Preferences.h"
#include "Quor/Hardware/Display.h"
#include "Quor/Hardware/LogoHardware.h"
#include "QuorKit/MusicBetaFeel.h"

#include <algorithm>
#include <cmath>

namespace quor {

using platform::AlertRequest;

namespace {
constexpr double kFullRangeReread = 3.0; // the brightness service restarts after the administrator command
constexpr double kSpeedSettle = 0.4;
constexpr double kOpenAtLoginDelay = 1.5;

const char* rawValue(LogoController::QuitWithLogoOff value) {
    switch (value) {
    case LogoController::QuitWithLogoOff::keepOff:
        return "keepOff";
    case LogoController::QuitWithLogoOff::turnOn:
        return "turnOn";
    case LogoController::QuitWithLogoOff::ask:
        break;
    }
    return "ask";
}
} // namespace

// ---- Alerts
// ------------------------------------------------------------------------------------------------

std::optional<platform::AlertAnswer> LogoController::runAlert(const AlertRequest& request) {
    platform::Platform& services = platform::services();
    // Outside the running application there is nobody to ask.
    if (!services.application || !services.alerts) return std::nullopt;
    return services.alerts->runModal(request);
}

AlertRequest LogoController::fullRangeAlert(bool on) {
    AlertRequest request;
    request.icon = AlertRequest::Icon::application;
    if (on) {
        request.message = "Use full brightness in any room?";
        request.informative =
            "This lets your logo glow at full brightness in any room. macOS will ask for your password once.";
        request.buttons = {"Continue", "Cancel"};
    } else {
        request.message = "Put the brightness limit back?";
        request.informative = "macOS will limit your logo's brightness again. It will ask for your password.";
        request.buttons = {"Put It Back", "Cancel"};
    }
    return request;
}

AlertRequest LogoController::flashingAlert(const std::string& mode) {
    AlertRequest request;
    request.style = AlertRequest::Style::warning;
    request.icon = AlertRequest::Icon::none;
    request.message = "Turn on " + mode + "?";
    request.informative =
        std::string("In a dark room the flashes can light up the wall around you. A small number of "
                    "people can have a seizure from flashing light, even with no history of "
                    "epilepsy.\n\n") +
        "Don't use " + mode + " if you or anyone who can see it has epilepsy or is sensitive to " +
        "flashing light. " +
        "Stop right away if anyone feels dizzy or unwell, or has a headache or blurred vision.";
    request.buttons = {"Turn On", "Cancel"};
    return request;
}

bool LogoController::confirmFlashing(const std::string& mode) {
    auto& prefs = platform::defaults();
    if (prefs.boolFor(kFlashWarningKey)) return true;
    auto answer = runAlert(flashingAlert(mode));
    if (!answer || answer->button != 0) return false;
    // One acceptance covers every flashing look.
    prefs.set(kFlashWarningKey, true);
    return true;
}

// ---- Full range
// --------------------------------------------------------------------------------------------

void LogoController::setFullRange(bool on) {
    auto self = shared_from_this(); // the modal run may drop the last other reference
    auto answer = runAlert(fullRangeAlert(on));
    // The administrator prompt blocks the main loop until it is answered; the repeating timers collapse what
    // they missed into one tick, so nothing piles up behind it.
    if (!answer || answer->button != 0 || shuttingDown_ || !LogoHardware::setFullRange(on)) {
        fullRange.notifyChanged();
        return;
    }
    fullRange = on;
    fullRangeReread_ = platform::mainLoop().after(kFullRangeReread, [weak = weak()] {
        auto me = weak.lock();
        if (!me || me->shuttingDown_) return;
        me->fullRange = LogoHardware::hasFullRange();
        if (me->backend_) me->backend_->invalidate();
        // The restarted service lost the engine's level: write it anew.
        me->appliedNits_.reset();
        me->keptNits_.reset();
        me->refresh();
    });
}

// ---- Flashing looks and the music settings
// ------------------------------------------------------------------

void LogoController::setMusicStrobe(bool on) {
    if (on && !confirmFlashing("Strobe")) {
        musicStrobe.notifyChanged();
        return;
    }
    musicStrobe = on;
    // A fresh count: flashes allowed before the change must not use up the new setting's first second.
    strobeLimiter_.reset();
    platform::defaults().set("musicStrobe", on);
}

void LogoController::setFastFlashing(bool on) {
    if (on && !confirmFlashing("Fast flashing")) {
        fastFlashing.notifyChanged();
        return;
    }
    fastFlashing = on;
    platform::defaults().set("fastFlashing", on);
    refreshDirectMusicLook();
}

void LogoController::setMusicIntensity(double value) {
    if (!std::isfinite(value)) {
        musicIntensity.notifyChanged();
        return;
    }
    musicIntensity = std::clamp(value, 0.0, 1.0);
    platform::defaults().set("musicIntensity", *musicIntensity);
}

void LogoController::setMusicBetaFeel(double feel) {
    if (!std::isfinite(feel)) {
        musicBetaFeel.notifyChanged();
        return;
    }
    musicBetaFeel = std::clamp(feel, 0.0, 1.0);
    platform::defaults().set(quorkit::MusicBetaFeel::key, *musicBetaFeel);
    applyMusicBetaFeel();
}

// ---- Breath speed
// ------------------------------------------------------------------------------------------

void LogoController::setBreatheSpeed(double speed) {
    if (!std::isfinite(speed)) {
        breatheSpeed.notifyChanged();
        return;
    }
    breatheSpeed = std::clamp(speed, 0.0, 1.0);
    platform::defaults().set("breatheSpeed", *breatheSpeed);

    // A dragged slider restarts the breath once, after it has been still; the ring reads the period every
    // frame and needs none of this.
    pendingSpeedChange_ = platform::mainLoop().after(kSpeedSettle, [weak = weak()] {
        auto me = weak.lock();
        if (!me || !me->directRuns()) return;
        if (!me->directMotion_ || me->directMotion_->kind() != Effect::Motion::Kind::breathe) return;
        me->newChain();
    });
}

// ---- Opening at login
// --------------------------------------------------------------------------------------

void LogoController::askAboutOpenAtLogin() {
    auto& prefs = platform::defaults();
    if (!*hasLogo || *openAtLogin || prefs.boolFor("askedOpenAtLogin")) return;
    // Asked once per installation, whatever the answer.
    prefs.set("askedOpenAtLogin", true);
    openAtLoginQuestion_ = platform::mainLoop().after(kOpenAtLoginDelay, [weak = weak()] {
        auto me = weak.lock();
        if (!me || me->shuttingDown_) return;
        AlertRequest request;
        request.icon = AlertRequest::Icon::application;
        request.message = "Open Velaquor at login?";
        request.informative = "So your logo keeps glowing after you restart your Mac.";
        request.buttons = {"Open at Login", "Not Now"};
        auto answer = runAlert(request);
        if (answer && answer->button == 0 && !me->shuttingDown_) me->setOpenAtLogin(true);
    });
}

void LogoController::setOpenAtLogin(bool on) {
    platform::LoginItems* items = platform::services().loginItems;
    if (items) {
        auto error = on ? items->registerMain() : items->unregisterMain();
        if (error) platform::log("Velaquor: open at login: %s", error->c_str());
    }
    openAtLogin = items && items->status() == platform::LoginItems::Status::enabled;
}

// ---- Quitting
// ----------------------------------------------------------------------------------------------

void LogoController::setQuitWithLogoOff(QuitWithLogoOff value) {
    quitWithLogoOff = value;
    platform::defaults().set("quitWithLogoOff", std::string(rawValue(value)));
}

void LogoController::quit() {
    if (*hasLogo && *logoOff) {
        switch (*quitWithLogoOff) {
        case QuitWithLogoOff::ask:
            // The question quits by itself.
            askAboutQuitting();
            return;
        case QuitWithLogoOff::turnOn:
            switchOnForQuit();
            break;
        case QuitWithLogoOff::keepOff:
            break;
        }
    }
    terminateApplication();
}

void LogoController::askAboutQuitting() {
    auto self = shared_from_this();
    AlertRequest request;
    request.icon = AlertRequest::Icon::application;
    request.message = "Your logo is off";
    request.informative = "It can stay off after you quit, or go back to normal.";
    request.buttons = {"Keep It Off and Quit", "Turn It On and Quit", "Cancel"};
    request.suppressionTitle = "Don't ask again";
    auto answer = runAlert(request);
    // Cancel, or closed without a choice: nothing is stored and the application keeps running. A shutdown
    // that ran meanwhile has already settled everything.
    if (!answer || (answer->button != 0 && answer->button != 1) || shuttingDown_) return;
    bool turnOn = answer->button == 1;
    if (answer->suppressed) setQuitWithLogoOff(turnOn ? QuitWithLogoOff::turnOn : QuitWithLogoOff::keepOff);
    if (turnOn) switchOnForQuit();
    terminateApplication();
}

void LogoController::switchOnForQuit() {
    // A refused write leaves the logo off, and says so; the application still quits.
    if (!LogoHardware::switchLogo(true)) return;
    platform::defaults().set("logoTurnedOff", false);
    // The control shows the state it was last told: tell it the logo is on.
    publishLogoOff(false);
}

void LogoController::terminateApplication() {
    if (auto* application = platform::services().application) application->terminate();
}

// ---- The brightness test's clean-up
// ------------------------------------------------------------------------

void LogoController::finishTest() {
    testTimer_.cancel();
    if (display->has_value()) {
        Brightness::set(**display, testSaved_.value_or(static_cast<float>(*screen)));
        DisplayCurves::restoreBuiltInOnly();
    }
    platform::defaults().remove("restoreScreen");
    testSecondsLeft = std::nullopt;
    paused_ = false;
    refresh();
}

} // namespace quor
