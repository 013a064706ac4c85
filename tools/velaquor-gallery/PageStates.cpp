// The settings window on its Logo, Music and Agents tabs.
#include "tools/velaquor-gallery/Gallery.h"

#include "Quor/Interface/Widgets/SettingsWindow.h"

#include <QWidget>

#include <algorithm>
#include <memory>

namespace {

using quor::EngineState;
using quor::SettingsTab;
using quor::testing::FakeInterfaceEngine;

// The application's window with every page, on `tab`.
std::unique_ptr<QWidget> settingsOn(FakeInterfaceEngine& engine, SettingsTab tab) {
    engine.current.hasLogo = true;
    auto window = std::make_unique<quor::SettingsWindow>(engine, quor::SettingsPages::standard(), nullptr);
    const auto& tabs = window->tabs();
    auto found = std::find(tabs.begin(), tabs.end(), tab);
    if (found != tabs.end()) window->select(static_cast<size_t>(found - tabs.begin()), false);
    return window;
}

const gallery::Registration pages{
    // The sleep light with the lid closed, its Preview offered, and both brightness switches.
    {"settings-logo",
     [](FakeInterfaceEngine& engine) {
         EngineState& s = engine.current;
         s.isOn = true;
         s.litWithLidClosed = true;
         s.lidClosedChoice = EngineState::LidClosed::sleepLight;
         s.closedMinutes = 15;
         s.closedOnPowerOnly = true;
         s.followsScreen = true;
         s.fullRange = false;
         return settingsOn(engine, SettingsTab::logo);
     }},
    {"settings-music",
     [](FakeInterfaceEngine& engine) {
         engine.current.classicMusic = true;
         return settingsOn(engine, SettingsTab::music);
     }},
    // Claude Code connected; Codex connected but not heard from yet.
    {"settings-agents",
     [](FakeInterfaceEngine& engine) {
         engine.current.claudeCodeConnected = true;
         engine.current.codexConnected = true;
         engine.current.codexHeard = false;
         return settingsOn(engine, SettingsTab::agents);
     }},
};

} // namespace
