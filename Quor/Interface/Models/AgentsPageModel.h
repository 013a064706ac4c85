#pragma once

#include "Quor/Interface/Models/InterfaceEngine.h"

#include <array>
#include <string>

namespace quor {

// The agents' connection rows (the Agents page, and the General page on a Mac without the LED): each says
// whether the application's hooks are in that agent's settings file and offers to connect or disconnect.
// Disconnecting asks first; connecting never asks.
class AgentsPageModel {
public:
    enum class Agent { claudeCode, codex };

    static constexpr const char* header =
        "Your logo glows while an agent works and blinks when it needs you.";

    struct Row {
        Agent agent = Agent::claudeCode;
        std::string title;
        std::string detail;
        std::string button;
        bool connected = false;
    };

    static std::array<Row, 2> rows(const EngineState& state);
    // The agent's name as the engine and its question use it.
    static const char* name(Agent agent);

    explicit AgentsPageModel(InterfaceEngine& engine) : engine_(engine) {}
    std::array<Row, 2> rows() const { return rows(engine_.state()); }

    // The row's button. What it does is settled by the state the row showed when it was pressed: a Disconnect
    // stays a disconnect whatever the flag reads after the question (another copy may have changed the file
    // while it was up), so a confirmed Disconnect never connects.
    void press(Agent agent);

private:
    InterfaceEngine& engine_;
};

} // namespace quor
