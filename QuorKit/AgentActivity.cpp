/*
 * Events put agent names into two independent sets or take them out, and the two queries read
 * them. A pending ask takes precedence: a name in both sets is listed by needingYou and left out
 * of working.
 */
#include "QuorKit/AgentActivity.h"

namespace quorkit {

void AgentActivity::started(const std::string& agent) {
    asking_.erase(agent);
    busy_.insert(agent);
}

// Leaves asking_ alone, so an agent that is waiting stays out of working() until started, finished
// or youReturned drops its ask.
void AgentActivity::active(const std::string& agent) { busy_.insert(agent); }

void AgentActivity::needsYou(const std::string& agent, bool stillWorking) {
    asking_.insert(agent);
    if (stillWorking)
        busy_.insert(agent);
    else
        busy_.erase(agent);
}

void AgentActivity::finished(const std::string& agent) {
    asking_.erase(agent);
    busy_.erase(agent);
}

void AgentActivity::stoppedWorking(const std::string& agent) { busy_.erase(agent); }

void AgentActivity::youReturned() { asking_.clear(); }

void AgentActivity::allStoppedWorking() { busy_.clear(); }

// std::string orders by unsigned bytes, which for UTF-8 is code-point order.
std::vector<std::string> AgentActivity::working() const {
    std::vector<std::string> names;
    for (const auto& name : busy_)
        if (!asking_.contains(name)) names.push_back(name);
    return names;
}

std::vector<std::string> AgentActivity::needingYou() const { return {asking_.begin(), asking_.end()}; }

} // namespace quorkit
