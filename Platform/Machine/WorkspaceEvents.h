#pragma once

#include "Platform/Core/Connection.h"

#include <functional>
#include <string>

namespace platform {

enum class WorkspaceEvent { didWake, screensDidWake, willSleep, screensDidSleep };

// The workspace's notifications and the distributed ones ("com.apple.screenIsLocked",
// "com.apple.screenIsUnlocked"). Observers run on the main loop in registration order; registering and dropping
// the connection are main-thread only.
class WorkspaceEvents {
public:
    virtual ~WorkspaceEvents() = default;
    [[nodiscard]] virtual Connection observe(WorkspaceEvent event, std::function<void()> fn) = 0;
    [[nodiscard]] virtual Connection observeDistributed(const std::string& name, std::function<void()> fn) = 0;
};

namespace workspace {
inline constexpr const char* kScreenIsLocked = "com.apple.screenIsLocked";
inline constexpr const char* kScreenIsUnlocked = "com.apple.screenIsUnlocked";
} // namespace workspace

} // namespace platform
