// The agents panel on the offscreen platform: its buttons and rows call the engine, its dots animate only
// while they can be seen, and the Codex folder is looked at once a redraw.
#include "Quor/Interface/Widgets/AgentsPanel.h"
#include "Quor/Interface/Widgets/LittleLight.h"
#include "Quor/Interface/Widgets/StateRow.h"
#include "tests/Platform/Desktop/QtTestApp.h"
#include "tests/Quor/Interface/Widgets/PanelPicturesClicks.h"
#include "tests/support/FakeInterfaceEngine.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>

namespace {

using namespace quor;
using AgentState = EngineState::AgentState;

// Starts with the menu open, which the dots need to animate, and without a Codex folder. Tests
// change the engine's state and call publish to make a panel that already exists take it in.
class AgentsPanelTest : public ::testing::Test {
protected:
    AgentsPanelTest() {
        // Qt needs its application object before the first widget is made, and the tests build
        // their panels after this.
        platform::testing::qtTestApp();
        engine.current.menuOpen = true;
        engine.codex = false;
    }
    // Its loop is the clock. Time moves only when a test advances it, so animation checks need no
    // real waiting.
    platform::testing::TestPlatform tp;
    quor::testing::FakeInterfaceEngine engine;
};

TEST_F(AgentsPanelTest, ConnectButtonsConnectTheirAgent) {
    // With the folder found, the panel lists Codex as a second connection, after Claude Code.
    engine.codex = true;
    AgentsPanel panel(engine);
    panel.resize(304, 320);
    panel.show();
    // Stops the test here if a line is missing, since the checks below go by index.
    ASSERT_EQ(panel.connectionCount(), 2);
    EXPECT_EQ(panel.connectionTitle(0), "Claude Code isn't connected");
    EXPECT_EQ(panel.connectionSymbol(0), "exclamationmark.circle.fill");
    ASSERT_NE(panel.connectButton(0), nullptr);
    panel.connectButton(0)->click();
    ASSERT_NE(panel.connectButton(1), nullptr);
    panel.connectButton(1)->click();
    EXPECT_EQ(engine.calls,
              (std::vector<std::string>{"setClaudeCodeConnected(true)", "setCodexConnected(true)"}));

    // The install failed: the engine republishes the same state, and the line stays as it was.
    engine.publish();
    EXPECT_EQ(panel.connectionTitle(0), "Claude Code isn't connected");
    // It worked: the line turns ready, its button goes.
    engine.current.claudeCodeConnected = true;
    // Changing the state alone does not reach the panel; the publish makes it redraw.
    engine.publish();
    EXPECT_EQ(panel.connectionTitle(0), "Connected to Claude Code");
    EXPECT_EQ(panel.connectionSymbol(0), "checkmark.circle.fill");
    // A connected line has no button at all, so code that uses the button must check for null.
    EXPECT_EQ(panel.connectButton(0), nullptr);
}

TEST_F(AgentsPanelTest, AClickOnALightPreviewsItAndClearIsItsOwnClick) {
    engine.current.claudeCodeConnected = true;
    // Rows follow the order waiting, working, needs you, so row 2 is the lit one here and the
    // click below tries a different light.
    engine.current.agentState = AgentState::needsYou;
    engine.current.agentsNeedingYou = {"Claude Code"};
    AgentsPanel panel(engine);
    panel.resize(304, 320);
    panel.show();
    EXPECT_EQ(panel.row(1)->toolTip(), "Show this light on your logo");

    picturetest::click(panel.row(1));
    // The engine is given the row's index.
    EXPECT_EQ(engine.calls, std::vector<std::string>{"previewAgent(1)"});

    ASSERT_TRUE(panel.clearLink()->isVisible());
    picturetest::click(panel.clearLink());
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"previewAgent(1)", "clearAlert"}))
        << "the link over the row takes the click, the row does not preview";

    // While a light is tried, "Clear" hides and the row shows the eye.
    engine.current.agentPreview = AgentState::working;
    engine.current.agentState = AgentState::working;
    engine.publish();
    EXPECT_FALSE(panel.clearLink()->isVisible());
    EXPECT_TRUE(panel.row(1)->previewing());
    EXPECT_TRUE(panel.row(1)->active());
    // Claude Code is still listed as needing the user, but the lit row follows the state, so row 2
    // goes dark during the preview.
    EXPECT_FALSE(panel.row(2)->active());
    EXPECT_EQ(panel.hint(), "Showing on your logo for a few seconds.");
}

