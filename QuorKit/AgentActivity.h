#pragma once

#include <set>
#include <string>
#include <vector>

namespace quorkit {

// Which agents are at work and which wait for the user. An agent may be in both sets (it asks in the middle
// of a task). Names are exact strings; lists come sorted by code point.
class AgentActivity {
public:
    AgentActivity() = default;

    void started(const std::string& agent);
    void active(const std::string& agent);
    void needsYou(const std::string& agent, bool stillWorking);
    void finished(const std::string& agent);
    void stoppedWorking(const std::string& agent);
    void youReturned();
    void allStoppedWorking();

    // The busy agents that are not waiting for the user.
    std::vector<std::string> working() const;
    std::vector<std::string> needingYou() const;

    bool operator==(const AgentActivity&) const = default;

private:
    std::set<std::string> busy_;
    std::set<std::string> asking_;
};

} // namespace quorkit
