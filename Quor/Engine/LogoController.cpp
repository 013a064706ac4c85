/*
 * Builds the controller, fills its published fields from the stored preferences and the hardware,
 * and holds the on/off switch, the one-time settings migration and the crash repair. make()
 * constructs and then loads, so a caller receives a controller whose settings are already in
 * place. Turning on or off splits by machine: with a logo the change must first be accepted by the
 * brightness service, without one it is only a stored flag, and both paths end in refresh(). The
 * preferences also carry state between runs: the migration leaves a marker that it has run, and
 * the repair looks for markers an interrupted run left set.
 */
#include "Quor/Engine/LogoController.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/Platform.h"
#include "Platform/Desktop/ControlCenter.h"
#include "Platform/Desktop/LoginItems.h"
#include "Platform/Machine/Power.h"
#include "Platform/Machine/SystemInfo.h"
#include "Platform/Preferences/Preferences.h"
#include "Quor/Hardware/Display.h"
#include "Quor/Hardware/LogoHardware.h"
#include "QuorKit/AgentHooks.h"
#include "QuorKit/MusicBetaFeel.h"

#include <algorithm>
#include <cmath>

namespace quor {

using platform::Value;

namespace {

// A stored number; a missing, ill-typed or non-finite one reads as missing.
std::optional<double> storedNumber(const std::string& key) {
    auto value = platform::defaults().object(key);
    if (!value) return std::nullopt;
    auto n = value->asNumber();
    if (!n || !std::isfinite(*n)) return std::nullopt;
    return n;
}

// A missing or unknown string falls through to ask, so a damaged preference can't settle the
// question silently.
LogoController::QuitWithLogoOff quitChoice(const std::optional<std::string>& raw) {
    if (raw == "keepOff") return LogoController::QuitWithLogoOff::keepOff;
    if (raw == "turnOn") return LogoController::QuitWithLogoOff::turnOn;
    return LogoController::QuitWithLogoOff::ask;
}

// The control centre shows the control's state from macOS 26 on.
constexpr platform::OsVersion controlsVersion{26, 0, 0};

} // namespace

// The constructor is private, so make_shared can't be used here. load() runs once the shared_ptr
// owns the object, which weak_from_this() depends on.
std::shared_ptr<LogoController> LogoController::make() {
    std::shared_ptr<LogoController> controller(new LogoController());
    controller->load();
    return controller;
}

LogoController::LogoController() = default;

// Every timer handle and observer connection is a member, so they all go with the controller.
LogoController::~LogoController() = default;

double LogoController::now() {
    return platform::clock().uptime();
}

// Equal steps of brightness multiply the luminance by equal factors: 0 gives 12.5 nits, 0.5 about
// 112 and 1 gives 1000. NaN is caught first because clamp would pass it through.
double LogoController::nitsFor(double brightness) {
    double b = std::isnan(brightness) ? 0 : std::clamp(brightness, 0.0, 1.0);
    return kMinNits * std::pow(80.0, b);
}

// NaN and anything under 12.5 nits give 0, which keeps the logarithm from going negative. The top
// is left open: 2000 nits gives about 1.16, so a caller that needs 0...1 has to clamp.
double LogoController::brightnessFor(double nits) {
    double n = std::isnan(nits) ? kMinNits : std::max(nits, kMinNits);
    return std::log(n / kMinNits) / kNitsExponent;
}

void LogoController::load() {
    auto& prefs = platform::defaults();
    platform::Platform& services = platform::services();

    logo = storedNumber("logo").value_or(1.0);
    effect = Effect::load(prefs.stringFor("effect"));
    hasLogo = LogoHardware::hasLogo();
    quitWithLogoOff = quitChoice(prefs.stringFor("quitWithLogoOff"));
    // Services may be null; without a power service the machine counts as not in low power mode.
    lowPower = services.power && services.power->lowPowerMode();
    musicIntensity = storedNumber("musicIntensity").value_or(0.5);
    musicStrobe = prefs.boolFor("musicStrobe");
    fastFlashing = prefs.boolFor("fastFlashing");
    classicMusic = prefs.boolFor("classicMusic");
    musicBetaFeel = quorkit::MusicBetaFeel::start(storedNumber(quorkit::MusicBetaFeel::key));
    musicBetaDark = prefs.boolFor("musicBetaDark");
    breatheSpeed = storedNumber("breatheSpeed").value_or(Effect::defaultBreatheSpeed);

    std::string home = homeFolder();
    const auto command = quorkit::HookCommand::current(executablePath());
    // With no known home folder the hook files aren't looked for, and both agents show as not
    // connected.
    claudeCodeConnected = !home.empty() && quorkit::AgentHooks::claudeCode(home, command).isInstalled();
    codexConnected = !home.empty() && quorkit::AgentHooks::codex(home, command).isInstalled();
    codexHeard = prefs.boolFor("codexHeard");
    openAtLogin = services.loginItems &&
                  services.loginItems->status() == platform::LoginItems::Status::enabled;

    // Read as an object so that a missing value can be told from a stored false: only a real
    // boolean counts, and anything else leaves the ring on.
    auto ring = prefs.object("ringOn");
    ringOn = ring && ring->is(Value::Kind::Bool) ? *ring->asBool() : true;
    batteryCharge = LogoHardware::batteryCharge();
    litWithLidClosed = prefs.boolFor("litWithLidClosed");
    closedOnPowerOnly = prefs.boolFor("litClosedOnPowerOnly");
    closedMinutes = LogoHardware::closedMinutes();
    auto look = prefs.stringFor("closedLook");
    closedLook = look ? quorkit::closedLookFromRaw(*look).value_or(quorkit::ClosedLook::same)
                      : quorkit::ClosedLook::same;
    followsScreen = prefs.boolFor("followsScreen");

    // This may come back null, and considerDirectMusic() checks for that before it tries the
    // direct drive.
    channel_ = PWMChannel::make(PWMChannel::logoNode);
    // One clock reading serves all three starts, so the effect, the ring motion and the follow
    // count from the same instant.
    double t = now();
    effectStart_ = t;
    ringMotionStart_ = t;
    followStart_ = t;
    onBattery_ = services.power && services.power->providingSourceType() == platform::power::kBatteryPower;
}

std::string LogoController::homeFolder() {
    platform::SystemInfo* info = platform::services().systemInfo;
    return info ? info->homeDirectory() : std::string();
}

std::string LogoController::executablePath() {
    platform::SystemInfo* info = platform::services().systemInfo;
    return info ? info->executablePath().value_or(std::string()) : std::string();
}

// ---- On and off --------------------------------------------------------------------------------------------

bool LogoController::isOn() const {
    return *hasLogo ? !*logoOff : *ringOn;
}

void LogoController::setOn(bool on) {
    // Setting the state it already has writes no preference and sends nothing to the hardware.
    if (on == isOn()) return;
    if (*hasLogo) {
        setLogoTurnedOff(!on);
        return;
    }
    ringOn = on;
    platform::defaults().set("ringOn", on);
    refresh();
}

void LogoController::setLogoTurnedOff(bool off) {
    // A switch bound to logoOff must snap back when nothing changed.
    if (!LogoHardware::switchLogo(!off)) {
        logoOff.notifyChanged();
        return;
    }
    // Stored only after the service took the switch, so a refused write leaves the preference and
    // logoOff as they were.
    platform::defaults().set("logoTurnedOff", off);
    publishLogoOff(off);
    refresh();
}

void LogoController::publishLogoOff(bool off) {
    // Read before the assignment below, which would otherwise hide whether the value changed; an
    // unchanged value skips the stored control state and the reload.
    bool old = *logoOff;
    logoOff = off;
    if (off == old) return;
    // The control's flag has the opposite sense of logoOff, and it is stored before the reload is
    // requested.
    platform::defaults().set("controlLogoOn", !off);
    platform::Platform& services = platform::services();
    if (services.controlCenter && services.systemInfo && services.systemInfo->osVersion() >= controlsVersion)
        services.controlCenter->reloadControls(platform::controls::kLogoKind);
}

// ---- One-time migration to the single switch ---------------------------------------------------------------

void LogoController::moveToOneSwitch() {
    auto& prefs = platform::defaults();
    if (prefs.boolFor("oneSwitch")) return;
    // Marked before the work, so the early returns below also count as done and the migration
    // isn't repeated at the next launch.
    prefs.set("oneSwitch", true);
    bool wasEnabled = prefs.boolFor("enabled");
    prefs.remove("enabled");
    // A user who had the old switch on keeps the stored effect and level; the rest applies only
    // when it was off or never set.
    if (wasEnabled) return;

    effect = Effect::steady;
    prefs.set("effect", std::string(Effect(Effect::steady).rawValue()));

    if (*hasLogo) {
        if (*logoOff) return;
        auto nits = LogoHardware::currentNits();
        // Without a reading the loaded level stays; with one, 112 nits becomes about 0.5 and
        // anything above 1000 is held at 1.
        if (!nits) return;
        // Start the steady light at the brightness the system was showing.
        logo = std::clamp(brightnessFor(*nits), 0.0, 1.0);
        prefs.set("logo", *logo);
    } else {
        ringOn = false;
        prefs.set("ringOn", false);
    }
}

// ---- Crash repair ------------------------------------------------------------------------------------------

void LogoController::recoverFromCrash() {
    auto& prefs = platform::defaults();

    if (prefs.boolFor("pulsing") || prefs.boolFor("logoLevelOverridden")) {
        LogoHardware::endPulse(!LogoHardware::isTurnedOff());
        // Clears "logoLevelOverridden" itself once the mapping is back, which is why only
        // "pulsing" is removed here.
        giveLevelBack(true);
        prefs.remove("pulsing");
    }

    if (prefs.boolFor("directMusic")) {
        prefs.remove("directMusic");
        if (!LogoHardware::isTurnedOff() && LogoHardware::client()) {
            // Dark, then lit at the service's own level: the service drives the LED again.
            LogoHardware::changeLight(0.3, LogoHardware::PowerStateEvent::goDark);
            // Kept in a member because the timer ends with its handle; a local one would leave the
            // logo dark. The callback is static and needs no controller.
            repairSecondHalf_ = platform::mainLoop().after(0.01, [] { finishMusicRepair(); });
        }
    }

    if (auto level = storedNumber("restoreScreen")) {
        // Without a built-in display the marker waits for a launch that has one.
        auto builtIn = BuiltInDisplay::find();
        // This leaves the whole function, so a repair added after this block would be skipped on a
        // machine without a built-in display.
        if (!builtIn) return;
        Brightness::set(*builtIn, static_cast<float>(*level));
        DisplayCurves::restoreBuiltInOnly();
        // Removed last, so a run that ends partway through restores the screen again at the next
        // launch.
        prefs.remove("restoreScreen");
    }
}

void LogoController::finishMusicRepair() {
    LogoHardware::sendEvent(LogoHardware::PowerStateEvent::lightUp);
    LogoHardware::setFadeDuration(0.0);
}

} // namespace quor
