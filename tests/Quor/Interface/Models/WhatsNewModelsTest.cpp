// The two what's-new windows' logic: the 1.2 tiles' states and actions with their counters, the art's
// curves, and the 1.1 rows.
#include "Quor/Interface/Models/WhatsNew11.h"
#include "Quor/Interface/Models/WhatsNew12.h"
#include "tests/support/FakeInterfaceEngine.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using quor::Effect;
using quor::WhatsNew12Model;
using Calls = std::vector<std::string>;

// The engine is declared before the model because members are built in that order and the model is
// constructed from the engine. Each test gets a new fixture, so the call list starts empty.
class WhatsNew12Tiles : public ::testing::Test {
protected:
    quor::testing::FakeInterfaceEngine engine;
    WhatsNew12Model model{engine};
};

TEST_F(WhatsNew12Tiles, TheSleepLightTileIsOnOnlyForTheLidClosedLightWithTheSleepLook) {
    // The first two cases each miss one condition: the look without the light, then the light
    // without the look. Both must still offer to turn it on.
    const struct {
        bool lit;
        quorkit::ClosedLook look;
        WhatsNew12Model::SleepTile tile;
    } cases[] = {
        {false, quorkit::ClosedLook::sleepLight, WhatsNew12Model::SleepTile::turnOn},
        {true, quorkit::ClosedLook::same, WhatsNew12Model::SleepTile::turnOn},
        {true, quorkit::ClosedLook::sleepLight, WhatsNew12Model::SleepTile::on},
    };
    for (const auto& c : cases) {
        engine.current.litWithLidClosed = c.lit;
        engine.current.closedLook = c.look;
        EXPECT_EQ(model.sleepTile(), c.tile);
    }
}

TEST_F(WhatsNew12Tiles, TurnOnCountsOnlyWhenTheUserAgreed) {
    // This is what the fake engine answers to turnOnSleepLight. On false the model has asked but
    // must not count the use.
    engine.sleepLightAnswer = false;
    model.turnOn();
    EXPECT_EQ(engine.calls, (Calls{"turnOnSleepLight"}));
    engine.sleepLightAnswer = true;
    model.turnOn();
    // The list was not cleared, so the refused request still stands first. The count comes last,
    // after the request that was agreed to.
    EXPECT_EQ(engine.calls,
              (Calls{"turnOnSleepLight", "turnOnSleepLight", "countUsage(whatsnew_sleep_light_on)"}));
}

TEST_F(WhatsNew12Tiles, TheMusicTileOffersNewMusicUnlessItPlaysOrTheSystemLacksIt) {
    // The steps below change one fact at a time on the same model, which shows that the tile is
    // worked out from the engine's current state at each call.
    engine.current.osVersion = {15, 0, 0};
    engine.current.effect = Effect::steady;
    EXPECT_EQ(model.musicTile(), WhatsNew12Model::MusicTile::tryIt);
    engine.current.effect = Effect::music;
    engine.direct = false; // the classic look is not the new music
    EXPECT_EQ(model.musicTile(), WhatsNew12Model::MusicTile::tryIt);
    engine.direct = true;
    EXPECT_EQ(model.musicTile(), WhatsNew12Model::MusicTile::on);
    // Effect and look still say the new music is playing, yet the tile asks for a newer system, so
    // the system check wins over the playing check.
    engine.current.osVersion = {14, 1, 0};
    EXPECT_EQ(model.musicTile(), WhatsNew12Model::MusicTile::needsNewerSystem);
    engine.current.effect = Effect::steady; // the notice shows whatever the mode
    EXPECT_EQ(model.musicTile(), WhatsNew12Model::MusicTile::needsNewerSystem);
    // 14.2 is the lowest version that gets the offer; 14.1 just above is refused.
    engine.current.osVersion = {14, 2, 0};
    EXPECT_EQ(model.musicTile(), WhatsNew12Model::MusicTile::tryIt);
}

TEST_F(WhatsNew12Tiles, TryItTurnsTheClassicLookOffBeforeSettingMusic) {
    model.tryIt();
    // With the classic look already off, no call is made to turn it off.
    EXPECT_EQ(engine.calls, (Calls{"countUsage(whatsnew_try_music)", "setEffect(music)"}));
    engine.calls.clear();
    // Comparing the whole list pins the order: the count, then the classic look off, then the
    // effect. Setting the effect first would ask for music while the classic look was still on.
    engine.current.classicMusic = true;
    model.tryIt();
    EXPECT_EQ(engine.calls,
              (Calls{"countUsage(whatsnew_try_music)", "setClassicMusic(false)", "setEffect(music)"}));
    engine.calls.clear();
    model.appeared();
    EXPECT_EQ(engine.calls, (Calls{"countUsage(whatsnew_shown)"}));
}

