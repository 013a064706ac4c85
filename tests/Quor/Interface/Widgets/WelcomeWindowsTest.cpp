// The what's-new windows, the no-logo window and the newsletter sign-up, clicked through on the offscreen
// platform against the fake engine.
#include "Quor/Interface/Models/SupportMail.h"
#include "Quor/Interface/Widgets/EmailSignupView.h"
#include "Quor/Interface/Widgets/NoLogoView.h"
#include "Quor/Interface/Widgets/WhatsNew11View.h"
#include "Quor/Interface/Widgets/WhatsNew12View.h"
#include "Quor/Interface/Widgets/WindowLook.h"
#include "Quor/Interface/Widgets/WindowParts.h"
#include "Quor/Interface/Widgets/Windows.h"

#include "tests/Platform/Desktop/QtTestApp.h"
#include "tests/Quor/Interface/Widgets/WindowTestSupport.h"
#include "tests/support/FakeInterfaceEngine.h"
#include "tests/support/TestPlatform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace quor {
namespace {

using Calls = std::vector<std::string>;

// Key presses as the platform delivers them to the focused field.
void press(QWidget* widget, Qt::Key key, const QString& text = {}) {
    // The events live on the stack because sendEvent delivers them before it returns and takes no
    // ownership. The field's text and the button's state can therefore be checked on the next
    // line, without running the event loop.
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &up);
}
void type(QWidget* widget, const QString& text) {
    for (QChar c : text)
        press(widget, Qt::Key_unknown, QString(c));
}

// Each test gets a fresh platform and engine, so a list of recorded calls starts empty and can be
// compared whole. Views are locals of the tests and go before the engine they were given. The
// facts are filled in before a view is built, and a test that needs other facts changes them
// before building its own view.
class WelcomeWindows : public ::testing::Test {
protected:
    WelcomeWindows() {
        platform::testing::qtTestApp();
        // The addresses come back in the expected strings below: the support address in the mail
        // links and in a tooltip, the site address at the front of the no-logo page's link.
        engine.facts.supportAddress = "help@example.com";
        engine.facts.siteAddress = "https://example.com";
        // With this model the no-logo window offers its "use anyway" button; the test of that
        // window later switches to a model for which the button is left out.
        engine.facts.model = "Mac17,10";
        engine.facts.version = "1.2";
        // New enough for the music tile: at 14.1 the same window shows its needs-newer-system
        // label instead.
        engine.current.osVersion = {15, 0, 0};
    }

    void settle() {
        // Qt's event queue and the fake loop are separate, and work run from one may queue work in
        // the other, so they take turns. The number of rounds is fixed, so a running animation
        // that keeps queueing frames cannot hold the test here.
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            platform.loop.runPending();
        }
    }
    // Shown at its own size, as the window around it fits it.
    void show(QWidget& view) {
        // Settling comes last so that layout work queued by showing and resizing is done before
        // the caller measures anything.
        view.show();
        view.adjustSize();
        settle();
    }
    // Every visible wrapping text of the view has the height its lines need.
    static void expectNothingCut(QWidget& view) {
        // isVisibleTo leaves out labels hidden within the view, such as those for a tile's other
        // state, whose geometry the layout does not keep up to date. The height may be larger than
        // the text needs, since a layout can hand out spare room; only a smaller one cuts lines
        // off.
        for (QLabel* label : view.findChildren<QLabel*>()) {
            if (!label->isVisibleTo(&view) || !label->wordWrap()) continue;
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        }
    }

    platform::testing::TestPlatform platform;
    testing::FakeInterfaceEngine engine;
};

TEST_F(WelcomeWindows, EveryWrappedTextShowsWhole) {
    // The empty braces are the close action, which is not needed as Done is never pressed here.
    WhatsNew12View whatsNew12(engine, {});
    show(whatsNew12);
    expectNothingCut(whatsNew12);
    WhatsNew11View whatsNew11(engine, {});
    show(whatsNew11);
    expectNothingCut(whatsNew11);
    NoLogoView noLogo(engine);
    show(noLogo);
    expectNothingCut(noLogo);
}

