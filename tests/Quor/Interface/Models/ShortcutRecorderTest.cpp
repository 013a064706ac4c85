// The hot-key recorder's states, texts and calls, against the fake engine.
#include "Quor/Interface/Models/ShortcutRecorder.h"

#include "tests/support/FakeInterfaceEngine.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

namespace quor {

// Lets a failed comparison print the fields of a view in readable form. It has to be in the
// namespace of the type, outside the unnamed one below, or the test library's argument-dependent
// look-up would not find it.
void PrintTo(const ShortcutRecorder::View& v, std::ostream* out) {
    *out << "{" << v.title << " | " << v.subtitle << " | reset " << v.reset << " | " << v.button
         << " | prominent " << v.prominent << "}";
}

namespace {

// Modifier bits that are combined with OR. The expected calls print them in decimal: control with
// command is 0x1000 + 0x100 = 0x1100, or 4352, and command with shift is 0x300, or 768.
constexpr uint32_t kCommand = 0x100, kShift = 0x200, kOption = 0x800, kControl = 0x1000;
// Key codes, not characters. The code of A is 0, so zero is a real key here and can't be used to
// mean "none".
constexpr uint32_t kB = 11, kQ = 12, kA = 0, kF13 = 105;

class RecorderTest : public ::testing::Test {
protected:
    RecorderTest() {
        // The hooks merely count, so a test can tell how often the key monitor was installed and
        // removed and how often a key was refused.
        recorder = std::make_unique<ShortcutRecorder>(
            engine,
            ShortcutRecorder::Hooks{[this] { ++installs; }, [this] { ++removals; }, [this] { ++beeps; }});
    }

    // Starts recording and forgets the calls that made it so.
    void startRecording() {
        // Clears the recorded calls but not the counters, so installs already stands at 1 after
        // the first use.
        recorder->start();
        engine.calls.clear();
    }

    // Declared before the recorder and therefore destroyed after it. That matters because a
    // recorder that goes away while recording still calls the engine.
    testing::FakeInterfaceEngine engine;
    std::unique_ptr<ShortcutRecorder> recorder;
    int installs = 0, removals = 0, beeps = 0;
};

TEST(ShortcutRecorderView, TextsAndButtons) {
    // The key's name comes from the keyboard layout of the hot-key service.
    platform::testing::TestPlatform tp;
    tp.hotKeys.setCharacter(kA, "a");
    tp.hotKeys.setCharacter(kB, "b");
    struct Case {
        const char* what;
        std::optional<Shortcut> shortcut;
        bool taken, recording;
        ShortcutRecorder::View view;
    };
    const std::string works = "Works from any app while Velaquor runs.";
    const std::string takenText = "Another app uses this shortcut. Pick another one.";
    const std::string recordingText = "Esc cancels. Delete removes it.";
    // Reset shows when the shortcut differs from the default, which includes having none, and
    // recording is not under way. A taken shortcut changes only the subtitle. Recording overrides
    // that as well: its own text replaces the warning, and the button asks for keys instead of
    // naming the old ones.
    const Case cases[] = {
        {"default: no Reset",
         Shortcut::standard(),
         false,
         false,
         {"Logo on/off shortcut", works, false, "⌃⌘B", false}},
        {"another combination",
         Shortcut{kA, kControl | kOption},
         false,
         false,
         {"Logo on/off shortcut", works, true, "⌃⌥A", false}},
        {"none", std::nullopt, false, false, {"Logo on/off shortcut", works, true, "None", false}},
        {"taken",
         Shortcut{kA, kControl},
         true,
         false,
         {"Logo on/off shortcut", takenText, true, "⌃A", false}},
        {"the default, taken",
         Shortcut::standard(),
         true,
         false,
         {"Logo on/off shortcut", takenText, false, "⌃⌘B", false}},
        {"recording hides Reset",
         Shortcut{kA, kControl},
         true,
         true,
         {"Logo on/off shortcut", recordingText, false, "Type a shortcut…", true}},
    };
    for (const Case& c : cases) {
        EngineState s;
        s.shortcut = c.shortcut;
        s.shortcutTaken = c.taken;
        EXPECT_EQ(ShortcutRecorder::viewFor(s, c.recording), c.view) << c.what;
    }
}

TEST_F(RecorderTest, StartSuspendsTheHotKeyAndInstallsOneMonitor) {
    recorder->start();
    // The second start must do nothing. A second monitor or suspension would have no matching end,
    // since stop undoes just one of each.
    recorder->start();
    EXPECT_TRUE(recorder->recording());
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"setShortcutSuspended(true)"}));
    recorder->stop();
    recorder->stop();
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(engine.calls,
              (std::vector<std::string>{"setShortcutSuspended(true)", "setShortcutSuspended(false)"}));
}

