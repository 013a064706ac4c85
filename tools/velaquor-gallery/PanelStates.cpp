// The drop-down panel's states: the light off, each mode's controls, an agent waiting, an update, the usage
// question and the Low Power pause.
#include "tools/velaquor-gallery/Gallery.h"

#include "Quor/Interface/Widgets/MenuView.h"
#include "Quor/Interface/Widgets/PanelParts.h"

#include <functional>
#include <memory>

namespace {

using quor::Effect;
using quor::EngineState;
using quor::testing::FakeInterfaceEngine;

// A lit Mac with the logo and a battery, the usage question answered and the sleep-light note dismissed.
void litMac(FakeInterfaceEngine& engine, Effect effect) {
    EngineState& s = engine.current;
    s.hasLogo = true;
    s.isOn = true;
    s.canGlow = true;
    s.effect = effect;
    s.batteryCharge = 0.82;
    s.fullRange = true;
    s.brightness = 0.7;
    s.logo = 0.7;
    s.usageAsked = true;
    s.usageSharing = true;
    // The panel is open while anyone sees it: the lid picture then shows the light.
    s.menuOpen = true;
    engine.flags["sleepLightNoteDone"] = true;
}

// The parts made elsewhere (the lid picture, the agents panel, the update banner) as the application has
// them; an empty factory leaves its place empty in the picture.
quor::MenuViewParts parts() {
    return quor::standardMenuParts();
}

gallery::State panel(const char* name, std::function<void(FakeInterfaceEngine&)> set) {
    return {name, [set](FakeInterfaceEngine& engine) -> std::unique_ptr<QWidget> {
                set(engine);
                return std::make_unique<quor::MenuView>(engine, parts());
            }};
}

const gallery::Registration registration{
    panel("panel-off",
          [](FakeInterfaceEngine& e) {
              litMac(e, Effect::steady);
              e.current.isOn = false;
              e.current.logoOff = true;
              e.current.light = EngineState::Light::off;
          }),
    panel("panel-steady",
          [](FakeInterfaceEngine& e) {
              litMac(e, Effect::steady);
              // The system's dimming limit is still on: its line shows.
              e.current.fullRange = false;
          }),
    panel("panel-breathe",
          [](FakeInterfaceEngine& e) {
              litMac(e, Effect::breathe);
              e.current.breatheSpeed = 0.35;
          }),
    panel("panel-battery",
          [](FakeInterfaceEngine& e) {
              litMac(e, Effect::battery);
              e.current.followsBattery = true;
              e.current.batteryCharge = 7.0 / 8.0;
          }),
    panel("panel-music-direct",
          [](FakeInterfaceEngine& e) {
              litMac(e, Effect::music);
              e.direct = true;
              e.current.musicListening = true;
              e.current.musicBetaFeel = 0.6;
              e.current.musicBetaDark = true;
          }),
    panel("panel-music-classic",
          [](FakeInterfaceEngine& e) {
              litMac(e, Effect::music);
              e.direct = false;
              e.current.musicListening = true;
              e.current.musicIntensity = 0.5;
              e.current.musicStrobe = true;
          }),
    panel("panel-agents-waiting",
          [](FakeInterfaceEngine& e) {
              litMac(e, Effect::agents);
              e.current.agentsOn = true;
              e.current.agentsNeedingYou = {"Codex"};
              e.current.workingAgents = {"Claude Code"};
              e.current.look = EngineState::Look::callout;
              e.current.agentState = EngineState::AgentState::needsYou;
              e.current.light = EngineState::Light::animated;
          }),
    panel("panel-update",
          [](FakeInterfaceEngine& e) {
              litMac(e, Effect::steady);
              e.current.hasUpdater = true;
              e.current.updateAvailable = "1.3";
          }),
    panel("panel-consent",
          [](FakeInterfaceEngine& e) {
              litMac(e, Effect::steady);
              e.current.usageAsked = false;
              e.current.usageSharing = false;
          }),
    panel("panel-lowpower",
          [](FakeInterfaceEngine& e) {
              litMac(e, Effect::breathe);
              e.current.lowPower = true;
              e.current.pausedForLowPower = true;
              e.current.light = EngineState::Light::steady;
          }),
};

} // namespace
