#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A started child process. The platform reaps it; the handle only tells whether it still runs.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    virtual int32_t pid() const = 0;
    virtual bool isRunning() const = 0;
    // The wait status once reaped (exit code for a normal exit, 128 + signal for a signal); nullopt while
    // running.
    virtual std::optional<int> exitStatus() const = 0;
};

struct SpawnResult {
    std::shared_ptr<ChildProcess> process; // null when the launch failed
    std::string error;                     // why, for a log line
};

enum class ProbeResult { alive, gone, invalid };
enum class AdminResult { ran, runError, notMade };

// What an administrator script does, named by the caller that builds it. The platform runs the source; a
// simulated machine acts on the action, so it never depends on the wording of the script or its prompt.
enum class AdminAction { other, liftBrightnessLimits, restoreBrightnessLimits };

struct AdminScript {
    AdminAction action = AdminAction::other;
    std::string source; // the script text, as the platform's scripting component runs it
};

// The system tools the application starts, and process probes. Thread-safe.
class Tools {
public:
    virtual ~Tools() = default;

    // Starts the executable with the arguments (not counting argv[0]), without waiting. Children get default
    // signal dispositions and an empty signal mask, inherit no descriptor but 0-2, and are reaped.
    virtual SpawnResult spawn(const std::string& executable, const std::vector<std::string>& arguments) = 0;
    // Process ids of running instances of the application with the bundle identifier.
    virtual std::vector<int32_t> runningInstances(const std::string& bundleIdentifier) = 0;
    // Signal 0: alive (EPERM counts as alive), gone, or invalid (a pid <= 0 or our own).
    virtual ProbeResult probe(int32_t pid) = 0;
    // Runs an administrator script: ran, a run error (refused, wrong password, the command failed), or
    // notMade (the script object could not be made and nothing ran).
    virtual AdminResult runAsAdministrator(const AdminScript& script) = 0;
};

namespace tools {
inline constexpr const char* kPmset = "/usr/bin/pmset";
inline constexpr const char* kSleepNow = "sleepnow";
inline constexpr const char* kOpen = "/usr/bin/open";
inline constexpr const char* kWatchLid = "--watch-lid";
} // namespace tools

} // namespace platform