TEST_F(RecorderTest, StopWhileIdleChangesAndRegistersNothing) {
    recorder->stop();
    recorder->focusLost();
    // This combination would be stored during recording. While idle it is ignored completely,
    // without even the beep of a refused key.
    recorder->key(kB, kControl | kCommand);
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_EQ(removals, 0);
    EXPECT_EQ(beeps, 0);
}

TEST_F(RecorderTest, KeysWhileRecording) {
    struct Case {
        const char* what;
        uint32_t keyCode, modifiers;
        std::vector<std::string> calls;
        bool stillRecording;
        int beeps;
    };
    const std::vector<std::string> none;
    // A key needs control or command unless it is one like F13, and some command combinations are
    // refused all the same. Escape and the two Delete keys have their special meaning only without
    // modifiers: shift-Delete is refused as an ordinary key, and control-Escape is stored. A
    // refusal makes no engine call and keeps recording. Unknown bits are masked out first, so
    // 0x1400 is stored as 0x1000, or 4096.
    const Case cases[] = {
        // The combination of the hot key itself is recorded, not acted on: stored while suspended, then
        // registered once by the end of the suspension.
        {"the default again",
         kB,
         kControl | kCommand,
         {"setShortcut(11,4352)", "setShortcutSuspended(false)"},
         false,
         0},
        {"control-A", kA, kControl, {"setShortcut(0,4096)", "setShortcutSuspended(false)"}, false, 0},
        {"command-shift-K",
         40,
         kCommand | kShift,
         {"setShortcut(40,768)", "setShortcutSuspended(false)"},
         false,
         0},
        {"plain F13", kF13, 0, {"setShortcut(105,0)", "setShortcutSuspended(false)"}, false, 0},
        {"a plain letter beeps", kA, 0, none, true, 1},
        {"shift-A beeps", kA, kShift, none, true, 1},
        {"option-A beeps", kA, kOption, none, true, 1},
        {"command-Q is no hot key and beeps", kQ, kCommand, none, true, 1},
        {"command-W beeps", 13, kCommand, none, true, 1},
        {"Escape cancels", 53, 0, {"setShortcutSuspended(false)"}, false, 0},
        {"Delete removes", 51, 0, {"setShortcut(none)", "setShortcutSuspended(false)"}, false, 0},
        {"Forward Delete removes", 117, 0, {"setShortcut(none)", "setShortcutSuspended(false)"}, false, 0},
        {"shift-Delete goes through the rules", 51, kShift, none, true, 1},
        {"control-Escape is a combination",
         53,
         kControl,
         {"setShortcut(53,4096)", "setShortcutSuspended(false)"},
         false,
         0},
        // Caps Lock and other bits are not looked at.
        {"control-A with another bit",
         kA,
         kControl | 0x400,
         {"setShortcut(0,4096)", "setShortcutSuspended(false)"},
         false,
         0},
        {"Escape with another bit", 53, 0x400, {"setShortcutSuspended(false)"}, false, 0},
    };
    for (const Case& c : cases) {
        // The rows share one recorder, so the beep count has to start from zero each time.
        beeps = 0;
        startRecording();
        recorder->key(c.keyCode, c.modifiers);
        EXPECT_EQ(engine.calls, c.calls) << c.what;
        EXPECT_EQ(recorder->recording(), c.stillRecording) << c.what;
        EXPECT_EQ(beeps, c.beeps) << c.what;
        // Ends the rows that are still recording; otherwise the next start would be ignored as a
        // repeat. After the other rows it does nothing.
        recorder->stop();
    }
}

TEST_F(RecorderTest, LosingFocusEndsRecordingWithTheOldCombination) {
    startRecording();
    recorder->key(kA, 0); // refused: still recording
    recorder->focusLost();
    EXPECT_FALSE(recorder->recording());
    // No setShortcut appears among the calls, so the old combination stays stored and merely
    // becomes active again.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"setShortcutSuspended(false)"}));
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(removals, 1);
}

TEST_F(RecorderTest, TheButtonStartsAndStopsAndResetPutsTheDefaultBack) {
    recorder->press();
    EXPECT_TRUE(recorder->recording());
    recorder->press();
    EXPECT_FALSE(recorder->recording());
    // Reset stores the default directly, key 11 with modifiers 4352. Nothing is being recorded at
    // this point, so no suspension surrounds the call.
    recorder->reset();
    EXPECT_EQ(engine.calls,
              (std::vector<std::string>{"setShortcutSuspended(true)", "setShortcutSuspended(false)",
                                        "setShortcut(11,4352)"}));
}

TEST_F(RecorderTest, GoingAwayWhileRecordingGivesTheHotKeyBack) {
    startRecording();
    // Destroying the recorder has to do the work of stop. Without that the hot key would stay
    // suspended, with nothing left to end it, and the monitor would remain installed.
    recorder.reset();
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"setShortcutSuspended(false)"}));
    EXPECT_EQ(removals, 1);
}

} // namespace
} // namespace quor
