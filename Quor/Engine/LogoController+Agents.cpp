// The agents' light: which agents work and which ask for the user, the silence time-outs, the needs-you alert
// with its display-awake assertion and idle-time check, the panel's previews, and the connect switches.
#include "Quor/Engine/LogoController.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Platform.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/Machine/IdleTime.h"
#include "Platform/Machine/PowerAssertions.h"
#include "Platform/Preferences/Preferences.h"
#include "QuorKit/AgentHooks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quor {

namespace {

constexpr double kAlertCheckInterval = 0.25;
// Input this long after the alert means the user saw the request on the screen.
constexpr double kSeenAfter = 0.5;
// Idle this long and the user is away: the call-out shows.
constexpr double kAwayAfter = 5.0;
// A raised alert keeps the display awake no longer than this.
constexpr double kAlertAwakeFor = 900.0;
constexpr double kSilenceAfterActivity = 900.0;
constexpr double kSilenceWithoutActivity = 1800.0;
constexpr double kPreviewSeconds = 6.0;

// Seconds since the last input; one that cannot be read counts as long idle, never as a user just back.
double idleSeconds() {
    platform::IdleTime* idle = platform::services().idleTime;
    double seconds = idle ? idle->secondsSinceLastInput() : std::numeric_limits<double>::infinity();
    return std::isnan(seconds) ? std::numeric_limits<double>::infinity() : seconds;
}

} // namespace

LogoController::AgentState LogoController::agentState() const {
    if (agentPreview->has_value()) return **agentPreview;
    if (!agentsNeedingYou->empty()) return AgentState::needsYou;
    if (!workingAgents->empty()) return AgentState::working;
    return AgentState::waiting;
}

void LogoController::noteHeard(const std::string& agent) {
    if (agent != "Codex" || *codexHeard) return;
    codexHeard = true;
    platform::defaults().set("codexHeard", true);
}

void LogoController::publishAgents() {
    auto needing = agents_.needingYou();
    auto working = agents_.working();
    if (needing != *agentsNeedingYou) agentsNeedingYou = std::move(needing);
    if (working != *workingAgents) workingAgents = std::move(working);
}

// ---- Events
// ------------------------------------------------------------------------------------------------

void LogoController::agentWorking(const std::string& agent) {
    noteHeard(agent);
    if (!agentsOn()) return;
    agents_.started(agent);
    publishAgents();
    if (agentsNeedingYou->empty()) endAlert();
    expectWord(agent);
    refresh();
}

void LogoController::agentActive(const std::string& agent) {
    noteHeard(agent);
    if (!agentsOn()) return;
    noteSignsOfLife(agent);
    std::vector<std::string> working = *workingAgents;
    agents_.active(agent);
    publishAgents();
    expectWord(agent);
    if (working != *workingAgents) refresh();
}

void LogoController::raiseAlert(const std::string& agent, bool stillWorking) {
    noteHeard(agent);
    if (!agentsOn()) return;
    if (!stillWorking) workingTimeouts_.erase(agent); // the handle cancels the time-out
    std::vector<std::string> working = *workingAgents;
    agents_.needsYou(agent, stillWorking);
    publishAgents();
    if (working != *workingAgents) refresh();

    // A later alert restarts the clock.
    alertRaisedNs_ = platform::clock().uptimeNs();
    if (alertAssertion_ == 0) {
        // One assertion for every waiting alert, under the first agent's name.
        if (auto* assertions = platform::services().assertions)
            alertAssertion_ =
                assertions->create(platform::assertions::kPreventUserIdleDisplaySleep,
                                   platform::assertions::kLevelOn, "Velaquor: " + agent + " needs you");
    }
    if (!alertTimer_.active()) {
        alertTimer_ = platform::mainLoop().repeating(kAlertCheckInterval, [weak = weak()] {
            if (auto self = weak.lock()) self->checkAlert();
        });
    }
    checkAlert();
}

void LogoController::checkAlert() {
    // Nobody asks any more: nothing is left to show or keep awake, and the timer must not run for ever.
    if (agentsNeedingYou->empty()) {
        endAlert();
        return;
    }
    // From whole nanoseconds, so that a check on the quarter second sees the quarter second.
    double since = static_cast<double>(platform::clock().uptimeNs() - alertRaisedNs_) / 1e9;
    double idle = idleSeconds();
    if (idle < since - kSeenAfter) {
        clearAlert();
        return;
    }
    if (since > kAlertAwakeFor && alertAssertion_ != 0) {
        if (auto* assertions = platform::services().assertions) assertions->release(alertAssertion_);
        alertAssertion_ = 0;
    }
    if (idle >= kAwayAfter && !alertShowing_) {
        alertShowing_ = true;
        refresh();
    }
}

