// The settings window's Logo, Music and Agents pages.
#include "tools/velaquor-gallery/Gallery.h"

#include "Quor/Interface/Widgets/AgentsPage.h"
#include "Quor/Interface/Widgets/LogoPage.h"
#include "Quor/Interface/Widgets/MusicPage.h"

#include <memory>

namespace {

using quor::EngineState;
using quor::testing::FakeInterfaceEngine;

const gallery::Registration pages{
    // The sleep light with the lid closed, its Preview offered, and both brightness switches.
    {"settings-logo",
     [](FakeInterfaceEngine& engine) -> std::unique_ptr<QWidget> {
         EngineState& s = engine.current;
         s.hasLogo = true;
         s.isOn = true;
         s.litWithLidClosed = true;
         s.lidClosedChoice = EngineState::LidClosed::sleepLight;
         s.closedMinutes = 15;
         s.closedOnPowerOnly = true;
         s.followsScreen = true;
         s.fullRange = false;
         return std::make_unique<quor::LogoPage>(engine);
     }},
    {"settings-music",
     [](FakeInterfaceEngine& engine) -> std::unique_ptr<QWidget> {
         engine.current.hasLogo = true;
         engine.current.classicMusic = true;
         return std::make_unique<quor::MusicPage>(engine);
     }},
    // Claude Code connected; Codex connected but not heard from yet.
    {"settings-agents",
     [](FakeInterfaceEngine& engine) -> std::unique_ptr<QWidget> {
         engine.current.hasLogo = true;
         engine.current.claudeCodeConnected = true;
         engine.current.codexConnected = true;
         engine.current.codexHeard = false;
         return std::make_unique<quor::AgentsPage>(engine);
     }},
};

} // namespace
