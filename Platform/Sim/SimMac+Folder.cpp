// The simulated Mac's link to its folder: outside state in, LED report out.

#include "Platform/Sim/SimCommand.h"
#include "Platform/Sim/SimFolder.h"
#include "Platform/Sim/SimMacState.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace platform {

namespace {

constexpr double kLedReportInterval = 0.05; // at most 20 reports a second

const char* thermalName(ThermalState s) {
    switch (s) {
    case ThermalState::nominal:
        return "nominal";
    case ThermalState::fair:
        return "fair";
    case ThermalState::serious:
        return "serious";
    case ThermalState::critical:
        return "critical";
    }
    // Reached only by a value outside the enumeration, since each named state returns above.
    return "nominal";
}

// The match is exact and case-sensitive. Any other text gives nothing, and applyOutsideState then
// leaves the thermal state alone.
std::optional<ThermalState> thermalFrom(const std::string& s) {
    if (s == "nominal") return ThermalState::nominal;
    if (s == "fair") return ThermalState::fair;
    if (s == "serious") return ThermalState::serious;
    if (s == "critical") return ThermalState::critical;
    return std::nullopt;
}

// Turns the raw model bytes into text, stopping at the first zero byte, so a terminator or padding
// doesn't reach the report. The bytes of "Mac" followed by two zeros give "Mac"; an absent model
// gives empty text.
std::string modelText(const std::optional<Value::Bytes>& bytes) {
    if (!bytes) return {};
    std::string s;
    for (uint8_t b : *bytes) {
        if (b == 0) break;
        s.push_back(static_cast<char>(b));
    }
    return s;
}

} // namespace

// Does nothing while no folder is attached. Call it with the mutex held, since attachFolder and
// detachFolder change the pointer under it.
void SimMac::Impl::writeFolderKey(const std::string& key, const Value& value) {
    if (folder) folder->setMachine(key, value);
}

// Schedules one LED report and folds further changes into it: while a report is pending, later
// calls return at once, and the report picks up the state at the time it is written. Call it with
// the mutex held.
void SimMac::Impl::noteLedChange(SimMac& mac) {
    if (!folder || !reportLed || ledReportPending) return;
    ledReportPending = true;
    // Waits out what is left of the interval since the last report. With a report at 10.00 and a
    // change at 10.02, the delay is 0.03; with a change at 10.30 it is 0.
    double delay = std::max(0.0, lastLedReportAt + kLedReportInterval - now());
    Liveness::Token alive = life.token();
    SimMac* target = &mac;
    ledReportTimer = loop.after(delay, [alive, target] {
        if (!alive.alive()) return;
        target->flushLedReport();
    });
}

void SimMac::flushLedReport() {
    SimFolder* folder;
    Value::Dictionary report;
    {
        std::lock_guard lock(impl_->mutex);
        // Cleared before the report is built, so a change that arrives during the writing can
        // schedule another report instead of being lost.
        impl_->ledReportPending = false;
        folder = impl_->folder;
        if (!folder || !impl_->reportLed) return;
        impl_->lastLedReportAt = impl_->now();
    }
    // Built and written with the mutex released, because ledReport takes it itself and the write
    // shouldn't hold up the rest of the Sim.
    report = ledReport();
    folder->writeLed(report);
    std::lock_guard lock(impl_->mutex);
    // A fade in progress keeps changing the LED: keep reporting until it ends.
    double t = impl_->now();
    if (!impl_->fadeOver(t)) impl_->noteLedChange(*this);
}

