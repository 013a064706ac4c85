// The Logo, Music and Agents pages of the settings window on the offscreen platform, over the fake engine:
// clicks and keys reach the engine as one call each, a change the engine refuses springs back when it
// republishes, rows come and go with the engine's values, and a page taken away inside a modal question is
// not touched afterwards.
#include "Quor/Interface/Widgets/AgentsPage.h"
#include "Quor/Interface/Widgets/LogoPage.h"
#include "Quor/Interface/Widgets/MusicPage.h"
#include "Quor/Interface/Widgets/SettingsWindow.h"

#include "Quor/Interface/Models/LogoControllerInterfaceEngine.h"
#include "tests/Platform/Desktop/QtTestApp.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/Quor/Interface/Widgets/WindowTestSupport.h"
#include "tests/support/FakeInterfaceEngine.h"
#include "tests/support/TestPlatform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using quor::EngineState;
using quor::testing::FakeInterfaceEngine;
using Calls = std::vector<std::string>;
using LidClosed = EngineState::LidClosed;

// Opens settings pages over FakeInterfaceEngine, which logs requests in calls and publishes
// whatever the test has put in current. A click on a page adds to calls but leaves current alone,
// so republish() plays the part of an engine that refused, and editing current first plays one
// that agreed. Widgets are looked up by object name and checked by text, visibility and state. One
// test swaps the fake for the real controller to go through the lid question, and the last ones
// put the pages inside a SettingsWindow.
class SettingsPages : public ::testing::Test {
protected:
    SettingsPages() { platform::testing::qtTestApp(); }

    // The page is really shown because isVisible() is false for any child of a hidden parent.
    // Values that the page should start with must be in engine.current before this call.
    template <class Page> std::unique_ptr<Page> open() {
        auto page = std::make_unique<Page>(engine);
        page->show();
        QApplication::processEvents();
        return page;
    }
    // The engine answers: it republishes, and the page draws what it now says.
    void republish() {
        engine.publish();
        QApplication::processEvents();
    }
    // The search goes through all descendants and needs both the type and the object name to
    // match. A miss is reported with the name and returns null.
    template <class T> static T* find(QWidget& page, const char* name) {
        T* found = page.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // The events go straight to the widget, so neither keyboard focus nor an active window is
    // needed, and both have been handled when this returns.
    static void key(QWidget* widget, int key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &up);
    }

    // Declared before the engine so that it is destroyed after it.
    platform::testing::TestPlatform platform;
    FakeInterfaceEngine engine;
};

// Sets the three values together because the lid rows and the preview depend on them. It only
// edits the state: a page already open shows nothing new until republish().
void litWithSleepLight(EngineState& s) {
    s.litWithLidClosed = true;
    s.lidClosedChoice = LidClosed::sleepLight;
    s.isOn = true;
}

// ---- Logo page
// -------------------------------------------------------------------------------------------------

TEST_F(SettingsPages, LogoPageWithTheLidLightOffShowsOneLidRow) {
    auto page = open<quor::LogoPage>();
    EXPECT_EQ(find<QComboBox>(*page, "lidPicker")->currentText(), "Off");
    auto* lidRow = find<quor::FormRow>(*page, "lidRow");
    EXPECT_EQ(lidRow->detailLabel()->text(), "Your Mac sleeps when you close it, and the logo goes dark.");
    EXPECT_FALSE(find<QWidget>(*page, "preview")->isVisible());
    EXPECT_FALSE(find<QWidget>(*page, "glowForRow")->isVisible());
    EXPECT_FALSE(find<QWidget>(*page, "powerOnlyRow")->isVisible());
    EXPECT_TRUE(find<QWidget>(*page, "followsScreenRow")->isVisible());
    EXPECT_TRUE(find<QWidget>(*page, "fullRangeRow")->isVisible());
    EXPECT_FALSE(find<QWidget>(*page, "logoLabRow")->isVisible()) << "no script, two brightness switches";
    // The width is fixed, which is why the tests that compare page sizes ask for the height at
    // kFormWidth.
    EXPECT_EQ(page->width(), quor::kFormWidth);
    EXPECT_TRUE(engine.calls.empty()) << "drawing calls nothing";
}

