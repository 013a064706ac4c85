// The panel's picture of the light: which picture, the level it draws, and when it may read the light.
#include "Quor/Interface/Models/LidPreviewModel.h"
#include "Quor/Interface/Models/LidFinishLook.h"
#include "tests/support/FakeInterfaceEngine.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using quor::LidMark;
using quor::LidPreviewFrame;
using quor::LidPreviewModel;
using quorkit::LidFinish;

// Counts the reads of the light, which are hardware reads on a real LED.
struct CountingEngine : quor::testing::FakeInterfaceEngine {
    // Goes up by one for each previewLevel call made through this engine, so a test can tell a
    // frame that read the light from one that did not.
    int reads = 0;
    double previewLevel() override {
        // Counted first, then the fake's own answer is passed on, so counting does not change the
        // level the model sees.
        ++reads;
        return FakeInterfaceEngine::previewLevel();
    }
};

TEST(LidPreviewModel, FrameDrawsTheLevelOnThisMacsPicture) {
    // A 0/0 division gives NaN, and comparisons with NaN are false, so a plain range check can let
    // it through. That is why it has a row of its own beside the rows for 1.5 and -0.1.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        bool hasLogo, demo;
        LidFinish finish;
        double level;
        LidPreviewFrame expected;
    };
    const Case cases[] = {
        {"logo, silver",
         true,
         false,
         LidFinish::silver,
         0.4,
         {LidPreviewFrame::Picture::lid, 0.4, LidFinish::silver, LidMark::appleLogo}},
        {"demo: a plain disc",
         true,
         true,
         LidFinish::spaceBlack,
         1,
         {LidPreviewFrame::Picture::lid, 1, LidFinish::spaceBlack, LidMark::disc}},
        {"no logo: the screen",
         false,
         false,
         LidFinish::silver,
         0.7,
         {LidPreviewFrame::Picture::screen, 0.7, LidFinish::silver, LidMark::appleLogo}},
        {"0/0 duty draws unlit",
         true,
         false,
         LidFinish::spaceBlack,
         nan,
         {LidPreviewFrame::Picture::lid, 0, LidFinish::spaceBlack, LidMark::appleLogo}},
        {"above 1 draws full",
         false,
         false,
         LidFinish::spaceBlack,
         1.5,
         {LidPreviewFrame::Picture::screen, 1, LidFinish::spaceBlack, LidMark::appleLogo}},
        {"below 0 draws unlit",
         true,
         false,
         LidFinish::spaceBlack,
         -0.1,
         {LidPreviewFrame::Picture::lid, 0, LidFinish::spaceBlack, LidMark::appleLogo}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh engine per row starts reads at 0 again, which the exact count below depends on.
        CountingEngine engine;
        engine.current.hasLogo = c.hasLogo;
        engine.current.demo = c.demo;
        engine.current.lidFinish = c.finish;
        engine.level = c.level;
        LidPreviewModel model(engine);
        EXPECT_EQ(model.frame(), c.expected);
        // One frame costs one read, also when the level is clamped or the picture is the screen. A
        // second read inside frame() would fail here even if the drawn level were right.
        EXPECT_EQ(engine.reads, 1);
    }
}

TEST(LidPreviewModel, TheStillFrameReadsNoLightAndAnimationNeedsBothOpenAndVisible) {
    CountingEngine engine;
    engine.current.hasLogo = true;
    // The light is at 0.9 so that the 0 expected from still() can't come from the engine's level
    // by chance.
    engine.level = 0.9;
    LidPreviewModel model(engine);
    EXPECT_EQ(model.still().level, 0);
    EXPECT_EQ(model.still().picture, LidPreviewFrame::Picture::lid);
    EXPECT_EQ(engine.reads, 0);

    struct Case {
        bool open, visible, animates;
    };
    // These four rows are the whole truth table of open and visible; the last one alone animates.
    for (Case c : {Case{false, false, false}, Case{false, true, false}, Case{true, false, false},
                   Case{true, true, true}}) {
        // The menu opens and closes after the model was made, so animates() has to look at the
        // engine's present state and not at a copy from construction.
        engine.current.menuOpen = c.open;
        EXPECT_EQ(model.animates(c.visible), c.animates) << c.open << c.visible;
    }
    EXPECT_EQ(engine.reads, 0);
}

TEST(LidFinishLook, TheLightLidGetsTheStrongerRimAndHalo) {
    auto silver = quor::lidFinishLook(LidFinish::silver);
    auto black = quor::lidFinishLook(LidFinish::spaceBlack);
    EXPECT_EQ(silver.rimOpacity, 0.24);
    EXPECT_EQ(black.rimOpacity, 0.11);
    // The halo is checked by order alone, while the rim opacities above are fixed to exact
    // numbers. Retuning the halo passes as long as silver stays the stronger.
    EXPECT_GT(silver.haloStrength, black.haloStrength);
    // Top is lighter than the bottom: the lid is lit from above.
    EXPECT_GT(silver.top.red, silver.bottom.red);
    EXPECT_GT(black.top.red, black.bottom.red);
    EXPECT_GT(silver.top.red, black.top.red);
}

} // namespace
