// The lid preview and the screen pictures on the offscreen platform: when the frame timer runs and reads the
// light, the click, the art made once per size, and what the pictures show at each level and finish.
#include "Quor/Interface/Widgets/LidPreview.h"
#include "Quor/Interface/Widgets/QuorDisc.h"
#include "Quor/Interface/Widgets/ScreenPictures.h"
#include "tests/Platform/Desktop/QtTestApp.h"
#include "tests/Quor/Interface/Widgets/PanelPicturesClicks.h"
#include "tests/support/FakeInterfaceEngine.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <limits>

namespace {

using namespace quor;
using quorkit::LidFinish;

// Counts the reads of the light (hardware reads on a real LED).
struct CountingEngine : quor::testing::FakeInterfaceEngine {
    int reads = 0;
    double previewLevel() override {
        ++reads;
        return FakeInterfaceEngine::previewLevel();
    }
};

class LidPreviewTest : public ::testing::Test {
protected:
    LidPreviewTest() {
        platform::testing::qtTestApp();
        engine.current.hasLogo = true;
        engine.level = 0.5;
    }
    platform::testing::TestPlatform tp;
    CountingEngine engine;
};

int brightness(const QImage& image, QPoint at) {
    return qGray(image.pixel(at));
}

TEST_F(LidPreviewTest, TheFrameTimerRunsOnlyWhileTheMenuIsOpenAndThePictureShows) {
    engine.current.menuOpen = true;
    LidPreview preview(engine);
    preview.resize(288, 132);
    tp.loop.advance(1);
    EXPECT_FALSE(preview.animating()) << "not on screen yet";
    EXPECT_EQ(engine.reads, 0);

    preview.show();
    EXPECT_TRUE(preview.animating());
    EXPECT_EQ(engine.reads, 1) << "showing draws a fresh frame at once";
    tp.loop.advance(1);
    EXPECT_GE(engine.reads, 55);
    EXPECT_LE(engine.reads, 61) << "at most 60 frames a second";

    // The panel closes: no more reads, the last picture stays.
    engine.current.menuOpen = false;
    engine.level = 0.9;
    engine.publish();
    EXPECT_FALSE(preview.animating());
    const int closed = engine.reads;
    tp.loop.advance(2);
    EXPECT_EQ(engine.reads, closed);
    EXPECT_DOUBLE_EQ(preview.shown().level, 0.5);

    // Opening it again resumes the picture at once.
    engine.current.menuOpen = true;
    engine.publish();
    EXPECT_TRUE(preview.animating());
    EXPECT_EQ(engine.reads, closed + 1);
    EXPECT_DOUBLE_EQ(preview.shown().level, 0.9);

    // Open but hidden (the panel window went away under it): stopped too.
    preview.hide();
    EXPECT_FALSE(preview.animating());
    const int hidden = engine.reads;
    tp.loop.advance(1);
    EXPECT_EQ(engine.reads, hidden);
}

TEST_F(LidPreviewTest, AClickAnywhereRunsTheCallbackAndOnlyAClick) {
    engine.current.isOn = true;
    LidPreview preview(engine, nullptr, [this] { engine.setOn(!engine.state().isOn); });
    preview.resize(288, 132);
    preview.show();
    EXPECT_EQ(preview.toolTip(), "Click to turn it on or off");

    picturetest::click(&preview, QPointF(4, 4)); // a corner counts
    EXPECT_EQ(engine.calls, std::vector<std::string>{"setOn(false)"});

    picturetest::click(&preview, QPointF(100, 60), Qt::RightButton);
    picturetest::press(&preview, QPointF(100, 60));
    picturetest::release(&preview, QPointF(400, 60)); // dragged off before letting go
    EXPECT_EQ(engine.calls.size(), 1u);
}

TEST_F(LidPreviewTest, BlurredArtIsMadeOncePerSizeAndFramesOnlyChangeOpacity) {
    QImage canvas(200, 200, QImage::Format_ARGB32_Premultiplied);
    QuorDisc disc;
    ScreenGlowArt screen;
    for (double level : {0.0, 0.3, 0.7, 1.0, 0.5}) {
        canvas.fill(Qt::black);
        QPainter p(&canvas);
        disc.paint(p, QPointF(100, 100), 44, level, LidFinish::silver, LidMark::appleLogo);
        screen.paint(p, QRectF(0, 0, 200, 132), level + 0.1);
    }
    EXPECT_EQ(disc.artMade(), 1);
    EXPECT_EQ(screen.artMade(), 1);
    {
        QPainter p(&canvas);
        disc.paint(p, QPointF(100, 100), 36, 1, LidFinish::silver, LidMark::appleLogo);
        screen.paint(p, QRectF(0, 0, 180, 132), 1);
    }
    EXPECT_EQ(disc.artMade(), 2);
    EXPECT_EQ(screen.artMade(), 2);
}

TEST_F(LidPreviewTest, TheLidShowsTheLevel) {
    const QPoint centre(144, 70);        // inside the mark's body
    const QPoint haloSpot(144 - 50, 66); // beside the mark, where only the halo and the blooms reach
    struct Shot {
        const char* name;
        double level;
        LidFinish finish;
        LidMark mark;
        QImage image;
    };
    Shot shots[] = {
        {"lid-black-0", 0, LidFinish::spaceBlack, LidMark::appleLogo, {}},
        {"lid-black-0.2", 0.2, LidFinish::spaceBlack, LidMark::appleLogo, {}},
        {"lid-black-1", 1, LidFinish::spaceBlack, LidMark::appleLogo, {}},
        {"lid-silver-0", 0, LidFinish::silver, LidMark::appleLogo, {}},
        {"lid-silver-0.2", 0.2, LidFinish::silver, LidMark::appleLogo, {}},
        {"lid-silver-1", 1, LidFinish::silver, LidMark::appleLogo, {}},
        {"lid-black-nan",
         std::numeric_limits<double>::quiet_NaN(),
         LidFinish::spaceBlack,
         LidMark::appleLogo,
         {}},
        {"lid-demo-disc", 0.8, LidFinish::spaceBlack, LidMark::disc, {}},
    };
    for (Shot& s : shots) {
        LidGlow lid;
        lid.resize(288, 132);
        lid.setFinish(s.finish);
        lid.setMark(s.mark);
        lid.setLevel(s.level);
        s.image = picturetest::snapshot(&lid, s.name);
    }
    const QImage& off = shots[0].image;
    const QImage& low = shots[1].image;
    const QImage& full = shots[2].image;
    // Off: the mark's body is the lid's own colour (only its outline shows), nothing glows beside it.
    EXPECT_NEAR(brightness(off, centre), brightness(off, QPoint(30, 66)), 3);
    EXPECT_NEAR(brightness(off, haloSpot), brightness(off, QPoint(30, 66)), 2);
    // Low: the mark is mostly solid grey; full: white, with a glow around it.
    EXPECT_GT(brightness(low, centre), brightness(off, centre) + 20);
    EXPECT_GE(brightness(full, centre), 250);
    EXPECT_GT(brightness(full, haloSpot), brightness(off, haloSpot) + 15);
    // The light lid gets a brighter unlit mark and halo than the dark one.
    EXPECT_GT(brightness(shots[4].image, centre), brightness(low, centre));
    // 0/0 from the LED draws exactly as off.
    EXPECT_EQ(shots[6].image, off);
}

TEST_F(LidPreviewTest, TheScreenPictureGlowsAtItsEdges) {
    ScreenGlow dark;
    dark.resize(288, 132);
    dark.setLevel(0);
    ScreenGlow lit;
    lit.resize(288, 132);
    lit.setLevel(1);
    const QImage off = picturetest::snapshot(&dark, "screen-0");
    const QImage on = picturetest::snapshot(&lit, "screen-1");
    const QPoint edge(6, 66), middle(144, 66);
    EXPECT_LT(brightness(off, edge), 30);
    EXPECT_GT(brightness(on, edge), brightness(off, edge) + 40);
    EXPECT_NEAR(brightness(on, middle), brightness(off, middle), 4) << "the glow stays at the rim";
}

TEST_F(LidPreviewTest, AMacWithoutTheLogoShowsTheScreen) {
    engine.current.hasLogo = false;
    engine.current.menuOpen = true;
    engine.level = 1;
    LidPreview preview(engine);
    preview.resize(288, 132);
    preview.show();
    EXPECT_EQ(preview.shown().picture, LidPreviewFrame::Picture::screen);
    const QImage image = picturetest::snapshot(&preview, "preview-screen-1");
    EXPECT_GT(brightness(image, QPoint(6, 66)), 60);
}

} // namespace
