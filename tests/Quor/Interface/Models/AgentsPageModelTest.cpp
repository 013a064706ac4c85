// The agents' connection rows: their texts for each state of the two agents, what the button calls, that a
// confirmed Disconnect never connects even when the flag changed behind the question, and a round over the
// light engine with the agents' real settings files in the simulated Mac's home folder.
#include "Quor/Interface/Models/AgentsPageModel.h"

#include "Quor/Interface/Models/LogoControllerInterfaceEngine.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/support/FakeInterfaceEngine.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using quor::AgentsPageModel;
using quor::EngineState;
using quor::LogoController;
using quor::LogoControllerInterfaceEngine;
using quor::testing::FakeInterfaceEngine;
using Agent = AgentsPageModel::Agent;
using Calls = std::vector<std::string>;

constexpr const char* connected = "Connected. Start a new session to see it.";
constexpr const char* notConnected = "Not connected.";
// Shown while Codex is connected but has not been heard from yet.
constexpr const char* oneMoreStep =
    "One more step. Restart Codex, then approve Velaquor's hooks when it asks.";

// One row of input flags and the texts expected for both agents. The heard flag matters only for
// Codex, and only while it is connected.
struct TextCase {
    bool claude;
    bool codex;
    bool heard;
    const char* claudeDetail;
    const char* claudeButton;
    const char* codexDetail;
    const char* codexButton;
};

TEST(AgentRows, TextsFollowTheConnectionFlags) {
    for (const TextCase& row : {
             // The first two rows differ only in the heard flag: a message from earlier must not
             // make an unconnected Codex look connected.
             TextCase{false, false, false, notConnected, "Connect", notConnected, "Connect"},
             TextCase{false, false, true, notConnected, "Connect", notConnected, "Connect"},
             TextCase{true, false, false, connected, "Disconnect", notConnected, "Connect"},
             TextCase{false, true, false, notConnected, "Connect", oneMoreStep, "Disconnect"},
             TextCase{true, true, true, connected, "Disconnect", connected, "Disconnect"},
         }) {
        SCOPED_TRACE(std::to_string(row.claude) + std::to_string(row.codex) + std::to_string(row.heard));
        EngineState state;
        state.claudeCodeConnected = row.claude;
        state.codexConnected = row.codex;
        state.codexHeard = row.heard;
        auto rows = AgentsPageModel::rows(state);
        // The position is part of the contract, since other code here picks a row by index: Claude
        // Code is 0 and Codex is 1.
        EXPECT_EQ(rows[0].agent, Agent::claudeCode);
        EXPECT_EQ(rows[0].title, "Claude Code");
        EXPECT_EQ(rows[0].detail, row.claudeDetail);
        EXPECT_EQ(rows[0].button, row.claudeButton);
        EXPECT_EQ(rows[1].agent, Agent::codex);
        EXPECT_EQ(rows[1].title, "Codex");
        EXPECT_EQ(rows[1].detail, row.codexDetail);
        EXPECT_EQ(rows[1].button, row.codexButton);
    }
    EXPECT_STREQ(AgentsPageModel::header,
                 "Your logo glows while an agent works and blinks when it needs you.");
}

struct PressCase {
    const char* name;
    Agent agent;
    // State of the pressed agent's connection before the press. The other agent is left
    // unconnected.
    bool connected;
    bool confirm;
    // The complete list of engine calls in order, so an extra call fails the test as much as a
    // missing one.
    Calls calls;
    // Googletest finds this by its name and prints the case name in a failure, where it would
    // otherwise dump the object's bytes.
    friend void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }
};

class AgentButton : public ::testing::TestWithParam<PressCase> {};

