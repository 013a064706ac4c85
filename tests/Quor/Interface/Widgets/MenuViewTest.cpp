// The panel's content on the offscreen platform, clicked through against the fake engine: each control's
// call, the snap-back of a refused change, and what shows for a state. Then once over the application's
// engine on the simulated Mac, where the switch reaches the LED.
#include "Quor/Interface/Widgets/MenuView.h"
#include "Quor/Interface/Models/LogoControllerInterfaceEngine.h"
#include "tests/Platform/Desktop/QtTestApp.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/Quor/Interface/Widgets/MenuClicks.h"
#include "tests/support/FakeInterfaceEngine.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quor;
using Calls = std::vector<std::string>;

// Runs the whole panel over a fake engine and checks both directions: input must become the
// expected calls, recorded as text, and an edited state must show after publish. The fake mostly
// records calls without carrying them out, so the test plays the engine's answer: publishing an
// unchanged state is a refusal, changing current first is an acceptance. A test edits current,
// calls make, sends input, compares the calls, then publishes and looks at the widgets. The last
// test puts the same panel over the real controller, where the simulated loop must run before the
// LED is read.
class MenuViewTest : public ::testing::Test {
protected:
    MenuViewTest() {
        platform::testing::qtTestApp();
        // The start state has the light on, the range full, the usage question answered and the
        // sleep light note done. A test that wants one of the prompts or the limit notice has to
        // undo its field before make, or publish afterwards.
        EngineState& s = engine.current;
        s.hasLogo = true;
        s.isOn = true;
        s.canGlow = true;
        s.fullRange = true;
        s.batteryCharge = 0.5;
        s.usageAsked = true;
        s.brightness = 0.25;
        engine.flags["sleepLightNoteDone"] = true;
    }

