// The settings window over the application's interface engine on the simulated Mac: clicks on the General
// page reach the light engine and the shared services, and the hot-key recorder takes keys the way the
// platform delivers them (shortcut override first).
#include "Quor/Interface/Models/LogoControllerInterfaceEngine.h"
#include "Quor/Interface/Widgets/GeneralPageView.h"
#include "Quor/Interface/Widgets/Windows.h"

#include "Platform/Preferences/Preferences.h"
#include "tests/Platform/Desktop/QtTestApp.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/Quor/Interface/Widgets/WindowTestSupport.h"
#include "tests/support/TestPlatform.h"

#include <QAction>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace quor {
namespace {

using Registration = platform::ScriptedHotKeys::Registration;

// Runs a real LogoController under LogoControllerInterfaceEngine and a WindowTable, with
// TestPlatform standing in for the Mac, so that one click can be followed from the widget to the
// controller, the stored defaults and the registered hot keys. The fixture stacks controller,
// engine and windows in that order and takes the windows and the engine down in reverse.
// LogoShortcut::shared() and platform::defaults() are reached as globals, so the tests read
// results there as well as on the page. Where a check depends on the page having caught up with
// the engine, settle() comes first.
class SettingsEngineTest : public ::testing::Test {
protected:
    SettingsEngineTest() {
        platform::testing::qtTestApp();
        enginetest::notFirstRun();
        enginetest::withoutSound(tp);
        // Key codes 11 and 12 get the characters b and q. The recording test relies on both:
        // typing Qt::Key_Q must give code 12, and the button must read ⌃Q.
        tp.hotKeys.setCharacter(11, "b");
        tp.hotKeys.setCharacter(12, "q");
        controller = LogoController::make();
        engine = std::make_unique<LogoControllerInterfaceEngine>(controller);
        // The action is set before start(), so the hot key has something to run from the moment it
        // is registered.
        LogoShortcut::shared().action = logoToggle(controller);
        LogoShortcut::shared().start();
        table = std::make_unique<WindowTable>(*engine, WindowContents::standard());
    }
    // The windows were built on a reference to the engine, so they go first. The loop then runs
    // what is still queued while the controller and the simulated platform are alive, since
    // members are destroyed only after this body.
    ~SettingsEngineTest() override {
        table.reset();
        engine.reset();
        tp.loop.runPending();
    }

    // The cast is unchecked: it relies on the standard contents putting a GeneralPageView under
    // the general tab.
    GeneralPageView* openGeneral() {
        table->showSettings();
        settle();
        return static_cast<GeneralPageView*>(table->settings()->page(SettingsTab::general));
    }

    // Work run by the loop can change the page, so layout is done again after it; a check made
    // after settle() sees the final rows.
    void settle() {
        testing::layOut();
        tp.loop.runPending();
        testing::layOut();
    }

