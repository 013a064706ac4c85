// The panel content's rules, in tables over engine states: the status line's order, the agents' sentence,
// the switch's help, the notice, the offered tiles and the calls of a click.
#include "Quor/Interface/Models/MenuViewModel.h"
#include "tests/support/FakeInterfaceEngine.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using quor::Effect;
using quor::EngineState;
using quor::MenuViewModel;
using Look = EngineState::Look;

// A lit Mac with the logo in steady, every access granted: each case changes what it needs.
EngineState lit() {
    // The fields not set here keep their defaults. That leaves the two listening fields undecided,
    // so a row has to set one to false to get a refusal.
    EngineState s;
    s.hasLogo = true;
    s.isOn = true;
    s.canGlow = true;
    // Full range keeps the brightness-limit notice away from rows that are about something else.
    s.fullRange = true;
    return s;
}

TEST(MenuViewModelTest, StatusTakesTheFirstRuleThatApplies) {
    struct Case {
        const char* name;
        // Applied to a fresh lit state, so a row lists just what differs from a steady, glowing
        // logo.
        std::function<void(EngineState&)> set;
        std::string status;
    };
    // Rows that set several conditions at once are the ones that fix the order: a closed lid wins
    // over logo off and low power, and logo off and low power each win over refused audio.
    // Swapping two rules in status() shows up in those rows, while rows with a single change check
    // the wording.
    const Case cases[] = {
        {"lid closed beats everything",
         [](EngineState& s) {
             // Three conditions with a status of their own compete here, and the lid has to win.
             s.canGlow = false;
             s.logoOff = true;
             s.pausedForLowPower = true;
         },
         "Open the lid to start"},
        {"no logo, ring off",
         [](EngineState& s) {
             // Without a logo the ring decides: it is off, so the glow is reported off, and
             // logoOff has no say.
             s.hasLogo = false;
             s.ringOn = false;
             s.logoOff = true;
         },
         "Screen glow off"},
        {"no logo ignores logoOff",
         [](EngineState& s) {
             // The ring keeps its default here, and logoOff alone must not turn the status to off
             // on a Mac without a logo.
             s.hasLogo = false;
             s.logoOff = true;
         },
         "Glowing"},
        {"logo off comes before access",
         [](EngineState& s) {
             // Refused audio would give its own sentence, but asking for access makes no sense
             // while the logo is dark.
             s.logoOff = true;
             s.effect = Effect::music;
             s.musicListening = false;
         },
         "Logo off"},
        {"low power",
         [](EngineState& s) {
             s.pausedForLowPower = true;
             s.effect = Effect::music;
             s.musicListening = false;
         },
         "Paused for Low Power Mode"},
        {"music refused",
         [](EngineState& s) {
             s.effect = Effect::music;
             s.musicListening = false;
         },
         "Music needs audio access"},
        {"music stuck",
         [](EngineState& s) {
             // Refused and stuck together: musicStuck picks the sentence about hearing instead of
             // the one about access. Music Beta follows the same rule as Music.
             s.effect = Effect::musicBeta;
             s.musicListening = false;
             s.musicStuck = true;
         },
         "Music can't hear your Mac right now"},
        {"music undecided says nothing of access",
         [](EngineState& s) {
             // Stuck without a refusal changes nothing, since musicListening is undecided; the
             // ordinary music sentence stays.
             s.effect = Effect::music;
             s.musicStuck = true;
         },
         "Moving to your music"},
        {"mic refused",
         [](EngineState& s) {
             s.effect = Effect::microphone;
             s.micListening = false;
         },
         "Mic needs microphone access"},
        {"mic refusal outside the mic mode", [](EngineState& s) { s.micListening = false; }, "Glowing"},
        {"preview before the look",
         [](EngineState& s) {
             s.effect = Effect::agents;
             // A preview and a look are both set; the preview is what the user sees, so its
             // sentence comes first.
             s.agentPreview = EngineState::AgentState::working;
             s.look = Look::pulse;
         },
         "Trying a light on your logo"},
        {"call-out, nobody named",
         [](EngineState& s) {
             // A call-out can arrive with an empty list of names; the sentence then falls back to
             // "An agent".
             s.effect = Effect::agents;
             s.look = Look::callout;
         },
         "An agent needs you"},
        {"call-out, one",
         [](EngineState& s) {
             s.effect = Effect::agents;
             s.look = Look::callout;
             s.agentsNeedingYou = {"Codex"};
         },
         "Codex needs you"},
        {"pulse, two",
         [](EngineState& s) {
             s.effect = Effect::agents;
             s.look = Look::pulse;
             // Two names are joined and take the plural verb, which the single name in the row
             // before does not.
             s.workingAgents = {"Claude Code", "Codex"};
         },
         "Claude Code and Codex are working"},
        {"breathe", [](EngineState& s) { s.effect = Effect::breathe; }, "Breathing"},
        {"battery", [](EngineState& s) { s.effect = Effect::battery; }, "Showing your charge"},
        {"microphone", [](EngineState& s) { s.effect = Effect::microphone; }, "Listening to the room"},
        {"music", [](EngineState& s) { s.effect = Effect::music; }, "Moving to your music"},
        {"agents waiting", [](EngineState& s) { s.effect = Effect::agents; }, "Waiting for your agents"},
    };
    for (const Case& c : cases) {
        // Made anew for each row, as the setters change fields and never put them back.
        EngineState s = lit();
        c.set(s);
        EXPECT_EQ(MenuViewModel::status(s), c.status) << c.name;
    }
}

