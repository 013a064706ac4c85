// The what's-new windows, the no-logo window and the newsletter sign-up in its states.
#include "tools/velaquor-gallery/Gallery.h"

#include "Quor/Interface/Widgets/EmailSignupView.h"
#include "Quor/Interface/Widgets/NoLogoView.h"
#include "Quor/Interface/Widgets/WhatsNew11View.h"
#include "Quor/Interface/Widgets/WhatsNew12View.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using quor::testing::FakeInterfaceEngine;

// Fills in the facts shared by the what's-new and no-logo states. It is called before the view is
// built, so a view that reads them in its constructor finds them set.
void supportSettings(FakeInterfaceEngine& engine) {
    engine.facts.supportAddress = "help@example.com";
    engine.facts.siteAddress = "https://example.com";
    engine.facts.socialAddress = "https://social.example/@maker";
    engine.facts.model = "Mac17,10";
    engine.facts.version = "1.2";
}

// The sign-up as the settings page holds it: on a plain background, with a heading, 380 points wide.
std::unique_ptr<QWidget> signup(FakeInterfaceEngine& engine, const char* typed, bool submit) {
    auto frame = std::make_unique<QWidget>();
    // With the 16-point margins on both sides, 380 leaves 348 for the view. The fixed width also
    // means that adjustSize() in main can change only the height.
    frame->setFixedWidth(380);
    auto* column = new QVBoxLayout(frame.get());
    column->setContentsMargins(16, 16, 16, 16);
    auto* view = new quor::EmailSignupView(engine, "Want an email when there's something new?", false, {},
                                           frame.get());
    column->addWidget(view);
    view->field()->setText(typed);
    // QLineEdit's setText() emits textChanged but not textEdited, so the signal is sent by hand to
    // make the view treat the text as typed. This has to precede the click, which submits what was
    // entered.
    Q_EMIT view->field()->textEdited(typed);
    if (submit) view->signUpButton()->click();
    return frame;
}

// The sign-up states share one builder: "signup-sending" submits and leaves the request
// unanswered, while "signup-invalid" submits an address without a top-level domain.
const gallery::Registration registration{
    {"whatsnew",
     [](FakeInterfaceEngine& engine) -> std::unique_ptr<QWidget> {
         supportSettings(engine);
         engine.current.shortcut.reset(); // no hot key set: the row names the standard one
         // The callback is empty because nothing in a still picture needs to act on it.
         return std::make_unique<quor::WhatsNew11View>(engine, [] {});
     }},
    {"whatsnew12",
     [](FakeInterfaceEngine& engine) -> std::unique_ptr<QWidget> {
         supportSettings(engine);
         engine.current.effect = quor::Effect::music;
         engine.current.musicListening = true;
         engine.level = 0.8;
         engine.direct = false; // the classic look: the tile still offers the new music
         return quor::makeWhatsNew12View(engine, [] {});
     }},
    {"nologo",
     [](FakeInterfaceEngine& engine) -> std::unique_ptr<QWidget> {
         supportSettings(engine);
         return std::make_unique<quor::NoLogoView>(engine);
     }},
    {"signup-idle", [](FakeInterfaceEngine& engine) { return signup(engine, "", false); }},
    {"signup-sending", [](FakeInterfaceEngine& engine) { return signup(engine, "you@example.org", true); }},
    {"signup-invalid", [](FakeInterfaceEngine& engine) { return signup(engine, "you@example", true); }},
    {"signup-done",
     [](FakeInterfaceEngine& engine) {
         auto frame = signup(engine, "you@example.org", true);
         // Answers the request that the click above left in the engine. Each state gets a new
         // engine, so entry 0 belongs to this form, and the frame is still alive to receive the
         // answer. Without the submit there would be no entry to fetch.
         engine.pendingSignups.at(0)(true);
         return frame;
     }},
};

} // namespace
