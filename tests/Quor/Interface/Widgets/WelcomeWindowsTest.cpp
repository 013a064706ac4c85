// The what's-new windows, the no-logo window and the newsletter sign-up, clicked through on the offscreen
// platform against the fake engine.
#include "Quor/Interface/Models/SupportMail.h"
#include "Quor/Interface/Widgets/EmailSignupView.h"
#include "Quor/Interface/Widgets/NoLogoView.h"
#include "Quor/Interface/Widgets/WhatsNew11View.h"
#include "Quor/Interface/Widgets/WhatsNew12View.h"
#include "Quor/Interface/Widgets/WindowLook.h"
#include "Quor/Interface/Widgets/WindowParts.h"

#include "tests/Platform/Desktop/QtTestApp.h"
#include "tests/Quor/Interface/Widgets/WindowTestSupport.h"
#include "tests/support/FakeInterfaceEngine.h"
#include "tests/support/TestPlatform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quor {
namespace {

using Calls = std::vector<std::string>;

class WelcomeWindows : public ::testing::Test {
protected:
    WelcomeWindows() {
        platform::testing::qtTestApp();
        engine.facts.supportAddress = "help@example.com";
        engine.facts.siteAddress = "https://example.com";
        engine.facts.model = "Mac17,10";
        engine.facts.version = "1.2";
        engine.current.osVersion = {15, 0, 0};
    }

    void settle() {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            platform.loop.runPending();
        }
    }
    // Shown at its own size, as the window around it fits it.
    void show(QWidget& view) {
        view.show();
        view.adjustSize();
        settle();
    }
    // Every visible wrapping text of the view has the height its lines need.
    static void expectNothingCut(QWidget& view) {
        for (QLabel* label : view.findChildren<QLabel*>()) {
            if (!label->isVisibleTo(&view) || !label->wordWrap()) continue;
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        }
    }

    platform::testing::TestPlatform platform;
    testing::FakeInterfaceEngine engine;
};

TEST_F(WelcomeWindows, EveryWrappedTextShowsWhole) {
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

} // namespace
} // namespace quor
namespace quor { namespace {
TEST_F(WelcomeWindows, DebugHfw) {
    WhatsNew12View v(engine, {});
    fprintf(stderr, "before show %d\n", v.heightForWidth(540));
    v.show();
    fprintf(stderr, "after show %d\n", v.heightForWidth(540));
    QApplication::processEvents();
    fprintf(stderr, "after process %d size %d\n", v.heightForWidth(540), v.height());
    v.adjustSize();
    fprintf(stderr, "after adjust %d size %d\n", v.heightForWidth(540), v.height());
    QApplication::processEvents();
    fprintf(stderr, "after process %d size %d\n", v.heightForWidth(540), v.height());
}
}}