TEST(MenuViewModelTest, AgentSentenceForNoneOneAndMany) {
    EXPECT_EQ(MenuViewModel::agentStatus({}, "is working", "are working"), "An agent is working");
    EXPECT_EQ(MenuViewModel::agentStatus({"Claude Code"}, "is working", "are working"),
              "Claude Code is working");
    // Longer lists are joined with "and" throughout, without commas.
    EXPECT_EQ(MenuViewModel::agentStatus({"A", "B", "C"}, "needs you", "need you"), "A and B and C need you");
}

TEST(MenuViewModelTest, SwitchHelp) {
    platform::testing::TestPlatform tp; // the hot key's label comes from the keyboard map
    struct Case {
        bool hasLogo, isOn, hotKey;
        std::string help;
    };
    // The key's label is the keyboard map's (⌃⌘B on a US map).
    const std::string tail = " You can also press " + quor::Shortcut::standard().display() +
                             " or Option-click Velaquor in the menu bar.";
    // The tail about the key needs both the logo and a shortcut. The third row has the logo but no
    // shortcut, and the last two have a shortcut but no logo, so none of them gets it.
    const Case cases[] = {
        {true, true, true, "Turn the logo off." + tail}, {true, false, true, "Turn on the logo." + tail},
        {true, true, false, "Turn the logo off."},       {false, false, true, "Turn on the glow."},
        {false, true, true, "Turn the glow off."},
    };
    for (const Case& c : cases) {
        EngineState s = lit();
        s.hasLogo = c.hasLogo;
        s.isOn = c.isOn;
        // An empty optional means that no hot key is set.
        s.shortcut = c.hotKey ? std::optional(quor::Shortcut::standard()) : std::nullopt;
        EXPECT_EQ(MenuViewModel::switchHelp(s), c.help);
    }
}

