// The status item's icon, the panel's opening, closing and fade, the Alt-click, the hidden item and the
// content's size, with a fake status bar and panel on the virtual loop.
#include "Quor/Shell/StatusPanel.h"

#include "Platform/Preferences/Preferences.h"
#include "Quor/Engine/LogoController.h"
#include "Quor/Shell/Analytics.h"
#include "Quor/Shell/MenuBarIcon.h"
#include "Quor/Shell/PanelAnimation.h"
#include "tests/Quor/Shell/FakeStatusEngine.h"
#include "tests/support/FakeStatusBar.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::Panel;
using platform::ScreenRect;
using platform::StatusItem;
using platform::testing::FakePanel;
using platform::testing::FakeStatusBar;
using platform::testing::FakeStatusItem;
using quor::Effect;
using quor::StatusPanel;
using shelltest::FakeStatusEngine;
using Kind = StatusItem::Image::Kind;
using Light = quor::LogoController::Light;
namespace Icon = quor::MenuBarIcon;

// ---- The pictures
// ------------------------------------------------------------------------------------------

TEST(MenuBarIcon, PicturesByStateModeAndSymbolWidth) {
    // One picture to ask for: the state, the preference, the measured width and the whole image
    // expected back.
    struct Case {
        const char* name;
        Icon::State state;
        bool showsMode;
        std::optional<double> symbolWidth; // what the measure says; nullopt: no measure at all
        StatusItem::Image expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A symbol's item is its width plus 4, rounded up, and at least 24: 30.2 gives 34.2 and so 35,
    // while 12 gives 16 and so 24. The ring and the disc stay at 24 even with a measure of 40 at
    // hand.
    const std::vector<Case> cases{
        {"off is a ring", Icon::Off{}, false, std::nullopt, {Kind::ring, "", 24, "Velaquor, off"}},
        {"off stays a ring with the mode shown",
         Icon::Off{},
         true,
         40.0,
         {Kind::ring, "", 24, "Velaquor, off"}},
        {"on is a disc", Icon::On{}, true, 40.0, {Kind::disc, "", 24, "Velaquor"}},
        {"a mode without showing it is a disc",
         Icon::Active{Icon::Cut::music},
         false,
         40.0,
         {Kind::disc, "", 24, "Velaquor, Music"}},
        {"a mode's symbol, 4 wider than it, rounded up",
         Icon::Active{Icon::Cut::agents},
         true,
         30.2,
         {Kind::symbol, "sparkles", 35, "Velaquor, Agents"}},
        {"a narrow symbol keeps the square",
         Icon::Active{Icon::Cut::mic},
         true,
         12.0,
         {Kind::symbol, "mic.fill", 24, "Velaquor, Mic"}},
        {"a symbol that cannot be measured keeps the square",
         Icon::Active{Icon::Cut::musicBeta},
         true,
         std::nullopt,
         {Kind::symbol, "waveform", 24, "Velaquor, Music Beta"}},
        {"a measure that is not a number keeps the square",
         Icon::Active{Icon::Cut::battery},
         true,
         nan,
         {Kind::symbol, "bolt.fill", 24, "Velaquor, Battery"}},
    };
    for (const Case& c : cases) {
        // Stays an empty function when the case has no width, which image must accept without
        // calling it.
        Icon::SymbolWidth measure;
        std::vector<std::string> asked;
        if (c.symbolWidth)
            measure = [&](const std::string& name) {
                // Noting the name shows that the width asked for is that of the symbol drawn, and
                // that it is asked for once.
                asked.push_back(name);
                return c.symbolWidth;
            };
        EXPECT_EQ(Icon::image(c.state, c.showsMode, measure), c.expected) << c.name;
        // Only symbol pictures are held to this; for a ring or a disc the test does not say
        // whether the measure may be called.
        if (c.expected.kind == Kind::symbol && measure) {
            EXPECT_EQ(asked, std::vector<std::string>{c.expected.symbol}) << c.name;
        }
    }
    // Every mode's symbol and name.
    const std::vector<std::pair<Icon::Cut, std::pair<std::string, std::string>>> all{
        {Icon::Cut::breathe, {"wind", "Breathe"}},
        {Icon::Cut::battery, {"bolt.fill", "Battery"}},
        {Icon::Cut::mic, {"mic.fill", "Mic"}},
        {Icon::Cut::music, {"music.note", "Music"}},
        {Icon::Cut::musicBeta, {"waveform", "Music Beta"}},
        {Icon::Cut::agents, {"sparkles", "Agents"}},
    };
    for (const auto& [cut, names] : all) {
        // The measure is left out here, so the symbol and its name must not depend on one.
        auto image = Icon::image(Icon::Active{cut}, true);
        EXPECT_EQ(image.symbol, names.first);
        EXPECT_EQ(image.accessibilityText, "Velaquor, " + names.second);
    }
}

TEST(PanelAnimation, TimingCurvesRunFromZeroToOneAndEaseAsNamed) {
    using Curve = quor::PanelAnimation::Curve;
    // Both curves must give exact ends and clamp what lies outside: -1 counts as 0 and 2 as 1. A
    // NaN gives 0, so a bad time cannot spread into an opacity or a frame.
    for (Curve curve : {Curve::easeOut, Curve::easeInEaseOut}) {
        EXPECT_EQ(quor::PanelAnimation::eased(curve, 0), 0);
        EXPECT_EQ(quor::PanelAnimation::eased(curve, 1), 1);
        EXPECT_EQ(quor::PanelAnimation::eased(curve, -1), 0);
        EXPECT_EQ(quor::PanelAnimation::eased(curve, 2), 1);
        EXPECT_EQ(quor::PanelAnimation::eased(curve, std::numeric_limits<double>::quiet_NaN()), 0);
        double last = 0;
        for (int i = 1; i <= 100; ++i) {
            double v = quor::PanelAnimation::eased(curve, i / 100.0);
            // The curve may stand still between two of the hundred steps but not go back, which
            // would show as a flicker in a fade.
            EXPECT_GE(v, last);
            last = v;
        }
    }
    // Ease-out starts fast and ends slowly; ease-in-ease-out is symmetric about the middle.
    EXPECT_NEAR(quor::PanelAnimation::eased(Curve::easeOut, 0.5), 0.684, 0.005);
    EXPECT_NEAR(quor::PanelAnimation::eased(Curve::easeInEaseOut, 0.5), 0.5, 1e-6);
    // On a curve symmetric about its middle, the values at t and 1 - t add up to 1; the tolerance
    // leaves room for rounding.
    EXPECT_NEAR(quor::PanelAnimation::eased(Curve::easeInEaseOut, 0.25) +
                    quor::PanelAnimation::eased(Curve::easeInEaseOut, 0.75),
                1, 1e-6);
}

// ---- The status panel ----------------------------------------------------------------------------------

struct StatusPanelTest : ::testing::Test {
    // Members go in reverse order, so status is destroyed first, while the platform, the bar and
    // menuOpen it was given still exist.
    platform::testing::TestPlatform tp;
    FakeStatusBar bar;
    platform::Published<bool> menuOpen{false};
    FakeStatusEngine* engine = nullptr; // owned by the status panel
    FakePanel* panel = nullptr;         // owned by the status panel
    std::unique_ptr<StatusPanel> status;

    // The bar must be in the services before make runs, because the panel asks for its item while
    // it is built.
    StatusPanelTest() { tp.services.statusBar = &bar; }

    // Builds the panel under test from fakes it then owns, keeping plain pointers to them. These
    // dangle after status.reset() until the next make. The before callback runs ahead of the
    // panel's constructor, so what it sets on the engine is already in the first picture.
    StatusPanel& make(std::function<void(FakeStatusEngine&)> before = {}, StatusPanel::Links links = {}) {
        auto e = std::make_unique<FakeStatusEngine>();
        auto p = std::make_unique<FakePanel>();
        engine = e.get();
        panel = p.get();
        if (before) before(*e);
        // Tests that pass links for another reason still get menuOpen followed.
        if (!links.menuOpen) links.menuOpen = &menuOpen;
        status = std::make_unique<StatusPanel>(std::move(e), std::move(p), std::move(links));
        return *status;
    }
    // Looked up afresh on each call, because a renewal replaces the item; there must be at least
    // one.
    FakeStatusItem& item() { return *bar.last(); }
    const StatusItem::Image& shown() { return item().images.back(); }
    // Runs the work put off to a later turn without moving the clock, so animations do not advance
    // by time.
    void turn() { tp.loop.runPending(); }
    void advance(double seconds) { tp.loop.advance(seconds); }
    // Open and closed are not opposites: while the panel fades out it is still visible, and both
    // answer false.
    bool open() const { return panel->visible && !status->isFadingOut(); }
    bool closed() const { return !panel->visible && !status->isFadingOut(); }
};

TEST_F(StatusPanelTest, TheIconMirrorsTheLightAndTheMode) {
    struct Case {
        Light light;
        Effect effect;
        bool showsMode;
        Kind kind;
        std::string symbol;
        std::string text;
    };
    const std::vector<Case> cases{
        {Light::off, Effect::breathe, true, Kind::ring, "", "Velaquor, off"},
        {Light::steady, Effect::steady, true, Kind::disc, "", "Velaquor"},
        // A pulse or call-out over the steady mode is animated: it shows as the breath.
        {Light::animated, Effect::steady, true, Kind::symbol, "wind", "Velaquor, Breathe"},
        {Light::animated, Effect::breathe, false, Kind::disc, "", "Velaquor, Breathe"},
        {Light::animated, Effect::breathe, true, Kind::symbol, "wind", "Velaquor, Breathe"},
        {Light::animated, Effect::battery, true, Kind::symbol, "bolt.fill", "Velaquor, Battery"},
        {Light::animated, Effect::microphone, true, Kind::symbol, "mic.fill", "Velaquor, Mic"},
        {Light::animated, Effect::music, true, Kind::symbol, "music.note", "Velaquor, Music"},
        {Light::animated, Effect::musicBeta, true, Kind::symbol, "waveform", "Velaquor, Music Beta"},
        {Light::animated, Effect::agents, false, Kind::disc, "", "Velaquor, Agents"},
        {Light::animated, Effect::agents, true, Kind::symbol, "sparkles", "Velaquor, Agents"},
    };
    for (const Case& c : cases) {
        std::string name = std::string(c.effect.rawValue()) + (c.showsMode ? " shown" : "");
        // Set before make, because the picture checked below is the one drawn during construction;
        // no turn of the loop is run.
        platform::defaults().set("menuBarShowsMode", c.showsMode);
        make([&](FakeStatusEngine& e) { e.setLight(c.light, c.effect); });
        // Exactly one picture: building the panel must not draw twice.
        ASSERT_EQ(item().images.size(), 1u) << name;
        EXPECT_EQ(shown().kind, c.kind) << name;
        EXPECT_EQ(shown().symbol, c.symbol) << name;
        EXPECT_EQ(shown().accessibilityText, c.text) << name;
        status.reset();
    }
}

TEST_F(StatusPanelTest, TheIconIsRedrawnALaterTurnAndOnlyWhenWhatItShowsChanges) {
    make();
    ASSERT_EQ(item().images.size(), 1u);
    EXPECT_EQ(shown().kind, Kind::disc);

    // Drawn from the values after the change, never inside its notification.
    engine->setLight(Light::off);
    EXPECT_EQ(item().images.size(), 1u);
    turn();
    ASSERT_EQ(item().images.size(), 2u);
    EXPECT_EQ(shown().kind, Kind::ring);

    // Changes the icon does not show leave the item alone.
    engine->touch();
    engine->setHasLogo(false);
    // The mode does change here, but a ring shows no mode, so the picture stays equal and is not
    // set again.
    engine->setLight(Light::off, Effect::music);
    platform::defaults().set("someOtherSetting", 3);
    turn();
    EXPECT_EQ(item().images.size(), 2u);

    // Several changes in one turn: one redraw.
    engine->setLight(Light::animated, Effect::breathe);
    engine->setLight(Light::animated, Effect::music);
    turn();
    // Only the last value is drawn: the breath that was set first in this turn leaves no picture
    // of its own.
    ASSERT_EQ(item().images.size(), 3u);
    EXPECT_EQ(shown().accessibilityText, "Velaquor, Music");

    // The preference that asks for the mode's symbol redraws; setting it to what it was does not.
    platform::defaults().set("menuBarShowsMode", true);
    turn();
    ASSERT_EQ(item().images.size(), 4u);
    EXPECT_EQ(shown().symbol, "music.note");
    platform::defaults().set("menuBarShowsMode", true);
    turn();
    EXPECT_EQ(item().images.size(), 4u);
}

// How the panel can be closed while it is open: all of them fade it out the same way.
struct CloseWay {
    const char* name;
    // Takes the fixture rather than a panel, since each case makes new fakes. The fixture is a
    // struct so that these closures can reach its members.
    std::function<void(StatusPanelTest&)> close;
};
const std::vector<CloseWay> kCloseWays{
    {"a click on the item", [](StatusPanelTest& t) { t.item().press(); }},
    {"Esc", [](StatusPanelTest& t) { t.panel->dismiss(Panel::Dismissal::escape); }},
    {"a click outside", [](StatusPanelTest& t) { t.panel->dismiss(Panel::Dismissal::outsideClick); }},
    {"another window", [](StatusPanelTest& t) { t.panel->dismiss(Panel::Dismissal::otherWindow); }},
};

TEST_F(StatusPanelTest, AClickOpensThePanelUnderTheItemAndEachWayOfClosingFadesItOut) {
    // Each way gets a new panel, so no fade or close time is carried over from the way before.
    for (const CloseWay& way : kCloseWays) {
        make();
        item().press();
        ASSERT_TRUE(open()) << way.name;
        ASSERT_EQ(panel->shownUnder.size(), 1u);
        EXPECT_EQ(panel->shownUnder[0], item().rect) << "placed under the item";
        EXPECT_TRUE(item().highlighted);
        EXPECT_TRUE(*menuOpen);
        EXPECT_EQ(panel->opacity, 1);
        EXPECT_FALSE(panel->ignoresMouse);

        // Drops what the opening recorded, so the checks on the list below see the fade alone.
        panel->opacities.clear();
        way.close(*this);
        EXPECT_TRUE(status->isFadingOut()) << way.name;
        EXPECT_TRUE(panel->visible) << way.name << ": fades rather than vanishes";
        // A fading panel must not take clicks, although it can still be seen.
        EXPECT_TRUE(panel->ignoresMouse);
        EXPECT_FALSE(item().highlighted);
        EXPECT_FALSE(*menuOpen) << "from the start of the close";

        // Half of the 0.2 s fade.
        advance(0.1);
        EXPECT_TRUE(panel->visible) << way.name;
        ASSERT_FALSE(panel->opacities.empty());
        // Ease-out: past the middle of the fade's way at its middle.
        EXPECT_LT(panel->opacity, 0.5) << way.name;
        // An ease-out that has covered about 0.684 of its way at half time leaves an opacity near
        // 0.316, between the two bounds.
        EXPECT_GT(panel->opacity, 0.2) << way.name;

        advance(0.1);
        EXPECT_TRUE(closed()) << way.name;
        // The opacity goes back to 1 once the panel is hidden; otherwise the next open would show
        // it transparent.
        EXPECT_EQ(panel->opacity, 1) << "ready for the next open";
        EXPECT_FALSE(panel->ignoresMouse);
        // The opacity only went down until the panel was hidden.
        for (size_t i = 1; i + 1 < panel->opacities.size(); ++i)
            EXPECT_LE(panel->opacities[i], panel->opacities[i - 1]) << way.name;
        // The least a fade may record is a step on the way, the 0 at its end and the 1 set after
        // hiding. It also keeps the index below from wrapping round on a short list.
        ASSERT_GE(panel->opacities.size(), 3u);
        // The last entry is the reset to 1, so the fade's own end is the one before it. The loop
        // above leaves out that last entry for the same reason.
        EXPECT_EQ(panel->opacities[panel->opacities.size() - 2], 0) << way.name;

        // A later click opens it again.
        advance(1);
        // A second has passed since the fade, well beyond the short time in which a click after a
        // close is ignored.
        item().press();
        EXPECT_TRUE(open()) << way.name;
        status.reset();
    }
}

TEST_F(StatusPanelTest, AClickLessThanAThirdOfASecondAfterACloseLeavesThePanelClosed) {
    struct Case {
        double after;
        bool opens;
    };
    // The limit lies between 0.29 and 0.31 s and counts from the start of the close. Counted from
    // the end of the 0.2 s fade, a click at 0.31 would come after only 0.11 s and be ignored. The
    // first two clicks land during the fade, the next two after it.
    const std::vector<Case> cases{{0.05, false}, {0.15, false}, {0.25, false},
                                  {0.29, false}, {0.31, true},  {2.0, true}};
    // Every way of closing must start the wait, because one click on the item can first dismiss
    // the panel and then arrive as a press, which would open it again.
    for (const CloseWay& way : kCloseWays) {
        for (const Case& c : cases) {
            std::string name =
                std::string(way.name) + ", then a click after " + std::to_string(c.after) + " s";
            make();
            item().press();
            ASSERT_TRUE(open());
            way.close(*this);
            advance(c.after);
            item().press();
            advance(1); // any fade that started runs out
            EXPECT_EQ(open(), c.opens) << name;
            // The count also catches a panel that opened and closed again within the last second,
            // which open() alone would miss.
            EXPECT_EQ(panel->shownUnder.size(), c.opens ? 2u : 1u) << name;
            status.reset();
        }
    }
}

TEST_F(StatusPanelTest, OpeningDuringTheFadeShowsThePanelFullyAndKeepsIt) {
    make();
    item().press();
    // The second press closes the panel that the first one opened.
    item().press();
    advance(0.1);
    ASSERT_TRUE(status->isFadingOut());
    // Only 0.1 s after the close a click would be ignored; showPanel is a direct request and is
    // not held back by that wait.
    EXPECT_TRUE(status->showPanel()) << "the welcome and reopen path opens a fading panel";
    EXPECT_TRUE(open());
    EXPECT_EQ(panel->opacity, 1);
    EXPECT_FALSE(panel->ignoresMouse);
    EXPECT_TRUE(item().highlighted);
    EXPECT_TRUE(*menuOpen);
    // Runs well past the moment the first fade would have ended, so an animation left running
    // would hide the panel here.
    advance(1);
    EXPECT_TRUE(open()) << "the first fade's end does not hide it";
    EXPECT_EQ(panel->opacity, 1);

    // Already open: showPanel answers without showing it again.
    EXPECT_TRUE(status->showPanel());
    // One showing from the first press and one from the call during the fade; the call on the open
    // panel adds none.
    EXPECT_EQ(panel->shownUnder.size(), 2u);
    // Closing twice fades once.
    status->close();
    status->close();
    advance(0.2);
    EXPECT_TRUE(closed());
    // Closing a panel that is already closed must not start another fade.
    status->close();
    EXPECT_TRUE(closed());
}

TEST_F(StatusPanelTest, AnAltClickSwitchesTheLogoAndNeverOpensThePanel) {
    struct Case {
        // The switches list holds what the engine was told, where true means the logo goes off. An
        // empty list means that the click was taken as a plain one.
        const char* name;
        bool hasLogo;
        bool logoOff;
        bool panelOpen;
        std::vector<bool> switches;
        bool openAfter;
    };
    const std::vector<Case> cases{
        {"logo on: off", true, false, false, {true}, false},
        {"logo off: on", true, true, false, {false}, false},
        {"panel open: closed and switched", true, false, true, {true}, false},
        {"no LED: a plain click", false, false, false, {}, true},
        {"no LED, panel open: closes it", false, false, true, {}, false},
    };
    for (const Case& c : cases) {
        // The engine's state is set before the panel exists, so the click meets it as the starting
        // state.
        make([&](FakeStatusEngine& e) {
            e.setHasLogo(c.hasLogo);
            e.setLogoOff(c.logoOff);
        });
        if (c.panelOpen) item().press();
        ASSERT_EQ(open(), c.panelOpen) << c.name;
        // Lets the opening settle, so the Alt-click comes as a separate action a second later.
        advance(1);
        item().press(true);
        advance(1);
        // Compares the whole list, so a click that switched twice and ended where it began would
        // fail too.
        EXPECT_EQ(engine->switches, c.switches) << c.name;
        EXPECT_EQ(open(), c.openAfter) << c.name;
        status.reset();
    }

    // The icon follows the switch a turn later.
    make();
    item().press(true);
    turn();
    EXPECT_EQ(shown().kind, Kind::ring);
    // A second Alt-click gives the engine the opposite value, so the ring turns back into a disc.
    item().press(true);
    turn();
    EXPECT_EQ(shown().kind, Kind::disc);
    EXPECT_FALSE(panel->visible);
}

TEST_F(StatusPanelTest, AnItemNoTrayShowsIsRenewedAndNeverOpensThePanel) {
    // Must come before make, so that the very first item is one no tray shows.
    bar.itemsShow = false;
    make();
    FakeStatusItem* first = &item();
    EXPECT_FALSE(status->iconIsShowing());
    EXPECT_FALSE(status->showPanel());
    // Even a press that does reach the hidden item opens nothing, as there is no place on screen
    // to put the panel.
    first->press();
    EXPECT_FALSE(panel->visible);
    EXPECT_TRUE(panel->shownUnder.empty());
    EXPECT_FALSE(*menuOpen);

    // Each check while it stays hidden puts a fresh item in its place, wired and drawn.
    EXPECT_FALSE(status->renewItemIfHidden());
    EXPECT_FALSE(status->renewItemIfHidden());
    // The first item and one for each of the two checks.
    ASSERT_EQ(bar.made.size(), 3u);
    EXPECT_EQ(status->item(), bar.last());
    ASSERT_EQ(item().images.size(), 1u) << "a renewed item gets its picture";
    EXPECT_EQ(shown().kind, Kind::disc);

    // A tray takes the item: the check says so and keeps it; clicks open the panel.
    item().showing = true;
    EXPECT_TRUE(status->iconIsShowing());
    EXPECT_TRUE(status->renewItemIfHidden());
    EXPECT_EQ(bar.made.size(), 3u);
    item().press();
    EXPECT_TRUE(open());

    // One preferences observer for the run: the current item is redrawn once.
    engine->setLight(Light::animated, Effect::agents);
    turn();
    // One picture from the renewal and one from this change. Wiring left over from the two earlier
    // items must not add more.
    ASSERT_EQ(item().images.size(), 2u);
    platform::defaults().set("menuBarShowsMode", true);
    turn();
    ASSERT_EQ(item().images.size(), 3u);
    EXPECT_EQ(shown().symbol, "sparkles");
}

TEST_F(StatusPanelTest, WithoutAStatusBarNothingShowsAndNothingBreaks) {
    // Takes back what the fixture's constructor set, so the panel is built with no bar to ask for
    // an item.
    tp.services.statusBar = nullptr;
    make();
    EXPECT_EQ(status->item(), nullptr);
    EXPECT_FALSE(status->iconIsShowing());
    EXPECT_FALSE(status->showPanel());
    EXPECT_FALSE(status->renewItemIfHidden());
    // These changes would redraw the icon; with no item the redraw must simply do nothing when its
    // turn comes.
    engine->setLight(Light::off);
    platform::defaults().set("menuBarShowsMode", true);
    turn();
    // The plain toggle tries to open and cannot; the Alt one goes to the engine and needs no item.
    status->toggle(false);
    status->toggle(true);
    status->close();
    EXPECT_FALSE(panel->visible);
    EXPECT_EQ(engine->switches, std::vector<bool>{true}) << "an Alt-press still switches the logo";

    // A status bar that comes later gives the next check an item.
    tp.services.statusBar = &bar;
    // False again, because there was no item when the check began; the one it makes shows at once,
    // as the lines below confirm.
    EXPECT_FALSE(status->renewItemIfHidden());
    ASSERT_NE(status->item(), nullptr);
    EXPECT_TRUE(status->iconIsShowing());
}

TEST_F(StatusPanelTest, ThePanelFollowsItsContentsSizeFromTheEdgeAtTheItem) {
    make();
    // Hidden: nothing to fit.
    panel->content = {320, 500};
    status->contentSizeChanged();
    turn();
    // An empty list means that no frame was set, even after the turn in which a resize would have
    // run.
    EXPECT_TRUE(panel->frames.empty());

    item().press();
    const ScreenRect first = panel->frame();
    // The open takes the content's 500 by itself, although the request made while hidden resized
    // nothing.
    ASSERT_EQ(first, (ScreenRect{752, 25, 320, 500}));

    // Growing: at once, downward from the same top; any number of requests in one turn are one resize.
    panel->content = {320, 600};
    status->contentSizeChanged();
    status->contentSizeChanged();
    status->contentSizeChanged();
    EXPECT_TRUE(panel->frames.empty()) << "on a later turn";
    turn();
    // Three requests leave one entry, so a layout that reports its size several times costs one
    // resize.
    ASSERT_EQ(panel->frames.size(), 1u);
    EXPECT_EQ(panel->frame(), (ScreenRect{752, 25, 320, 600}));

    // Unchanged: nothing.
    status->contentSizeChanged();
    turn();
    // The request still runs on its turn, but a size equal to the present one sets no frame.
    EXPECT_EQ(panel->frames.size(), 1u);

    // Shrinking: over 0.2 s, the top fixed, never past either size.
    panel->content = {320, 200};
    status->contentSizeChanged();
    turn();
    advance(0.1);
    ScreenRect middle = panel->frame();
    // With the item above the panel, the top edge stays at 25 while the height is on its way from
    // 600 to 200.
    EXPECT_EQ(middle.y, 25);
    EXPECT_GT(middle.height, 200);
    EXPECT_LT(middle.height, 600);
    advance(0.1);
    EXPECT_EQ(panel->frame(), (ScreenRect{752, 25, 320, 200}));
    // The list holds the growth to 600 as well as the shrink, and both must stay within 200 and
    // 600. A step outside would mean that the animation overshot.
    for (const ScreenRect& f : panel->frames) {
        EXPECT_GE(f.height, 200);
        EXPECT_LE(f.height, 600);
    }

    // Growing during a shrink: at once, and the shrink does not come back.
    panel->content = {320, 100};
    status->contentSizeChanged();
    turn();
    // A quarter of the way through the 0.2 s shrink from 200 to 100, so the growth that follows
    // meets a running animation.
    advance(0.05);
    panel->content = {320, 450};
    status->contentSizeChanged();
    turn();
    EXPECT_EQ(panel->frame(), (ScreenRect{752, 25, 320, 450}));
    // Longer than the 0.15 s the shrink had left: if it had not been cancelled, its steps would
    // pull the frame down towards 100 here.
    advance(0.3);
    EXPECT_EQ(panel->frame(), (ScreenRect{752, 25, 320, 450}));

    // Shrinking while fading out: at once.
    status->close();
    panel->content = {320, 300};
    status->contentSizeChanged();
    // Only a turn and no advance: the height goes from 450 to 300 in one step, so no resize
    // animation runs beside the fade.
    turn();
    EXPECT_EQ(panel->frame(), (ScreenRect{752, 25, 320, 300}));
}

TEST_F(StatusPanelTest, AbovePanelsGrowUpwardFromTheItem) {
    make();
    // A tray along the bottom: the panel opened above the item.
    item().rect = ScreenRect{900, 1056, 24, 24};
    item().press();
    // The test puts the frame above the item by hand: top 555 plus height 500 gives a bottom edge
    // at 1055, just over the item's top at 1056.
    panel->setFrame({752, 1055 - 500, 320, 500});
    panel->content = {320, 600};
    status->contentSizeChanged();
    turn();
    // The edge at the item stays put, so the top moves instead: 1055 - 600 is 455, up from 555.
    EXPECT_EQ(panel->frame(), (ScreenRect{752, 1055 - 600, 320, 600}));
    panel->content = {320, 300};
    status->contentSizeChanged();
    turn();
    // Enough for the whole 0.2 s shrink, after which the top has come down to 755 and the bottom
    // is still at 1055.
    advance(0.3);
    EXPECT_EQ(panel->frame(), (ScreenRect{752, 1055 - 300, 320, 300}));
}

TEST_F(StatusPanelTest, OpensAreCountedOnlyWhileUsageSharingIsOn) {
    for (bool sharing : {false, true}) {
        // The choice is stored before Analytics is made, so it is in place for the whole round.
        platform::defaults().set("analyticsChoice", sharing ? "yes" : "no");
        quor::Analytics analytics{quor::Analytics::Host{}};
        // The first link is left null on purpose: make fills in the fixture's menuOpen.
        make({}, {nullptr, &analytics, {}});
        // Six presses make three opens and three closes, so a count of 3 shows that closes are not
        // counted. The second after each press keeps the next one clear of the wait that follows a
        // close.
        for (int i = 0; i < 3; ++i) {
            item().press();
            advance(1);
            item().press();
            advance(1);
        }
        if (sharing) {
            // The day's record may be absent, so it is checked before it is read.
            ASSERT_TRUE(analytics.day());
            EXPECT_EQ(analytics.day()->counts.at("menu_opens"), 3);
        } else {
            // Either no record at all or a record without this counter will do; other counters are
            // not looked at.
            EXPECT_FALSE(analytics.day() && analytics.day()->counts.count("menu_opens"));
        }
        // The panel holds a pointer to analytics, which ends with this round of the loop, so the
        // panel must go first.
        status.reset();
    }
}

// ---- With the light engine
// ---------------------------------------------------------------------------------

TEST_F(StatusPanelTest, FollowsAndSwitchesTheLightEngine) {
    platform::defaults().set("oneSwitch", true); // not the first run
    auto controller = quor::LogoController::make();
    controller->launch();
    ASSERT_TRUE(*controller->hasLogo);
    ASSERT_FALSE(*controller->logoOff);
    // Built by hand because make would put in a fake engine; the engine pointer stays null in this
    // test, and the controller is asked directly.
    auto panelOwned = std::make_unique<FakePanel>();
    panel = panelOwned.get();
    status = std::make_unique<StatusPanel>(StatusPanel::engineOf(controller), std::move(panelOwned),
                                           StatusPanel::Links{&menuOpen, nullptr, {}});
    ASSERT_FALSE(item().images.empty());
    EXPECT_EQ(shown(), (StatusItem::Image{Kind::disc, "", 24, "Velaquor"}));

    item().press(true);
    EXPECT_TRUE(*controller->logoOff);
    // The LED changes within the click itself, before the turn that redraws the icon.
    EXPECT_EQ(tp.mac.led().mode, 0);
    turn();
    EXPECT_EQ(shown(), (StatusItem::Image{Kind::ring, "", 24, "Velaquor, off"}));
    EXPECT_FALSE(panel->visible);

    item().press(true);
    EXPECT_FALSE(*controller->logoOff);
    turn();
    EXPECT_EQ(shown().kind, Kind::disc);

    controller->setEffect(Effect::breathe);
    turn();
    // The mode preference has not been set yet, so the mode appears in the accessibility text only
    // and the picture stays a disc.
    EXPECT_EQ(shown(), (StatusItem::Image{Kind::disc, "", 24, "Velaquor, Breathe"}));
    platform::defaults().set("menuBarShowsMode", true);
    turn();
    EXPECT_EQ(shown(), (StatusItem::Image{Kind::symbol, "wind", 24, "Velaquor, Breathe"}));

    // The panel follows the controller, so it is taken down before the controller shuts down and
    // cannot react to the changes that brings.
    status.reset();
    controller->shutdown();
}

} // namespace
