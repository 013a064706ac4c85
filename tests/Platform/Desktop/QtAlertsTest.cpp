/*
 * Shows real message boxes through the alert service and answers them from a timer, because
 * runModal returns only once the box is closed. Both timers are set before that call; the first
 * reads the box and presses a button or Esc, and the checks afterwards compare what was shown and
 * what was returned.
 */
#include "Platform/Desktop/QtAlerts.h"
#include "Platform/Desktop/QtMainLoop.h"
#include "tests/Platform/Desktop/QtTestApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QMessageBox>

#include <gtest/gtest.h>

using platform::AlertRequest;

namespace {

struct Case {
    const char* what;
    AlertRequest request;
    // What the "user" does once the box is up: press this button (by title), or Esc when empty.
    std::string press;
    bool tick;
    // Position in the request's own button list, whatever order the box displays: "Cancel" after
    // "Turn On" is 1.
    int button;
    bool suppressed;
};

} // namespace

// The box is answered by a main-loop timer that runs inside its modal loop. Real time: about 0.1 s per case,
// bounded by a 5 s guard that closes the box.
TEST(QtAlerts, RunsTheBoxModallyAndAnswersWhatWasChosen) {
    QApplication& app = platform::testing::qtTestApp();
    (void)app;
    platform::QtMainLoop loop;
    const Case cases[] = {
        {"the second button",
         {.message = "Glow with the lid closed?",
          .informative = "Your Mac stays awake.",
          .buttons = {"Turn On", "Cancel"}},
         "Cancel",
         false,
         1,
         false},
        {"the default with the box ticked",
         {.message = "Quit?",
          .informative = "The logo is off.",
          .buttons = {"Keep Off", "Turn On", "Cancel"},
          .style = AlertRequest::Style::warning,
          .icon = AlertRequest::Icon::none,
          .suppressionTitle = "Don't ask again"},
         "Keep Off",
         true,
         0,
         true},
        {"Esc answers Cancel",
         {.message = "Disconnect Codex?", .informative = "", .buttons = {"Disconnect", "Cancel"}},
         "",
         false,
         1,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> events;
        platform::QtAlerts alerts([&] { events.push_back("activate"); });
        // Copied while the box is up, to be compared after runModal has returned.
        std::string shownText, shownInfo;
        bool hadCheckBox = false;
        auto answer = loop.after(0.05, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // With no box up nothing is recorded, so the missing "answering" fails the row.
            if (!box) return;
            events.push_back("answering");
            shownText = box->text().toStdString();
            shownInfo = box->informativeText().toStdString();
            hadCheckBox = box->checkBox() != nullptr;
            // Ticked before the press, which closes the box.
            if (c.tick && box->checkBox()) box->checkBox()->setChecked(true);
            if (c.press.empty()) {
                // sendEvent delivers at once and does not take ownership, so the event can live on
                // the stack.
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(box, &esc);
                return;
            }
            for (auto* b : box->buttons())
                if (b->text().toStdString() == c.press) b->click();
        });
        auto guard = loop.after(5.0, [] {
            if (auto* w = QApplication::activeModalWidget()) w->close();
        });
        auto result = alerts.runModal(c.request);
        // Activation has to come before the box appears, and once only.
        EXPECT_EQ(events, (std::vector<std::string>{"activate", "answering"}));
        EXPECT_EQ(shownText, c.request.message);
        EXPECT_EQ(shownInfo, c.request.informative);
        // A check box is present only when the request has a title for it.
        EXPECT_EQ(hadCheckBox, c.request.suppressionTitle.has_value());
        EXPECT_EQ(result.button, c.button);
        EXPECT_EQ(result.suppressed, c.suppressed);
    }
}
