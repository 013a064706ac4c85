// The Logo settings page's model: which rows show with which texts for an engine state, which engine call
// each control makes and in which order; and, over the light engine on the simulated Mac, a cancelled
// lid-closed question, a stored odd number of minutes, the power-only switch and the Logo Lab script.
#include "Quor/Interface/Models/LogoPageModel.h"

#include "Quor/Interface/Models/LogoControllerInterfaceEngine.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/support/FakeInterfaceEngine.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <fstream>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using quor::EngineState;
using quor::LogoController;
using quor::LogoControllerInterfaceEngine;
using quor::LogoPageModel;
using quor::testing::FakeInterfaceEngine;
using LidClosed = EngineState::LidClosed;
using Calls = std::vector<std::string>;

// ---- What the page shows
// -----------------------------------------------------------------------------------

struct ShowCase {
    const char* name;
    LidClosed choice;
    bool isOn;
    bool previewing;
    // Position in the picker: 0 is off, 1 the sleep light, 2 the current mode.
    size_t index;
    const char* detail;
    const char* preview; // nullptr: no button
    bool previewEnabled;
    // GoogleTest finds this by argument lookup and prints the row's name in a failure instead of
    // the struct's bytes.
    friend void PrintTo(const ShowCase& c, std::ostream* os) { *os << c.name; }
};

class LidRowShows : public ::testing::TestWithParam<ShowCase> {};

TEST_P(LidRowShows, ItsChoiceDetailAndPreviewButton) {
    const ShowCase& row = GetParam();
    EngineState state;
    state.lidClosedChoice = row.choice;
    // Derived from the choice so the two fields of the state agree; a row can't describe a lit
    // closed lid with the choice off.
    state.litWithLidClosed = row.choice != LidClosed::off;
    state.isOn = row.isOn;
    state.sleepLightPreviewing = row.previewing;
    LogoPageModel::Content c = LogoPageModel::content(state);
    EXPECT_EQ(c.lidChoiceIndex, row.index);
    EXPECT_EQ(c.lidDetail, row.detail);
    // An assertion and not an expectation, because the lines below dereference the optional. It
    // also checks absence: a null preview text in the row means the page must offer no button.
    ASSERT_EQ(c.preview.has_value(), row.preview != nullptr);
    if (row.preview) {
        EXPECT_EQ(c.preview->title, row.preview);
        EXPECT_EQ(c.preview->enabled, row.previewEnabled);
    }
    // The rows for time and power appear for both lit choices, whether or not the light itself is
    // on at the moment.
    EXPECT_EQ(c.showsClosedRows, row.choice != LidClosed::off);
}

// These three texts are shared by the table and by the tests over the real engine, so a change of
// wording is made in one place.
constexpr const char* offDetail = "Your Mac sleeps when you close it, and the logo goes dark.";
constexpr const char* sleepDetail =
    "A slow breath, like the sleep light on older MacBooks, then your Mac sleeps.";
constexpr const char* currentDetail = "Stays in the mode you're using, then your Mac sleeps.";