void LogoController::agentFinished(const std::string& agent) {
    noteHeard(agent);
    if (!agentsOn()) return;
    workingTimeouts_.erase(agent);
    agents_.finished(agent);
    publishAgents();
    if (agentsNeedingYou->empty()) endAlert();
    refresh();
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

void LogoController::expectWord(const std::string& agent) {
    // An agent whose hooks report tool activity goes quiet sooner than one that only reports prompts.
    double silence = hasSignsOfLife(agent) ? kSilenceAfterActivity : kSilenceWithoutActivity;
    workingTimeouts_[agent] = platform::mainLoop().after(silence, [weak = weak(), agent] {
        auto self = weak.lock();
        if (!self) return;
        // Dropping the handle of the running item is safe: the loop no longer holds it as pending.
        self->workingTimeouts_.erase(agent);
        self->agents_.stoppedWorking(agent);
        self->publishAgents();
        self->refresh();
    });
}

void LogoController::noteSignsOfLife(const std::string& agent) {
    if (hasSignsOfLife(agent)) return;
    if (agentsWithSignsOfLife_.size() >= kSignsOfLifeCapacity) agentsWithSignsOfLife_.pop_front();
    agentsWithSignsOfLife_.push_back(agent);
}

bool LogoController::hasSignsOfLife(const std::string& agent) const {
    return std::find(agentsWithSignsOfLife_.begin(), agentsWithSignsOfLife_.end(), agent) !=
           agentsWithSignsOfLife_.end();
}

// ---- Preview
// -----------------------------------------------------------------------------------------------

void LogoController::previewAgent(AgentState state) {
    agentPreviewEnd_.cancel();
    if (!agentPreview->has_value() || **agentPreview != state) {
        agentPreview = state;
        agentPreviewEnd_ = platform::mainLoop().after(kPreviewSeconds, [weak = weak()] {
            auto self = weak.lock();
            if (!self) return;
            self->agentPreview = std::nullopt;
            self->refresh();
        });
    } else {
        agentPreview = std::nullopt;
    }
    refresh();
}

// ---- Connect switches
// --------------------------------------------------------------------------------------

void LogoController::setClaudeCodeConnected(bool on) {
    platform::defaults().set("hooksDeclined", !on);
    std::string home = homeFolder();
    if (home.empty()) {
        claudeCodeConnected = false;
        return;
    }
    auto hooks = quorkit::AgentHooks::claudeCode(home, quorkit::HookCommand::current(executablePath()));
    try {
        if (on)
            hooks.install();
        else
            hooks.remove();
    } catch (const std::exception& error) {
        platform::log("Velaquor: could not update Claude Code settings: %s", error.what());
    }
    claudeCodeConnected = hooks.isInstalled();
}

void LogoController::setCodexConnected(bool on) {
    std::string home = homeFolder();
    if (home.empty()) {
        codexConnected = false;
        return;
    }
    auto hooks = quorkit::AgentHooks::codex(home, quorkit::HookCommand::current(executablePath()));
    try {
        if (on) {
            if (hooks.install()) {
                // A fresh install waits for Codex to be heard again.
                codexHeard = false;
                platform::defaults().set("codexHeard", false);
            }
        } else {
            hooks.remove();
        }
    } catch (const std::exception& error) {
        platform::log("Velaquor: could not update Codex hooks: %s", error.what());
    }
    codexConnected = hooks.isInstalled();
}

bool LogoController::codexInstalled() const {
    std::string home = homeFolder();
    return !home.empty() &&
           quorkit::AgentHooks::codex(home, quorkit::HookCommand::current(executablePath())).folderExists();
}

bool LogoController::confirmDisconnect(const std::string& agent) {
    platform::Alerts* alerts = platform::services().alerts;
    // Without a way to ask, nothing is disconnected.
    if (!alerts) return false;
    platform::AlertRequest request;
    request.message = "Disconnect " + agent + "?";
    request.informative =
        "Your logo will stop reacting to " + agent + ". You can connect it again here any time.";
    request.buttons = {"Disconnect", "Cancel"};
    request.icon = platform::AlertRequest::Icon::application;
    return alerts->runModal(request).button == 0;
}

} // namespace quor
