// The agents' state as the level chain reads it, ending working states and alerts, and the Claude Code switch.
#include "Quor/Engine/LogoController.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/Platform.h"
#include "Platform/Machine/PowerAssertions.h"
#include "Platform/Preferences/Preferences.h"
#include "QuorKit/AgentHooks.h"

namespace quor {

LogoController::AgentState LogoController::agentState() const {
    if (agentPreview->has_value()) return **agentPreview;
    if (!agentsNeedingYou->empty()) return AgentState::needsYou;
    if (!workingAgents->empty()) return AgentState::working;
    return AgentState::waiting;
}

void LogoController::publishAgents() {
    agentsNeedingYou = agents_.needingYou();
    workingAgents = agents_.working();
}

void LogoController::stopAllWorking() {
    workingTimeouts_.clear(); // each handle cancels its time-out
    agents_.allStoppedWorking();
    publishAgents();
}

void LogoController::clearAlert() {
    if (agentsNeedingYou->empty()) return;
    std::vector<std::string> working = *workingAgents;
    agents_.youReturned();
    publishAgents();
    bool wasShowing = alertShowing_;
    endAlert();
    // Agents that were busy and asking are working again.
    if (wasShowing || working != *workingAgents) refresh();
}

void LogoController::endAlert() {
    alertTimer_.cancel();
    if (alertAssertion_ != 0) {
        if (auto* assertions = platform::services().assertions) assertions->release(alertAssertion_);
        alertAssertion_ = 0;
    }
    alertShowing_ = false;
}

void LogoController::setClaudeCodeConnected(bool on) {
    platform::defaults().set("hooksDeclined", !on);
    std::string home = homeFolder();
    if (home.empty()) {
        claudeCodeConnected = false;
        return;
    }
    auto hooks = quorkit::AgentHooks::claudeCode(home, quorkit::HookCommand::current(executablePath()));
    try {
        if (on) hooks.install();
        else hooks.remove();
    } catch (const std::exception& error) {
        platform::log("Velaquor: could not update Claude Code settings: %s", error.what());
    }
    claudeCodeConnected = hooks.isInstalled();
}

} // namespace quor