// The order matters: drop the old folder, restore the LED mode, apply the machine state, and only
// then start watching and schedule the first report.
void SimMac::attachFolder(SimFolder& folder, bool reportLed) {
    detachFolder();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->folder = &folder;
        impl_->reportLed = reportLed;
        // Forgetting the old values makes each key in the new folder count as changed, so its
        // whole state is applied once.
        impl_->lastApplied = {};
    }
    // The LED's switch belongs to the machine, not to one run: a logo switched off stays off for the next
    // application, as the last report left it.
    if (reportLed)
        if (auto led = folder.readLed())
            if (const Value* mode = led->find("mode"); mode && mode->asInteger()) {
                std::lock_guard lock(impl_->mutex);
                double t = impl_->now();
                // Time up to t is accounted for under the old mode before the mode changes.
                impl_->catchUp(t);
                // The stored number is reduced to two cases: 0 stays 0, and anything else becomes
                // 2.
                impl_->mode = *mode->asInteger() == 0 ? 0 : 2;
                impl_->retarget(t, true);
            }
    applyOutsideState(folder.machine());
    Liveness::Token alive = impl_->life.token();
    Impl* m = impl_.get();
    Connection watch = folder.watchMachine([this, alive, m] {
        if (!alive.alive()) return;
        // The watcher only posts to the loop, and the state is applied there. The token is tested
        // again inside, since the Sim may go away between posting and running.
        m->loop.post([this, alive] {
            if (!alive.alive()) return;
            SimFolder* f;
            {
                std::lock_guard lock(impl_->mutex);
                // The folder is looked up again when the task runs, because it may have been
                // detached or replaced since the task was posted.
                f = impl_->folder;
            }
            if (f) applyOutsideState(f->machine());
        });
    });
    std::lock_guard lock(impl_->mutex);
    impl_->folderWatch = std::move(watch);
    impl_->noteLedChange(*this);
}

void SimMac::detachFolder() {
    Connection watch;
    {
        std::lock_guard lock(impl_->mutex);
        // Moved out under the mutex and disconnected after it is released, because disconnect can
        // wait for a callback.
        watch = std::move(impl_->folderWatch);
        impl_->folder = nullptr;
        impl_->ledReportTimer.cancel();
        // Without this, noteLedChange would go on seeing a pending report whose timer is
        // cancelled, and the next folder would never get one.
        impl_->ledReportPending = false;
    }
    watch.disconnect(); // waits for a report in progress, so nothing calls in after this
}

// Works in two passes: collect the changed keys under the mutex, then apply them without it, since
// the setters lock for themselves and plugging a display in waits for callbacks. A key missing
// from state leaves its setting as it is.
void SimMac::applyOutsideState(const Value::Dictionary& state) {
    // Only keys whose value changed since the last look are applied, so re-reading an unchanged file (or this
    // process's own writes) moves nothing.
    std::vector<std::pair<std::string, Value>> changed;
    {
        std::lock_guard lock(impl_->mutex);
        for (const auto& [key, value] : state) {
            const Value* before = impl_->lastApplied.find(key);
            if (before && *before == value) continue;
            // Remembered before the value is checked, so one that can't be used is skipped once
            // and not tried again until it changes.
            impl_->lastApplied.set(key, value);
            changed.emplace_back(key, value);
        }
    }
    for (const auto& [key, value] : changed) {
        std::optional<bool> b;
        // Only a real boolean counts as a switch; a number such as 1 leaves b empty, and the
        // branches that need b are passed over.
        if (value.is(Value::Kind::Bool)) b = value.asBool().value_or(false);
        auto s = value.asString();
        auto n = value.asNumber();
        if (key == "lidClosed" && b)
            setLidClosed(*b);
        else if (key == "power" && s) {
            if (*s == "battery")
                setOnBattery(true);
            else if (*s == "ac")
                setOnBattery(false);
            else if (*s == "none")
                setProvidingSourceType(std::nullopt);
        } else if (key == "charge") {
            // The folder holds percent and the Sim a fraction: 80 becomes 0.8 and 150 is limited
            // to 1.0. The text "none" removes the battery.
            if (n)
                setBattery(std::clamp(*n, 0.0, 100.0) / 100.0);
            else if (s && *s == "none")
                setBattery(std::nullopt);
        } else if (key == "thermalState" && s) {
            if (auto t = thermalFrom(*s)) setThermalState(*t);
        } else if (key == "lowPowerMode" && b)
            setLowPowerMode(*b);
        else if (key == "model" && s)
            setModel(*s);
        else if (key == "logo" && b)
            setLogoPresent(*b);
        else if (key == "externalDisplay" && b) {
            if (*b)
                plugDisplay(kExternalDisplay);
            else
                unplugDisplay(kExternalDisplay);
        } else if (key == "osVersion" && s) {
            if (auto v = parseOsVersion(*s)) setOsVersion(*v);
        } else if (key == "idleSeconds" && n)
            setIdleSeconds(*n);
        else if (key == "screenLocked" && b)
            setScreenLocked(*b);
        else if (key == "ambientLux" && n)
            setAmbientLux(*n);
        else if (key == "clamshellSleepDisabled" && b) {
            std::lock_guard lock(impl_->mutex);
            impl_->clamshellSleepDisabled = *b;
            impl_->noteLedChange(*this);
        } else if (key == "sleepCount" && n) {
            std::lock_guard lock(impl_->mutex);
            // The count can only rise: with 5 counted, a stored 3 changes nothing and a stored 7
            // gives 7. The clamp comes before the cast because converting a double too large for
            // int is undefined.
            impl_->sleepCount = std::max(impl_->sleepCount, static_cast<int>(std::clamp(*n, 0.0, 1e9)));
            impl_->noteLedChange(*this);
        }
    }
}

