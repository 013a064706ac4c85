/*
 * Decides the panel's words and tiles by ordered rules over one engine state, where the first
 * match wins. The status line and the notice test overlapping conditions separately, so a refused
 * sound access gives a short status and a longer instruction below it. The tiles are built from
 * the filtered mode list, each with its own help text. Only the two click handlers at the end
 * change the engine; the rest computes from its arguments and keeps nothing between calls.
 */
#include "Quor/Interface/Models/MenuViewModel.h"

#include <algorithm>

namespace quor {

// The caller supplies both verb forms: one serves an empty list and a single name, many serves two
// or more.
std::string MenuViewModel::agentStatus(const std::vector<std::string>& names, const std::string& one,
                                       const std::string& many) {
    if (names.empty()) return "An agent " + one;
    if (names.size() == 1) return names.front() + " " + one;
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) {
        // The same word joins every pair, so three names read "A and B and C are working".
        if (i > 0) joined += " and ";
        joined += names[i];
    }
    return joined + " " + many;
}

// The order is the rule: a light that cannot glow, is off or is paused is reported before any
// sound access problem, since those states explain a dark light first. Moving a test up or down
// changes which text wins when several apply.
std::string MenuViewModel::status(const EngineState& s) {
    if (!s.canGlow) return "Open the lid to start";
    // Which field means "off" depends on the Mac: ringOn counts only without the logo, logoOff
    // only with it.
    if (!s.hasLogo && !s.ringOn) return "Screen glow off";
    if (s.hasLogo && s.logoOff) return "Logo off";
    if (s.pausedForLowPower) return "Paused for Low Power Mode";
    if (s.effect.isMusic() && s.musicListening == false)
        return s.musicStuck ? "Music can't hear your Mac right now" : "Music needs audio access";
    if (s.effect == Effect::microphone && s.micListening == false) return "Mic needs microphone access";
    if (s.agentPreview) return "Trying a light on your logo";
    // The look is tested before the mode and without regard to it, so an agent's callout or pulse
    // replaces the mode's own text. Only the plain effect look goes on to the second switch.
    switch (s.look) {
    case EngineState::Look::callout:
        return agentStatus(s.agentsNeedingYou, "needs you", "need you");
    case EngineState::Look::pulse:
        return agentStatus(s.workingAgents, "is working", "are working");
    case EngineState::Look::effect:
        break;
    }
    switch (s.effect) {
    case Effect::steady:
        return "Glowing";
    case Effect::breathe:
        return "Breathing";
    case Effect::battery:
        return "Showing your charge";
    case Effect::microphone:
        return "Listening to the room";
    case Effect::music:
    case Effect::musicBeta:
        return "Moving to your music";
    case Effect::agents:
        return "Waiting for your agents";
    }
    return "Glowing";
}

std::string MenuViewModel::switchHelp(const EngineState& s) {
    // The sentence is built around the noun, so isOn is tested at both ends: "Turn the logo off."
    // against "Turn on the glow."
    std::string help = s.isOn ? "Turn the " : "Turn on the ";
    help += s.hasLogo ? "logo" : "glow";
    help += s.isOn ? " off." : ".";
    if (s.hasLogo && s.shortcut)
        help += " You can also press " + s.shortcut->display() + " or Option-click Velaquor in the menu bar.";
    return help;
}

MenuViewModel::Notice MenuViewModel::notice(const EngineState& s) {
    using Kind = Notice::Kind;
    // Unlike the status line, the access notices also require isOn. With the light off, the later
    // rules get their turn.
    const bool musicRefused = s.effect.isMusic() && s.musicListening == false && s.isOn;
    if (musicRefused && s.musicStuck)
        return {Kind::text, "macOS's sound system stopped answering. Restarting your Mac fixes it."};
    if (musicRefused)
        return {Kind::text, "Allow Velaquor under Privacy & Security → Screen & System Audio Recording."};
    if (s.effect == Effect::microphone && s.micListening == false && s.isOn)
        return {Kind::text, "Allow Velaquor under Privacy & Security → Microphone."};
    // Answers for every Mac without the logo, so the brightness rule after it applies only where
    // there is one.
    if (!s.hasLogo)
        return {Kind::text,
                "This Mac's logo doesn't glow, so Velaquor lights up the edges of your screen instead."};
    // The kind alone carries this notice; its text stays empty.
    if (!s.logoOff && !s.fullRange) return {Kind::brightnessLimit, {}};
    return {};
}

std::vector<Effect> MenuViewModel::offeredModes(const EngineState& s, const std::vector<Effect>& available) {
    std::vector<Effect> modes;
    for (Effect e : available) {
        // Gets no tile even when the caller's list contains it, though tileHelp has a text for it.
        if (e == Effect::musicBeta) continue;
        if (e == Effect::battery && !(s.hasLogo && s.batteryCharge)) continue;
        modes.push_back(e);
    }
    return modes;
}

std::string MenuViewModel::tileHelp(Effect effect, bool musicIsDirect) {
    switch (effect) {
    case Effect::steady:
        return "Holds the logo at the brightness you set.";
    case Effect::breathe:
        return "A slow breath, up and down.";
    case Effect::battery:
        return "Shows your charge: full brightness when it's full, dimmer as it runs down.";
    case Effect::microphone:
        return "Glows with the sound around you: the louder the room, the brighter the logo.";
    case Effect::music:
        return musicIsDirect
                   ? "Follows the song your Mac plays: it keeps the beat, stays low in calm parts and "
                     "hits hard on the drop."
                   : "Lights up on every beat of what your Mac plays.";
    case Effect::musicBeta:
        return "Music, drawn straight onto the logo: it keeps the beat, stays low in calm parts and hits "
               "hard on "
               "the drop.";
    case Effect::agents:
        return "Shows what Claude Code and Codex are doing: a soft glow while they wait, a steady pulse "
               "while "
               "they work, quick blinks when they need you.";
    }
    return {};
}

std::vector<MenuViewModel::Tile> MenuViewModel::tiles(const EngineState& s, bool musicIsDirect,
                                                      const std::vector<Effect>& available) {
    std::vector<Tile> tiles;
    // Either list is enough: an agent at work or one waiting for the user.
    const bool someoneActive = !s.workingAgents.empty() || !s.agentsNeedingYou.empty();
    for (Effect e : offeredModes(s, available)) {
        // With the light off no tile is selected. The live flag belongs to the agents tile alone
        // and does not depend on selection, so that tile can be live while another mode is chosen.
        // Paused is the same for all tiles.
        tiles.push_back(Tile{e, s.isOn && s.effect == e, e == Effect::agents && s.agentsOn && someoneActive,
                             s.pausedForLowPower, tileHelp(e, musicIsDirect)});
    }
    return tiles;
}

std::string MenuViewModel::quitHelp(const EngineState& s) {
    // An empty text stands for no help.
    return s.hasLogo && !s.logoOff ? "Quitting hands the logo back to macOS." : "";
}

void MenuViewModel::flipSwitch(InterfaceEngine& engine, bool on) {
    if (on == engine.state().isOn) return;
    engine.setOn(on);
}

// The mode is set before the light, so a dark light comes on in the new mode and not in the
// previous one. Unlike flipSwitch, this calls setOn even when the light is already on.
void MenuViewModel::chooseMode(InterfaceEngine& engine, Effect effect) {
    engine.setEffect(effect);
    engine.setOn(true);
    engine.askAboutOpenAtLogin();
}

} // namespace quor
