// Battery, heat, displays and the lid: what decides whether the logo may stay lit with the lid closed.
#include "Quor/Hardware/LogoHardware.h"

#include "Platform/Core/Platform.h"
#include "Platform/Machine/Displays.h"
#include "Platform/Machine/Lock.h"
#include "Platform/Machine/Power.h"
#include "Platform/Machine/Registry.h"
#include "Platform/Machine/Tools.h"
#include "Platform/Preferences/Preferences.h"
#include "QuorKit/LidAwake.h"
#include "QuorKit/LockDelay.h"

#include <algorithm>

namespace quor::LogoHardware {

using platform::Value;

// The charge of the first internal battery whose two capacities are integers, as a share of the
// maximum: 45 of 60 gives 0.75. Entries with another type or shape are passed over, and nullopt
// means that no usable one was left.
std::optional<double> batteryCharge() {
    platform::Power* power = platform::services().power;
    if (!power) return std::nullopt;
    auto sources = power->powerSources();
    if (!sources) return std::nullopt;
    const Value::Array* list = sources->asArray();
    if (!list) return std::nullopt;
    for (const Value& source : *list) {
        const Value::Dictionary* description = source.asDictionary();
        if (!description) continue;
        const Value* type = description->find(platform::power::kType);
        if (!type || type->asString() != platform::power::kInternalBattery) continue;
        const Value* current = description->find(platform::power::kCurrentCapacity);
        const Value* max = description->find(platform::power::kMaxCapacity);
        if (!current || !max || !current->is(Value::Kind::Int) || !max->is(Value::Kind::Int)) continue;
        int64_t c = *current->asInteger(), m = *max->asInteger();
        // Keeps the division below from a zero or negative maximum.
        if (m <= 0) continue;
        double charge = static_cast<double>(c) / static_cast<double>(m);
        return std::clamp(charge, 0.0, 1.0);
    }
    return std::nullopt;
}

// Heat is judged before the power source, so a serious thermal state counts on mains power too.
// Whatever cannot be read counts as no reason to sleep: LidWatcher then goes by its time limits
// alone.
bool closedIsUnsafe() {
    platform::Power* power = platform::services().power;
    if (!power) return false;
    auto thermal = power->thermalState();
    if (thermal == platform::ThermalState::serious || thermal == platform::ThermalState::critical) return true;
    auto type = power->providingSourceType();
    if (!type) return false;
    if (*type == platform::power::kBatteryPower) {
        auto charge = batteryCharge();
        // Strictly below a fifth: 19 of 100 is too low, 20 of 100 is not.
        if (charge && *charge < 0.2) return true;
    }
    return false;
}

bool hasExternalDisplay() {
    platform::Displays* displays = platform::services().displays;
    if (!displays) return false;
    for (platform::DisplayId id : displays->online(16))
        if (!displays->isBuiltIn(id)) return true;
    return false;
}

// True only when the root domain was found, the connection opened and the call returned 0. Callers
// rely on this before they drop the "lidAwakeRequested" marker, so a failure on the way must not
// be reported as success.
bool setClamshellSleepDisabled(bool disabled) {
    platform::Registry* registry = platform::services().registry;
    if (!registry) return false;
    platform::RegistryEntry root = registry->firstMatchingClass(platform::registry::kRootDomainClass);
    if (!root) return false;
    platform::RegistryOpen open = registry->openUserClient(root, 0);
    if (open.status != 0 || !open.connection.isOpen()) return false;
    int32_t status = open.connection.callScalar(platform::registry::kClamshellSleepSelector, {disabled ? 1u : 0u});
    // Closed before the status is judged, so a refused call leaves no connection open either.
    open.connection.close();
    return status == 0;
}

// Carries out the step that LidAwake picks from the wish, the stored marker and the attached
// displays. False means the call left the request as it was: either the take-back failed or the
// step was to wait.
bool keepAwakeWithLidClosed(bool wanted) {
    auto& prefs = platform::defaults();
    bool asked = prefs.boolFor("lidAwakeRequested");
    bool otherScreen = hasExternalDisplay();
    switch (quorkit::LidAwake::step(wanted, asked, otherScreen)) {
    case quorkit::LidAwake::Step::ask:
        // The marker goes first, so that a crash in between still leaves the repair to do.
        prefs.set("lidAwakeRequested", true);
        setClamshellSleepDisabled(true);
        return true;
    case quorkit::LidAwake::Step::takeBack:
        // Only a re-enable that was taken clears the marker; otherwise sleep would stay off with nothing left
        // to give it back.
        if (!setClamshellSleepDisabled(false)) return false;
        prefs.remove("lidAwakeRequested");
        return true;
    case quorkit::LidAwake::Step::wait:
        return false;
    case quorkit::LidAwake::Step::nothing:
        return true;
    }
    return true;
}

// Only a value from closedMinuteChoices is passed on; any other stored number gives 30. LidWatcher
// adds a minute of its own, so 30 makes a limit of 30 * 60 + 60 = 1860 seconds.
int closedMinutes() {
    int64_t stored = platform::defaults().integerFor("closedMinutes");
    for (int choice : closedMinuteChoices)
        if (stored == choice) return choice;
    return 30;
}

void sleepNow() {
    platform::Tools* tools = platform::services().tools;
    if (!tools) return;
    (void)tools->spawn(platform::tools::kPmset, {platform::tools::kSleepNow});
}

// Combines two separate answers. Without the grace period answer there is no result at all, but an
// answer without a usable number only leaves grace empty, and LockDelay still gets the enabled
// flag to decide with.
std::optional<double> lockDelay() {
    platform::Lock* lock = platform::services().lock;
    if (!lock) return std::nullopt;
    auto answer = lock->gracePeriodAnswer();
    if (!answer) return std::nullopt;
    std::optional<int64_t> grace;
    if (const Value::Dictionary* dict = answer->asDictionary())
        if (const Value* period = dict->find(platform::Lock::kGracePeriod))
            if (period->asNumber()) grace = period->asInteger();
    std::optional<bool> enabled;
    // An empty flag means the state is unknown, which is kept apart from a lock that is switched
    // off.
    if (auto result = lock->screenLockEnabled()) enabled = *result != 0;
    return quorkit::LockDelay::seconds(grace, enabled);
}

} // namespace quor::LogoHardware