// Follows one sign-up through its states: empty field, valid text, sending, answered. Return and
// the button are both tried while the request is open, since either could start a second one.
TEST_F(WelcomeWindows, TheSignUpSendsOnceWhateverIsPressedWhileSending) {
    EmailSignupView view(engine, "Want an email?", true);
    show(view);
    EXPECT_FALSE(view.signUpButton()->isEnabled()) << "an empty field";
    view.field()->setFocus();
    type(view.field(), " a@b.co ");
    EXPECT_TRUE(view.signUpButton()->isEnabled());
    press(view.field(), Qt::Key_Return);
    EXPECT_FALSE(view.signUpButton()->isEnabled()) << "off while sending";
    // The first request has no answer yet, so this Return and the click after it must both be
    // dropped. The call list having exactly one entry shows that.
    press(view.field(), Qt::Key_Return);
    testing::click(view.signUpButton());
    EXPECT_EQ(engine.calls, (Calls{"subscribeEmail(a@b.co)"}));
    EXPECT_EQ(view.field()->text(), " a@b.co ");
    // The fake keeps the answer callback until the test runs it, so sending lasts just as long as
    // the test wants. A true answer must set the signed-up flag and replace the form.
    engine.pendingSignups.at(0)(true);
    settle();
    EXPECT_EQ(engine.calls.back(), "setFlag(emailSignedUp)");
    EXPECT_FALSE(view.field()->isVisibleTo(&view)) << "the thanks replace the form";
}

// The view dies while the engine still holds its answer callback. Running that callback afterwards
// must neither reach the dead view nor call the view's own callback nor set the flag, so signedUp
// stays 0 and the request remains the only call.
TEST_F(WelcomeWindows, ASignUpAnsweredAfterItsViewIsGoneTouchesNothing) {
    int signedUp = 0;
    auto view = std::make_unique<EmailSignupView>(engine, "", false, [&] { ++signedUp; });
    view->field()->setText("a@b.co");
    // setText emits no textEdited, which QLineEdit keeps for edits by the user, so the test emits
    // it by hand to make the view take in the new text before the click.
    Q_EMIT view->field()->textEdited("a@b.co");
    testing::click(view->signUpButton());
    // Stops the test here if nothing was sent, as indexing the empty list below would be
    // undefined.
    ASSERT_EQ(engine.pendingSignups.size(), 1u);
    view.reset();
    engine.pendingSignups[0](true);
    // Publishing after the view is gone also checks that it no longer listens for state changes.
    engine.publish();
    EXPECT_EQ(signedUp, 0);
    EXPECT_EQ(engine.calls, (Calls{"subscribeEmail(a@b.co)"}));
}

TEST_F(WelcomeWindows, ASignUpFinishedElsewhereShowsInEveryIdleSignUpAtOnce) {
    EmailSignupView view(engine, "Want an email?", false);
    show(view);
    EXPECT_TRUE(view.field()->isVisibleTo(&view));
    // The flag is set straight in the engine, as if another window had signed up; this view learns
    // of it only through the publish that follows.
    engine.flags["emailSignedUp"] = true;
    engine.publish();
    EXPECT_FALSE(view.field()->isVisibleTo(&view));
    for (QLabel* label : view.findChildren<QLabel*>())
        EXPECT_FALSE(label->isVisibleTo(&view)) << "no heading over the signed-up label";
}

TEST_F(WelcomeWindows, TheMailLinksAndTheSitesPageOpenThroughTheEngine) {
    // None of the views is shown, as click() on a button works without that. It also keeps the
    // usage count that the 1.2 window makes on showing out of the call list.
    WhatsNew12View whatsNew12(engine, {});
    WhatsNew11View whatsNew11(engine, {});
    NoLogoView noLogo(engine);
    auto linkOf = [](QWidget& view, const char* text) {
        for (QAbstractButton* b : view.findChildren<QAbstractButton*>())
            if (b->text() == text) return b;
        // The cast gives both returns the same type, which the lambda's deduced return type
        // requires.
        return static_cast<QAbstractButton*>(nullptr);
    };
    // linkOf gives null when no button has exactly this text, so both are checked before they are
    // dereferenced.
    ASSERT_TRUE(linkOf(whatsNew12, "Write to me"));
    ASSERT_TRUE(linkOf(whatsNew11, "Send Feedback"));
    linkOf(whatsNew12, "Write to me")->click();
    linkOf(whatsNew11, "Send Feedback")->click();
    noLogo.supportedLink()->click();
    // The subject names the release each window is about, 1.2 and 1.1, though the engine's version
    // is 1.2 for both. Its spaces are percent-encoded as %20, as a URL needs.
    EXPECT_EQ(engine.calls, (Calls{"openURL(mailto:help@example.com?subject=Velaquor%201.2%20feedback)",
                                   "openURL(mailto:help@example.com?subject=Velaquor%201.1%20feedback)",
                                   "openURL(https://example.com/which-macbooks-have-a-glowing-logo)"}));
}

