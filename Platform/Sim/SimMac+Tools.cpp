// The tools the application starts, on the simulated Mac: "pmset sleepnow" only counts a sleep, the
// administrator runner acts on the two brightness-limit actions, and only our own executable is started for
// real.

#include "Platform/Sim/SimFolder.h"
#include "Platform/Sim/SimMacState.h"

#include "Platform/Preferences/Preferences.h"

namespace platform {

// Decides for each requested command whether to refuse it, play it out in memory or start a real
// process, and keeps a record of the outcome. Simulated children live in a table shared by spawn,
// probe and endChild, so a child started here counts as running until endChild gives it a status.
// Administrator scripts are not executed; their action is translated into writes to the brightness
// service's preferences. State is read and changed under the one mutex, which is released before
// real processes are started or preferences written.
SpawnResult SimMac::spawn(const std::string& executable, const std::vector<std::string>& arguments) {
    auto& m = *impl_;
    std::vector<std::pair<std::string, std::string>> environment;
    bool real = false;
    {
        std::lock_guard lock(m.mutex);
        // Must be called with the mutex held, since it appends to the shared record. A refusal is
        // recorded too, as not launched and with pid 0.
        auto refuse = [&](std::string why) {
            m.spawnRequests.push_back({executable, arguments, false, 0});
            return SpawnResult{nullptr, std::move(why)};
        };
        if (m.spawnFails) return refuse("The file couldn't be opened.");
        if (executable == tools::kPmset) {
            // The argument list must match exactly; an extra or missing argument is refused.
            if (arguments != std::vector<std::string>{tools::kSleepNow})
                return refuse("not a command of this Mac");
            // The simulated Mac sleeps; the real one never does.
            m.sleepCount += 1;
            if (m.folder) m.writeFolderKey("sleepCount", Value(int64_t(m.sleepCount)));
            m.noteLedChange(*this);
            auto child = std::make_shared<SimChild>();
            child->pid_ = m.nextSimPid++;
            // The status is set at once, so the caller receives a child that has already ended and
            // needs no endChild.
            child->status_ = 0;
            m.spawnRequests.push_back({executable, arguments, true, child->pid_});
            return {child, {}};
        }
        // With no executable path set nothing counts as our own, and only the allowed list can let
        // a command through.
        bool own = m.executablePath && executable == *m.executablePath;
        if (!own && !m.allowed.count(executable)) return refuse("not a command of this Mac");
        // realSpawns governs our own executable only. An allowed helper goes on to a real start
        // even while realSpawns is off.
        if (!m.realSpawns && own) {
            auto child = std::make_shared<SimChild>();
            child->pid_ = m.nextSimPid++;
            m.simChildren[child->pid_] = child;
            m.spawnRequests.push_back({executable, arguments, true, child->pid_});
            return {child, {}};
        }
        real = true;
        // The child shares this run's simulated machine.
        if (m.folder) environment.emplace_back("VELAQUOR_SIM_DIR", m.folder->path());
    }
    // The mutex is free during the start, so other threads can use the Mac meanwhile. It is taken
    // again only to record the outcome, so two concurrent starts are recorded in the order they
    // finish.
    SpawnResult result = real ? spawnProcess(executable, arguments, environment) : SpawnResult{};
    std::lock_guard lock(m.mutex);
    m.spawnRequests.push_back(
        {executable, arguments, result.process != nullptr, result.process ? result.process->pid() : 0});
    return result;
}

std::vector<int32_t> SimMac::runningInstances(const std::string& bundleIdentifier) {
    std::optional<std::string> exe;
    {
        std::lock_guard lock(impl_->mutex);
        // An identifier other than this Mac's own has no instances, and neither has any identifier
        // while the Mac's own is unset.
        if (!impl_->bundleIdentifier || bundleIdentifier != *impl_->bundleIdentifier) return {};
        if (!impl_->realSpawns) return impl_->instances;
        exe = impl_->executablePath;
    }
    // The path was copied under the mutex, so the process search below runs without holding it.
    if (!exe) return {};
    return processesRunning(*exe, tools::kWatchLid);
}

ProbeResult SimMac::probe(int32_t pid) {
    {
        std::lock_guard lock(impl_->mutex);
        // Simulated pids are looked up first, because the system knows nothing of them; a pid not
        // in the table is probed as a real process.
        auto it = impl_->simChildren.find(pid);
        if (it != impl_->simChildren.end())
            return it->second->isRunning() ? ProbeResult::alive : ProbeResult::gone;
    }
    return probeProcess(pid);
}

AdminResult SimMac::runAsAdministrator(const AdminScript& script) {
    auto& m = *impl_;
    const bool known = script.action == AdminAction::liftBrightnessLimits ||
                       script.action == AdminAction::restoreBrightnessLimits;
    AdminResult result = AdminResult::runError;
    {
        std::lock_guard lock(m.mutex);
        // A forced answer wins over the action and stays in force until it is cleared. Forcing
        // "ran" on an unknown action returns "ran" but still leaves the tables alone.
        if (m.adminAnswer)
            result = *m.adminAnswer;
        else if (known)
            result = AdminResult::ran;
        m.adminRuns.push_back({script.action, script.source, result});
        if (result != AdminResult::ran || !known) return result;
    }
    // The script's "defaults" writes go to the service's own domain, then "killall corebrightnessd" restarts
    // the daemon, which reads the tables again. Outside the mutex: a preferences write notifies observers.
    if (m.preferences) {
        Preferences& domain = m.preferences->domain(brightness::kDomain);
        if (script.action == AdminAction::liftBrightnessLimits) {
            // Two rows with the same output make a flat table: with 12.5 the limit is 12.5 nits at
            // 0 lux, at 500 lux and at any level up to 3.4e38.
            auto rows = [](double nits) {
                return Value(Value::Array{Value(Value::Array{Value(0.0), Value(nits)}),
                                          Value(Value::Array{Value(3.4e38), Value(nits)})});
            };
            domain.set(brightness::kLuxToMinNits, rows(12.5));
            domain.set(brightness::kLuxToMaxNits, rows(1000.0));
        } else {
            domain.remove(brightness::kLuxToMinNits);
            domain.remove(brightness::kLuxToMaxNits);
        }
    }
    // The tables are reloaded only after the writes above, otherwise the old limits would stay in
    // effect. This also runs when there are no preferences.
    std::lock_guard lock(m.mutex);
    m.loadTables();
    return result;
}

void SimMac::setRealSpawns(bool real) {
    std::lock_guard lock(impl_->mutex);
    impl_->realSpawns = real;
}

void SimMac::allowExecutable(const std::string& path) {
    std::lock_guard lock(impl_->mutex);
    impl_->allowed.insert(path);
}

void SimMac::endChild(int32_t pid, int status) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->simChildren.find(pid);
    if (it == impl_->simChildren.end()) return;
    // Lock order is the Mac's mutex first, then the child's. Code holding a child's mutex must not
    // go on to take the Mac's.
    std::lock_guard childLock(it->second->mutex);
    it->second->status_ = status;
}

std::vector<SimMac::SpawnRequest> SimMac::spawnRequests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->spawnRequests;
}

void SimMac::setSpawnFails(bool fails) {
    std::lock_guard lock(impl_->mutex);
    // While set, this refuses all commands, the sleep command included, before any other check.
    impl_->spawnFails = fails;
}

int SimMac::sleepCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sleepCount;
}

void SimMac::setRunningInstances(std::vector<int32_t> pids) {
    std::lock_guard lock(impl_->mutex);
    // These pids are the answer only while realSpawns is off; with it on, runningInstances
    // searches the real processes.
    impl_->instances = std::move(pids);
}

void SimMac::setAdminAnswer(std::optional<AdminResult> answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->adminAnswer = answer;
}

std::vector<SimMac::AdminRun> SimMac::adminRuns() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->adminRuns;
}

} // namespace platform