// The button needs the sleep light as the choice and the light on. While a preview runs it stays
// in place with the title "Showing…" but disabled; with the light off it is gone. The row
// offWhilePreviewing shows that a running preview doesn't bring the button back once the choice is
// off.
INSTANTIATE_TEST_SUITE_P(
    LogoPage, LidRowShows,
    ::testing::Values(
        ShowCase{"off", LidClosed::off, true, false, 0, offDetail, nullptr, false},
        ShowCase{"offWhilePreviewing", LidClosed::off, true, true, 0, offDetail, nullptr, false},
        ShowCase{"sleepLight", LidClosed::sleepLight, true, false, 1, sleepDetail, "Preview", true},
        ShowCase{"sleepLightShowing", LidClosed::sleepLight, true, true, 1, sleepDetail, "Showing…", false},
        ShowCase{"sleepLightWithTheLightOff", LidClosed::sleepLight, false, false, 1, sleepDetail, nullptr,
                 false},
        ShowCase{"currentMode", LidClosed::currentMode, true, false, 2, currentDetail, nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogoPage, TheChoicesAndTheirOrder) {
    std::vector<std::string> titles;
    for (const auto& choice : LogoPageModel::lidChoices)
        titles.push_back(choice.title);
    // The order matters beyond looks: chooseLidClosed and chooseMinutes take positions in these
    // lists, so moving an entry changes what a click stores.
    EXPECT_EQ(titles, (std::vector<std::string>{"Off", "Sleep light", "Current mode"}));
    std::vector<std::string> minutes;
    for (int m : LogoPageModel::minutesChoices)
        minutes.push_back(LogoPageModel::minutesTitle(m));
    EXPECT_EQ(minutes, (std::vector<std::string>{"5 minutes", "15 minutes", "30 minutes"}));
}

// Any value outside the list falls to the last position, so the picker has a valid selection
// whatever was stored. For example 7, 0, -5 and 60 all give index 2, the same as 30.
TEST(LogoPage, AnyTimeButFiveOrFifteenShowsAsThirty) {
    for (auto [minutes, index] : {std::pair{5, 0u}, {15, 1u}, {30, 2u}, {7, 2u}, {0, 2u}, {-5, 2u}, {60, 2u}})
        EXPECT_EQ(LogoPageModel::minutesIndex(minutes), index) << minutes;
}

TEST(LogoPage, TheSwitchesShowTheEngineValues) {
    // A default state stands for an install where nothing was switched on; all the switches must
    // then show off.
    EngineState state;
    LogoPageModel::Content c = LogoPageModel::content(state);
    EXPECT_FALSE(c.showsClosedRows);
    EXPECT_FALSE(c.followsScreen || c.fullRange || c.powerOnly);
    EXPECT_FALSE(c.showsLogoLab) << "an install without the script has two brightness switches only";
    // Both lid-closed fields are set together, as in the table above, so the state is consistent.
    state.litWithLidClosed = true;
    state.lidClosedChoice = LidClosed::currentMode;
    state.closedMinutes = 15;
    state.closedOnPowerOnly = true;
    state.followsScreen = true;
    state.fullRange = true;
    state.hasLogoLab = true;
    c = LogoPageModel::content(state);
    EXPECT_TRUE(c.showsClosedRows);
    // 15 is the second of the minutes choices, hence index 1.
    EXPECT_EQ(c.minutesIndex, 1u);
    EXPECT_TRUE(c.powerOnly);
    EXPECT_TRUE(c.followsScreen);
    EXPECT_TRUE(c.fullRange);
    EXPECT_TRUE(c.showsLogoLab);
}

// ---- What each control calls
// --------------------------------------------------------------------------------

struct ActCase {
    const char* name;
    // Prepares the engine state before the model acts; may be empty, in which case the fake's
    // defaults are used.
    std::function<void(EngineState&)> given;
    std::function<void(LogoPageModel&)> act;
    // The complete expected call list, in order. An empty list means the control must not reach
    // the engine at all.
    Calls calls;
    friend void PrintTo(const ActCase& c, std::ostream* os) { *os << c.name; }
};

class LogoPageActs : public ::testing::TestWithParam<ActCase> {};

TEST_P(LogoPageActs, ThroughTheEngineInOrder) {
    const ActCase& row = GetParam();
    FakeInterfaceEngine engine;
    // Rows may leave the preparation out, and calling an empty std::function throws, so it is
    // tested first.
    if (row.given) row.given(engine.current);
    LogoPageModel model(engine);
    row.act(model);
    // Comparing the full list catches an extra call and a changed order as well as a missing call.
    EXPECT_EQ(engine.calls, row.calls);
}

// The one state in which the preview button is live. Rows that must block the preview start from
// it and change a single field.
void sleepLightOn(EngineState& s) {
    s.litWithLidClosed = true;
    s.lidClosedChoice = LidClosed::sleepLight;
    s.isOn = true;
}

// Choices arrive as positions, so 3 is one past the end of both lists and must do nothing. The
// power-only switch is the one control here followed by a refresh, in both directions. Preview and
// Logo Lab check the state again themselves: acting on a control the page would hide or disable
// makes no call.
INSTANTIATE_TEST_SUITE_P(
    LogoPage, LogoPageActs,
    ::testing::Values(
        ActCase{"chooseSleepLight", {}, [](LogoPageModel& m) { m.chooseLidClosed(1); }, {"setLidClosed(1)"}},
        ActCase{"chooseCurrentMode", {}, [](LogoPageModel& m) { m.chooseLidClosed(2); }, {"setLidClosed(2)"}},
        ActCase{
            "chooseOff", sleepLightOn, [](LogoPageModel& m) { m.chooseLidClosed(0); }, {"setLidClosed(0)"}},
        ActCase{"chooseNoSuchChoice", {}, [](LogoPageModel& m) { m.chooseLidClosed(3); }, {}},
        ActCase{"fiveMinutes",
                sleepLightOn,
                [](LogoPageModel& m) { m.chooseMinutes(0); },
                {"setClosedMinutes(5)"}},
        ActCase{"thirtyMinutes",
                sleepLightOn,
                [](LogoPageModel& m) { m.chooseMinutes(2); },
                {"setClosedMinutes(30)"}},
        ActCase{"noSuchTime", sleepLightOn, [](LogoPageModel& m) { m.chooseMinutes(3); }, {}},
        ActCase{"powerOnlyGuardsThenRefreshes",
                sleepLightOn,
                [](LogoPageModel& m) { m.setPowerOnly(true); },
                {"setClosedOnPowerOnly(true)", "refresh"}},
        ActCase{"powerOnlyOff",
                sleepLightOn,
                [](LogoPageModel& m) { m.setPowerOnly(false); },
                {"setClosedOnPowerOnly(false)", "refresh"}},
        // The engine's setter stores, starts or stops following and refreshes by itself.
        ActCase{"followScreen",
                {},
                [](LogoPageModel& m) { m.setFollowsScreen(true); },
                {"setFollowsScreen(true)"}},
        ActCase{"fullRange", {}, [](LogoPageModel& m) { m.setFullRange(true); }, {"setFullRange(true)"}},
        ActCase{"fullRangeBack",
                [](EngineState& s) { s.fullRange = true; },
                [](LogoPageModel& m) { m.setFullRange(false); },
                {"setFullRange(false)"}},
        ActCase{"preview", sleepLightOn, [](LogoPageModel& m) { m.preview(); }, {"previewSleepLight"}},
        ActCase{"previewWhileShowing",
                [](EngineState& s) {
                    // Everything the preview needs is in place first, so the running preview is
                    // the one reason left for making no call.
                    sleepLightOn(s);
                    s.sleepLightPreviewing = true;
                },
                [](LogoPageModel& m) { m.preview(); },
                {}},
        ActCase{"previewWithTheLightOff",
                [](EngineState& s) {
                    // As in the row before, but here the light being off is the single reason for
                    // no call.
                    sleepLightOn(s);
                    s.isOn = false;
                },
                [](LogoPageModel& m) { m.preview(); },
                {}},
        ActCase{"previewOfTheCurrentMode",
                [](EngineState& s) { s.lidClosedChoice = LidClosed::currentMode; },
                [](LogoPageModel& m) { m.preview(); },
                {}},
        ActCase{"logoLab",
                [](EngineState& s) { s.hasLogoLab = true; },
                [](LogoPageModel& m) { m.runLogoLab(); },
                {"runLogoLab"}},
        ActCase{"noLogoLab", {}, [](LogoPageModel& m) { m.runLogoLab(); }, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Over the light engine on the simulated Mac
// ------------------------------------------------------------

class LogoPageOverEngine : public ::testing::Test {
protected:
    // Prepares the platform but makes no controller: each test calls make() or launch() itself,
    // after storing the defaults it wants the controller to find.
    LogoPageOverEngine() {
        enginetest::notFirstRun();
        enginetest::withoutSound(tp);
        platform::defaults().set("hooksDeclined", true);
        // Starts on mains power; a test about the battery sets it again before launch.
        tp.mac.setOnBattery(false);
    }
    // The engine is released before the controller is shut down, and the loop then runs what both
    // left queued. The controller may be null when a test has already reset it. The loop over
    // spawned processes checks for empty arguments because a Logo Lab run is started with none.
    ~LogoPageOverEngine() override {
        engine.reset();
        if (controller) controller->shutdown();
        tp.loop.runPending();
        // A lid watcher the closed lid started ends with the test.
        for (const auto& r : tp.mac.spawnRequests())
            if (!r.arguments.empty() && r.arguments[0] == "--watch-lid") tp.mac.endChild(r.pid);
    }
    // Creates the controller and the engine over it without launching, which is enough for tests
    // that look at stored values and their display.
    void make() {
        controller = LogoController::make();
        engine = std::make_unique<LogoControllerInterfaceEngine>(controller);
    }
    void launch() {
        make();
        controller->launch();
        // Moves the simulated clock five seconds on, so work the launch put on timers is over
        // before a test begins.
        tp.loop.advance(5.0);
    }

    platform::testing::TestPlatform tp;
    std::shared_ptr<LogoController> controller;
    std::unique_ptr<LogoControllerInterfaceEngine> engine;
};

TEST_F(LogoPageOverEngine, ACancelledQuestionLeavesThePickerOnOff) {
    launch();
    LogoPageModel model(*engine);
    ASSERT_EQ(model.content().lidChoiceIndex, 0u);
    // The answer is queued before the choice is made, since the question comes up while the choice
    // is being handled. The first number is the button: 1 cancels here and 0 below turns on.
    tp.alerts.answer({1, false, 0}); // Cancel
    model.chooseLidClosed(2);
    tp.loop.runPending();
    // Asserted first because the next line indexes the list.
    ASSERT_EQ(tp.alerts.shown().size(), 1u);
    EXPECT_EQ(tp.alerts.shown()[0].message, "Glow with the lid closed?");
    LogoPageModel::Content c = model.content();
    // The picker shows what the engine holds and not what was clicked, so a cancelled question
    // leaves it at 0 without any undo in the page.
    EXPECT_EQ(c.lidChoiceIndex, 0u);
    EXPECT_EQ(c.lidDetail, offDetail);
    EXPECT_FALSE(c.showsClosedRows);
    EXPECT_FALSE(platform::defaults().boolFor("litWithLidClosed"));

    tp.alerts.answer({0, false, 0}); // Turn On
    // The same choice again, now accepted: the earlier refusal must not stick.
    model.chooseLidClosed(2);
    tp.loop.runPending();
    c = model.content();
    EXPECT_EQ(c.lidChoiceIndex, 2u);
    EXPECT_TRUE(c.showsClosedRows);
    EXPECT_EQ(c.lidDetail, currentDetail);
}

TEST_F(LogoPageOverEngine, AStoredSevenMinutesSelectsThirty) {
    // Stored before make() so that the controller finds the values when it is created; nothing is
    // launched in this test.
    platform::defaults().set("closedMinutes", int64_t{7});
    platform::defaults().set("litWithLidClosed", true);
    make();
    LogoPageModel model(*engine);
    LogoPageModel::Content c = model.content();
    EXPECT_TRUE(c.showsClosedRows);
    // Goes through the list and back: 7 maps to index 2, and entry 2 is 30.
    EXPECT_EQ(LogoPageModel::minutesChoices[c.minutesIndex], 30);
    model.chooseMinutes(0);
    tp.loop.runPending();
    EXPECT_EQ(model.content().minutesIndex, 0u);
    // Showing 30 for a stored 7 is display only. The stored number changes when the user picks a
    // time, here index 0, which stores 5.
    EXPECT_EQ(platform::defaults().integerFor("closedMinutes"), 5);
}

TEST_F(LogoPageOverEngine, PowerOnlyOnBatteryEndsAClosedGlowAtOnce) {
    // Lit with the lid closed, on battery: turning the switch on stores it, and the light worked out anew
    // after the guard's look no longer keeps the closed Mac awake.
    platform::defaults().set("litWithLidClosed", true);
    // Replaces the fixture's mains power before the launch, so the controller starts up on
    // battery.
    tp.mac.setOnBattery(true);
    launch();
    tp.mac.setLidClosed(true);
    // Two simulated seconds give the controller time to notice the closed lid.
    tp.loop.advance(2.0);
    ASSERT_TRUE(*controller->lidClosed);
    // The starting point has to hold: unless the closed Mac is being kept going now, the false
    // expected after the switch would prove nothing.
    ASSERT_TRUE(controller->lidKeepsGoing());
    LogoPageModel model(*engine);
    model.setPowerOnly(true);
    EXPECT_TRUE(platform::defaults().boolFor("litClosedOnPowerOnly"));
    // Checked before the loop runs again, so the change must take effect inside setPowerOnly
    // itself.
    EXPECT_FALSE(controller->lidKeepsGoing());
    // The page's content, in contrast, comes from a snapshot that is taken on a later turn, so the
    // loop has to run first.
    tp.loop.runPending();
    EXPECT_TRUE(model.content().powerOnly);
}

TEST_F(LogoPageOverEngine, TheLogoLabScriptIsLookedUpOnceAndRunOnlyOnAClick) {
    struct Case {
        const char* name;
        std::optional<std::string> path;
        bool shows;
    };
    // An installed script is a regular file at a full path.
    const std::string installed = tp.home.path() + "/logo-lab.command";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // controller looks for it.
    std::ofstream(installed) << "#!/bin/sh\n";
    for (const Case& row : {Case{"none", std::nullopt, false}, Case{"relative", "logo-lab.command", false},
                            Case{"installed", installed, true}}) {
        SCOPED_TRACE(row.name);
        // Set before make(), which is when the lookup has to happen; the opposite value set
        // afterwards must go unnoticed.
        tp.mac.setBundleResource("logo-lab.command", row.path);
        make();
        // Put in or taken out later, it changes nothing this run.
        tp.mac.setBundleResource("logo-lab.command",
                                 row.path ? std::nullopt : std::optional<std::string>("/x"));
        // Forces a new snapshot, so an unchanged showsLogoLab comes from the remembered lookup and
        // not from an old state.
        engine->takeState();
        LogoPageModel model(*engine);
        EXPECT_EQ(model.content().showsLogoLab, row.shows);
        // The fixture's process list grows across the rows, so each row compares with its own
        // starting count.
        size_t before = tp.mac.spawnRequests().size();
        // Called in the hidden rows too: with no usable script it must start nothing, even though
        // the page offers no such button.
        model.runLogoLab();
        auto spawns = tp.mac.spawnRequests();
        // Asserted so that back() below is never called on an empty list.
        ASSERT_EQ(spawns.size(), before + (row.shows ? 1 : 0));
        if (row.shows) {
            EXPECT_EQ(spawns.back().executable, *row.path);
            EXPECT_TRUE(spawns.back().arguments.empty());
        }
        // Engine before controller, as in the destructor, so the next row makes both anew and
        // looks the script up again.
        engine.reset();
        controller.reset();
    }
}

} // namespace