TEST(MenuViewModelTest, NoticeTakesTheFirstRuleThatApplies) {
    using Kind = MenuViewModel::Notice::Kind;
    const std::string screenEdges =
        "This Mac's logo doesn't glow, so Velaquor lights up the edges of your screen instead.";
    struct Case {
        const char* name;
        std::function<void(EngineState&)> set;
        Kind kind;
        std::string text;
    };
    // The rules in order: a stuck sound system, refused access, no logo, then the dimming limit.
    // The limit is a kind of its own and carries no text here, so its rows expect an empty string.
    const Case cases[] = {
        {"stuck",
         [](EngineState& s) {
             // The same refusal as in the next row plus musicStuck. The stuck text must win, since
             // allowing access would not help.
             s.effect = Effect::music;
             s.musicListening = false;
             s.musicStuck = true;
         },
         Kind::text, "macOS's sound system stopped answering. Restarting your Mac fixes it."},
        {"audio refused, even without the logo",
         [](EngineState& s) {
             // Two notices apply; the one the user can act on is shown before the explanation
             // about the screen edges.
             s.hasLogo = false;
             s.effect = Effect::music;
             s.musicListening = false;
         },
         Kind::text, "Allow Velaquor under Privacy & Security → Screen & System Audio Recording."},
        {"mic refused",
         [](EngineState& s) {
             s.effect = Effect::microphone;
             s.micListening = false;
         },
         Kind::text, "Allow Velaquor under Privacy & Security → Microphone."},
        {"access notices need the light on",
         [](EngineState& s) {
             // With the light off, a refused access has no visible effect, so nothing is said
             // about it.
             s.isOn = false;
             s.logoOff = true;
             s.effect = Effect::music;
             s.musicListening = false;
         },
         Kind::none, ""},
        {"undecided access says nothing", [](EngineState& s) { s.effect = Effect::music; }, Kind::none, ""},
        {"no logo", [](EngineState& s) { s.hasLogo = false; }, Kind::text, screenEdges},
        {"no logo never shows the limit",
         [](EngineState& s) {
             // The limit belongs to the logo's light, so without a logo the explanation about the
             // screen edges stays.
             s.hasLogo = false;
             s.fullRange = false;
         },
         Kind::text, screenEdges},
        {"dimming limit", [](EngineState& s) { s.fullRange = false; }, Kind::brightnessLimit, ""},
        {"limit hidden while the logo is off",
         [](EngineState& s) {
             // The limit alone would show the notice, as in the row before; the dark logo hides
             // it.
             s.fullRange = false;
             s.logoOff = true;
             s.isOn = false;
         },
         Kind::none, ""},
        {"full range", [](EngineState&) {}, Kind::none, ""},
    };
    for (const Case& c : cases) {
        EngineState s = lit();
        c.set(s);
        const MenuViewModel::Notice n = MenuViewModel::notice(s);
        EXPECT_EQ(n.kind, c.kind) << c.name;
        // The text is compared for all kinds, so a notice of kind none must not carry a leftover
        // text.
        EXPECT_EQ(n.text, c.text) << c.name;
    }
}

// Returns the modes' raw names in tile order, not the captions drawn on the tiles; the expected
// lists below are written in raw names.
std::vector<std::string> captions(const std::vector<MenuViewModel::Tile>& tiles) {
    std::vector<std::string> out;
    for (const auto& t : tiles)
        out.push_back(t.effect.rawValue());
    return out;
}

TEST(MenuViewModelTest, BatteryIsOfferedOnlyWithTheLogoAndAKnownCharge) {
    const std::vector<Effect> all{Effect::steady, Effect::breathe,   Effect::battery, Effect::microphone,
                                  Effect::music,  Effect::musicBeta, Effect::agents};
    // The same order as the list handed in, with musicBeta left out.
    const std::vector<std::string> six{"steady", "breathe", "battery", "microphone", "music", "agents"};
    const std::vector<std::string> five{"steady", "breathe", "microphone", "music", "agents"};
    EngineState s = lit();
    s.batteryCharge = 0.5;
    EXPECT_EQ(captions(MenuViewModel::tiles(s, true, all)), six) << "musicBeta is never offered";
    // An empty charge means it is unknown, and the battery tile goes even though the logo is
    // there.
    s.batteryCharge.reset();
    EXPECT_EQ(captions(MenuViewModel::tiles(s, true, all)), five);
    // The charge is known again, so the missing logo is now the one reason for leaving the battery
    // tile out.
    s.batteryCharge = 0.5;
    s.hasLogo = false;
    EXPECT_EQ(captions(MenuViewModel::tiles(s, true, all)), five);
    // An older system without music.
    s.hasLogo = true;
    // The offered tiles are drawn from the list the caller gives: with music missing from it, the
    // model must not add it.
    const std::vector<Effect> noMusic{Effect::steady, Effect::breathe, Effect::battery, Effect::microphone,
                                      Effect::agents};
    EXPECT_EQ(captions(MenuViewModel::tiles(s, true, noMusic)),
              (std::vector<std::string>{"steady", "breathe", "battery", "microphone", "agents"}));
}