    // Declared first and therefore destroyed last, so the controller, engine and windows never
    // outlive the platform they run on.
    platform::testing::TestPlatform tp;
    std::shared_ptr<LogoController> controller;
    std::unique_ptr<LogoControllerInterfaceEngine> engine;
    std::unique_ptr<WindowTable> table;
};

TEST_F(SettingsEngineTest, GeneralRowsActOnTheEngine) {
    ASSERT_TRUE(*controller->hasLogo) << "the simulated Mac has the LED";
    // The quit row shows only while there is a remembered answer to forget. Setting keepOff before
    // the page opens gives the test a row to click; going back to ask hides it again.
    controller->setQuitWithLogoOff(LogoController::QuitWithLogoOff::keepOff);
    GeneralPageView* page = openGeneral();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(table->settings()->tabs().front(), SettingsTab::general);
    ASSERT_TRUE(page->quitRow()->isVisibleTo(page));

    testing::click(page->askAgainButton());
    EXPECT_EQ(*controller->quitWithLogoOff, LogoController::QuitWithLogoOff::ask);
    EXPECT_EQ(platform::defaults().stringFor("quitWithLogoOff"), "ask");
    settle();
    EXPECT_FALSE(page->quitRow()->isVisibleTo(page));

    testing::click(page->openAtLoginRow()->toggle());
    // The whole list is compared, so a second registration caused by the same click would fail
    // here.
    EXPECT_EQ(tp.loginItems.calls, (std::vector<std::string>{"register"}));
    settle();
    EXPECT_TRUE(*controller->openAtLogin);
    EXPECT_TRUE(page->openAtLoginRow()->toggle()->isChecked());

    testing::click(page->menuBarModeRow()->toggle());
    EXPECT_TRUE(platform::defaults().boolFor("menuBarShowsMode"));
    settle();
    EXPECT_TRUE(page->menuBarModeRow()->toggle()->isChecked());
}

TEST_F(SettingsEngineTest, RecordingSuspendsTheHotKeyAndTakesTheKeysBeforeAnyShortcut) {
    // The second number holds the modifiers: 0x1000 for ⌃ and 0x0100 for ⌘, so ⌃⌘B is code 11 with
    // 0x1100.
    ASSERT_EQ(tp.hotKeys.registered(), (std::vector<Registration>{{11, 0x1100, LogoShortcut::signature, 1}}));
    ShortcutRow* row = openGeneral()->shortcutRow();
    QWidget* window = table->settings();
    int quits = 0;
    auto* quit = new QAction(window);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    window->addAction(quit);
    QObject::connect(quit, &QAction::triggered, [&] { ++quits; });
    // This first press proves that the action does fire. Without it, an unchanged count later
    // would not show that the recorder took the key.
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_EQ(quits, 1) << "the shortcut works while not recording";
    const bool logoOff = *controller->logoOff;

    testing::click(row->shortcutButton());
    EXPECT_TRUE(row->recorder().recording());
    EXPECT_EQ(row->shortcutButton()->text(), "Type a shortcut…");
    EXPECT_TRUE(tp.hotKeys.registered().empty()) << "suspended while recording";
    // ⌃⌘B does not toggle the logo while recording.
    EXPECT_FALSE(tp.hotKeys.press(11, 0x1100));
    // A toggle could still be waiting on the loop, so it is run before logoOff is compared.
    tp.loop.runPending();
    EXPECT_EQ(*controller->logoOff, logoOff);

    // ⌘Q (Super-Q here) is no hot key: a beep, and recording goes on.
    QTest::keyClick(window, Qt::Key_Q, Qt::MetaModifier);
    EXPECT_EQ(row->beeps(), 1);
    EXPECT_TRUE(row->recorder().recording());
    // A plain letter beeps too.
    QTest::keyClick(window, Qt::Key_A);
    // The count runs on through one recording: ⌘Q made it 1 and the plain letter makes it 2.
    EXPECT_EQ(row->beeps(), 2);

    // Ctrl+Q becomes the new combination instead of firing the application's shortcut.
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(row->recorder().recording());
    EXPECT_EQ(*LogoShortcut::shared().shortcut, (Shortcut{12, 0x1000}));
    // Comparing the whole list also shows that ⌃⌘B was not left registered beside the new
    // combination.
    EXPECT_EQ(tp.hotKeys.registered(), (std::vector<Registration>{{12, 0x1000, LogoShortcut::signature, 1}}));
    EXPECT_EQ(platform::defaults().object("logoShortcut"), Shortcut::storedForm(Shortcut{12, 0x1000}));
    settle();
    EXPECT_EQ(row->shortcutButton()->text(), "⌃Q");
    EXPECT_TRUE(row->resetButton()->isVisibleTo(row));

    // Recording ⌃⌘B puts the default back, registered once the recording ends.
    testing::click(row->shortcutButton());
    // Code 11 with 0x1000 and 0x0100 gives 0x1100, which equals the standard shortcut, so Reset
    // has nothing left to do.
    QTest::keyClick(window, Qt::Key_B, Qt::ControlModifier | Qt::MetaModifier);
    EXPECT_EQ(*LogoShortcut::shared().shortcut, Shortcut::standard());
    EXPECT_EQ(tp.hotKeys.registered(), (std::vector<Registration>{{11, 0x1100, LogoShortcut::signature, 1}}));
    EXPECT_EQ(*controller->logoOff, logoOff);
    settle();
    EXPECT_FALSE(row->resetButton()->isVisibleTo(row)) << "no Reset on the default";
}

TEST_F(SettingsEngineTest, LeavingTheWindowEndsRecordingWithTheOldCombination) {
    ShortcutRow* row = openGeneral()->shortcutRow();
    QWidget* window = table->settings();
    testing::click(row->shortcutButton());
    ASSERT_TRUE(row->recorder().recording());
    EXPECT_EQ(row->filter().watchedWindow(), window);

    QEvent deactivate(QEvent::WindowDeactivate);
    // sendEvent delivers before it returns, so the recording has already ended when the next line
    // looks.
    QCoreApplication::sendEvent(window, &deactivate);
    EXPECT_FALSE(row->recorder().recording());
    EXPECT_FALSE(row->filter().installed());
    EXPECT_EQ(tp.hotKeys.registered(), (std::vector<Registration>{{11, 0x1100, LogoShortcut::signature, 1}}));
    EXPECT_EQ(row->shortcutButton()->text(), "⌃⌘B");

    // Closing the window while recording does the same.
    testing::click(row->shortcutButton());
    ASSERT_TRUE(row->recorder().recording());
    window->close();
    EXPECT_FALSE(row->recorder().recording());
    EXPECT_EQ(tp.hotKeys.registered(), (std::vector<Registration>{{11, 0x1100, LogoShortcut::signature, 1}}));
}

TEST_F(SettingsEngineTest, TheEngineStateCarriesTheWindowsValues) {
    tp.mac.setReduceMotion(true);
    tp.mac.setOsVersion({27, 0, 0});
    tp.mac.setBundleInfo("CFBundleShortVersionString", platform::Value(std::string("1.2")));
    engine->takeState();
    EXPECT_EQ(engine->state().shortVersion, "1.2");
    tp.mac.setBundleInfo("CFBundleShortVersionString", platform::Value(int64_t(12)));
    engine->takeState();
    // A bundle value of another type is dropped rather than converted: the number 12 does not
    // become "12", and the earlier "1.2" does not linger.
    EXPECT_EQ(engine->state().shortVersion, std::nullopt) << "not text";
    EXPECT_TRUE(engine->state().reduceMotion);
    EXPECT_EQ(engine->state().osVersion, (platform::OsVersion{27, 0, 0}));

    engine->setShortcutSuspended(true);
    EXPECT_TRUE(tp.hotKeys.registered().empty());
    EXPECT_TRUE(LogoShortcut::shared().suspended);
    engine->setShortcutSuspended(false);
    EXPECT_EQ(tp.hotKeys.registered().size(), 1u);
    engine->checkForUpdates(); // no updater in this run: nothing happens
}

} // namespace
} // namespace quor