    // The view, shown offscreen and laid out, with the parts a test asks for.
    MenuView& make(MenuViewParts parts = {}) {
        // Set on whatever parts a test passes in, replacing a showSettings of its own. A call
        // without a tab is stored as "-", which keeps it apart from a named tab.
        parts.showSettings = [this](std::optional<std::string> tab) {
            settings.push_back(tab.value_or("-"));
        };
        view = std::make_unique<MenuView>(engine, std::move(parts));
        view->show();
        settle();
        return *view;
    }
    // The engine took (or refused) a change and tells the view.
    void publish() {
        engine.publish();
        settle();
    }
    // Nested layouts pass a change up one level a turn.
    static void settle() {
        // Layouts nested deeper than five levels would need more turns, or a test would read sizes
        // before they are final.
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    // Members are destroyed in reverse order, so the view goes first, while the engine, the
    // settings list and the platform still exist.
    platform::testing::TestPlatform tp;
    quor::testing::FakeInterfaceEngine engine;
    std::vector<std::string> settings;
    std::unique_ptr<MenuView> view;
};

TEST_F(MenuViewTest, TheSwitchCallsSetOnAndSnapsBackWhenRefused) {
    MenuView& v = make();
    ASSERT_TRUE(v.headerSwitch()->isOn());
    menutest::click(v.headerSwitch());
    EXPECT_EQ(engine.calls, Calls{"setOn(false)"});
    EXPECT_FALSE(v.headerSwitch()->isOn()) << "the click shows at once";
    // The engine refused (the write failed): it republishes the old value and the switch shows it again.
    publish();
    // The state was on all along and only the widget had moved, so the refresh must write the
    // value even though the engine's state did not change.
    EXPECT_TRUE(v.headerSwitch()->isOn());
    EXPECT_EQ(engine.calls.size(), 1u) << "a refresh never calls the engine";

    // Taken: the engine says off, and the help follows.
    engine.current.isOn = false;
    // The fake does not derive one field from the other, so the test sets both to describe a logo
    // that is off.
    engine.current.logoOff = true;
    publish();
    EXPECT_FALSE(v.headerSwitch()->isOn());
    EXPECT_EQ(v.statusLine()->text(), QStringLiteral("Logo off"));
    EXPECT_TRUE(v.headerSwitch()->toolTip().startsWith(QStringLiteral("Turn on the logo.")));
}

TEST_F(MenuViewTest, ATileChoosesTheModeTurnsTheLightOnAndAsksAboutLogin) {
    engine.current.isOn = false;
    MenuView& v = make();
    ASSERT_NE(v.tile(Effect::breathe), nullptr);
    EXPECT_FALSE(v.tile(Effect::steady)->selected()) << "nothing is selected while the light is off";
    menutest::click(v.tile(Effect::breathe));
    // Comparing the whole list fixes the order as well: the mode is set before the light comes on,
    // so it lights in the chosen mode, and the question about login comes last.
    EXPECT_EQ(engine.calls, (Calls{"setEffect(breathe)", "setOn(true)", "askAboutOpenAtLogin"}));

    engine.current.isOn = true;
    engine.current.effect = Effect::breathe;
    publish();
    EXPECT_TRUE(v.tile(Effect::breathe)->selected());
    EXPECT_FALSE(v.tile(Effect::steady)->selected());
    EXPECT_TRUE(v.modeControls()->breatheBlock()->isVisibleTo(&v));
    EXPECT_EQ(v.tile(Effect::breathe)->toolTip(), QStringLiteral("A slow breath, up and down."));
}

TEST_F(MenuViewTest, TheBatteryTileComesAndGoesWithTheCharge) {
    MenuView& v = make();
    EXPECT_NE(v.tile(Effect::battery), nullptr);
    // Only the difference of one is checked, so the test holds however many modes the panel
    // offers.
    const size_t withBattery = v.tiles().size();
    engine.current.batteryCharge.reset();
    publish();
    EXPECT_EQ(v.tile(Effect::battery), nullptr);
    EXPECT_EQ(v.tiles().size(), withBattery - 1);
    // The tiles that stay still work.
    menutest::click(v.tile(Effect::steady));
    // Only the first call is compared, as what matters here is that a tile which stayed still
    // reaches the engine.
    EXPECT_EQ(engine.calls.front(), "setEffect(steady)");
}

TEST_F(MenuViewTest, TilesKeepTheirOrderWhenBatteryComesBack) {
    MenuView& v = make();
    // Taking the battery away and giving it back would expose a tile that is merely appended on
    // its return: it would come last instead of third.
    engine.current.batteryCharge.reset();
    publish();
    engine.current.batteryCharge = 0.4;
    publish();
    std::vector<std::string> order;
    // Starts at -1 so that a first tile at x 0 passes. Each tile must then lie strictly to the
    // right of the one before, which checks the layout separately from the order of the list.
    int lastX = -1;
    for (ModeTile* t : v.tiles()) {
        order.push_back(t->effect().rawValue());
        EXPECT_GT(t->x(), lastX) << t->effect().rawValue();
        lastX = t->x();
    }
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], "steady");
    EXPECT_EQ(order[1], "breathe");
    EXPECT_EQ(order[2], "battery");
}

