// The agents panel's rules: the connection lines, which light is active or tried, "Clear" and the hint.
#include "Quor/Interface/Models/AgentsPanelModel.h"
#include "tests/support/FakeInterfaceEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quor::AgentsPanelModel;
using quor::AgentsPanelView;
using quor::testing::FakeInterfaceEngine;
using AgentState = quor::EngineState::AgentState;
using Action = AgentsPanelView::Connection::Action;

// Engine states are loaded into a fake engine, the model turns them into a view in one call, and
// the view is compared with a table of expected lines, rows and hints. Each table row gets a fresh
// engine and model, so no state or call count carries over from one case to the next. The last
// test runs the other way: it calls the model's actions and compares the calls that the fake
// engine recorded, in order.
TEST(AgentsPanelModel, ConnectionLines) {
    struct Line {
        std::string title;
        bool ready;
        Action action;
        std::string detail;
    };
    // The first three flags go into the engine's state, while codexInstalled is answered by the
    // fake on its own. Either connected or installed is enough for a Codex line: the fourth case
    // has codexInstalled false and still expects two lines.
    struct Case {
        const char* name;
        bool claude, codexConnected, codexHeard, codexInstalled;
        std::vector<Line> lines;
    };
    const Line claudeOff{"Claude Code isn't connected", false, Action::connectClaudeCode,
                         "Connect it so Claude can light the logo."};
    const Line claudeOn{"Connected to Claude Code", true, Action::none,
                        "New Claude Code sessions light the logo."};
    // Being connected and being ready are separate. Codex that is connected but not yet heard has
    // the connected title with ready false, and its action is none because the remaining steps
    // happen in Codex itself.
    const Case cases[] = {
        {"no Codex folder: Claude Code alone", false, false, false, false, {claudeOff}},
        {"Claude Code connected", true, false, false, false, {claudeOn}},
        {"Codex installed, not connected",
         true,
         false,
         false,
         true,
         {claudeOn,
          {"Codex isn't connected", false, Action::connectCodex, "Connect it so Codex can light the logo."}}},
        {"Codex connected, not heard since its hooks were written",
         true,
         true,
         false,
         false,
         {claudeOn,
          {"Connected to Codex", false, Action::none,
           "Restart Codex, then approve the hooks behind its hook icon."}}},
        {"Codex connected and heard",
         false,
         true,
         true,
         true,
         {claudeOff, {"Connected to Codex", true, Action::none, "New Codex sessions light the logo."}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInterfaceEngine engine;
        engine.current.claudeCodeConnected = c.claude;
        engine.current.codexConnected = c.codexConnected;
        engine.current.codexHeard = c.codexHeard;
        engine.codex = c.codexInstalled;
        AgentsPanelView v = AgentsPanelModel(engine).view();
        // This has to stop the test on a mismatch, since the loop below indexes the view's lines
        // by the table's count and would read past the end of a shorter list.
        ASSERT_EQ(v.connections.size(), c.lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(v.connections[i].title, c.lines[i].title);
            EXPECT_EQ(v.connections[i].detail, c.lines[i].detail);
            EXPECT_EQ(v.connections[i].ready, c.lines[i].ready);
            EXPECT_EQ(v.connections[i].action, c.lines[i].action);
        }
        // The bound is at most one, not exactly one, so a view that can decide without looking at
        // the folder also passes. The count covers a single view() call because the engine is new
        // for this case.
        EXPECT_LE(engine.codexChecks, 1) << "the Codex folder is looked at once a redraw";
    }
}

TEST(AgentsPanelModel, RowsClearAndHint) {
    struct Case {
        const char* name;
        AgentState agentState;
        std::optional<AgentState> preview;
        std::vector<std::string> needingYou;
        // Rows are numbered in display order: 0 is Waiting, 1 is Working and 2 is Needs you.
        int active;     // index of the active row
        int previewing; // index of the row with the eye, or -1
        bool clear;
        const char* hint;
    };
    const char* idleHint = "Click a light to try it on your logo.";
    const char* tryingHint = "Showing on your logo for a few seconds.";
    // Clear needs a waiting agent and no running preview. With Codex waiting and no preview it
    // shows; in the last case Claude Code waits too, but the preview hides Clear and switches the
    // hint to the trying text.
    const Case cases[] = {
        {"nothing going on: Waiting", AgentState::waiting, std::nullopt, {}, 0, -1, false, idleHint},
        {"an agent works", AgentState::working, std::nullopt, {}, 1, -1, false, idleHint},
        {"someone waits: Clear shows", AgentState::needsYou, std::nullopt, {"Codex"}, 2, -1, true, idleHint},
        {"trying Working", AgentState::working, AgentState::working, {}, 1, 1, false, tryingHint},
        {"a try hides Clear",
         AgentState::waiting,
         AgentState::waiting,
         {"Claude Code"},
         0,
         0,
         false,
         tryingHint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInterfaceEngine engine;
        engine.current.agentState = c.agentState;
        engine.current.agentPreview = c.preview;
        engine.current.agentsNeedingYou = c.needingYou;
        AgentsPanelView v = AgentsPanelModel(engine).view();
        // Checking both flags on all three rows also proves that the other rows are off. A
        // previewing value of -1 equals no index, so it expects the eye on none of them.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(v.rows[i].active, i == c.active) << i;
            EXPECT_EQ(v.rows[i].previewing, i == c.previewing) << i;
        }
        EXPECT_EQ(v.showsClear, c.clear);
        EXPECT_EQ(v.hint, c.hint);
    }
    FakeInterfaceEngine engine;
    AgentsPanelView v = AgentsPanelModel(engine).view();
    EXPECT_EQ(v.rows[0].title, "Waiting");
    EXPECT_EQ(v.rows[1].detail, "A steady pulse, down and up");
    EXPECT_EQ(v.rows[2].title, "Needs you");
    EXPECT_EQ(v.rows[2].light, quor::AgentLight::needsYou);
}

TEST(AgentsPanelModel, ActionsCallTheEngine) {
    FakeInterfaceEngine engine;
    AgentsPanelModel model(engine);
    model.connect(Action::connectClaudeCode);
    model.connect(Action::connectCodex);
    model.connect(Action::none);
    model.preview(AgentState::needsYou);
    model.clear();
    // Five actions leave four entries: connecting with Action::none must not reach the engine. The
    // whole list is compared, so an extra call or a changed order fails as well. The 2 is
    // AgentState::needsYou as the fake writes it.
    EXPECT_EQ(engine.calls,
              (std::vector<std::string>{"setClaudeCodeConnected(true)", "setCodexConnected(true)",
                                        "previewAgent(2)", "clearAlert"}));
}

} // namespace