TEST_F(AgentsPanelTest, DotsAnimateOnlyWhileTheMenuIsOpenAndThePanelShows) {
    AgentsPanel panel(engine);
    panel.resize(304, 320);
    auto* working = panel.row(1)->findChild<LittleLight*>();
    ASSERT_NE(working, nullptr);
    // The menu is already open here, but a panel that is not shown must not run its dots.
    EXPECT_FALSE(panel.animating());

    panel.show();
    EXPECT_TRUE(panel.animating());
    const double before = working->level();
    tp.loop.advance(0.3); // the working pulse moves a long way in 0.3 s
    EXPECT_NE(working->level(), before);

    engine.current.menuOpen = false;
    engine.publish();
    EXPECT_FALSE(panel.animating());
    // Taken after the stop, so any later change would mean a timer is still running.
    const double stopped = working->level();
    tp.loop.advance(0.3);
    EXPECT_EQ(working->level(), stopped);

    engine.current.menuOpen = true;
    engine.publish();
    EXPECT_TRUE(panel.animating());
    // Hiding has to stop the dots by itself, with no publish from the engine to prompt it.
    panel.hide();
    EXPECT_FALSE(panel.animating());
}

TEST_F(AgentsPanelTest, TheCodexFolderIsLookedAtOnceARedrawNeverPerFrame) {
    AgentsPanel panel(engine);
    panel.resize(304, 320);
    panel.show();
    // Building and showing the panel together cost one look, not one each.
    EXPECT_EQ(engine.codexChecks, 1);
    tp.loop.advance(2); // sixty frames of the dots
    EXPECT_EQ(engine.codexChecks, 1);
    // A publish redraws the panel, and that is worth exactly one more look.
    engine.publish();
    EXPECT_EQ(engine.codexChecks, 2);
}

TEST_F(AgentsPanelTest, AWrappedConnectionDetailGetsTheHeightItNeeds) {
    // The Codex line's long detail wraps beside its symbol and button; at the height the panel asks for at
    // its width, no text is cut.
    engine.codex = true;
    engine.current.codexConnected = true;
    AgentsPanel panel(engine);
    ASSERT_TRUE(panel.hasHeightForWidth());
    // The height for a wrapped text depends on the width, so the panel is asked for its height at
    // 304 and then given just that.
    panel.resize(304, panel.heightForWidth(304));
    panel.show();
    int checked = 0;
    for (QLabel* label : panel.findChildren<QLabel*>()) {
        // Labels that are not visible may never have been laid out, so their heights say nothing.
        if (!label->isVisible()) continue;
        SCOPED_TRACE(label->text().toStdString());
        // A wrapping label is measured at the width it really got; a single-line one only needs
        // its size hint.
        EXPECT_GE(label->height(),
                  label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height());
        ++checked;
    }
    // Guards against a loop that passes because it found hardly any labels.
    EXPECT_GE(checked, 10);
}

TEST_F(AgentsPanelTest, PicturesOfTheThreeStates) {
    struct Shot {
        const char* name;
        AgentState state;
        std::optional<AgentState> preview;
        bool someoneWaits;
        int active;
    };
    const Shot shots[] = {
        {"agents-waiting", AgentState::waiting, std::nullopt, false, 0},
        {"agents-working-preview", AgentState::working, AgentState::working, false, 1},
        {"agents-needs-you", AgentState::needsYou, std::nullopt, true, 2},
    };
    for (const Shot& s : shots) {
        SCOPED_TRACE(s.name);
        // Each picture gets its own engine, used instead of the fixture's, so no state carries
        // over from the picture before. The clock is still the shared one.
        quor::testing::FakeInterfaceEngine e;
        e.current.menuOpen = true;
        e.current.claudeCodeConnected = true;
        e.current.codexConnected = s.someoneWaits;
        e.current.agentState = s.state;
        e.current.agentPreview = s.preview;
        if (s.someoneWaits) e.current.agentsNeedingYou = {"Codex"};
        AgentsPanel panel(e);
        panel.setAutoFillBackground(true);
        // Qt answers -1 when a widget's height does not depend on its width; the size hint is used
        // then.
        panel.resize(304,
                     panel.heightForWidth(304) > 0 ? panel.heightForWidth(304) : panel.sizeHint().height());
        panel.show();
        // A fixed step on the test clock puts the dots at a set moment before the picture is
        // taken.
        tp.loop.advance(0.5);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(panel.row(i)->active(), i == s.active);
        picturetest::snapshot(&panel, s.name);
    }
}

} // namespace
