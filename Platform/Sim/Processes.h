#pragma once

#include "Platform/Machine/Tools.h"

#include <string>
#include <utility>
#include <vector>

namespace platform {

// Real processes on Linux.

// posix_spawn of an absolute path: default signal dispositions, an empty signal mask, no descriptor but 0-2
// inherited, the environment with `environment` entries set over the current one. The child is reaped by a
// thread of its own that waits on a pidfd, so no other process's child is ever collected.
SpawnResult spawnProcess(const std::string& executable, const std::vector<std::string>& arguments,
                         const std::vector<std::pair<std::string, std::string>>& environment = {});

// Signal 0: alive (EPERM counts as alive: it exists), gone, or invalid (a pid <= 0 or our own).
ProbeResult probeProcess(int32_t pid);

// Processes other than this one running the executable, leaving out those with `excludedArgument` (the lid
// watcher is the same executable but not an instance of the application).
std::vector<int32_t> processesRunning(const std::string& executable, const std::string& excludedArgument);

} // namespace platform
