/*
 * Checks the global hot key from its text form and its stored form through registration to the
 * press that runs an action. The tests drive a LogoShortcut against scripted hot keys, in-memory
 * preferences and a loop that turns when told to, all held by one fixture, and read the results
 * back from registrations, log lines and stored values. Tables cover display, recording and
 * reading from preferences. Later tests follow the order the service needs: construct, start, set,
 * press, then a loop turn. The last group puts a real engine behind the action and looks at what
 * reaches the brightness service.
 */
#include "Quor/Shell/LogoShortcut.h"

#include "Platform/Machine/BrightnessService.h"
#include "Quor/Engine/LogoController.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using platform::HotKeys;
using platform::ScriptedHotKeys;
using platform::Value;
using quor::LogoShortcut;
using quor::Shortcut;

// A registration is identified by this value together with a number; only() expects the pair
// (vlqr, 1) whatever the combination is.
constexpr uint32_t vlqr = 0x564C5152;
// The modifiers of the standard combination. In the stored form and the tables below the same pair
// is written 0x1100: control 0x1000 plus command 0x100.
constexpr uint32_t controlCommand = HotKeys::control | HotKeys::command;
// These are key codes, not characters. The letter shown for one comes from the layout, so a test
// that wants to see "B" for code 11 has to call setCharacter first.
constexpr uint32_t keyA = 0, keyB = 11, keyK = 40, keyF5 = 96, keyF13 = 105;

// Members are built in order, so the platform exists before keys binds to its hot keys and before
// defaults() is called. Keep tp first.
struct HotKeyFixture : ::testing::Test {
    platform::testing::TestPlatform tp;
    ScriptedHotKeys& keys = tp.hotKeys;
    platform::Preferences& prefs = platform::defaults();

    // The hot key's unified-log lines, in order; any line under another subsystem or category fails.
    std::vector<std::string> shortcutLog() const {
        std::vector<std::string> texts;
        for (const auto& record : tp.log.records()) {
            // Records of other kinds are skipped before the checks, so they neither fail the test
            // nor appear in the result.
            if (record.kind != platform::LogRecord::Kind::Unified) continue;
            // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
            // value. A line with the wrong subsystem is therefore reported and still returned.
            EXPECT_EQ(record.subsystem, "co.ketterfold.velaquor");
            EXPECT_EQ(record.category, "shortcut");
            texts.push_back(record.text);
        }
        return texts;
    }
    // Comparing registered() with this one-element list proves two things at once: the combination
    // is held, and no earlier one was left behind.
    std::vector<ScriptedHotKeys::Registration> only(uint32_t keyCode, uint32_t modifiers) const {
        return {{keyCode, modifiers, vlqr, 1}};
    }
};

// ---- The text of a combination ---------------------------------------------------------------------------

