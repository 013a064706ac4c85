// Start-up, the observers of sleep, the screen lock and the displays, the 2 s settings check, and shutdown.
#include "Quor/Engine/LogoController.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/Platform.h"
#include "Platform/Machine/Displays.h"
#include "Platform/Machine/Lock.h"
#include "Platform/Machine/Power.h"
#include "Platform/Machine/WorkspaceEvents.h"
#include "Platform/Preferences/Preferences.h"
#include "Quor/Hardware/Display.h"
#include "Quor/Hardware/LogoHardware.h"
#include "Quor/Hardware/ScreenRing.h"
#include "QuorKit/AgentHooks.h"

namespace quor {

void LogoController::launch() {
    platform::mainLoop().assertMainThread();
    if (launched_) return;
    launched_ = true;
    platform::Platform& services = platform::services();
    auto& prefs = platform::defaults();

    recoverFromCrash();

    // Lid-closed sleep left off by a crash. The marker goes only once sleep is really back on, or nothing would
    // be left to repair it.
    if (prefs.boolFor("lidAwakeRequested") && !LogoHardware::hasExternalDisplay()) {
        if (LogoHardware::setClamshellSleepDisabled(false)) prefs.remove("lidAwakeRequested");
    }

    externalDisplay_ = LogoHardware::hasExternalDisplay();
    lidClosed = readLid();
    if (*lidClosed) {
        // Ends a lid override an earlier run left behind.
        LogoHardware::setLidOverridden(false);
    }
    LogoHardware::rememberAppleMapping();
    publishLogoOff(LogoHardware::isTurnedOff());
    moveToOneSwitch();
    fullRange = LogoHardware::hasFullRange();
    loadCurve();
    updateAgentHooks();
    displayAsleep_ = services.displays && services.displays->mainDisplayAsleep();
    screenLocked_ = services.lock && services.lock->sessionScreenIsLocked();

    attach(BuiltInDisplay::find());

    logoCheckTimer_ = platform::mainLoop().repeating(2.0, [weak = weak()] {
        if (auto self = weak.lock()) self->checkLogoSetting();
    });
    syncScreenFollow();
    observe();
}

void LogoController::observe() {
    platform::Platform& services = platform::services();
    auto weak = this->weak();

    if (services.displays) {
        platform::MainLoop* loop = &platform::mainLoop();
        // Called on the window server's thread: only hand the change to the main loop.
        observers_.push_back(services.displays->onReconfigure([weak, loop](platform::DisplayId, uint32_t flags) {
            if (flags & platform::displays::kBeginConfiguration) return;
            loop->post([weak] {
                if (auto self = weak.lock()) self->displaysChanged();
            });
        }));
    }

    if (services.workspace) {
        using platform::WorkspaceEvent;
        auto on = [&](WorkspaceEvent event, void (*handler)(LogoController&)) {
            observers_.push_back(services.workspace->observe(event, [weak, handler] {
                if (auto self = weak.lock()) handler(*self);
            }));
        };
        on(WorkspaceEvent::didWake, [](LogoController& c) { c.wake(); });
        on(WorkspaceEvent::screensDidWake, [](LogoController& c) { c.wake(); });
        on(WorkspaceEvent::willSleep, [](LogoController& c) {
            c.systemSleeping_ = true;
            c.refresh();
        });
        on(WorkspaceEvent::didWake, [](LogoController& c) {
            c.systemSleeping_ = false;
            c.refresh();
        });
        on(WorkspaceEvent::willSleep, [](LogoController& c) { c.displaysSlept(); });
        on(WorkspaceEvent::screensDidSleep, [](LogoController& c) { c.displaysSlept(); });

        auto lock = [&](const char* name, bool locked) {
            observers_.push_back(services.workspace->observeDistributed(name, [weak, locked] {
                auto self = weak.lock();
                if (!self || self->screenLocked_ == locked) return;
                self->screenLocked_ = locked;
                self->refresh();
            }));
        };
        lock(platform::workspace::kScreenIsLocked, true);
        lock(platform::workspace::kScreenIsUnlocked, false);
    }
}

void LogoController::wake() {
    if (displayAsleep_) {
        displayAsleep_ = false;
        refresh();
    }
    displaysChanged();
}

void LogoController::displaysSlept() {
    if (displayAsleep_) return;
    displayAsleep_ = true;
    refresh();
}

bool LogoController::readLid() const {
    // An unreadable lid counts as open.
    return *hasLogo && LogoHardware::lidClosed().value_or(false);
}

void LogoController::attach(std::optional<uint32_t> found) {
    if (frameRuns()) stop();
    display = found;
    if (!backend_) {
        // Made once and kept; it looks the built-in display up anew whenever it needs it.
        backend_ = std::make_unique<ScreenRing>([] { return BuiltInDisplay::find(); });
        backendName = backend_->name();
    }
    canDimBelowScreen = backend_ && backend_->canDimBelowScreen();
    refresh();
}

void LogoController::checkLogoSetting() {
    platform::Platform& services = platform::services();
    bool off = LogoHardware::isTurnedOff();
    bool low = services.power && services.power->lowPowerMode();
    bool full = LogoHardware::hasFullRange();
    bool closed = readLid();
    std::optional<double> charge = *batteryCharge;
    if (followsBattery())
        if (auto known = LogoHardware::batteryCharge()) charge = known;

    if (off == *logoOff && low == *lowPower && full == *fullRange && closed == *lidClosed && charge == *batteryCharge) {
        checkClosedLimits();
        syncKeepingAwake();
        return;
    }
    publishLogoOff(off);
    lowPower = low;
    fullRange = full;
    lidClosed = closed;
    batteryCharge = charge;
    refresh();
    checkClosedLimits();
    syncKeepingAwake();
}

void LogoController::displaysChanged() {
    // A change announced just before shutdown arrives after it.
    if (shuttingDown_) return;
    // A burst of changes is handled once, half a second after the last.
    pendingRefresh_ = platform::mainLoop().after(0.5, [weak = weak()] {
        if (auto self = weak.lock()) self->recheckDisplays();
    });
}

void LogoController::recheckDisplays() {
    std::optional<uint32_t> found = BuiltInDisplay::find();
    bool closed = readLid();
    bool lidChanged = closed != *lidClosed;
    lidClosed = closed;
    if (found != *display) {
        attach(found);
        if (lidChanged) checkClosedLimits();
    } else if (!lidChanged) {
        // The screen may have moved or changed size.
        if (frameRuns() && backend_) {
            backend_->invalidate();
            render();
        }
    } else {
        refresh();
        checkClosedLimits();
    }
}

void LogoController::updateAgentHooks() {
    std::string home = homeFolder();
    if (home.empty()) return;
    const auto command = quorkit::HookCommand::current(executablePath());
    auto claude = quorkit::AgentHooks::claudeCode(home, command);
    auto codex = quorkit::AgentHooks::codex(home, command);
    try {
        if (claude.needsUpdate()) claude.install();
        if (codex.needsUpdate() && codex.install()) {
            // Codex must report again before it counts as heard.
            codexHeard = false;
            platform::defaults().set("codexHeard", false);
        }
    } catch (const std::exception& error) {
        platform::log("Velaquor: could not update the agent hooks: %s", error.what());
    }
    claudeCodeConnected = claude.isInstalled();
    codexConnected = codex.isInstalled();
}

void LogoController::shutdown() {
    if (shuttingDown_) return;
    shuttingDown_ = true;

    if (testSecondsLeft->has_value()) finishTest();
    stopAllWorking();
    clearAlert();
    if (frameRuns()) stop();
    endLidOverride();
    if (directRuns()) stopDirect();

    if (levelKept_) {
        levelKept_ = false;
        keptNits_.reset();
        // The system's mapping back, without a lighting event.
        giveLevelBack(false);
    }

    if (music_ || musicListening->has_value()) stopMusic();
    if (mic_ || micListening->has_value()) stopMic();
    syncKeepingAwake();

    // The machine has its own state back and keeps it: nothing of the engine runs or listens any more, and
    // refresh returns. A crash repair still halfway through finishes now, or the LED would stay dark.
    if (repairSecondHalf_.active()) {
        repairSecondHalf_.cancel();
        finishMusicRepair();
    }
    observers_.clear();
    logoCheckTimer_.cancel();
    pendingRefresh_.cancel();
    screenFollowTimer_.cancel();
    landingTimer_.cancel();
    launchLevelPending_ = false;
    cycleTimers_.clear();
}

} // namespace quor
