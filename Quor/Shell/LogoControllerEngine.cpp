#include "Quor/Shell/LogoControllerEngine.h"

#include "Platform/Core/Log.h"
#include "Quor/Shell/MenuIcon.h"

#include <set>
#include <string>

namespace quor {

namespace {

// The engine's four agent operations join it separately from the rest of its interface; until a build has
// them, an agent URL is logged and changes nothing rather than failing the build. Each is found by its call.
template <class C> void agentCall(C& c, const char* route, const std::string& from, bool stillWorking) {
    const std::string kind = route;
    if (kind == "working") {
        if constexpr (requires { c.agentWorking(from); }) return c.agentWorking(from);
    } else if (kind == "active") {
        if constexpr (requires { c.agentActive(from); }) return c.agentActive(from);
    } else if (kind == "alert") {
        if constexpr (requires { c.raiseAlert(from, stillWorking); }) return c.raiseAlert(from, stillWorking);
    } else if (kind == "clear") {
        if constexpr (requires { c.agentFinished(from); }) return c.agentFinished(from);
    }
    // Once per route: the hooks send these often.
    static std::set<std::string> said;
    if (said.insert(kind).second)
        platform::log("Velaquor: this build's light engine does not take \"%s\" from an agent yet", route);
}

} // namespace

LogoControllerEngine::LogoControllerEngine(std::shared_ptr<LogoController> controller,
                                           std::function<bool()> customShortcut)
    : controller_(std::move(controller)), customShortcut_(std::move(customShortcut)) {}

void LogoControllerEngine::agentWorking(const std::string& from) {
    agentCall(*controller_, "working", from, false);
}

void LogoControllerEngine::agentActive(const std::string& from) {
    agentCall(*controller_, "active", from, false);
}

void LogoControllerEngine::raiseAlert(const std::string& from, bool stillWorking) {
    agentCall(*controller_, "alert", from, stillWorking);
}

void LogoControllerEngine::agentFinished(const std::string& from) {
    agentCall(*controller_, "clear", from, false);
}

bool LogoControllerEngine::menuIconHidden() const {
    return *MenuIcon::shared().hidden;
}

} // namespace quor
