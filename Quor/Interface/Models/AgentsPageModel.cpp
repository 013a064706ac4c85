#include "Quor/Interface/Models/AgentsPageModel.h"

namespace quor {

namespace {

constexpr const char* connectedLine = "Connected. Start a new session to see it.";
constexpr const char* notConnectedLine = "Not connected.";

bool connected(const EngineState& state, AgentsPageModel::Agent agent) {
    return agent == AgentsPageModel::Agent::claudeCode ? state.claudeCodeConnected : state.codexConnected;
}

} // namespace

const char* AgentsPageModel::name(Agent agent) {
    return agent == Agent::claudeCode ? "Claude Code" : "Codex";
}

std::array<AgentsPageModel::Row, 2> AgentsPageModel::rows(const EngineState& state) {
    std::array<Row, 2> result;
    Row& claude = result[0];
    claude.agent = Agent::claudeCode;
    claude.connected = state.claudeCodeConnected;
    claude.detail = claude.connected ? connectedLine : notConnectedLine;

    Row& codex = result[1];
    codex.agent = Agent::codex;
    codex.connected = state.codexConnected;
    // Codex only runs the hooks once the user approved them in Codex, which its first message proves.
    codex.detail = !codex.connected ? notConnectedLine
                   : state.codexHeard
                       ? connectedLine
                       : "One more step. Restart Codex, then approve Velaquor's hooks when it asks.";

    for (Row& row : result) {
        row.title = name(row.agent);
        row.button = row.connected ? "Disconnect" : "Connect";
    }
    return result;
}

void AgentsPageModel::press(Agent agent) {
    // The question is modal: its loop may deliver changes, and may even rebuild the page that owns this
    // model, before it returns. Only the engine and the intent are used after it.
    InterfaceEngine& engine = engine_;
    const bool disconnect = connected(engine.state(), agent);
    if (disconnect && !engine.confirmDisconnect(name(agent))) return;
    if (agent == Agent::claudeCode)
        engine.setClaudeCodeConnected(!disconnect);
    else
        engine.setCodexConnected(!disconnect);
}

} // namespace quor
