/*
 * Turns the engine's state into what the agents panel shows, and a click on a Connect button into
 * an engine call. view() builds its value afresh each time and the model keeps nothing of it, so a
 * change made through connect() shows only once the engine's state has changed and the view is
 * taken again.
 */
#include "Quor/Interface/Models/AgentsPanelModel.h"

namespace quor {

namespace {
using Connection = AgentsPanelView::Connection;
using AgentState = EngineState::AgentState;

Connection claudeCodeLine(const EngineState& s) {
    if (s.claudeCodeConnected)
        return {"Connected to Claude Code", "New Claude Code sessions light the logo.", true,
                Connection::Action::none};
    return {"Claude Code isn't connected", "Connect it so Claude can light the logo.", false,
            Connection::Action::connectClaudeCode};
}

// Codex can be connected yet not ready: while codexHeard is false the line keeps its warning and
// names the step left to the user, but has no button, as there is nothing more to connect.
Connection codexLine(const EngineState& s) {
    if (s.codexConnected)
        return {"Connected to Codex",
                s.codexHeard ? "New Codex sessions light the logo."
                             : "Restart Codex, then approve the hooks behind its hook icon.",
                s.codexHeard, Connection::Action::none};
    return {"Codex isn't connected", "Connect it so Codex can light the logo.", false,
            Connection::Action::connectCodex};
}
} // namespace

AgentsPanelView AgentsPanelModel::view() const {
    const EngineState& s = engine_.state();
    AgentsPanelView v;
    v.connections.push_back(claudeCodeLine(s));
    // The flag is tested first, so the file system is asked only while Codex isn't connected.
    if (s.codexConnected || engine_.codexInstalled()) v.connections.push_back(codexLine(s));

    v.rows = {{
        {AgentState::waiting, AgentLight::waiting, "Waiting", "A soft glow while your agents are idle"},
        {AgentState::working, AgentLight::working, "Working", "A steady pulse, down and up"},
        {AgentState::needsYou, AgentLight::needsYou, "Needs you", "Quick blinks once you step away"},
    }};
    for (AgentsPanelView::Row& row : v.rows) {
        row.active = row.state == s.agentState;
        // An empty agentPreview equals no state, so no row is marked without a preview.
        row.previewing = s.agentPreview == row.state;
    }
    v.showsClear = !s.agentsNeedingYou.empty() && !s.agentPreview;
    v.hint =
        s.agentPreview ? "Showing on your logo for a few seconds." : "Click a light to try it on your logo.";
    return v;
}

void AgentsPanelModel::connect(Connection::Action action) {
    switch (action) {
    case Connection::Action::none:
        return;
    case Connection::Action::connectClaudeCode:
        engine_.setClaudeCodeConnected(true);
        return;
    case Connection::Action::connectCodex:
        engine_.setCodexConnected(true);
        return;
    }
}

} // namespace quor
