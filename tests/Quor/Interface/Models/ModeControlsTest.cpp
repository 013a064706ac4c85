// The controls below the tiles: the level block's form and sentence, which blocks show, what they enable,
// and the dimming while the light does not run.
#include "Quor/Interface/Models/ModeControls.h"
#include "Quor/Interface/Models/ConsentRow.h"
#include "tests/support/FakeInterfaceEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using quor::Effect;
using quor::EngineState;
using quor::ModeControlsModel;
using Form = ModeControlsModel::LevelForm;

// Builds a state that is not idle: a logo, the light on, and the remaining fields at their
// defaults, which include no pause for low power. Tests change single fields from here, so a
// changed answer can be put down to that field.
EngineState lit(Effect effect = Effect::steady) {
    EngineState s;
    s.hasLogo = true;
    s.isOn = true;
    s.effect = effect;
    return s;
}

// The form is chosen by precedence. The battery comes first, but only while it is followed and its
// charge is a usable number; next comes the screen if it is matched, and the slider takes what is
// left. A missing charge therefore falls through, while a missing screen level keeps the screen
// form and leaves the level empty.
TEST(ModeControlsTest, LevelBlockForm) {
    struct Case {
        const char* name;
        bool followsBattery, matchingScreen;
        std::optional<double> charge, screen;
        Form form;
        std::optional<double> level;
    };
    // NaN equals nothing, not even itself, so it can serve as input but not as an expected level.
    // Its row expects the slider's 0.4 instead.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"battery with a charge", true, false, 0.25, std::nullopt, Form::battery, 0.25},
        {"battery wins over the screen", true, true, 0.25, 0.6, Form::battery, 0.25},
        {"battery without a charge falls to the screen", true, true, std::nullopt, 0.6, Form::screen, 0.6},
        {"battery without a charge and no screen: slider", true, false, std::nullopt, std::nullopt,
         Form::slider, 0.4},
        {"a charge that is not a number counts as none", true, false, nan, std::nullopt, Form::slider, 0.4},
        {"screen without a level: a bar without a value", false, true, std::nullopt, std::nullopt,
         Form::screen, std::nullopt},
        {"plain slider", false, false, 0.9, 0.6, Form::slider, 0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The effect stays on battery for all rows, including those that end at the screen or the
        // slider, so the form must follow from the two flags and the readings and not from the
        // effect.
        EngineState s = lit(Effect::battery);
        s.followsBattery = c.followsBattery;
        s.matchingScreen = c.matchingScreen;
        s.batteryCharge = c.charge;
        s.screenLevel = c.screen;
        // The value 0.4 appears as no charge and no screen level in the table, so a level of 0.4
        // can only have come from the brightness.
        s.brightness = 0.4;
        ModeControlsModel m = ModeControlsModel::make(s, true);
        EXPECT_EQ(m.levelForm, c.form);
        // Empty equals only empty here, so a bar without a value is not the same as a bar at 0.
        // The numbers are compared exactly, which means the level has to arrive unrounded.
        EXPECT_EQ(m.level, c.level);
    }
}