// An engine whose mode change runs a modal alert's loop: the panel redraws inside the click, and the
// battery's charge is gone by then.
class AlertingEngine final : public quor::testing::FakeInterfaceEngine {
public:
    void setEffect(Effect effect) override {
        FakeInterfaceEngine::setEffect(effect);
        current.batteryCharge.reset();
        // The view refreshes here while the clicked tile's handler is still running, so a tile
        // deleted now would be used again on return. Deferred deletions are then delivered by
        // name, because processEvents alone leaves them waiting; without that step a tile released
        // with deleteLater would survive and hide the mistake.
        publish();
        // What the alert's loop does with objects let go meanwhile.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(MenuViewTest, ATileThatGoesAwayDuringItsOwnClickIsNotDestroyed) {
    AlertingEngine alerting;
    // This test needs its own engine, so it copies the fixture's start state and builds the view
    // itself instead of calling make.
    alerting.current = engine.current;
    alerting.flags = engine.flags;
    MenuView v(alerting);
    v.show();
    settle();
    // A QPointer becomes null when its object is destroyed, so the last check can ask whether the
    // tile lives without touching freed memory.
    QPointer<ModeTile> battery = v.tile(Effect::battery);
    ASSERT_TRUE(battery);
    menutest::click(battery);
    settle();
    // The two calls after setEffect show that the click ran to its end although its tile had been
    // withdrawn midway.
    EXPECT_EQ(alerting.calls, (Calls{"setEffect(battery)", "setOn(true)", "askAboutOpenAtLogin"}));
    EXPECT_EQ(v.tile(Effect::battery), nullptr) << "no longer offered";
    EXPECT_TRUE(battery) << "kept, hidden, for when the charge comes back";
}

TEST_F(MenuViewTest, ASliderMoveIsOneCallAndARefusalSnapsBack) {
    MenuView& v = make();
    LevelSlider* slider = v.modeControls()->brightnessSlider();
    ASSERT_TRUE(slider->isVisibleTo(&v));
    EXPECT_EQ(slider->value(), LevelSlider::kSteps / 4);
    // End takes the slider from a quarter of the track to the top in one move, so one call with
    // level 1 is expected, not one for each step between.
    menutest::key(slider, Qt::Key_End);
    EXPECT_EQ(engine.calls, Calls{"setLogo(1.000000)"});
    publish(); // the engine kept its level
    EXPECT_EQ(slider->value(), LevelSlider::kSteps / 4);
    EXPECT_EQ(engine.calls.size(), 1u);
}

TEST_F(MenuViewTest, TheRowsCallTheirActions) {
    MenuViewParts parts;
    // The row hands this text to openURL as it stands, with its escapes left alone.
    parts.feedbackURL = [] { return std::string("mailto:help@example.org?subject=Velaquor%20feedback"); };
    MenuView& v = make(std::move(parts));
    menutest::click(v.quitRow());
    menutest::click(v.feedbackRow());
    // The fake only records quit, so the panel lives on and the remaining rows can be clicked.
    EXPECT_EQ(engine.calls, (Calls{"quit", "openURL(mailto:help@example.org?subject=Velaquor%20feedback)"}));
    menutest::click(v.settingsRow());
    EXPECT_EQ(settings, std::vector<std::string>{"-"}) << "Settings… opens the window on no particular tab";
    EXPECT_EQ(v.quitRow()->toolTip(), QStringLiteral("Quitting hands the logo back to macOS."));
    // Once the logo is off, the sentence about handing it back no longer applies and the help is
    // empty.
    engine.current.logoOff = true;
    engine.current.isOn = false;
    publish();
    EXPECT_TRUE(v.quitRow()->toolTip().isEmpty());
}

TEST_F(MenuViewTest, WithTheLidClosedOnlyTheRowsReact) {
    engine.current.canGlow = false;
    MenuView& v = make();
    EXPECT_EQ(v.statusLine()->text(), QStringLiteral("Open the lid to start"));
    EXPECT_FALSE(v.headerSwitch()->isEnabled());
    EXPECT_FALSE(v.modeGroup()->isEnabled());
    // Qt drops mouse events for a disabled widget even when they are sent straight to it, and
    // disabling a widget disables its children too. The rows lie outside what is disabled, so Quit
    // still answers.
    menutest::click(v.headerSwitch());
    menutest::click(v.tile(Effect::breathe));
    EXPECT_TRUE(engine.calls.empty());
    menutest::click(v.quitRow());
    EXPECT_EQ(engine.calls, Calls{"quit"});
}

TEST_F(MenuViewTest, TheLidPictureTurnsTheLightTheOtherWay) {
    MenuViewParts parts;
    QWidget* made = nullptr;
    parts.lidPreview = [&made](InterfaceEngine&, QWidget* parent) {
        // A plain widget does nothing with a click, so the view itself has to turn it into a call.
        // The parent passed in owns the widget.
        made = new QWidget(parent);
        made->setFixedSize(288, 120);
        return made;
    };
    MenuView& v = make(std::move(parts));
    ASSERT_EQ(v.lidPreview(), made);
    menutest::click(made);
    EXPECT_EQ(engine.calls, Calls{"setOn(false)"});
    // The call is the opposite of the engine's state, not of the previous click, so the new state
    // must be published before the second click can ask for on.
    engine.current.isOn = false;
    publish();
    menutest::click(made);
    EXPECT_EQ(engine.calls, (Calls{"setOn(false)", "setOn(true)"}));
}

TEST_F(MenuViewTest, OneNoticeAtATime) {
    MenuView& v = make();
    EXPECT_FALSE(v.noticeText()->isVisibleTo(&v));
    EXPECT_FALSE(v.limitStatus()->isVisibleTo(&v));

    engine.current.fullRange = false;
    publish();
    EXPECT_TRUE(v.limitStatus()->isVisibleTo(&v));
    menutest::click(v.limitStatus()->fixLink());
    EXPECT_EQ(engine.calls, Calls{"setFullRange(true)"});

    // The fake did not carry out setFullRange, so the range is still limited here. Both notices
    // are therefore due, and the one about audio access wins.
    engine.current.effect = Effect::music;
    engine.current.musicListening = false;
    publish();
    EXPECT_FALSE(v.limitStatus()->isVisibleTo(&v));
    ASSERT_TRUE(v.noticeText()->isVisibleTo(&v));
    EXPECT_EQ(v.noticeText()->text(),
              QStringLiteral("Allow Velaquor under Privacy & Security → Screen & System Audio Recording."));
    EXPECT_EQ(v.statusLine()->text(), QStringLiteral("Music needs audio access"));
}

TEST_F(MenuViewTest, StrobeGreysOnlyTheStrengthSlider) {
    // This choice between the two music blocks lies on the engine itself, not in its state: false
    // shows the classic block and true the direct one.
    engine.direct = false;
    engine.current.effect = Effect::music;
    engine.current.musicStrobe = true;
    MenuView& v = make();
    ModeControls* c = v.modeControls();
    ASSERT_TRUE(c->classicMusicBlock()->isVisibleTo(&v));
    EXPECT_FALSE(c->directMusicBlock()->isVisibleTo(&v));
    EXPECT_FALSE(c->intensitySlider()->isEnabled());
    EXPECT_TRUE(c->strobeSwitch()->toggle()->isEnabled());
    // Strobe off goes through the engine, which may ask first; refused, the switch shows on again.
    menutest::click(c->strobeSwitch()->toggle());
    EXPECT_EQ(engine.calls, Calls{"setMusicStrobe(false)"});
    publish();
    EXPECT_TRUE(c->strobeSwitch()->isOn());
    engine.current.musicStrobe = false;
    publish();
    EXPECT_TRUE(c->intensitySlider()->isEnabled());
}

TEST_F(MenuViewTest, TheDirectMusicSwitches) {
    engine.direct = true;
    engine.current.effect = Effect::music;
    MenuView& v = make();
    ModeControls* c = v.modeControls();
    ASSERT_TRUE(c->directMusicBlock()->isVisibleTo(&v));
    menutest::click(c->darkSwitch()->toggle());
    menutest::click(c->fastFlashingSwitch()->toggle());
    // The dark switch makes two calls, storing the setting and then applying it, while fast
    // flashing makes one.
    EXPECT_EQ(engine.calls, (Calls{"setMusicBetaDark(true)", "applyMusicBetaFeel", "setFastFlashing(true)"}));
    publish(); // the flashing warning was declined
    EXPECT_FALSE(c->fastFlashingSwitch()->isOn()) << "the declined warning shows off again";
}

TEST_F(MenuViewTest, WhileTheLightIsOffTheControlsAreInert) {
    engine.current.isOn = false;
    engine.current.effect = Effect::breathe;
    MenuView& v = make();
    ModeControls* c = v.modeControls();
    EXPECT_FALSE(c->brightnessSlider()->isEnabled());
    EXPECT_FALSE(c->breatheSlider()->isEnabled());
    // End would move an enabled slider and reach the engine, so the empty list shows that the key
    // was dropped.
    menutest::key(c->breatheSlider(), Qt::Key_End);
    EXPECT_TRUE(engine.calls.empty());
}

TEST_F(MenuViewTest, TheScreenNotesLinkOpensTheLogoPage) {
    engine.current.matchingScreen = true;
    engine.current.followsScreen = true;
    engine.current.screenLevel = 0.4;
    MenuView& v = make();
    ModeControls* c = v.modeControls();
    ASSERT_TRUE(c->screenNote()->isVisibleTo(&v));
    EXPECT_EQ(c->screenBar()->level(), 0.4);
    // The signal is emitted directly, which avoids having to find the link within the text. The
    // unrelated address shows that the handler ignores it and opens the logo tab regardless.
    Q_EMIT c->screenNote()->linkActivated(QStringLiteral("https://example.org/elsewhere"));
    EXPECT_EQ(settings, std::vector<std::string>{"logo"});
    EXPECT_TRUE(engine.calls.empty()) << "the link never goes to the system";
}

TEST_F(MenuViewTest, TheBatteryFormsSentence) {
    engine.current.effect = Effect::battery;
    engine.current.followsBattery = true;
    // 7/8 is 87.5 percent and exact in binary, so the sentence has to round to 88; cutting off the
    // fraction would give 87.
    engine.current.batteryCharge = 7.0 / 8.0;
    MenuView& v = make();
    EXPECT_EQ(v.modeControls()->batterySentence()->text(),
              QStringLiteral("88% charged, so the logo glows at 88%."));
    EXPECT_FALSE(v.modeControls()->brightnessSlider()->isVisibleTo(&v));
}

TEST_F(MenuViewTest, TheAgentsPanelShowsInTheAgentsModeWithTheLightOn) {
    MenuViewParts parts;
    // Counts the factory's runs, because a panel rebuilt on a refresh would look the same from
    // outside.
    int made = 0;
    parts.agentsPanel = [&made](InterfaceEngine&, QWidget* parent) {
        ++made;
        return new QLabel(QStringLiteral("agents"), parent);
    };
    engine.current.effect = Effect::agents;
    engine.current.agentsOn = true;
    MenuView& v = make(std::move(parts));
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(v.modeControls()->agentsDetail()->isVisibleTo(&v));
    engine.current.isOn = false;
    publish();
    EXPECT_FALSE(v.modeControls()->agentsDetail()->isVisibleTo(&v));
    EXPECT_EQ(made, 1) << "made once, kept for the run";
}

TEST_F(MenuViewTest, ThePromptsShowUntilSettled) {
    engine.current.usageAsked = false;
    engine.flags["sleepLightNoteDone"] = false;
    // firstSeen is kept on a different time base from the clock, so the constant converts it. Four
    // days of 86400 seconds are past the nudge's wait of three; the single day used further down
    // is not.
    engine.current.firstSeen = tp.clock.now() + platform::kUnixToReferenceDate - 4 * 86400;
    MenuView& v = make();
    EXPECT_TRUE(v.consentRow()->isVisibleTo(&v));
    EXPECT_TRUE(v.sleepLightNote()->isVisibleTo(&v));
    EXPECT_TRUE(v.emailNudge()->isVisibleTo(&v));

    menutest::click(v.consentRow()->shareLink());
    EXPECT_EQ(engine.calls, Calls{"setUsageSharing(true)"});
    engine.current.usageAsked = true;
    publish();
    EXPECT_FALSE(v.consentRow()->isVisibleTo(&v));

    menutest::click(v.emailNudge()->dismissCross());
    // Allows the nudge a quarter of a second of simulated time to leave before the flag is looked
    // for.
    tp.loop.advance(0.25);
    EXPECT_EQ(engine.calls.back(), "setFlag(emailNudgeDone)");
    engine.flags["emailNudgeDone"] = true;
    publish();
    EXPECT_FALSE(v.emailNudge()->isVisibleTo(&v));

    // A nudge before its three days, or without the logo, takes no room.
    engine.flags["emailNudgeDone"] = false;
    // With the flag cleared again, the age of one day is the only thing left that keeps the nudge
    // away.
    engine.current.firstSeen = tp.clock.now() + platform::kUnixToReferenceDate - 86400;
    publish();
    EXPECT_FALSE(v.emailNudge()->isVisibleTo(&v));
}

TEST_F(MenuViewTest, ASignUpInTheNudgeConfirmsForFourSecondsThenLeaves) {
    engine.current.firstSeen = tp.clock.now() + platform::kUnixToReferenceDate - 4 * 86400;
    std::function<void()> signedUp;
    MenuViewParts parts;
    parts.emailSignup = [&signedUp](InterfaceEngine&, std::function<void()> done, QWidget* parent) {
        // Keeps the callback, so the test can complete the sign-up at a moment of its choosing.
        signedUp = std::move(done);
        return new QLabel(QStringLiteral("form"), parent);
    };
    MenuView& v = make(std::move(parts));
    ASSERT_TRUE(v.emailNudge()->isVisibleTo(&v));
    // Shows that the form's factory ran, and stops the test here, since calling an empty
    // std::function throws.
    ASSERT_TRUE(signedUp);
    EXPECT_TRUE(v.emailNudge()->questionRow()->isVisibleTo(&v));

    // The sign-up stored its key, then called back.
    engine.flags["emailSignedUp"] = true;
    signedUp();
    settle();
    EXPECT_TRUE(v.emailNudge()->isVisibleTo(&v)) << "the confirmation keeps it";
    EXPECT_FALSE(v.emailNudge()->questionRow()->isVisibleTo(&v));
    // Leaving begins by the fourth second and the nudge is gone a quarter second later, so the two
    // stages are checked at 4 and 4.25 seconds.
    tp.loop.advance(4);
    EXPECT_TRUE(v.emailNudge()->model().leaving());
    tp.loop.advance(0.25);
    settle();
    EXPECT_FALSE(v.emailNudge()->isVisibleTo(&v));
    EXPECT_TRUE(engine.calls.empty()) << "a sign-up does not mark the nudge dismissed";
}

// The three prompts at the bottom, for people to look at: menu-prompts.png beside the test.
TEST_F(MenuViewTest, PicturesOfThePrompts) {
    engine.current.usageAsked = false;
    engine.flags["sleepLightNoteDone"] = false;
    engine.current.firstSeen = tp.clock.now() + platform::kUnixToReferenceDate - 4 * 86400;
    MenuView& v = make();
    v.adjustSize();
    const QImage picture = v.grab().toImage();
    ASSERT_FALSE(picture.isNull());
    // grab returns device pixels, so this equality holds at a pixel ratio of 1; on a scaled
    // platform the picture would be wider than the widget.
    EXPECT_EQ(picture.width(), MenuView::kWidth);
    // SCREENSHOT_DIR must be a string literal, as it is joined to the file name at compile time.
    // The directory has to exist, because save does not create it.
    EXPECT_TRUE(picture.save(QStringLiteral(SCREENSHOT_DIR "/menu-prompts.png")));
}

TEST_F(MenuViewTest, TheContentIsThreeHundredTwentyWideAndFollowsItsContent) {
    MenuView& v = make();
    EXPECT_EQ(v.width(), MenuView::kWidth);
    // The baseline for both checks. The height must return to exactly this value, so hidden
    // controls may not leave spacing behind.
    const int steady = v.sizeHint().height();
    engine.current.effect = Effect::music;
    engine.direct = true;
    publish();
    EXPECT_GT(v.sizeHint().height(), steady + 20) << "the music controls take room";
    engine.current.effect = Effect::steady;
    publish();
    EXPECT_EQ(v.sizeHint().height(), steady);
}

// The real engine on the simulated Mac: the switch reaches the logo's LED, and comes back on.
TEST(MenuViewOverTheEngineTest, TheSwitchTurnsTheLedOffAndOn) {
    platform::testing::qtTestApp();
    platform::testing::TestPlatform tp;
    enginetest::notFirstRun();
    enginetest::withoutSound(tp);
    // Set before launch, so the controller finds it in place when it starts.
    platform::defaults().set("hooksDeclined", true);
    auto controller = LogoController::make();
    controller->launch();
    tp.loop.runPending();
    auto engine = std::make_unique<LogoControllerInterfaceEngine>(controller);
    ASSERT_TRUE(engine->state().hasLogo);
    auto view = std::make_unique<MenuView>(*engine);
    view->show();
    // In this test mode 2 goes with the switch on and mode 0 with it off.
    ASSERT_EQ(tp.mac.led().mode, 2);
    ASSERT_TRUE(view->headerSwitch()->isOn());

    menutest::click(view->headerSwitch());
    // There are two loops to run: the platform's simulated one for the controller's work, and Qt's
    // for the widgets. The checks below read both sides.
    tp.loop.runPending();
    QApplication::processEvents();
    EXPECT_EQ(tp.mac.led().mode, 0);
    EXPECT_TRUE(*controller->logoOff);
    EXPECT_FALSE(view->headerSwitch()->isOn());
    EXPECT_EQ(view->statusLine()->text(), QStringLiteral("Logo off"));

    // A tile turns it on again in the mode it names.
    menutest::click(view->tile(Effect::breathe));
    tp.loop.runPending();
    QApplication::processEvents();
    EXPECT_EQ(tp.mac.led().mode, 2);
    EXPECT_EQ(controller->effect.get(), Effect::breathe);
    EXPECT_TRUE(view->headerSwitch()->isOn());
    EXPECT_TRUE(view->tile(Effect::breathe)->selected());

    // The view holds a reference to the engine and must go first. The controller shuts down next,
    // then the engine goes, and the last run of the loop clears what they left queued while the
    // platform still exists.
    view.reset();
    controller->shutdown();
    engine.reset();
    tp.loop.runPending();
}

} // namespace