TEST_F(SettingsPages, ACancelledLidChoiceSpringsBackToOff) {
    auto page = open<quor::LogoPage>();
    auto* picker = find<QComboBox>(*page, "lidPicker");
    // Down moves a closed picker one entry on from Off, and the engine is told the new choice as
    // 1.
    key(picker, Qt::Key_Down);
    EXPECT_EQ(engine.calls, Calls{"setLidClosed(1)"});
    // The question was cancelled: the engine republishes Off.
    republish();
    EXPECT_EQ(picker->currentText(), "Off");
    EXPECT_FALSE(find<QWidget>(*page, "glowForRow")->isVisible());
    // Putting the picker back is also a change of its index. It must not be reported as a choice,
    // or each publish would send a new request to the engine.
    EXPECT_EQ(engine.calls, Calls{"setLidClosed(1)"}) << "springing back calls nothing";
}

TEST_F(SettingsPages, ATakenLidChoiceShowsItsRowsAndGrowsThePage) {
    auto page = open<quor::LogoPage>();
    // Taken before the rows appear, at the same width as the later measurement, so the two heights
    // differ only by what was added.
    int before = page->heightForWidth(quor::kFormWidth);
    litWithSleepLight(engine.current);
    engine.current.closedMinutes = 7; // as if the fake held what no engine publishes
    republish();
    EXPECT_EQ(find<QComboBox>(*page, "lidPicker")->currentText(), "Sleep light");
    EXPECT_EQ(find<quor::FormRow>(*page, "lidRow")->detailLabel()->text(),
              "A slow breath, like the sleep light on older MacBooks, then your Mac sleeps.");
    EXPECT_TRUE(find<QWidget>(*page, "glowForRow")->isVisible());
    EXPECT_TRUE(find<QWidget>(*page, "powerOnlyRow")->isVisible());
    // The picker has no entry for 7, so it falls back to showing 30 minutes instead of going
    // blank.
    EXPECT_EQ(find<QComboBox>(*page, "glowFor")->currentText(), "30 minutes");
    EXPECT_GT(page->heightForWidth(quor::kFormWidth), before);

    auto* minutes = find<QComboBox>(*page, "glowFor");
    // Home selects the first entry, 5 minutes. As the picker stood at 30, this is a change and
    // gives exactly one call; showing the fallback gave none.
    key(minutes, Qt::Key_Home);
    EXPECT_EQ(engine.calls, Calls{"setClosedMinutes(5)"});
}

TEST_F(SettingsPages, PreviewShowsWhileTheSleepLightBreathes) {
    auto page = open<quor::LogoPage>();
    auto* preview = find<QAbstractButton>(*page, "preview");
    litWithSleepLight(engine.current);
    // Undoes the isOn that the helper set, to show that choosing the sleep light is not enough:
    // the preview also needs the light to be on.
    engine.current.isOn = false;
    republish();
    EXPECT_FALSE(preview->isVisible()) << "no preview while the light is off";
    engine.current.isOn = true;
    republish();
    ASSERT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->text(), "Preview");
    quor::testing::click(preview);
    EXPECT_EQ(engine.calls, Calls{"previewSleepLight"});

    engine.current.sleepLightPreviewing = true;
    republish();
    EXPECT_EQ(preview->text(), "Showing…");
    EXPECT_FALSE(preview->isEnabled());
    // A disabled button ignores the mouse, so the list must still hold just the first preview.
    quor::testing::click(preview);
    EXPECT_EQ(engine.calls, Calls{"previewSleepLight"}) << "no second preview while one shows";

    engine.current.sleepLightPreviewing = false;
    republish();
    EXPECT_EQ(preview->text(), "Preview");
    EXPECT_TRUE(preview->isEnabled());
}

// The name does two jobs: it finds the toggle on the page and ends the name of the generated test,
// so it must be unique and hold only characters that GoogleTest allows there. The calls are the
// full list expected from one flip, in order.
struct SwitchCase {
    const char* name;
    Calls calls;
};

class LogoSwitches : public SettingsPages, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(LogoSwitches, FlipCallsTheEngineAndARefusalSpringsBack) {
    // Done before the page opens because the powerOnly row is hidden while the lid light is off,
    // and a hidden toggle would stop the test at the visibility check.
    litWithSleepLight(engine.current);
    auto page = open<quor::LogoPage>();
    auto* toggle = find<QAbstractButton>(*page, GetParam().name);
    ASSERT_TRUE(toggle->isVisible());
    ASSERT_FALSE(toggle->isChecked());
    quor::testing::click(toggle);
    EXPECT_EQ(engine.calls, GetParam().calls);
    republish();
    EXPECT_FALSE(toggle->isChecked()) << "the engine kept its value";
    // The list is compared again after the refusal, so a toggle that reported its own return to
    // off would be caught.
    EXPECT_EQ(engine.calls, GetParam().calls);
}

