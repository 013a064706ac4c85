// The panel's blocks on the offscreen platform: clicks reach the callback, setters never do, and the sizes
// that keep texts whole.
#include "Quor/Interface/Widgets/MenuBlocks.h"
#include "tests/Platform/Desktop/QtTestApp.h"
#include "tests/Quor/Interface/Widgets/MenuClicks.h"
#include "tests/support/FakeInterfaceEngine.h"

#include <gtest/gtest.h>

#include <QVBoxLayout>

#include <limits>
#include <vector>

namespace {

using namespace quor;

// Tries the panel's small building blocks one at a time, sending mouse and key events straight to
// the widget and recording what its callback gets. The tests share one contract: a value set from
// code shows but is not reported, and input from the user is. The note about the sleep light works
// against a fake engine that records calls as text, so a test edits the fake's state by hand and
// then calls refresh. The fixture makes the application first, because Qt allows no widget without
// one.
class MenuBlocksWidgetTest : public ::testing::Test {
protected:
    MenuBlocksWidgetTest() { platform::testing::qtTestApp(); }
};

TEST_F(MenuBlocksWidgetTest, ASwitchReportsTheFlipButASetterStaysQuiet) {
    ToggleSwitch toggle;
    std::vector<bool> flips;
    toggle.onFlip = [&](bool on) { flips.push_back(on); };
    toggle.setOn(true);
    EXPECT_TRUE(flips.empty());
    // The switch stands at on, so the click turns it off and the callback gets the new value,
    // false.
    menutest::click(&toggle);
    EXPECT_EQ(flips, std::vector<bool>{false});
    // The engine refused: the value set back shows again and nothing is reported.
    toggle.setOn(true);
    EXPECT_TRUE(toggle.isOn());
    EXPECT_EQ(flips.size(), 1u);

    MenuSwitch row(QStringLiteral("Strobe"), QStringLiteral("Dark between beats"));
    std::vector<bool> rowFlips;
    row.onFlip = [&](bool on) { rowFlips.push_back(on); };
    row.setOn(false);
    // The click goes to the toggle inside the row, and the row passes the flip on through its own
    // onFlip.
    menutest::click(row.toggle());
    EXPECT_EQ(rowFlips, std::vector<bool>{true});
}

TEST_F(MenuBlocksWidgetTest, SliderLevelsAreFiniteBothWays) {
    LevelSlider slider;
    std::vector<double> moves;
    slider.onChange = [&](double v) { moves.push_back(v); };
    // NaN has no place on the track and shows as 0. The scale is linear, so 0.37 becomes step
    // 3700, and 7.0 is held at the last step.
    slider.setLevel(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(slider.value(), 0);
    slider.setLevel(0.37);
    EXPECT_EQ(slider.value(), 3700);
    slider.setLevel(7.0);
    EXPECT_EQ(slider.value(), LevelSlider::kSteps);
    EXPECT_TRUE(moves.empty()) << "a shown value is not a move";
    // The slider stands at its top step here, so Home is a real move. At 0 it would change nothing
    // and report nothing. The callback gets a level, not a step number.
    menutest::key(&slider, Qt::Key_Home);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0], 0.0);
}

TEST_F(MenuBlocksWidgetTest, RowsAndTilesRunTheirAction) {
    int rowClicks = 0, tileClicks = 0;
    MenuRow row(QStringLiteral("Quit Velaquor"), QStringLiteral("⌘Q"));
    row.onClick = [&] { ++rowClicks; };
    // No layout sizes this row, so it is done by hand; the press at x 150 further down has to land
    // inside it.
    row.resize(304, row.sizeHint().height());
    menutest::click(&row);
    EXPECT_EQ(rowClicks, 1);
    // The empty middle of the row counts too.
    menutest::press(&row, QPointF(150, 4));
    menutest::release(&row, QPointF(150, 4));
    EXPECT_EQ(rowClicks, 2);

    ModeTile tile(Effect::agents);
    tile.onClick = [&] { ++tileClicks; };
    tile.resize(48, 68);
    tile.setFlags(true, true, false);
    EXPECT_EQ(tileClicks, 0);
    menutest::click(&tile);
    EXPECT_EQ(tileClicks, 1);
    EXPECT_TRUE(tile.isChecked()) << "a click does not change what the engine says is selected";
    // Only the first flag differs from the earlier call, and isChecked follows it.
    tile.setFlags(false, true, false);
    EXPECT_FALSE(tile.isChecked());
}