struct DisplayCase {
    const char* name;
    Shortcut shortcut;
    std::optional<std::string> layoutCharacter; // what the layout gives the key code
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures,
// instead of the bytes of the struct.
void PrintTo(const DisplayCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from HotKeyFixture.
struct Display : HotKeyFixture, ::testing::WithParamInterface<DisplayCase> {};

TEST_P(Display, ShowsTheModifiersInTheirOrderThenTheKey) {
    const DisplayCase& c = GetParam();
    // The layout has to be scripted before display(), which asks for the character when the key is
    // in neither the function key table nor the named key table.
    keys.setCharacter(c.shortcut.keyCode, c.layoutCharacter);
    EXPECT_EQ(c.shortcut.display(), c.text);
}

// The modifier bits are 0x1000 control, 0x800 option, 0x200 shift and 0x100 command, drawn in that
// order: 0x1B00 is all four, giving ⌃⌥⇧⌘. A key in a fixed table ignores the layout, so F13 stays
// "F13" though the layout says "x". With no character, or an empty one, the text falls back to
// "Key" and the decimal code.
INSTANTIATE_TEST_SUITE_P(
    Texts, Display,
    ::testing::Values(DisplayCase{"Standard", Shortcut::standard(), "b", "⌃⌘B"},
                      DisplayCase{"AllFourWithAFunctionKey", {keyF5, 0x1B00}, std::nullopt, "⌃⌥⇧⌘F5"},
                      DisplayCase{"CommandShiftSpace", {49, 0x300}, std::nullopt, "⇧⌘Space"},
                      DisplayCase{"OptionAlone", {keyA, 0x800}, "a", "⌥A"},
                      DisplayCase{"LayoutLetterUpperCased", {keyA, 0x1000}, "a", "⌃A"},
                      DisplayCase{"LetterBeyondAscii", {41, 0x1000}, "é", "⌃É"},
                      DisplayCase{"CyrillicLetter", {2, 0x1100}, "в", "⌃⌘В"},
                      DisplayCase{"NoLayoutCharacter", {50, 0x100}, std::nullopt, "⌘Key 50"},
                      DisplayCase{"EmptyLayoutCharacter", {93, 0x1000}, "", "⌃Key 93"},
                      DisplayCase{"FunctionKeyTableBeforeLayout", {keyF13, 0}, "x", "F13"},
                      DisplayCase{"NamedKeyTableBeforeLayout", {36, 0x1000}, "x", "⌃↩"},
                      DisplayCase{"LastFunctionKey", {90, 0}, std::nullopt, "F20"},
                      DisplayCase{"Escape", {53, 0x1000}, std::nullopt, "⌃⎋"},
                      DisplayCase{"Enter", {76, 0x1000}, std::nullopt, "⌃⌤"},
                      DisplayCase{"PageDown", {121, 0x1000}, std::nullopt, "⌃⇟"},
                      DisplayCase{"NoModifiers", {keyK, 0}, "k", "K"},
                      // Bits outside the four modifiers (Caps Lock here) draw nothing.
                      DisplayCase{"OtherBitsIgnored", {keyK, 0x1400}, "k", "⌃K"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HotKeyFixture, WithoutAHotKeyServiceALetterShowsItsCode) {
    // display() has to cope with a null service: the letter can't be looked up, so code 11 is
    // shown as a number while the modifiers are drawn as usual.
    tp.services.hotKeys = nullptr;
    EXPECT_EQ(Shortcut::standard().display(), "⌃⌘Key 11");
}

// ---- Which recorded key presses may become the hot key ----------------------------------------------------

struct RecordCase {
    const char* name;
    uint32_t keyCode;
    // The raw modifier bits at the time of the press, which may include bits that must not end up
    // in the result.
    uint32_t held;
    // No value means the press is refused as a hot key.
    std::optional<Shortcut> result;
};

void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

// Needs no platform fixture: the result is checked from the key code and the held bits alone.
struct Recording : ::testing::TestWithParam<RecordCase> {};

TEST_P(Recording, AcceptsOnlyWhatCannotBeTyping) {
    const RecordCase& c = GetParam();
    EXPECT_EQ(Shortcut::recorded(c.keyCode, c.held), c.result);
}

// A letter passes with control, or with command plus option or shift; command, option or shift
// alone, and option with shift, are refused. Function keys pass even bare. Extra bits are dropped
// before the decision: 0x1400 on A becomes 0x1000 and is accepted, while 0x500 becomes 0x100,
// which is plain command and is refused.
INSTANTIATE_TEST_SUITE_P(
    Presses, Recording,
    ::testing::Values(
        RecordCase{"ControlA", keyA, 0x1000, Shortcut{keyA, 0x1000}},
        RecordCase{"ControlShiftA", keyA, 0x1200, Shortcut{keyA, 0x1200}},
        RecordCase{"CommandShiftK", keyK, 0x300, Shortcut{keyK, 0x300}},
        RecordCase{"CommandOptionK", keyK, 0x900, Shortcut{keyK, 0x900}},
        RecordCase{"ControlCommandB", keyB, 0x1100, Shortcut::standard()},
        RecordCase{"PlainF13", keyF13, 0, Shortcut{keyF13, 0}},
        RecordCase{"CommandF5", keyF5, 0x100, Shortcut{keyF5, 0x100}},
        RecordCase{"OptionShiftF5", keyF5, 0xA00, Shortcut{keyF5, 0xA00}},
        RecordCase{"PlainA", keyA, 0, std::nullopt}, RecordCase{"OptionA", keyA, 0x800, std::nullopt},
        RecordCase{"ShiftA", keyA, 0x200, std::nullopt}, RecordCase{"CommandA", keyA, 0x100, std::nullopt},
        RecordCase{"OptionShiftA", keyA, 0xA00, std::nullopt}, RecordCase{"PlainSpace", 49, 0, std::nullopt},
        // Caps Lock is neither a reason to accept nor part of the combination.
        RecordCase{"CapsLockA", keyA, 0x400, std::nullopt},
        RecordCase{"CapsLockControlA", keyA, 0x1400, Shortcut{keyA, 0x1000}},
        RecordCase{"CapsLockCommandA", keyA, 0x500, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The stored form -------------------------------------------------------------------------------------

struct StoredCase {
    const char* name;
    // No value leaves the preference absent, which is a different case from an empty array.
    std::optional<Value> stored;
    // No value means the user has no hot key, as opposed to the standard one.
    std::optional<Shortcut> read;
};

void PrintTo(const StoredCase& c, std::ostream* os) {
    *os << c.name;
}

struct StoredForm : HotKeyFixture, ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredForm, ReadsAtConstruction) {
    const StoredCase& c = GetParam();
    // The preference must be in place before the service is constructed, since that is when it is
    // read.
    if (c.stored) {
        ASSERT_TRUE(prefs.set("logoShortcut", *c.stored));
    }
    LogoShortcut service;
    EXPECT_EQ(*service.shortcut, c.read);
    // Reading never rewrites what is there.
    EXPECT_EQ(prefs.object("logoShortcut"), c.stored);
}

using Array = Value::Array;
// Two outcomes must be kept apart. An array made up of integers but of the wrong length reads as
// no hot key. A value that isn't an array, or an array with an element that isn't an integer from
// 0 to 4294967295, reads as the standard combination, and this wins over a wrong length: {11, 1,
// "x"} gives the standard one. There is no conversion either: 768.0 equals 0x300 and true could
// pass for 1, yet both count as the wrong type.
INSTANTIATE_TEST_SUITE_P(
    Values, StoredForm,
    ::testing::Values(
        StoredCase{"Absent", std::nullopt, Shortcut::standard()},
        StoredCase{"TwoIntegers", Array{Value(40), Value(0x300)}, Shortcut{keyK, 0x300}},
        StoredCase{"LargestKeyCode", Array{Value(4294967295LL), Value(0)}, Shortcut{4294967295u, 0}},
        StoredCase{"EmptyArray", Array{}, std::nullopt},
        StoredCase{"OneInteger", Array{Value(11)}, std::nullopt},
        StoredCase{"ThreeIntegers", Array{Value(11), Value(0x1100), Value(1)}, std::nullopt},
        StoredCase{"AString", Array{Value("b"), Value(0x1100)}, Shortcut::standard()},
        StoredCase{"AReal", Array{Value(40), Value(768.0)}, Shortcut::standard()},
        StoredCase{"ABool", Array{Value(true), Value(0x1100)}, Shortcut::standard()},
        StoredCase{"ANestedArray", Array{Value(11), Value(Array{Value(1)})}, Shortcut::standard()},
        StoredCase{"WrongLengthWithAString", Array{Value(11), Value(1), Value("x")}, Shortcut::standard()},
        StoredCase{"Negative", Array{Value(-1), Value(0x1100)}, Shortcut::standard()},
        StoredCase{"Beyond32Bits", Array{Value(11), Value(4294967296LL)}, Shortcut::standard()},
        StoredCase{"AnInteger", Value(11), Shortcut::standard()},
        StoredCase{"AStringValue", Value("⌃⌘B"), Shortcut::standard()},
        StoredCase{"ADictionary", Value(Value::Dictionary{{"keyCode", Value(11)}}), Shortcut::standard()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HotKeyFixture, WhatIsSetIsWhatTheNextLaunchReads) {
    // The values share one set of preferences, so each round also proves that the earlier value
    // was replaced. None sits between two combinations to show that it overwrites a stored one.
    for (std::optional<Shortcut> value :
         {std::optional<Shortcut>{Shortcut{keyK, 0x300}}, std::optional<Shortcut>{std::nullopt},
          std::optional<Shortcut>{Shortcut::standard()}, std::optional<Shortcut>{Shortcut{keyF13, 0}}}) {
        {
            // The inner scope destroys the first service before the second is built, so the value
            // can reach the second through the preferences alone.
            LogoShortcut first;
            first.set(value);
            EXPECT_EQ(*first.shortcut, value);
        }
        LogoShortcut relaunched;
        EXPECT_EQ(*relaunched.shortcut, value) << (value ? value->display() : "none");
    }
    // None is written as the empty array, not removed: removing it would bring back the standard one.
    LogoShortcut service;
    service.set(std::nullopt);
    EXPECT_EQ(prefs.object("logoShortcut"), Value(Array{}));
    service.set(Shortcut{keyK, 0x300});
    EXPECT_EQ(prefs.object("logoShortcut"), Value(Array{Value(40), Value(0x300)}));
}

// ---- Start, registration and presses ---------------------------------------------------------------------

TEST_F(HotKeyFixture, AFreshInstallRegistersTheStandardCombinationOnce) {
    // Gives code 11 its letter, so that the log line below reads ⌃⌘B and not ⌃⌘Key 11.
    keys.setCharacter(keyB, "b");
    LogoShortcut service;
    EXPECT_TRUE(keys.attempts().empty()) << "nothing is registered before start";
    EXPECT_EQ(keys.handlersInstalled(), 0);

    service.start();
    EXPECT_EQ(keys.handlersInstalled(), 1);
    EXPECT_EQ(keys.registered(), only(keyB, controlCommand));
    EXPECT_FALSE(*service.taken);
    // The number at the end of each line is the status of the call, with 0 for success. The
    // handler is installed before the combination is registered.
    EXPECT_EQ(shortcutLog(), (std::vector<std::string>{"handler installed: 0", "registered ⌃⌘B: 0"}));
    // Using the standard combination doesn't store it; the preference stays absent until set() is
    // called.
    EXPECT_FALSE(prefs.hasObject("logoShortcut"));

    // A second start changes nothing.
    service.start();
    // Attempts are counted as well as handlers, because a repeated registration of the same
    // combination would not show in registered().
    EXPECT_EQ(keys.handlersInstalled(), 1);
    EXPECT_EQ(keys.attempts().size(), 1u);
    EXPECT_EQ(shortcutLog().size(), 2u);
}

TEST_F(HotKeyFixture, APressRunsTheActionOnALaterTurn) {
    LogoShortcut service;
    int runs = 0;
    service.action = [&] { ++runs; };
    service.start();
    // Drops the lines written by start(), so that the comparisons below see presses alone.
    tp.log.clear();

    // press() returns whether the combination was held, so this also guards against a test that
    // passes because no press arrived.
    ASSERT_TRUE(keys.press(keyB, controlCommand));
    EXPECT_EQ(shortcutLog(), std::vector<std::string>{"pressed"});
    EXPECT_EQ(runs, 0) << "the action never runs inside the press handler";
    tp.loop.runPending();
    EXPECT_EQ(runs, 1);

    // The action is read when the press is handled, not when it is scheduled.
    ASSERT_TRUE(keys.press(keyB, controlCommand));
    // Replaced between the press and its turn. The first run left 1 and the new action adds 10,
    // giving 11; an action captured at the press would have given 2.
    service.action = [&] { runs += 10; };
    tp.loop.runPending();
    EXPECT_EQ(runs, 11);
    EXPECT_EQ(shortcutLog(), (std::vector<std::string>{"pressed", "pressed"}));
}

TEST_F(HotKeyFixture, APressWhoseServiceIsGoneBeforeItsTurnRunsNothing) {
    // Declared outside the scope, so the action's reference would still be valid if the action did
    // run.
    int runs = 0;
    {
        LogoShortcut service;
        service.action = [&] { ++runs; };
        service.start();
        // Leaves a turn scheduled on the loop when the service is destroyed at the end of the
        // scope. That turn must not touch the service any more.
        ASSERT_TRUE(keys.press(keyB, controlCommand));
    }
    EXPECT_TRUE(keys.registered().empty()) << "the registration goes with the service";
    tp.loop.runPending();
    EXPECT_EQ(runs, 0);
}

TEST_F(HotKeyFixture, ACombinationAnotherProgramHoldsIsTakenButKept) {
    keys.setCharacter(keyB, "b");
    // Refused before start(), so the very first registration fails. The status logged for this
    // refusal is -9878.
    keys.refuse(keyB, controlCommand);
    LogoShortcut service;
    service.start();

    EXPECT_TRUE(*service.taken);
    // registered() and taken answer different questions: a service with no hot key, or a suspended
    // one, is neither registered nor taken.
    EXPECT_FALSE(service.registered());
    EXPECT_TRUE(keys.registered().empty());
    EXPECT_EQ(*service.shortcut, Shortcut::standard());
    EXPECT_EQ(shortcutLog(), (std::vector<std::string>{"handler installed: 0", "registered ⌃⌘B: -9878"}));

    // Another combination is free: taken clears and only the new one is held.
    service.set(Shortcut{keyF5, 0});
    EXPECT_FALSE(*service.taken);
    EXPECT_EQ(keys.registered(), only(keyF5, 0));

    // Back to the refused one: the free one is let go and taken comes back; the combination stays stored.
    service.set(Shortcut::standard());
    EXPECT_TRUE(*service.taken);
    EXPECT_TRUE(keys.registered().empty());
    // set() stores the choice even when registration fails, so a later launch can try the same
    // combination again.
    EXPECT_EQ(prefs.object("logoShortcut"), Value(Array{Value(11), Value(0x1100)}));

    // An invalid combination is refused the same way.
    keys.refuse(keyK, 0x300, HotKeys::invalid);
    service.set(Shortcut{keyK, 0x300});
    EXPECT_TRUE(*service.taken);
    // This refusal has its own status, -9879, but sets taken just the same. No letter was scripted
    // for code 40, hence "Key 40".
    EXPECT_EQ(shortcutLog().back(), "registered ⇧⌘Key 40: -9879");
}

TEST_F(HotKeyFixture, ChangingTheCombinationHoldsOnlyTheNewOne) {
    LogoShortcut service;
    service.start();
    service.set(Shortcut{keyK, 0x300});
    EXPECT_EQ(keys.registered(), only(keyK, 0x300));
    service.set(Shortcut{keyF13, 0});
    EXPECT_EQ(keys.registered(), only(keyF13, 0));
    // The old combination must be dead as well as missing from the list, so a press of it finds no
    // registration.
    EXPECT_FALSE(keys.press(keyK, 0x300));

    service.set(std::nullopt);
    // Setting none lets go of the held combination without a new attempt, which is why the log
    // below ends with F13 and has no line for this step.
    EXPECT_TRUE(keys.registered().empty());
    EXPECT_FALSE(*service.taken);
    EXPECT_FALSE(*service.shortcut);
    EXPECT_EQ(shortcutLog(), (std::vector<std::string>{"handler installed: 0", "registered ⌃⌘Key 11: 0",
                                                       "registered ⇧⌘Key 40: 0", "registered F13: 0"}));
}

TEST_F(HotKeyFixture, EveryChangeIsPublished) {
    LogoShortcut service;
    service.start();
    // The observers are connected after start(), so what start() publishes is not counted.
    std::vector<std::optional<Shortcut>> published;
    std::vector<bool> takenValues;
    int willChange = 0;
    auto a =
        service.shortcut.changed.connect([&](const std::optional<Shortcut>& s) { published.push_back(s); });
    auto b = service.taken.changed.connect([&](const bool& t) { takenValues.push_back(t); });
    auto c = service.objectWillChange.connect([&] { ++willChange; });

    keys.refuse(keyF5, 0);
    service.set(Shortcut{keyF5, 0});
    EXPECT_EQ(published, (std::vector<std::optional<Shortcut>>{Shortcut{keyF5, 0}}));
    // taken was already false, yet false is published again: set() first clears it and then sets
    // it when the registration is refused.
    EXPECT_EQ(takenValues, (std::vector<bool>{false, true}));
    // One notification for shortcut and two for taken, so observers of the whole object hear of
    // each assignment.
    EXPECT_EQ(willChange, 3);
}

TEST_F(HotKeyFixture, WhileSuspendedNothingIsRegistered) {
    keys.refuse(keyB, controlCommand);
    LogoShortcut service;
    service.start();
    // Confirms that the refusal is in force, since the later steps depend on this combination
    // being refused.
    ASSERT_TRUE(*service.taken);

    service.set(Shortcut{keyK, 0x300});
    ASSERT_EQ(keys.registered(), only(keyK, 0x300));
    service.suspended = true;
    // With suspended set, this call lets go of what is held and registers nothing, so a press of
    // the current combination goes unclaimed while a new one is recorded.
    service.registerShortcut();
    EXPECT_TRUE(keys.registered().empty());
    EXPECT_FALSE(*service.taken);
    EXPECT_FALSE(keys.press(keyK, 0x300));

    // Recording a refused combination while suspended stores it and shows it free until registered.
    const size_t attempts = keys.attempts().size();
    // The count of attempts shows that the combination wasn't even tried. taken stays false
    // because the refusal can't be known without trying.
    service.set(Shortcut::standard());
    EXPECT_EQ(keys.attempts().size(), attempts);
    EXPECT_FALSE(*service.taken);

    service.suspended = false;
    // Clearing the flag is followed by this call, which makes the delayed attempt and finds the
    // combination refused.
    service.registerShortcut();
    EXPECT_TRUE(*service.taken);
    service.set(Shortcut{keyF5, 0});
    EXPECT_EQ(keys.registered(), only(keyF5, 0));
}

TEST_F(HotKeyFixture, BeforeStartASetIsStoredButNotRegistered) {
    LogoShortcut service;
    service.set(Shortcut{keyK, 0x300});
    // An explicit request has no effect before start() either, and writes no log line.
    service.registerShortcut();
    EXPECT_TRUE(keys.attempts().empty());
    EXPECT_TRUE(shortcutLog().empty());
    EXPECT_EQ(prefs.object("logoShortcut"), Value(Array{Value(40), Value(0x300)}));

    // start() registers the combination set earlier, not the one read at construction.
    service.start();
    EXPECT_EQ(keys.registered(), only(keyK, 0x300));
}

TEST_F(HotKeyFixture, ARelaunchWithoutAHotKeyRegistersNothing) {
    // The empty array is the stored form of no hot key; an absent preference would register the
    // standard combination here.
    prefs.set("logoShortcut", Value(Array{}));
    LogoShortcut service;
    service.start();
    EXPECT_TRUE(keys.attempts().empty());
    EXPECT_FALSE(*service.taken);
    // The handler is installed even with no combination to register.
    EXPECT_EQ(shortcutLog(), std::vector<std::string>{"handler installed: 0"});
}

TEST_F(HotKeyFixture, WithoutAHandlerNothingIsRegisteredUntilAStartSucceeds) {
    // A null service stands for a platform without hot keys. start() then logs -9870, and
    // started() stays false.
    tp.services.hotKeys = nullptr;
    LogoShortcut service;
    service.start();
    EXPECT_FALSE(service.started());
    EXPECT_FALSE(*service.taken);
    EXPECT_EQ(shortcutLog(), std::vector<std::string>{"handler installed: -9870"});
    // The choice is still stored, and it is this one, not the standard combination, that the later
    // start registers.
    service.set(Shortcut{keyF5, 0});
    EXPECT_EQ(prefs.object("logoShortcut"), Value(Array{Value(96), Value(0)}));

    // Once the service is there, starting again installs and registers.
    tp.services.hotKeys = &keys;
    // A start after a failed one tries again in full; a repeated start is ignored after one that
    // succeeded.
    service.start();
    EXPECT_TRUE(service.started());
    EXPECT_EQ(keys.registered(), only(keyF5, 0));
}

// ---- The toggle the application gives the hot key ---------------------------------------------------------

struct Toggle : HotKeyFixture {
    std::shared_ptr<quor::LogoController> engine;
    LogoShortcut service;

    // Call this after setting up the machine, since the engine meets the scripted hardware here.
    // The preference is set before the engine is made, and the action is in place before the hot
    // key can be pressed.
    void launch() {
        prefs.set("oneSwitch", true); // not the first run
        engine = quor::LogoController::make();
        engine->launch();
        service.action = quor::logoToggle(engine);
        service.start();
    }
    ~Toggle() override {
        if (engine) engine->shutdown();
    }
    // What the brightness service's switch was last set to, if anything since clearWrites().
    std::optional<Value> lastSwitch() const {
        std::optional<Value> last;
        // Later writes overwrite earlier ones, and writes that were not accepted are skipped, so
        // the result is the last value that took effect.
        for (const auto& w : tp.mac.writes())
            if (w.key == platform::brightness::kBacklightMode && w.accepted) last = w.value;
        return last;
    }
    void pressAndRun() {
        // A failed ASSERT leaves this helper but not the calling test, which goes on to its own
        // checks.
        ASSERT_TRUE(keys.press(keyB, controlCommand));
        tp.loop.runPending();
    }
};

TEST_F(Toggle, EachPressTurnsTheLogoOffOrOn) {
    launch();
    ASSERT_TRUE(*engine->hasLogo);
    ASSERT_FALSE(*engine->logoOff);
    // Launching may write to the brightness service too; clearing here ties lastSwitch() to the
    // presses.
    tp.mac.clearWrites();

    pressAndRun();
    EXPECT_TRUE(*engine->logoOff);
    // Off is written to the switch as 0, and on, after the second press, as 2.
    EXPECT_EQ(lastSwitch(), Value(int64_t{0}));
    EXPECT_EQ(prefs.object("logoTurnedOff"), Value(true));

    pressAndRun();
    EXPECT_FALSE(*engine->logoOff);
    EXPECT_EQ(lastSwitch(), Value(int64_t{2}));
}

TEST_F(Toggle, WithoutTheLedAPressDoesNothing) {
    // The model and the absent logo must be set before launch(), as hasLogo is checked right after
    // it.
    tp.mac.setModel("MacBookPro18,3");
    tp.mac.setLogoPresent(false);
    launch();
    ASSERT_FALSE(*engine->hasLogo);
    tp.mac.clearWrites();

    pressAndRun();
    EXPECT_FALSE(*engine->logoOff);
    EXPECT_FALSE(lastSwitch());
    // The press must leave no stored choice behind either, not just no write to the hardware.
    EXPECT_FALSE(prefs.hasObject("logoTurnedOff"));
}

TEST_F(Toggle, APressAfterTheEngineIsGoneDoesNothing) {
    launch();
    engine->shutdown();
    // Drops the fixture's reference after the shutdown, and the empty pointer keeps the destructor
    // from shutting the engine down again.
    engine.reset();
    tp.mac.clearWrites();
    // The hot key is still registered, so the press arrives and the action runs with its engine
    // gone.
    pressAndRun();
    EXPECT_FALSE(lastSwitch());
}

} // namespace