TEST(ModeControlsTest, BatterySentenceRoundsHalvesAwayFromZero) {
    struct Case {
        double charge;
        // Being on adds the clause about the glow; when off, the sentence stops after the charge.
        bool isOn;
        std::string text;
    };
    const Case cases[] = {
        {7.0 / 8.0, true, "88% charged, so the logo glows at 88%."},
        {7.0 / 8.0, false, "88% charged."},
        {0.005, true, "1% charged, so the logo glows at 1%."},
        {0.004, false, "0% charged."},
        {1.0, false, "100% charged."},
        {0.125, false, "13% charged."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModeControlsModel::batteryText(c.charge, c.isOn), c.text) << c.charge;

    EngineState s = lit(Effect::battery);
    s.followsBattery = true;
    s.batteryCharge = 7.0 / 8.0;
    // With the light off, the short sentence shows that make hands on both the charge and the
    // switch, not the charge alone.
    s.isOn = false;
    EXPECT_EQ(ModeControlsModel::make(s, true).batterySentence, "88% charged.");
}

TEST(ModeControlsTest, SliderHelpAndNonFiniteLevels) {
    EngineState s = lit();
    // Infinity is not clamped to the top of the range. Like NaN it counts as no number and becomes
    // 0, so a broken setting can't reach a slider.
    s.brightness = std::numeric_limits<double>::infinity();
    s.breatheSpeed = std::numeric_limits<double>::quiet_NaN();
    ModeControlsModel m = ModeControlsModel::make(s, true);
    EXPECT_EQ(m.level, 0.0);
    EXPECT_EQ(m.breatheSpeed, 0.0);
    EXPECT_EQ(m.sliderHelp, "How bright the logo gets");
    // The model made above keeps its old text, because it is a result computed from the state at
    // that moment. A change to the state needs a new make.
    s.hasLogo = false;
    EXPECT_EQ(ModeControlsModel::make(s, true).sliderHelp, "How bright the glow gets");
}

TEST(ModeControlsTest, WhichBlocksShow) {
    struct Case {
        Effect effect;
        // This is the second argument of make. Music is tried both ways: true brings up the direct
        // block and false the classic one, so the two are not shown together.
        bool direct;
        bool breathe, directMusic, classicMusic, agents;
    };
    const Case cases[] = {
        {Effect::steady, true, false, false, false, false},
        {Effect::breathe, true, true, false, false, false},
        {Effect::battery, true, false, false, false, false},
        {Effect::microphone, true, false, false, false, false},
        {Effect::music, true, false, true, false, false},
        {Effect::music, false, false, false, true, false},
        // musicBeta never drives directly as a mode of its own: it is the classic look here.
        {Effect::musicBeta, true, false, false, true, false},
        {Effect::agents, true, false, false, false, true},
    };
    for (const Case& c : cases) {
        // The rows have no name and music occurs twice, so the trace needs both the effect and the
        // direct flag to identify a failing row.
        SCOPED_TRACE(testing::Message() << c.effect.rawValue() << " direct " << c.direct);
        ModeControlsModel m = ModeControlsModel::make(lit(c.effect), c.direct);
        EXPECT_EQ(m.showBreathe, c.breathe);
        EXPECT_EQ(m.showDirectMusic, c.directMusic);
        EXPECT_EQ(m.showClassicMusic, c.classicMusic);
        EXPECT_EQ(m.showAgents, c.agents);
    }
}

TEST(ModeControlsTest, AgentsDetailNeedsTheLogoAndTheLightOn) {
    EngineState s = lit(Effect::agents);
    EXPECT_TRUE(ModeControlsModel::make(s, true).showAgents);
    s.isOn = false;
    EXPECT_FALSE(ModeControlsModel::make(s, true).showAgents);
    // The light goes back on first, so that the missing logo alone accounts for the second
    // refusal.
    s.isOn = true;
    s.hasLogo = false;
    EXPECT_FALSE(ModeControlsModel::make(s, true).showAgents);
}

TEST(ModeControlsTest, StrobeGreysOnlyTheIntensity) {
    EngineState s = lit(Effect::music);
    s.musicStrobe = true;
    // Passing false gives the classic music look. There the strobe disables the intensity but
    // leaves idle false, so the switch that turned it on can turn it off again.
    ModeControlsModel m = ModeControlsModel::make(s, false);
    EXPECT_FALSE(m.intensityEnabled);
    EXPECT_TRUE(m.strobe);
    EXPECT_FALSE(m.idle) << "the strobe switch itself stays usable";
    s.musicStrobe = false;
    EXPECT_TRUE(ModeControlsModel::make(s, false).intensityEnabled);
}

TEST(ModeControlsTest, IdleUnlessOnAndNotPaused) {
    EngineState s = lit();
    EXPECT_FALSE(ModeControlsModel::make(s, true).idle);
    s.pausedForLowPower = true;
    EXPECT_TRUE(ModeControlsModel::make(s, true).idle);
    // The pause is lifted before the light goes off, so that each cause of idling is seen by
    // itself.
    s.pausedForLowPower = false;
    s.isOn = false;
    EXPECT_TRUE(ModeControlsModel::make(s, true).idle);
}

TEST(ModeControlsTest, DarkBetweenBeatsIsStoredThenHandedOver) {
    quor::testing::FakeInterfaceEngine engine;
    ModeControlsModel::setDarkBetweenBeats(engine, true);
    // The calls are compared as an ordered list, so applying the feel before the new value is
    // stored would fail, and so would an extra call.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"setMusicBetaDark(true)", "applyMusicBetaFeel"}));
}

TEST(ConsentRowTest, ShownUntilAnsweredAndEitherAnswerGoesToTheReport) {
    // A default state has not been asked yet, so the row shows. Visibility then changes with
    // usageAsked, whichever answer was given.
    EngineState s;
    EXPECT_TRUE(quor::ConsentRowModel::visible(s));
    s.usageAsked = true;
    EXPECT_FALSE(quor::ConsentRowModel::visible(s));
    quor::testing::FakeInterfaceEngine engine;
    quor::ConsentRowModel::share(engine);
    quor::ConsentRowModel::decline(engine);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"setUsageSharing(true)", "setUsageSharing(false)"}));
}

} // namespace