TEST(WhatsNew12Art, TheLidBreathesOnTheClockBetweenItsLimitsAndStandsLitWithReduceMotion) {
    // One breath takes 5 s, low at 0 and full at 2.5 s. Halfway up, at 1.25 s, the level is the
    // mean of the limits: (0.42 + 1.0) / 2 = 0.71.
    EXPECT_NEAR(WhatsNew12Model::sleepLightLevel(0, false), 0.42, 1e-12);
    EXPECT_NEAR(WhatsNew12Model::sleepLightLevel(2.5, false), 1.0, 1e-12);
    EXPECT_NEAR(WhatsNew12Model::sleepLightLevel(1.25, false), 0.71, 1e-12);
    // A real date's phase: a whole number of breaths since the reference date is the low point again.
    EXPECT_NEAR(WhatsNew12Model::sleepLightLevel(788918400.0, false), 0.42, 1e-9);
    // With reduce motion the time no longer matters: both the peak and the halfway moment give
    // full light.
    EXPECT_EQ(WhatsNew12Model::sleepLightLevel(2.5, true), 1.0);
    EXPECT_EQ(WhatsNew12Model::sleepLightLevel(1.25, true), 1.0);
    // A time that is not a number also gives full light, so no NaN reaches the drawing.
    EXPECT_EQ(WhatsNew12Model::sleepLightLevel(std::numeric_limits<double>::quiet_NaN(), false), 1.0);
}

