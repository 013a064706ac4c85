#include "Quor/Hardware/LidWatcher.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/Platform.h"
#include "Platform/Machine/Displays.h"
#include "Platform/Machine/Power.h"
#include "Platform/Machine/Registry.h"
#include "Platform/Machine/SystemInfo.h"
#include "Platform/Machine/Tools.h"
#include "Platform/Preferences/Preferences.h"
#include "Quor/Hardware/LogoHardware.h"

namespace quor {

namespace {

constexpr double kPassInterval = 1;
constexpr double kParentGoneInterval = 2;
constexpr int64_t kLongOnBatteryNs = 10'000'000'000;
constexpr int64_t kSecondNs = 1'000'000'000;

bool lidIsClosed() {
    platform::Registry* registry = platform::services().registry;
    if (!registry) return false;
    platform::RegistryEntry root = registry->firstMatchingClass(platform::registry::kRootDomainClass);
    if (!root) return false;
    auto state = registry->property(root, platform::registry::kClamshellState);
    // An unreadable lid counts as open: the watcher never sleeps the machine on a guess.
    if (!state || !state->is(platform::Value::Kind::Bool)) return false;
    return *state->asBool();
}

bool onBatteryPower() {
    platform::Power* power = platform::services().power;
    if (!power) return false;
    return power->providingSourceType() == platform::power::kBatteryPower;
}

// Gives lid-closed sleep back; the marker goes only once the machine took the command.
void giveBackLidSleep() {
    if (LogoHardware::setClamshellSleepDisabled(false)) platform::defaults().remove("lidAwakeRequested");
}

} // namespace

LidWatcher::LidWatcher(int32_t applicationPid) : pid_(applicationPid) {
    if (platform::SystemInfo* info = platform::services().systemInfo) parentAtStart_ = info->parentPid();
}

int64_t LidWatcher::now() { return platform::clock().boottimeNs(); }

void LidWatcher::begin() {
    reset();
    if (applicationGone()) {
        parentGonePass();
        return;
    }
    watching_ = true;
    next_ = platform::mainLoop().after(kPassInterval, [this] { watchPass(); });
}

bool LidWatcher::applicationGone() const {
    platform::Tools* tools = platform::services().tools;
    if (!tools || tools->probe(pid_) != platform::ProbeResult::alive) return true;
    // Started by the application: a new parent means the application ended, even when its id is reused.
    if (platform::SystemInfo* info = platform::services().systemInfo)
        if (parentAtStart_ == pid_ && info->parentPid() != parentAtStart_) return true;
    return false;
}

void LidWatcher::reset() {
    closedSince_.reset();
    batterySince_.reset();
    fired_ = false;
}

void LidWatcher::sleepMachine() {
    if (platform::defaults().boolFor("lidAwakeRequested") && !LogoHardware::hasExternalDisplay()) giveBackLidSleep();
    LogoHardware::sleepNow();
    // One sleep per closing, whether or not the command started.
    fired_ = true;
}

void LidWatcher::watchPass() {
    auto& prefs = platform::defaults();
    if (!prefs.boolFor("litWithLidClosed") || !lidIsClosed()) {
        reset();
    } else {
        int64_t t = now();
        if (!closedSince_) closedSince_ = t;
        int64_t since = *closedSince_;

        bool longOnBattery = false;
        if (prefs.boolFor("litClosedOnPowerOnly") && prefs.boolFor("lidAwakeRequested") && onBatteryPower()) {
            if (!batterySince_) batterySince_ = t;
            longOnBattery = t - *batterySince_ >= kLongOnBatteryNs;
        } else {
            batterySince_.reset();
        }

        // With another display attached nothing is judged; the count goes on.
        if (!fired_ && !LogoHardware::hasExternalDisplay()) {
            if (LogoHardware::closedIsUnsafe() || longOnBattery ||
                t - since >= (LogoHardware::closedMinutes() * 60 + 60) * kSecondNs)
                sleepMachine();
        }
    }

    if (applicationGone()) {
        watching_ = false;
        parentGonePass();
        return;
    }
    next_ = platform::mainLoop().after(kPassInterval, [this] { watchPass(); });
}

void LidWatcher::parentGonePass() {
    bool requested = platform::defaults().boolFor("lidAwakeRequested");
    if (!LogoHardware::hasExternalDisplay()) {
        if (requested) giveBackLidSleep();
        exit();
        return;
    }
    // With another display attached the machine stays awake with the lid closed anyway; the request is given
    // back when the display goes, unless another instance of the application takes over.
    if (!requested) {
        exit();
        return;
    }
    next_ = platform::mainLoop().after(kParentGoneInterval, [this] { parentGoneRound(); });
}

void LidWatcher::parentGoneRound() {
    platform::SystemInfo* info = platform::services().systemInfo;
    platform::Tools* tools = platform::services().tools;
    auto bundle = info ? info->bundleIdentifier() : std::nullopt;
    if (bundle && tools) {
        int32_t own = info->pid();
        for (int32_t pid : tools->runningInstances(*bundle))
            if (pid != own) {
                exit();
                return;
            }
    }
    parentGonePass();
}

void LidWatcher::exit() {
    if (exited_) return;
    exited_ = true;
    next_.cancel();
    if (onExit) onExit(0);
}

} // namespace quor
