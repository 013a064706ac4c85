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

std::optional<int32_t> lidWatcherPid(const std::vector<std::string>& arguments) {
    auto it = std::find(arguments.begin(), arguments.end(), platform::tools::kWatchLid);
    if (it == arguments.end() || it + 1 == arguments.end()) return std::nullopt;
    std::string_view text = *(it + 1);
    bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
    int32_t pid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return pid;
}

void startLidWatcher() {
    platform::Tools* tools = platform::services().tools;
    platform::SystemInfo* info = platform::services().systemInfo;
    if (!tools || !info) return;
    Started& last = lidWatcher();
    if (last.tools == tools && last.process && last.process->isRunning()) return;
    auto executable = info->executablePath();
    if (!executable) return;
    platform::SpawnResult result = tools->spawn(*executable, {platform::tools::kWatchLid, std::to_string(info->pid())});
    if (!result.process) {
        platform::log("Velaquor: lid watcher: %s", result.error.c_str());
        return;
    }
    last = Started{tools, std::move(result.process)};
}

} // namespace quor::LogoHardware