TEST_P(AgentButton, AsksOnlyBeforeDisconnecting) {
    const PressCase& row = GetParam();
    FakeInterfaceEngine engine;
    // Only the pressed agent can be connected, so a press that looked at the other agent's flag
    // would ask when it should not, or skip the question.
    engine.current.claudeCodeConnected = row.agent == Agent::claudeCode && row.connected;
    engine.current.codexConnected = row.agent == Agent::codex && row.connected;
    // Has an effect only in the rows that start connected, as connecting asks nothing.
    engine.disconnectAnswer = row.confirm;
    AgentsPageModel(engine).press(row.agent);
    EXPECT_EQ(engine.calls, row.calls);
}

// The names end up in the test names, where googletest allows no spaces, hence the joined words.
// In the two cancel rows the question is the only call: a refused question changes nothing.
INSTANTIATE_TEST_SUITE_P(
    AgentRows, AgentButton,
    ::testing::Values(
        PressCase{"connectClaude", Agent::claudeCode, false, false, {"setClaudeCodeConnected(true)"}},
        PressCase{"connectCodex", Agent::codex, false, false, {"setCodexConnected(true)"}},
        PressCase{"disconnectClaude",
                  Agent::claudeCode,
                  true,
                  true,
                  {"confirmDisconnect(Claude Code)", "setClaudeCodeConnected(false)"}},
        PressCase{"disconnectCodex",
                  Agent::codex,
                  true,
                  true,
                  {"confirmDisconnect(Codex)", "setCodexConnected(false)"}},
        PressCase{"cancelClaude", Agent::claudeCode, true, false, {"confirmDisconnect(Claude Code)"}},
        PressCase{"cancelCodex", Agent::codex, true, false, {"confirmDisconnect(Codex)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Something happens while the question is up, inside its modal loop.
class DuringTheQuestion : public FakeInterfaceEngine {
public:
    std::function<void()> meanwhile;
    bool confirmDisconnect(const std::string& agent) override {
        // The answer is taken and the question recorded before anything else happens, so the later
        // change can alter neither.
        bool answer = FakeInterfaceEngine::confirmDisconnect(agent);
        if (meanwhile) meanwhile();
        return answer;
    }
};

// The press has to decide on the new value before it asks. If it negated the flag afterwards, it
// would find false, compute true and connect an agent the user had just agreed to disconnect.
TEST(AgentRows, AConfirmedDisconnectNeverConnects) {
    // The hooks go away behind the question (another copy of the application, or a hand edit), and the
    // engine republishes.
    for (Agent agent : {Agent::claudeCode, Agent::codex}) {
        DuringTheQuestion engine;
        engine.current.claudeCodeConnected = true;
        engine.current.codexConnected = true;
        // Both flags are cleared and published from inside the press, while the model is still
        // waiting for the answer.
        engine.meanwhile = [&] {
            engine.current.claudeCodeConnected = false;
            engine.current.codexConnected = false;
            engine.publish();
        };
        AgentsPageModel(engine).press(agent);
        std::string name = AgentsPageModel::name(agent);
        EXPECT_EQ(engine.calls, (Calls{"confirmDisconnect(" + name + ")",
                                       agent == Agent::claudeCode ? "setClaudeCodeConnected(false)"
                                                                  : "setCodexConnected(false)"}));
    }
}

TEST(AgentRows, ThePageMayGoWhileTheQuestionIsUp) {
    DuringTheQuestion engine;
    engine.current.codexConnected = true;
    auto model = std::make_unique<AgentsPageModel>(engine);
    // Destroys the model in the middle of its own press. Whatever press needs after the question
    // must therefore be held outside the object, and the engine must outlive it.
    engine.meanwhile = [&] { model.reset(); };
    model->press(Agent::codex);
    // The answer still counts although the page is gone: the disconnect goes through.
    EXPECT_EQ(engine.calls, (Calls{"confirmDisconnect(Codex)", "setCodexConnected(false)"}));
}

// ---- Over the light engine
// ---------------------------------------------------------------------------------

class AgentRowsOverEngine : public ::testing::Test {
protected:
    // Preferences and sound are prepared before the controller is made, so that it starts with
    // them in place. Each later object is built on the one before it.
    AgentRowsOverEngine() {
        enginetest::notFirstRun();
        enginetest::withoutSound(tp);
        controller = LogoController::make();
        engine = std::make_unique<LogoControllerInterfaceEngine>(controller);
        model = std::make_unique<AgentsPageModel>(*engine);
    }
    // The interface engine goes before the controller it was built on is shut down, and the last
    // run of the loop lets queued work finish while the platform still exists.
    ~AgentRowsOverEngine() override {
        engine.reset();
        controller->shutdown();
        tp.loop.runPending();
    }
    // Runs the loop first, because a change made by a press may reach the model only through
    // queued work. Reading the rows directly could show the old text.
    AgentsPageModel::Row row(Agent agent) {
        tp.loop.runPending();
        return model->rows()[agent == Agent::claudeCode ? 0 : 1];
    }

    // Declared first, so it is ready before the constructor's body runs and is destroyed after
    // everything that uses it.
    platform::testing::TestPlatform tp;
    std::shared_ptr<LogoController> controller;
    std::unique_ptr<LogoControllerInterfaceEngine> engine;
    std::unique_ptr<AgentsPageModel> model;
};

TEST_F(AgentRowsOverEngine, ClaudeCodeConnectsWithoutAQuestionAndDisconnectsAfterOne) {
    ASSERT_EQ(row(Agent::claudeCode).detail, notConnected);
    model->press(Agent::claudeCode);
    EXPECT_TRUE(tp.alerts.shown().empty()) << "Connect never asks";
    EXPECT_EQ(row(Agent::claudeCode).detail, connected);
    EXPECT_EQ(row(Agent::claudeCode).button, "Disconnect");

    // The answer has to be in place before the press, which asks its question and carries on
    // before it returns. Button 1 is Cancel and 0 is Disconnect.
    tp.alerts.answer({1, false, 0}); // Cancel
    model->press(Agent::claudeCode);
    // One alert in all, which also shows that the earlier connect raised none.
    ASSERT_EQ(tp.alerts.shown().size(), 1u);
    EXPECT_EQ(tp.alerts.shown()[0].message, "Disconnect Claude Code?");
    // After Cancel the row is unchanged, so the next press is again a disconnect and asks once
    // more.
    EXPECT_EQ(row(Agent::claudeCode).detail, connected);

    tp.alerts.answer({0, false, 0}); // Disconnect
    model->press(Agent::claudeCode);
    EXPECT_EQ(row(Agent::claudeCode).detail, notConnected);
    EXPECT_EQ(row(Agent::claudeCode).button, "Connect");
}

TEST_F(AgentRowsOverEngine, CodexWaitsForItsFirstMessage) {
    model->press(Agent::codex);
    EXPECT_EQ(row(Agent::codex).detail, oneMoreStep);
    EXPECT_EQ(row(Agent::codex).button, "Disconnect");
    // The first activity reported under this name counts as having heard from Codex, and the row
    // moves from the extra step to connected.
    controller->agentActive("Codex");
    EXPECT_EQ(row(Agent::codex).detail, connected);
}

TEST_F(AgentRowsOverEngine, AConnectThatCannotWriteTheFileStillReadsNotConnected) {
    std::filesystem::create_directories(tp.home / ".claude");
    // The stream is a temporary and closes at the end of this statement, so the broken text is on
    // disk before the press reads it.
    std::ofstream(tp.home / ".claude/settings.json") << "{ not json";
    model->press(Agent::claudeCode);
    EXPECT_TRUE(tp.alerts.shown().empty()) << "no alert for a failure";
    // The row shows what really holds, not what was asked for: with the settings unreadable no
    // connection was made, and the button still offers to try again.
    EXPECT_EQ(row(Agent::claudeCode).detail, notConnected);
    EXPECT_EQ(row(Agent::claudeCode).button, "Connect");
    std::vector<std::string> lines = tp.log.lines();
    // Compares only the beginning of the line, since the reason after the colon depends on how the
    // update failed.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Velaquor: could not update Claude Code settings: ");
    }));
}

} // namespace
