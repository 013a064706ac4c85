#include "Quor/Shell/LogoControllerEngine.h"

#include "Quor/Shell/MenuIcon.h"

#include <string>

namespace quor {

LogoControllerEngine::LogoControllerEngine(std::shared_ptr<LogoController> controller,
                                           std::function<bool()> customShortcut)
    : controller_(std::move(controller)), customShortcut_(std::move(customShortcut)) {}

void LogoControllerEngine::agentWorking(const std::string& from) {
    controller_->agentWorking(from);
}

void LogoControllerEngine::agentActive(const std::string& from) {
    controller_->agentActive(from);
}

void LogoControllerEngine::raiseAlert(const std::string& from, bool stillWorking) {
    controller_->raiseAlert(from, stillWorking);
}

void LogoControllerEngine::agentFinished(const std::string& from) {
    controller_->agentFinished(from);
}

bool LogoControllerEngine::menuIconHidden() const {
    return *MenuIcon::shared().hidden;
}

} // namespace quor