// The powerOnly flip makes two calls, the setting and then a refresh, and the order counts. The
// other two switches make one call each.
INSTANTIATE_TEST_SUITE_P(LogoPage, LogoSwitches,
                         ::testing::Values(SwitchCase{"powerOnly", {"setClosedOnPowerOnly(true)", "refresh"}},
                                           SwitchCase{"followsScreen", {"setFollowsScreen(true)"}},
                                           SwitchCase{"fullRange", {"setFullRange(true)"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsPages, TheSwitchesShowTheEngineValues) {
    litWithSleepLight(engine.current);
    engine.current.closedOnPowerOnly = true;
    engine.current.followsScreen = true;
    engine.current.fullRange = true;
    auto page = open<quor::LogoPage>();
    for (const char* name : {"powerOnly", "followsScreen", "fullRange"})
        EXPECT_TRUE(find<QAbstractButton>(*page, name)->isChecked()) << name;
    // Turning full range off asks the engine; until it says so the switch stays on.
    quor::testing::click(find<QAbstractButton>(*page, "fullRange"));
    // The switch started on, so the click asks for false. Current still says true, and the
    // republish below brings the switch back.
    EXPECT_EQ(engine.calls, Calls{"setFullRange(false)"});
    republish();
    EXPECT_TRUE(find<QAbstractButton>(*page, "fullRange")->isChecked());
}

TEST_F(SettingsPages, LogoLabRunsOnlyOnAClick) {
    engine.current.hasLogoLab = true;
    auto page = open<quor::LogoPage>();
    ASSERT_TRUE(find<QWidget>(*page, "logoLabRow")->isVisible());
    EXPECT_TRUE(engine.calls.empty());
    quor::testing::click(find<QPushButton>(*page, "logoLab"));
    EXPECT_EQ(engine.calls, Calls{"runLogoLab"});
}

// Over the light engine on the simulated Mac: the lid-closed question answered Cancel, then Turn On.
TEST_F(SettingsPages, TheLidQuestionOverTheEngine) {
    enginetest::notFirstRun();
    enginetest::withoutSound(platform);
    // Held outside the block so that the controller outlives the page and the engine built on it.
    // It is shut down only after both are gone, and the loop then runs what the shutdown left
    // queued.
    auto controller = quor::LogoController::make();
    {
        quor::LogoControllerInterfaceEngine real(controller);
        quor::LogoPage page(real);
        page.show();
        QApplication::processEvents();
        auto* picker = find<QComboBox>(page, "lidPicker");
        // The platform loop goes first because the question and its outcome pass through it; Qt's
        // events follow so that the page draws the result.
        auto settle = [&] {
            platform.loop.runPending();
            QApplication::processEvents();
        };

        // The answer is laid down before the key press, so it is ready whenever the question comes
        // up. The first number picks the button: 1 is Cancel here and 0 is Turn On below.
        platform.alerts.answer({1, false, 0}); // Cancel
        key(picker, Qt::Key_End);
        settle();
        ASSERT_EQ(platform.alerts.shown().size(), 1u);
        EXPECT_EQ(platform.alerts.shown()[0].message, "Glow with the lid closed?");
        EXPECT_EQ(picker->currentText(), "Off");
        EXPECT_FALSE(find<QWidget>(page, "glowForRow")->isVisible());

        platform.alerts.answer({0, false, 0}); // Turn On
        // End selects the last entry, Current mode. It counts as a change a second time only
        // because Cancel had put the picker back to Off.
        key(picker, Qt::Key_End);
        settle();
        EXPECT_EQ(picker->currentText(), "Current mode");
        EXPECT_TRUE(find<QWidget>(page, "glowForRow")->isVisible());
        EXPECT_TRUE(find<QWidget>(page, "powerOnlyRow")->isVisible());
        EXPECT_TRUE(*controller->litWithLidClosed);
    }
    controller->shutdown();
    platform.loop.runPending();
}

// ---- Music page
// ------------------------------------------------------------------------------------------------

TEST_F(SettingsPages, ClassicMusicFlipsThroughTheEngine) {
    auto page = open<quor::MusicPage>();
    auto* toggle = find<QAbstractButton>(*page, "classicMusic");
    ASSERT_TRUE(toggle->isVisible());
    EXPECT_TRUE(find<QLabel>(*page, "footer")->isVisible());
    quor::testing::click(toggle);
    EXPECT_EQ(engine.calls, Calls{"setClassicMusic(true)"});
    republish();
    EXPECT_FALSE(toggle->isChecked());
    // Now the engine's own value changes, with no click. The toggle follows, and the call list
    // must stay as it was.
    engine.current.classicMusic = true;
    republish();
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(engine.calls, Calls{"setClassicMusic(true)"});
}

TEST_F(SettingsPages, WithoutTheMusicModeOnlyTheFooterShows) {
    engine.current.musicAvailable = false;
    auto page = open<quor::MusicPage>();
    EXPECT_FALSE(find<QWidget>(*page, "classicMusicRow")->isVisible());
    auto* footer = find<QLabel>(*page, "footer");
    EXPECT_TRUE(footer->isVisible());
    EXPECT_EQ(footer->text(),
              "Intensity, Dark between beats and Fast flashing are in the menu, so you can set "
              "them while a song plays.");
    // With the music row hidden, this is the height of the footer alone. The page has to grow once
    // the row returns, without being opened again.
    int alone = page->heightForWidth(quor::kFormWidth);
    engine.current.musicAvailable = true;
    republish();
    EXPECT_GT(page->heightForWidth(quor::kFormWidth), alone);
}

// ---- Agents page
// -----------------------------------------------------------------------------------------------

TEST_F(SettingsPages, AgentRowsFollowTheirFlags) {
    auto page = open<quor::AgentsPage>();
    auto* claude = find<quor::FormRow>(*page, "Claude Code");
    auto* codex = find<quor::FormRow>(*page, "Codex");
    auto* claudeButton = find<QPushButton>(*page, "Claude Code button");
    auto* codexButton = find<QPushButton>(*page, "Codex button");
    EXPECT_EQ(claude->detailLabel()->text(), "Not connected.");
    EXPECT_EQ(claudeButton->text(), "Connect");
    EXPECT_EQ(codexButton->text(), "Connect");

    quor::testing::click(codexButton);
    EXPECT_EQ(engine.calls, Calls{"setCodexConnected(true)"}) << "Connect never asks";
    // Codex passes through two stages. Connected but not yet heard from asks for the restart and
    // approval; codexHeard then changes the text to Connected. The button already reads Disconnect
    // in the first stage.
    engine.current.codexConnected = true;
    republish();
    EXPECT_EQ(codex->detailLabel()->text(),
              "One more step. Restart Codex, then approve Velaquor's hooks when it asks.");
    EXPECT_EQ(codexButton->text(), "Disconnect");
    engine.current.codexHeard = true;
    republish();
    EXPECT_EQ(codex->detailLabel()->text(), "Connected. Start a new session to see it.");
}

TEST_F(SettingsPages, DisconnectAsksAndCancelChangesNothing) {
    engine.current.claudeCodeConnected = true;
    // The fake gives this answer to the disconnect question, so false stands for Cancel.
    engine.disconnectAnswer = false;
    auto page = open<quor::AgentsPage>();
    auto* button = find<QPushButton>(*page, "Claude Code button");
    ASSERT_EQ(button->text(), "Disconnect");
    quor::testing::click(button);
    EXPECT_EQ(engine.calls, Calls{"confirmDisconnect(Claude Code)"});
    engine.disconnectAnswer = true;
    quor::testing::click(button);
    // The list runs over both clicks: the cancelled question, the second question, and only then
    // the disconnect that it allowed.
    EXPECT_EQ(engine.calls, (Calls{"confirmDisconnect(Claude Code)", "confirmDisconnect(Claude Code)",
                                   "setClaudeCodeConnected(false)"}));
}

// The question's modal loop closes the window and the page goes with it.
class PageGoesDuringTheQuestion : public FakeInterfaceEngine {
public:
    std::function<void()> meanwhile;
    // The base class logs the question and fixes the answer first. Then meanwhile runs, before
    // control returns to the click handler that asked, just as a modal loop would run other work
    // in the middle of that handler. With no function set it acts like the plain fake.
    bool confirmDisconnect(const std::string& agent) override {
        bool answer = FakeInterfaceEngine::confirmDisconnect(agent);
        if (meanwhile) meanwhile();
        return answer;
    }
};

TEST_F(SettingsPages, APageTakenAwayDuringTheQuestionIsNotTouched) {
    PageGoesDuringTheQuestion goes;
    goes.current.codexConnected = true;
    auto page = std::make_unique<quor::AgentsPage>(goes);
    page->show();
    QApplication::processEvents();
    QPushButton* button = page->findChild<QPushButton*>("Codex button");
    ASSERT_NE(button, nullptr);
    // The page, and the button whose click is still being handled, are destroyed here. Publishing
    // straight after shows that the page no longer listens: an update sent to it now would reach
    // freed widgets.
    goes.meanwhile = [&] {
        page.reset();
        goes.current.codexConnected = false;
        goes.publish();
    };
    // The button pointer is dead once this returns, so the checks use page and goes instead.
    quor::testing::click(button);
    EXPECT_EQ(page, nullptr);
    // The answer was yes, so the disconnect still reaches the engine although the page that asked
    // is gone. The handler therefore cannot go through the page's members after the question.
    EXPECT_EQ(goes.calls, (Calls{"confirmDisconnect(Codex)", "setCodexConnected(false)"}));
}

// ---- In the settings window
// ---------------------------------------------------------------------------------

TEST_F(SettingsPages, TheWindowOffersThePagesAndGeneralTakesTheAgentRowsWithoutTheLed) {
    engine.current.hasLogo = true;
    {
        // The block destroys this window before hasLogo changes, so the second window is built
        // fresh from the new value and no window has to switch layouts.
        quor::SettingsWindow window(engine, quor::SettingsPages::standard(), nullptr);
        using quor::SettingsTab;
        EXPECT_EQ(window.tabs(), (std::vector<SettingsTab>{SettingsTab::general, SettingsTab::logo,
                                                           SettingsTab::music, SettingsTab::agents}));
        EXPECT_NE(dynamic_cast<quor::LogoPage*>(window.page(SettingsTab::logo)), nullptr);
        EXPECT_NE(dynamic_cast<quor::MusicPage*>(window.page(SettingsTab::music)), nullptr);
        EXPECT_NE(dynamic_cast<quor::AgentsPage*>(window.page(SettingsTab::agents)), nullptr);
        QWidget* general = window.page(SettingsTab::general);
        // Either no such button or a hidden one is accepted. The window is never shown here, so
        // visibility is asked relative to the general page.
        auto* onGeneral = general->findChild<QPushButton*>("Codex button");
        EXPECT_TRUE(!onGeneral || !onGeneral->isVisibleTo(general))
            << "with the LED the agents have a page of their own";
    }
    engine.current.hasLogo = false;
    quor::SettingsWindow window(engine, quor::SettingsPages::standard(), nullptr);
    window.show();
    QApplication::processEvents();
    auto* button = window.findChild<QPushButton*>("Codex button");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    // Without the LED the button sits on the General page, and its click must still reach the same
    // engine call as on the Agents page.
    quor::testing::click(button);
    EXPECT_EQ(engine.calls.back(), "setCodexConnected(true)");
    EXPECT_TRUE(window.grab().save(SCREENSHOT_DIR "/settings-nologo-agents.png"));
}

// Pictures to look at, in the window as a person sees them: the Logo page with the lid light off, then lit
// (rows appear while the window is on screen), and the Music page without the music mode.
TEST_F(SettingsPages, Pictures) {
    engine.current.hasLogo = true;
    quor::SettingsWindow window(engine, quor::SettingsPages::standard(), nullptr);
    // Pages are numbered in tab order from 0: General, Logo, Music, Agents. So 1 is Logo here, and
    // 2 further down is Music.
    window.select(1, false);
    window.show();
    QApplication::processEvents();
    EXPECT_TRUE(window.grab().save(SCREENSHOT_DIR "/settings-logo-off.png"));
    litWithSleepLight(engine.current);
    engine.current.musicAvailable = false;
    // The window stays open across this change, so the second picture shows rows added to a page
    // already on screen, not one built with them.
    republish();
    window.select(1, false);
    QApplication::processEvents();
    EXPECT_TRUE(window.grab().save(SCREENSHOT_DIR "/settings-logo-lit.png"));
    window.select(2, false);
    QApplication::processEvents();
    EXPECT_TRUE(window.grab().save(SCREENSHOT_DIR "/settings-music-footer-only.png"));
}

} // namespace
