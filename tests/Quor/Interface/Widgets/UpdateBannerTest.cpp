// The update banner on the offscreen platform: no room while nothing waits, its text, and a click anywhere.
#include "Quor/Interface/Widgets/UpdateBanner.h"
#include "tests/Platform/Desktop/QtTestApp.h"
#include "tests/Quor/Interface/Widgets/PanelPicturesClicks.h"
#include "tests/support/FakeInterfaceEngine.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace {

using namespace quor;

TEST(UpdateBannerTest, HiddenWhileNothingWaitsAndAClickBetweenTheTextsChecks) {
    platform::testing::qtTestApp();
    platform::testing::TestPlatform tp;
    quor::testing::FakeInterfaceEngine engine;
    engine.current.hasUpdater = true;

    QWidget column;
    column.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&column);
    layout->setContentsMargins(16, 14, 16, 10);
    layout->setSpacing(0);
    auto* banner = new UpdateBanner(engine, &column);
    auto* header = new QLabel("Velaquor", &column);
    layout->addWidget(banner);
    layout->addWidget(header);
    column.setFixedWidth(320);
    column.show();
    column.adjustSize();
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(header->y(), 14) << "the header starts the panel: the banner takes no room";

    engine.current.updateAvailable = "1.3";
    engine.publish();
    column.adjustSize();
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->title(), "Velaquor 1.3 is ready");
    EXPECT_GT(header->y(), 14 + 10);
    picturetest::snapshot(&column, "update-banner");

    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(banner, &enter);
    EXPECT_TRUE(banner->hovering());
    picturetest::snapshot(&column, "update-banner-hover");

    // Between the two texts is still the strip.
    picturetest::click(banner, QPointF(banner->width() * 0.55, 12));
    EXPECT_EQ(engine.calls, std::vector<std::string>{"checkForUpdates"});
    // The space below the strip is not.
    picturetest::click(banner, QPointF(banner->width() * 0.55, banner->height() - 3));
    EXPECT_EQ(engine.calls.size(), 1u);

    // The user looked at the update: the updater clears the version and the banner goes.
    engine.current.updateAvailable.reset();
    engine.publish();
    column.adjustSize();
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(header->y(), 14);
}

} // namespace
