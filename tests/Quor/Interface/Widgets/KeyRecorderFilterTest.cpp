// The recorder's key filter: Qt key events to the hot key's key codes and modifier masks, and what it lets
// through while installed.
#include "Platform/Desktop/KeyRecorderFilter.h"
#include "Platform/Desktop/HotKeys.h"
#include "Platform/Desktop/KeyCodes.h"

#include "tests/Platform/Desktop/QtTestApp.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

namespace platform {
namespace {

// Key events need the application: without one, the keyboard device they name is made and never freed.
QKeyEvent keyEvent(int key, Qt::KeyboardModifiers modifiers, uint32_t scanCode = 0) {
    testing::qtTestApp();
    return QKeyEvent(QEvent::KeyPress, key, modifiers, scanCode, 0, 0);
}

TEST(KeyRecorderFilter, KeyCodesFromTheScanCodeElseFromTheQtKey) {
    struct Case {
        const char* what;
        int key;
        uint32_t scanCode;
        std::optional<uint32_t> code;
    };
    const Case cases[] = {
        // The key's place decides, not its letter: the X keycode of the key where B sits on a US keyboard is
        // B's code whatever the layout makes of it.
        {"B by place", Qt::Key_X, KEY_B + xKeycodeOffset, 11},
        {"Q by place", Qt::Key_A, KEY_Q + xKeycodeOffset, 12},
        {"F13 by place", Qt::Key_F13, KEY_F13 + xKeycodeOffset, 105},
        {"Forward Delete by place", Qt::Key_Delete, KEY_DELETE + xKeycodeOffset, 117},
        {"B without a scan code", Qt::Key_B, 0, 11},
        {"Escape", Qt::Key_Escape, 0, 53},
        {"Backspace is Delete", Qt::Key_Backspace, 0, 51},
        {"Delete is Forward Delete", Qt::Key_Delete, 0, 117},
        {"space", Qt::Key_Space, 0, 49},
        {"F1", Qt::Key_F1, 0, 122},
        {"left arrow", Qt::Key_Left, 0, 123},
        {"a scan code without a key here falls back to the Qt key", Qt::Key_K, 250, 40},
        {"a modifier alone", Qt::Key_Control, KEY_LEFTCTRL + xKeycodeOffset, std::nullopt},
        {"Super alone", Qt::Key_Super_L, 0, std::nullopt},
        {"a key without a code", Qt::Key_Eject, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        QKeyEvent event = keyEvent(c.key, Qt::NoModifier, c.scanCode);
        EXPECT_EQ(virtualKeyCode(event), c.code) << c.what;
    }
}

TEST(KeyRecorderFilter, ModifierMasks) {
    struct Case {
        Qt::KeyboardModifiers modifiers;
        uint32_t mask;
    };
    const Case cases[] = {
        {Qt::NoModifier, 0},
        {Qt::ControlModifier, HotKeys::control},
        {Qt::AltModifier, HotKeys::option},
        {Qt::ShiftModifier, HotKeys::shift},
        {Qt::MetaModifier, HotKeys::command},
        {Qt::ControlModifier | Qt::MetaModifier, 0x1100},
        {Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier, 0x1B00},
        {Qt::KeypadModifier | Qt::GroupSwitchModifier, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hotKeyModifiers(c.modifiers), c.mask) << c.modifiers.toInt();
}

TEST(KeyRecorderFilter, WhileInstalledKeysReachTheRecorderAndNothingElse) {
    testing::qtTestApp();
    QLineEdit field;
    field.show();
    field.activateWindow();
    field.setFocus();
    QApplication::processEvents();
    std::vector<std::pair<uint32_t, uint32_t>> keys;
    int lost = 0;
    KeyRecorderFilter filter(
        [&](KeyRecorderFilter::Key k) {
            keys.push_back({k.keyCode, k.modifiers});
        },
        [&] { ++lost; });
    filter.install();
    filter.install(); // once
    QTest::keyClick(&field, Qt::Key_A);
    QTest::keyClick(&field, Qt::Key_Shift);
    QTest::keyClick(&field, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(field.text(), "") << "the letter does not reach the field";
    EXPECT_EQ(keys, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {40, 0x1200}}))
        << "each key once, and a modifier alone not at all";
    EXPECT_EQ(lost, 0);

    filter.remove();
    EXPECT_FALSE(filter.installed());
    QTest::keyClick(&field, Qt::Key_A);
    EXPECT_EQ(field.text(), "a");
    EXPECT_EQ(keys.size(), 2u);
}

} // namespace
} // namespace platform
