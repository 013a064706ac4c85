// The lid watcher as a process of its own, on the services its caller builds (the process's set-up: the
// simulated Mac shared through its folder, the preferences on disk, one thread on a Posix main loop).
#include "Platform/Core/Platform.h"
#include "Platform/Machine/SystemInfo.h"
#include "Platform/Machine/Tools.h"
#include "Quor/Hardware/LidWatcher.h"
#include "Quor/Hardware/LogoHardware.h"

#include <cstdio>
#include <cstdlib>

namespace quor::LogoHardware {

namespace {

// A watcher for the wrong process would give back a running application's lid-awake request.
constexpr int kRefused = 2;

int refuse(const std::string& why) {
    std::fprintf(stderr, "Velaquor: %s: %s\n", platform::tools::kWatchLid, why.c_str());
    return kRefused;
}

int watch(int32_t pid, ProcessServices& services) {
    if (platform::SystemInfo* info = platform::services().systemInfo; info && pid == info->pid())
        return refuse(std::to_string(pid) + " is the watcher's own process id");
    int status = 0;
    LidWatcher watcher(pid);
    watcher.onExit = [&](int code) {
        status = code;
        services.quit();
    };
    watcher.begin();
    services.run();
    return status;
}

} // namespace

void runLidWatcherIfAsked(int argc, char** argv,
                          const std::function<std::unique_ptr<ProcessServices>()>& makeServices) {
    const LidWatcherRequest request = lidWatcherRequest(std::vector<std::string>(argv, argv + argc));
    if (!request.asked) return;
    int status;
    if (!request.pid) {
        status = refuse(request.refusal);
    } else {
        std::unique_ptr<ProcessServices> services = makeServices();
        status = watch(*request.pid, *services);
    }
    std::exit(status);
}

} // namespace quor::LogoHardware