TEST(MenuViewModelTest, TileFlags) {
    // Two modes keep the positions fixed: tile 0 is steady and tile 1 is agents.
    const std::vector<Effect> all{Effect::steady, Effect::agents};
    EngineState s = lit();
    s.effect = Effect::agents;
    s.agentsOn = true;
    s.workingAgents = {"Codex"};
    s.pausedForLowPower = true;
    auto tiles = MenuViewModel::tiles(s, true, all);
    // Asserted because the lines below index the vector.
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_FALSE(tiles[0].selected);
    EXPECT_FALSE(tiles[0].live);
    // The pause is reported on unselected tiles too; whether it changes the drawing is decided
    // where the disc is built.
    EXPECT_TRUE(tiles[0].paused);
    EXPECT_TRUE(tiles[1].selected);
    EXPECT_TRUE(tiles[1].live);
    EXPECT_TRUE(tiles[1].paused);

    // The light off: nothing is selected, but an agent at work still lights the dot.
    s.isOn = false;
    tiles = MenuViewModel::tiles(s, true, all);
    // Selection needs both the matching mode and the light on, while the dot depends on the agents
    // alone.
    EXPECT_FALSE(tiles[1].selected);
    EXPECT_TRUE(tiles[1].live);
    // Nobody at work or waiting: no dot.
    s.workingAgents.clear();
    EXPECT_FALSE(MenuViewModel::tiles(s, true, all)[1].live);
    s.agentsNeedingYou = {"Claude Code"};
    // Needing the user counts as much as working: one name in either list is enough for the dot.
    EXPECT_TRUE(MenuViewModel::tiles(s, true, all)[1].live);
    // Outside the agents mode the dot stays off.
    s.agentsOn = false;
    // Claude Code is still in the list, so the dot goes out because of agentsOn alone.
    EXPECT_FALSE(MenuViewModel::tiles(s, true, all)[1].live);
}

TEST(MenuViewModelTest, TheMusicTilesHelpFollowsTheDirectDrive) {
    EXPECT_EQ(
        MenuViewModel::tileHelp(Effect::music, true),
        "Follows the song your Mac plays: it keeps the beat, stays low in calm parts and hits hard on the "
        "drop.");
    EXPECT_EQ(MenuViewModel::tileHelp(Effect::music, false),
              "Lights up on every beat of what your Mac plays.");
    EXPECT_EQ(MenuViewModel::tileHelp(Effect::steady, false), "Holds the logo at the brightness you set.");
    // Covers each mode, including those whose text isn't fixed above, so a mode added without a
    // help text fails here.
    for (Effect e : Effect::allCases)
        EXPECT_FALSE(MenuViewModel::tileHelp(e, false).empty()) << e.rawValue();
}

TEST(MenuViewModelTest, QuitHelpOnlyWhileTheLogoIsLit) {
    EngineState s = lit();
    EXPECT_EQ(MenuViewModel::quitHelp(s), "Quitting hands the logo back to macOS.");
    // isOn is still true at this point, so logoOff by itself is enough to drop the help.
    s.logoOff = true;
    EXPECT_EQ(MenuViewModel::quitHelp(s), "");
    // Starts over so that the missing logo is the single difference, without logoOff from the step
    // before.
    s = lit();
    s.hasLogo = false;
    EXPECT_EQ(MenuViewModel::quitHelp(s), "");
}

TEST(MenuViewModelTest, ATileTurnsTheLightOnAndAsksAboutLoginInThatOrder) {
    quor::testing::FakeInterfaceEngine engine;
    engine.current = lit();
    // The light starts off, so that choosing a mode has a reason to turn it on.
    engine.current.isOn = false;
    MenuViewModel::chooseMode(engine, Effect::breathe);
    // The mode is set before the light goes on, so it comes on in the chosen mode and not briefly
    // in the old one. The login question follows as the last step.
    EXPECT_EQ(engine.calls,
              (std::vector<std::string>{"setEffect(breathe)", "setOn(true)", "askAboutOpenAtLogin"}));
}

TEST(MenuViewModelTest, TheSwitchCallsSetOnOnlyForAChange) {
    quor::testing::FakeInterfaceEngine engine;
    engine.current = lit();
    // The light is on already, so asking for on again must make no call.
    MenuViewModel::flipSwitch(engine, true);
    EXPECT_TRUE(engine.calls.empty());
    MenuViewModel::flipSwitch(engine, false);
    EXPECT_EQ(engine.calls, std::vector<std::string>{"setOn(false)"});
    // The same on a Mac without the logo: the engine decides what "on" means there.
    engine.calls.clear();
    // No logo and the light off: the model still passes the wish on as setOn and does not choose
    // another call for the screen glow.
    engine.current.hasLogo = false;
    engine.current.isOn = false;
    MenuViewModel::flipSwitch(engine, true);
    EXPECT_EQ(engine.calls, std::vector<std::string>{"setOn(true)"});
    engine.calls.clear();
    // Unlike flipSwitch, this is given no target value and works it out from the state: for a
    // light that is off it asks for on.
    MenuViewModel::toggleLight(engine);
    EXPECT_EQ(engine.calls, std::vector<std::string>{"setOn(true)"});
}

} // namespace
