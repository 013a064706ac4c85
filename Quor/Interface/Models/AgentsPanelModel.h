#pragma once

#include "Quor/Interface/Models/AgentLight.h"
#include "Quor/Interface/Models/InterfaceEngine.h"

#include <array>
#include <string>
#include <vector>

namespace quor {

// What the agents panel shows at one redraw: a connection line per agent (Claude Code always; Codex once it
// is connected or its folder exists), the three lights the logo shows for the agents, and a hint.
struct AgentsPanelView {
    struct Connection {
        enum class Action { none, connectClaudeCode, connectCodex };
        std::string title;
        std::string detail;
        // A green check when ready, else an orange exclamation mark.
        bool ready = false;
        // The line's "Connect" button, when it has one.
        Action action = Action::none;
    };
    struct Row {
        EngineState::AgentState state;
        AgentLight light;
        std::string title;
        std::string detail;
        // The logo shows this state now: highlighted, semibold title.
        bool active = false;
        // This state is being tried on the logo: the eye shows.
        bool previewing = false;
    };

    std::vector<Connection> connections;
    std::array<Row, 3> rows;
    // The "Clear" link on the "Needs you" row: someone waits and no preview runs.
    bool showsClear = false;
    std::string hint;
};

// The agents panel's rules over the engine. view() asks the file system whether Codex is installed (at most
// once a call), so call it once a redraw and never per frame.
class AgentsPanelModel {
public:
    static constexpr const char* kRowHelp = "Show this light on your logo";
    static constexpr const char* kConnect = "Connect";
    static constexpr const char* kClear = "Clear";

    explicit AgentsPanelModel(InterfaceEngine& engine) : engine_(engine) {}

    AgentsPanelView view() const;

    void connect(AgentsPanelView::Connection::Action action);
    // Tries the state on the logo for a few seconds; the same state again ends the try.
    void preview(EngineState::AgentState state) { engine_.previewAgent(state); }
    void clear() { engine_.clearAlert(); }

private:
    InterfaceEngine& engine_;
};

} // namespace quor
