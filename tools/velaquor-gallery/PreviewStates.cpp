// The lid preview, the agents panel and the update banner, each alone at the panel's width.
#include "tools/velaquor-gallery/Gallery.h"

#include "Quor/Interface/Widgets/AgentsPanel.h"
#include "Quor/Interface/Widgets/LidPreview.h"
#include "Quor/Interface/Widgets/StateRow.h"
#include "Quor/Interface/Widgets/UpdateBanner.h"

#include <QVBoxLayout>
#include <QWidget>

namespace {

using quor::testing::FakeInterfaceEngine;
using AgentState = quor::EngineState::AgentState;

// The panel's frame around one item: 320 wide, 16 in on each side (less the reach of a block that draws into
// the margins).
std::unique_ptr<QWidget> framed(QWidget* item, int reach = 0) {
    auto frame = std::make_unique<QWidget>();
    frame->setAutoFillBackground(true);
    frame->setFixedWidth(320);
    auto* column = new QVBoxLayout(frame.get());
    // Each side margin shrinks by the reach, so the item gets 320 - 2 * (16 - reach) across: 288
    // with no reach, and 2 more for every unit of it.
    column->setContentsMargins(16 - reach, 14, 16 - reach, 10);
    // The item arrives as a bare pointer; from here the frame owns it and deletes it along with
    // itself.
    item->setParent(frame.get());
    column->addWidget(item);
    return frame;
}

// The level and demo flag are captured by value because the lambda runs only when the picture is
// made, long after this call has returned.
gallery::State lid(const char* name, double level, bool demo) {
    return {name, [level, demo](FakeInterfaceEngine& engine) {
                engine.current.menuOpen = true;
                engine.current.hasLogo = true;
                engine.current.demo = demo;
                engine.current.lidFinish = quorkit::LidFinish::spaceBlack;
                engine.level = level;
                return framed(new quor::LidPreview(engine));
            }};
}

// The state and the list of waiting agents are set separately, so callers must keep them in
// agreement: needsYou goes with true, waiting with false.
gallery::State agents(const char* name, AgentState state, bool someoneWaits) {
    return {name, [state, someoneWaits](FakeInterfaceEngine& engine) {
                engine.current.menuOpen = true;
                engine.current.agentsOn = true;
                engine.current.claudeCodeConnected = true;
                engine.current.codexConnected = true;
                engine.current.codexHeard = false;
                engine.current.agentState = state;
                if (someoneWaits) engine.current.agentsNeedingYou = {"Claude Code"};
                // Passing the row's reach narrows the margins by the same amount, which leaves the
                // panel room to draw into them.
                return framed(new quor::AgentsPanel(engine), quor::StateRow::kReach);
            }};
}

// Constructing this static object only registers the states; no widget exists until a state's
// function is called.
const gallery::Registration registration{
    lid("lid-off", 0, false),
    lid("lid-low", 0.2, false),
    lid("lid-full", 1, false),
    lid("lid-demo-disc", 0.8, true),
    agents("agents-panel-waiting", AgentState::waiting, false),
    agents("agents-panel-needs-you", AgentState::needsYou, true),
    {"update-banner",
     [](FakeInterfaceEngine& engine) {
         engine.current.hasUpdater = true;
         engine.current.updateAvailable = "1.3";
         return framed(new quor::UpdateBanner(engine));
     }},
};

} // namespace
