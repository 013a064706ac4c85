// The application's side of the lid watcher, and the arguments that make a process the watcher.
#include "Quor/Hardware/LogoHardware.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/Platform.h"
#include "Platform/Machine/SystemInfo.h"
#include "Platform/Machine/Tools.h"

#include <algorithm>
#include <string_view>
#include <charconv>
#include <memory>

namespace quor::LogoHardware {

namespace {

// The last watcher started, with the tools that started it (a fresh set of services knows nothing of it).
struct Started {
    platform::Tools* tools = nullptr;
    std::shared_ptr<platform::ChildProcess> process;
};
Started& lidWatcher() {
    static Started started;
    return started;
}

} // namespace

LidWatcherRequest lidWatcherRequest(const std::vector<std::string>& arguments) {
    LidWatcherRequest request;
    auto it = std::find(arguments.begin(), arguments.end(), platform::tools::kWatchLid);
    if (it == arguments.end() || it + 1 == arguments.end()) return request;
    // A decimal Int32 with an optional sign; any other word is no request, and the process launches normally.
    std::string_view text = *(it + 1);
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    if (digits.starts_with('+')) return request;
    int32_t pid = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return request;
    request.asked = true;
    // A probe of 0 or a negative id reaches a whole process group, so it would find "the application" alive
    // for ever, and its end would give back the lid-awake request of an application that still runs.
    if (pid <= 0) {
        request.refusal = std::string(text) + " cannot be the application's process id";
        return request;
    }
    request.pid = pid;
    return request;
}

void startLidWatcher() {
    platform::Tools* tools = platform::services().tools;
    platform::SystemInfo* info = platform::services().systemInfo;
    if (!tools || !info) return;
    Started& last = lidWatcher();
    if (last.tools == tools && last.process && last.process->isRunning()) return;
    auto executable = info->executablePath();
    if (!executable) return;
    platform::SpawnResult result =
        tools->spawn(*executable, {platform::tools::kWatchLid, std::to_string(info->pid())});
    if (!result.process) {
        platform::log("Velaquor: lid watcher: %s", result.error.c_str());
        return;
    }
    last = Started{tools, std::move(result.process)};
}

} // namespace quor::LogoHardware