TEST_F(WelcomeWindows, TheNoLogoWindowsButtons) {
    {
        // The block ends this view before the model and the profile address change below, so the
        // second view is built from the new facts alone.
        NoLogoView view(engine);
        ASSERT_NE(view.logoGlowsButton(), nullptr);
        EXPECT_EQ(view.logoGlowsButton()->toolTip().toStdString(),
                  "Use Velaquor anyway, and email help@example.com with this Mac's model");
        EXPECT_EQ(view.socialLink(), nullptr) << "no profile address set";
        EXPECT_EQ(view.separators(), 2);
        // The answer is the index of the pressed alert button. With 1 the question is asked and
        // nothing follows; with 0 the whole sequence runs.
        engine.alertAnswer = 1; // Cancel
        view.logoGlowsButton()->click();
        EXPECT_EQ(engine.calls, (Calls{"runAlert(Use Velaquor anyway?)"}));
        engine.alertAnswer = 0;
        view.logoGlowsButton()->click();
        // The list still starts with the cancelled question. After the second one the order
        // matters: the flag is stored and the mail opened before the relaunch is asked for, and
        // terminating comes last.
        EXPECT_EQ(engine.calls,
                  (Calls{"runAlert(Use Velaquor anyway?)", "runAlert(Use Velaquor anyway?)",
                         "setFlag(logoUseAnyway)", "openURL(" + HelpEmail::url(engine.facts) + ")",
                         "relaunch", "terminate"}));
        engine.calls.clear();
        view.quitButton()->click();
        EXPECT_EQ(engine.calls, (Calls{"terminate"}))
            << "Quit ends the application without the logo question";
        // Qt maps CTRL to the Command key on macOS, so this is Command-Q there.
        EXPECT_EQ(view.quitButton()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    }
    engine.facts.model = "MacBookPro18,3"; // known to have no LED
    engine.facts.socialAddress = "https://social.example/@maker";
    NoLogoView known(engine);
    EXPECT_EQ(known.logoGlowsButton(), nullptr);
    ASSERT_NE(known.socialLink(), nullptr);
    EXPECT_EQ(known.separators(), 2) << "one separator less without the button, one more with the profile";
}

TEST_F(WelcomeWindows, TheOneTwoTilesFollowTheEngineAndCountTheirActions) {
    bool closed = false;
    WhatsNew12View view(engine, [&] { closed = true; });
    show(view);
    EXPECT_EQ(engine.calls, (Calls{"countUsage(whatsnew_shown)"})) << "counted when it comes on screen";
    // Dropping the count made on showing lets the next list hold just what the two clicks cause.
    engine.calls.clear();
    EXPECT_TRUE(view.turnOnButton()->isVisibleTo(&view));
    EXPECT_TRUE(view.tryItButton()->isVisibleTo(&view));
    testing::click(view.turnOnButton());
    testing::click(view.tryItButton());
    // The order differs between the tiles: the sleep light is turned on before its use is counted,
    // whereas trying music is counted before the effect is set.
    EXPECT_EQ(engine.calls, (Calls{"turnOnSleepLight", "countUsage(whatsnew_sleep_light_on)",
                                   "countUsage(whatsnew_try_music)", "setEffect(music)"}));

    // The test sets the resulting state itself, and the publish makes the view swap each button
    // for its "on" label. The sleep light takes both values here: lit with the lid closed, and the
    // sleep light as the closed look.
    engine.current.litWithLidClosed = true;
    engine.current.closedLook = quorkit::ClosedLook::sleepLight;
    engine.current.effect = Effect::music;
    engine.publish();
    EXPECT_FALSE(view.turnOnButton()->isVisibleTo(&view));
    EXPECT_TRUE(view.sleepLightOnLabel()->isVisibleTo(&view));
    EXPECT_FALSE(view.tryItButton()->isVisibleTo(&view));
    EXPECT_TRUE(view.musicOnLabel()->isVisibleTo(&view));

    // The effect is still music, so this also shows which label wins: on 14.1 the
    // needs-newer-system one replaces "music on".
    engine.current.osVersion = {14, 1, 0};
    engine.publish();
    EXPECT_TRUE(view.needsNewerSystemLabel()->isVisibleTo(&view));
    EXPECT_FALSE(view.musicOnLabel()->isVisibleTo(&view));

    testing::click(view.doneButton());
    EXPECT_TRUE(closed);
    view.hide();
    view.show();
    settle();
    // The list was cleared after the first showing, so this single entry belongs to the second.
    EXPECT_EQ(std::count(engine.calls.begin(), engine.calls.end(), "countUsage(whatsnew_shown)"), 1)
        << "shown again, counted again";
}

TEST_F(WelcomeWindows, TheArtMovesOnlyWhileSeenAndStandsStillWithReduceMotion) {
    engine.current.effect = Effect::music;
    engine.current.musicListening = true;
    // Each round builds a new view from the same music state; only reduce motion differs. With it
    // on, the art must stand still even while the window is on screen.
    for (bool still : {false, true}) {
        SCOPED_TRACE(still);
        engine.current.reduceMotion = still;
        WhatsNew12View view(engine, {});
        SleepLightLid* lid = view.sleepLightArt();
        Equalizer* bars = view.musicArt();
        ASSERT_TRUE(lid && bars);
        EXPECT_FALSE(lid->animating()) << "not on screen yet";
        EXPECT_FALSE(bars->animating());
        show(view);
        EXPECT_EQ(lid->animating(), !still);
        EXPECT_EQ(bars->animating(), !still);
        if (!still) {
            // Intervals are whole milliseconds: 1000 / 60 is about 17, and the 33 expected once
            // music is off is about 30 frames a second.
            EXPECT_EQ(bars->frameInterval(), 17) << "60 frames a second while music is live";
            engine.current.effect = Effect::steady;
            engine.publish();
            EXPECT_EQ(bars->frameInterval(), 33);
            // Puts music back so that the second round starts from the same state as the first. No
            // publish is needed, as this view is about to be hidden.
            engine.current.effect = Effect::music;
        }
        view.hide();
        EXPECT_FALSE(lid->animating());
        EXPECT_FALSE(bars->animating());
    }
}

TEST_F(WelcomeWindows, TheOneOneWindowAsksTheEngineAndLeavesOutTheSignUpForAUserSignedUpBefore) {
    {
        WhatsNew11View view(engine, {});
        ASSERT_NE(view.signup(), nullptr);
        testing::click(view.turnOnButton());
        // This window asks for the lid setting directly, unlike the 1.2 window, whose button calls
        // turnOnSleepLight.
        EXPECT_EQ(engine.calls, (Calls{"setLitWithLidClosed(true)"}));
        engine.current.litWithLidClosed = true;
        engine.publish();
        EXPECT_FALSE(view.turnOnButton()->isVisibleTo(&view));
        EXPECT_TRUE(view.onLabel()->isVisibleTo(&view));
        // Even with no shortcut in the engine's state the row names a key combination, ⌃⌘B, next
        // to the Option-click.
        engine.current.shortcut.reset();
        engine.publish();
        EXPECT_EQ(view.hotKeyRow()->textLabel()->text().toStdString(),
                  "Press ⌃⌘B, or Option-click Velaquor in the menu bar.");
        // Signing up inside the window keeps its block, which thanks.
        engine.flags["emailSignedUp"] = true;
        engine.publish();
        EXPECT_TRUE(view.signup()->isVisibleTo(&view));
    }
    // The flag decides at construction whether the sign-up block is made at all. The view above
    // was built before the flag was set and kept its block; this one, built after, has none.
    WhatsNew11View after(engine, {});
    EXPECT_EQ(after.signup(), nullptr);
}

TEST_F(WelcomeWindows, TheWindowTableMakesEachWindowFromItsRegisteredContentOnce) {
    // Uses the real registered contents, so the casts below check that each key leads to the right
    // view class.
    WindowTable table(engine, WindowContents::standard());
    table.showWhatsNew12();
    table.showWhatsNew();
    table.showNoLogo(false);
    settle();
    ASSERT_TRUE(table.window(WindowTable::kWhatsNew12) && table.window(WindowTable::kWhatsNew) &&
                table.window(WindowTable::kNoLogo));
    auto* whatsNew12 = dynamic_cast<WhatsNew12View*>(table.window(WindowTable::kWhatsNew12)->content());
    ASSERT_NE(whatsNew12, nullptr);
    EXPECT_NE(dynamic_cast<WhatsNew11View*>(table.window(WindowTable::kWhatsNew)->content()), nullptr);
    EXPECT_NE(dynamic_cast<NoLogoView*>(table.window(WindowTable::kNoLogo)->content()), nullptr);
    // Done closes the window by its key; showing it again brings back the same view.
    testing::click(whatsNew12->doneButton());
    EXPECT_FALSE(table.window(WindowTable::kWhatsNew12)->isVisible());
    table.showWhatsNew12();
    // Comparing pointers proves that closing only hid the window: a rebuilt view would be a
    // different object.
    EXPECT_EQ(table.window(WindowTable::kWhatsNew12)->content(), whatsNew12);
    EXPECT_TRUE(table.window(WindowTable::kWhatsNew12)->isVisible());
    // The window is as tall as its content wants, wrapped lines and all.
    expectNothingCut(*whatsNew12);
}

} // namespace
} // namespace quor