TEST_F(MenuBlocksWidgetTest, TextsAreNeverCut) {
    MenuRow shortRow(QStringLiteral("Quit"), std::nullopt);
    MenuRow longRow(QStringLiteral("A rather long title that needs the room it asks for"),
                    QStringLiteral("⌘,"));
    EXPECT_GT(longRow.minimumSizeHint().width(), shortRow.minimumSizeHint().width() + 200);
    // If the minimum were smaller than the size hint, a layout could squeeze the row and cut its
    // title.
    EXPECT_EQ(longRow.minimumSizeHint(), longRow.sizeHint());

    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    auto* notice = new NoticeText(QStringLiteral("Short."), &column);
    layout->addWidget(notice);
    // With the width fixed, more words can only add height.
    column.setFixedWidth(288);
    column.adjustSize();
    const int oneLine = notice->sizeHint().height();
    notice->setText(
        QStringLiteral("Allow Velaquor under Privacy & Security → Screen & System Audio Recording. "
                       "And a few more words so that it needs a third line here."));
    column.adjustSize();
    EXPECT_GT(notice->height(), oneLine + 10) << "a long notice grows instead of being cut";
}

TEST_F(MenuBlocksWidgetTest, TheLimitLinkRunsTheFix) {
    int fixes = 0;
    BrightnessLimitStatus status([&] { ++fixes; });
    status.resize(288, status.sizeHint().height());
    EXPECT_EQ(status.fixLink()->text(), QStringLiteral("Use Full Brightness"));
    EXPECT_FALSE(status.fixLink()->toolTip().isEmpty());
    menutest::click(status.fixLink());
    EXPECT_EQ(fixes, 1);
}

TEST_F(MenuBlocksWidgetTest, TheSleepLightNoteStaysAfterADeclineAndGoesAfterTurnOn) {
    // Declared before the panel, so it is destroyed after the note that calls it.
    quor::testing::FakeInterfaceEngine engine;
    engine.current.hasLogo = true;
    QWidget panel;
    auto* note = new SleepLightNote(engine, &panel);
    EXPECT_FALSE(note->isHidden());

    engine.sleepLightAnswer = false;
    menutest::click(note->turnOnLink());
    EXPECT_FALSE(note->isHidden()) << "a declined alert keeps the note";

    engine.sleepLightAnswer = true;
    // Drops whatever the first click recorded, so the exact comparison sees the second click
    // alone.
    engine.calls.clear();
    // The engine writes the flag, which the fake only records: make it stick like the real one.
    engine.flags["sleepLightNoteDone"] = false;
    menutest::click(note->turnOnLink());
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"turnOnSleepLight", "setFlag(sleepLightNoteDone)"}));
    engine.flags["sleepLightNoteDone"] = true;
    note->refresh();
    EXPECT_TRUE(note->isHidden());

    // Without the logo it never shows.
    engine.flags.clear();
    // With the flags empty the note would be due again, so the missing logo is what hides it.
    engine.current.hasLogo = false;
    note->refresh();
    EXPECT_TRUE(note->isHidden());
}

TEST_F(MenuBlocksWidgetTest, TheCrossDismisses) {
    quor::testing::FakeInterfaceEngine engine;
    engine.current.hasLogo = true;
    QWidget panel;
    auto* note = new SleepLightNote(engine, &panel);
    EXPECT_EQ(note->dismissCross()->toolTip(), QStringLiteral("Don't show again"));
    menutest::click(note->dismissCross());
    // The exact list also shows that the cross does not turn the sleep light on.
    EXPECT_EQ(engine.calls, std::vector<std::string>{"setFlag(sleepLightNoteDone)"});
}

} // namespace
