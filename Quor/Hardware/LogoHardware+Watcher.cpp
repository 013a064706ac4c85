// The application's side of the lid watcher, and the arguments that make a process the watcher.
#include "Quor/Hardware/LogoHardware.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/Platform.h"
#include "Platform/Machine/SystemInfo.h"
#include "Platform/Machine/Tools.h"

#include <algorithm>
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
    request.asked = true;
    const std::string& text = *(it + 1);
    // Digits only: a sign, a space or a hexadecimal prefix is no id the application would pass.
    const bool digits =
        !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    int32_t pid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (!digits || error != std::errc() || end != text.data() + text.size()) {
        request.refusal = "\"" + text + "\" is not a process id";
        return request;
    }
    // A probe of 0 reaches this process's own group, so it would always find the application alive.
    if (pid == 0) {
        request.refusal = text + " cannot be the application's process id";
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
