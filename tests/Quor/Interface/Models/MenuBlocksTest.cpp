// The panel blocks' decisions: tile faces and layers, shades, and the sleep-light note's due rule and steps.
#include "Quor/Interface/Models/MenuBlocks.h"
#include "tests/support/FakeInterfaceEngine.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using quor::Effect;
using quor::EngineState;
using quor::SleepLightNoteModel;
using quorkit::ClosedLook;

// Checks the symbol and caption of each mode against the table, then uses the collected captions
// to show that the table is complete and that no two modes share a caption.
TEST(MenuBlocksTest, EveryModeHasItsOwnFace) {
    struct Case {
        Effect effect;
        std::string symbol, caption;
    };
    const Case cases[] = {
        {Effect::steady, "circle.fill", "Steady"},
        {Effect::breathe, "wind", "Breathe"},
        {Effect::battery, "battery.75percent", "Battery"},
        {Effect::microphone, "mic.fill", "Mic"},
        {Effect::music, "music.note", "Music"},
        {Effect::musicBeta, "waveform", "Music Beta"},
        {Effect::agents, "sparkles", "Agents"},
    };
    std::set<std::string> captions;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect.rawValue());
        EXPECT_EQ(quor::tileFace(c.effect).symbol, c.symbol);
        EXPECT_EQ(quor::tileFace(c.effect).caption, c.caption);
        captions.insert(quor::tileFace(c.effect).caption);
    }
    // The set drops duplicates, so the sizes match only if the captions differ and each mode has
    // its row. A mode added to allCases without a row here fails.
    EXPECT_EQ(captions.size(), Effect::allCases.size());
}

TEST(MenuBlocksTest, TheDiscsLayersFollowSelectionAndPause) {
    struct Case {
        bool selected, paused;
        quor::TileDisc disc;
    };
    // For a selected tile the pause halves the second value, 1.0 to 0.5, and leaves the other
    // layers alone.
    const Case cases[] = {
        {true, false, {true, 1.0, true, 1.0}},
        {true, true, {true, 0.5, true, 1.0}},
        {false, false, {false, 0.1, false, 0.8}},
        // A pause changes nothing on a tile that is not selected.
        {false, true, {false, 0.1, false, 0.8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "selected " << c.selected << " paused " << c.paused);
        EXPECT_EQ(quor::tileDisc(c.selected, c.paused), c.disc);
    }
}

TEST(MenuBlocksTest, PressWinsOverHover) {
    EXPECT_EQ(quor::tileBackgroundOpacity(false, false), 0.06);
    EXPECT_EQ(quor::tileBackgroundOpacity(false, true), 0.09);
    EXPECT_EQ(quor::tileBackgroundOpacity(true, false), 0.14);
    // With both flags set the result equals the pressed value, 0.14; the two opacities are not
    // added up.
    EXPECT_EQ(quor::tileBackgroundOpacity(true, true), 0.14);
    EXPECT_EQ(quor::menuRowHighlightOpacity(false), 0.0);
    EXPECT_EQ(quor::menuRowHighlightOpacity(true), 0.09);
}

TEST(SleepLightNoteTest, DueRule) {
    struct Case {
        const char* name;
        bool hasLogo, done, lit;
        ClosedLook look;
        bool due;
    };
    // The note is due when there is a logo, the note isn't done, and the sleep light isn't already
    // in use. In use means both lit and the sleep-light look: the second row has the look but no
    // light, the third the light but another look, so both are still due.
    const Case cases[] = {
        {"logo, not done, lid-closed light off", true, false, false, ClosedLook::same, true},
        {"off, but the sleep light is the chosen look", true, false, false, ClosedLook::sleepLight, true},
        {"on in the current-mode look", true, false, true, ClosedLook::same, true},
        {"already the sleep light", true, false, true, ClosedLook::sleepLight, false},
        {"done", true, true, false, ClosedLook::same, false},
        {"no logo", false, false, false, ClosedLook::same, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a default state per row, so the three fields set below are the ones that
        // decide.
        EngineState s;
        s.hasLogo = c.hasLogo;
        s.litWithLidClosed = c.lit;
        s.closedLook = c.look;
        EXPECT_EQ(SleepLightNoteModel::due(s, c.done), c.due);
    }
}

TEST(SleepLightNoteTest, TurnOnIsDoneOnlyWhenTheLightIsOnAfterwards) {
    quor::testing::FakeInterfaceEngine engine;
    engine.current.hasLogo = true;
    SleepLightNoteModel note(engine);
    ASSERT_TRUE(note.due());

    engine.sleepLightAnswer = false; // the user declined the alert
    note.turnOn();
    // A declined alert leaves no setFlag call behind, so the note stays and can be offered again.
    EXPECT_EQ(engine.calls, std::vector<std::string>{"turnOnSleepLight"});

    engine.calls.clear();
    engine.sleepLightAnswer = true;
    note.turnOn();
    // The flag comes after the engine's answer. The other order would mark the note done before
    // knowing whether the light went on.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"turnOnSleepLight", "setFlag(sleepLightNoteDone)"}));

    engine.calls.clear();
    note.dismiss();
    // Dismissing marks the note done without touching the light.
    EXPECT_EQ(engine.calls, std::vector<std::string>{"setFlag(sleepLightNoteDone)"});
    // Whoever sets the flag, the note goes.
    engine.flags["sleepLightNoteDone"] = true;
    // The same model object answers differently now, so due() asks the engine for the flag instead
    // of remembering it.
    EXPECT_FALSE(note.due());
}

} // namespace