TEST(WhatsNew12Art, TheBarsFollowTheirWeightsAndIdleOrDanceByWhetherMusicIsLive) {
    // Bar i of 15 sits at i / 14 of the row, and its weight is 0.45 plus a bump of up to 0.55. Bar
    // 0 is 0.35 away from the centre and bar 14 is 0.65 away, which are the distances in the two
    // formulas.
    const auto& shape = WhatsNew12Model::equalizerShape();
    // The bump is centred at 0.35 of the row: between bars 4 (0.286) and 5 (0.357), nearest 5.
    EXPECT_NEAR(shape[0], 0.45 + 0.55 * std::exp(-std::pow(0.35 / 0.32, 2)), 1e-12);
    EXPECT_GT(shape[5], shape[4]);
    EXPECT_GT(shape[5], shape[6]);
    EXPECT_NEAR(shape[14], 0.45 + 0.55 * std::exp(-std::pow(0.65 / 0.32, 2)), 1e-12);

    // The first bar, the one nearest the peak and the last one.
    for (int i : {0, 5, 14}) {
        SCOPED_TRACE(i);
        // With the last flag set the bars stand still at 0.6 of their weight, whatever the clock
        // and the level say, even while music is live.
        EXPECT_DOUBLE_EQ(WhatsNew12Model::barHeight(i, 123.4, 0.7, true, true), 0.6 * shape[i]);
        // The wobble is 0.5 plus two sines of 0.25 each, so it stays between 0 and 1. The factors
        // of i put neighbouring bars out of step.
        const double g = 0.5 + 0.25 * std::sin(1.7 * i + 3.0 * (0.11 * i + 0.9)) +
                         0.25 * std::sin(0.6 * i + 3.0 * (0.07 * i + 0.53));
        // Idle bars ignore the level and move between 0.25 and 0.85 of their weight.
        EXPECT_DOUBLE_EQ(WhatsNew12Model::barHeight(i, 3.0, 0.0, false, false), (0.25 + 0.6 * g) * shape[i]);
        // Live bars scale with the level above a floor of 0.12. At level 1 with the wobble at 1
        // this is 0.88 + 0.12, exactly the full weight, so a bar cannot pass it.
        EXPECT_DOUBLE_EQ(WhatsNew12Model::barHeight(i, 3.0, 0.5, true, false),
                         (0.88 * 0.5 * (0.7 + 0.3 * g) + 0.12) * shape[i]);
        // Silence while live: the bars rest low.
        EXPECT_DOUBLE_EQ(WhatsNew12Model::barHeight(i, 3.0, 0.0, true, false), 0.12 * shape[i]);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Clock and level are both bad here, and the height must still be a number that can be drawn.
    EXPECT_TRUE(std::isfinite(WhatsNew12Model::barHeight(3, nan, nan, true, false)));
    // Index 15 is one past the last bar and gives no height rather than a read beyond the weights.
    EXPECT_EQ(WhatsNew12Model::barHeight(15, 0, 0, false, false), 0);
}

TEST(WhatsNew12Art, TheEqualizerReadsTheLightOnlyWhileMusicIsLiveAndClampsIt) {
    quor::testing::FakeInterfaceEngine engine;
    WhatsNew12Model model{engine};
    engine.level = 0.5;
    engine.current.effect = Effect::steady;
    // Listening alone is not enough: with another effect the level reads 0 although the engine
    // reports 0.5, and frames come at the slower 30 a second.
    engine.current.musicListening = true;
    EXPECT_FALSE(model.equalizerLive());
    EXPECT_EQ(model.equalizerLevel(), 0);
    EXPECT_DOUBLE_EQ(model.equalizerFrameInterval(), 1.0 / 30);
    engine.current.effect = Effect::music;
    engine.current.musicListening = std::nullopt; // the meter was never asked to start
    EXPECT_FALSE(model.equalizerLive());
    engine.current.musicListening = true;
    EXPECT_TRUE(model.equalizerLive());
    EXPECT_DOUBLE_EQ(model.equalizerFrameInterval(), 1.0 / 60);
    // The light's level is raised to the power 3.2 before the bars use it, so 0.5 becomes about
    // 0.11 and quiet passages stay low.
    EXPECT_NEAR(model.equalizerLevel(), std::pow(0.5, 3.2), 1e-12);
    engine.level = 1.7;
    EXPECT_DOUBLE_EQ(model.equalizerLevel(), 1.0);
    // A negative number raised to 3.2 is NaN, so a negative level has to end up as 0 and not go
    // through the curve as it is.
    engine.level = -0.3;
    EXPECT_DOUBLE_EQ(model.equalizerLevel(), 0.0);
    engine.level = std::numeric_limits<double>::quiet_NaN();
    EXPECT_DOUBLE_EQ(model.equalizerLevel(), 0.0);
}

TEST(WhatsNew11, TheHotKeyRowNamesTheCurrentKeyOrTheStandardOne) {
    platform::testing::TestPlatform tp; // the key's name comes from the keyboard layout
    quor::testing::FakeInterfaceEngine engine;
    engine.current.shortcut = quor::Shortcut{0, 0x900}; // ⌥⌘A
    quor::WhatsNew11Model model{engine};
    EXPECT_EQ(model.rows().at(1).text,
              "Press " + engine.current.shortcut->display() + ", or Option-click Velaquor in the menu bar.");
    engine.current.shortcut.reset();
    // The same model gives the new text, so the row is built from the engine's shortcut at each
    // call and not kept from construction.
    EXPECT_EQ(model.rows().at(1).text, "Press ⌃⌘B, or Option-click Velaquor in the menu bar.");
}

TEST(WhatsNew11, TheSignUpBlockIsDecidedOnceWhenTheWindowIsBuilt) {
    quor::testing::FakeInterfaceEngine engine;
    // Built before the flag is set, so it keeps its answer. Only a model built afterwards sees the
    // sign-up.
    quor::WhatsNew11Model before{engine};
    engine.flags["emailSignedUp"] = true;
    EXPECT_TRUE(before.showsSignup()) << "a sign-up inside the window keeps its block";
    quor::WhatsNew11Model after{engine};
    EXPECT_FALSE(after.showsSignup());
}

TEST(WhatsNew11, TheLidClosedRowFollowsTheEngineAndItsButtonAsksTheEngine) {
    quor::testing::FakeInterfaceEngine engine;
    engine.facts.supportAddress = "help@example.com";
    quor::WhatsNew11Model model{engine};
    EXPECT_FALSE(model.lidClosedOn());
    model.turnOn();
    EXPECT_EQ(engine.calls, (Calls{"setLitWithLidClosed(true)"}));
    // The state is set by hand and the same model reports it at once: it reads the engine on each
    // call and keeps no copy of its own.
    engine.current.litWithLidClosed = true;
    EXPECT_TRUE(model.lidClosedOn());
    EXPECT_EQ(model.feedbackURL(), "mailto:help@example.com?subject=Velaquor%201.1%20feedback");
}

} // namespace