// Writes the state under the same keys that applyOutsideState reads, in the same units, so the
// result can be applied again.
Value::Dictionary SimMac::outsideState() const {
    auto& m = *impl_;
    std::lock_guard lock(m.mutex);
    Value::Dictionary d;
    d.set("lidClosed", Value(m.lidClosed));
    // No providing source gives "none", and any source other than the battery is reported as "ac".
    d.set("power", Value(!m.providing ? "none" : *m.providing == power::kBatteryPower ? "battery" : "ac"));
    // Rounded to whole percent: a charge of 0.804 is written as 80.
    if (m.charge)
        d.set("charge", Value(std::llround(*m.charge * 100)));
    else
        d.set("charge", Value("none"));
    d.set("thermalState", Value(thermalName(m.thermal)));
    d.set("lowPowerMode", Value(m.lowPower));
    d.set("model", Value(modelText(m.modelBytes)));
    d.set("logo", Value(m.logoPresent));
    bool external = false;
    for (const auto& display : m.displays)
        external = external || !display.builtIn;
    d.set("externalDisplay", Value(external));
    d.set("osVersion", Value(std::to_string(m.os.major) + "." + std::to_string(m.os.minor) + "." +
                             std::to_string(m.os.patch)));
    // Idle time is worked out from the last input, never below 0. The value -1 marks it as
    // unreadable.
    d.set("idleSeconds", Value(m.idleUnreadable ? -1.0 : std::max(0.0, m.now() - m.lastInputAt)));
    d.set("screenLocked", Value(m.screenLocked));
    d.set("ambientLux", Value(m.lux));
    d.set("clamshellSleepDisabled", Value(m.clamshellSleepDisabled));
    d.set("sleepCount", Value(int64_t(m.sleepCount)));
    return d;
}

Value::Dictionary SimMac::ledReport() {
    // Fetched before the mutex is taken, so the LED fields are a snapshot from slightly before the
    // fields read below.
    Led l = led();
    auto& m = *impl_;
    std::lock_guard lock(m.mutex);
    Value::Dictionary d;
    d.set("mode", Value(l.mode));
    d.set("lit", Value(l.lit));
    d.set("appliedNits", Value(l.appliedNits));
    d.set("duty", Value(l.duty));
    d.set("fading", Value(l.fading));
    d.set("clamshellUpdate", Value(l.serviceSeesClosed));
    d.set("clamshellSleepDisabled", Value(m.clamshellSleepDisabled));
    d.set("sleepCount", Value(int64_t(m.sleepCount)));
    Value::Array names;
    // Only the names are listed, so two assertions with the same name appear as two equal entries.
    for (const auto& [id, a] : m.assertions)
        names.emplace_back(a.name);
    d.set("assertions", Value(std::move(names)));
    d.set("pid", Value(int64_t(::getpid())));
    return d;
}

} // namespace platform
