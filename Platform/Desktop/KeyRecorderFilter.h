#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>

class QKeyEvent;
class QWidget;

namespace platform {

// The platform's virtual key code of a Qt key event: from its native scan code when it has one (the X
// keycode, evdev + 8, through the table of KeyCodes.h, so the code names the key's place whatever the
// layout), else from its Qt key for the keys of a US layout. Nothing for a modifier key on its own or a key
// without a code.
std::optional<uint32_t> virtualKeyCode(const QKeyEvent& event);
// The HotKeys modifier mask of Qt's modifiers: Control, Alt (option), Shift and Meta (command, the Super
// key, as the X11 hot keys grab it). Keypad and group-switch flags are not looked at.
uint32_t hotKeyModifiers(Qt::KeyboardModifiers modifiers);

// While installed, every key event of the application goes to the recorder and to nothing else: key
// presses are reported (modifier keys alone are not) and swallowed, releases swallowed, and every shortcut
// override is claimed, so no shortcut or menu key (Ctrl+Q, Ctrl+W) fires. It also reports when the window
// that was active at installation stops being active or is hidden (with no active window then: when any
// window stops being active). Main thread only.
class KeyRecorderFilter final : public QObject {
public:
    struct Key {
        uint32_t keyCode;
        uint32_t modifiers; // HotKeys mask
    };

    KeyRecorderFilter(std::function<void(Key)> onKey, std::function<void()> onFocusLost);
    ~KeyRecorderFilter() override;

    // Installs on the application; nothing when already installed.
    void install();
    void remove();
    bool installed() const { return installed_; }
    // The window whose deactivation ends the recording (null: any).
    QWidget* watchedWindow() const { return watched_; }

    // The system beep of a refused combination.
    static void beep();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void focusLost();

    std::function<void(Key)> onKey_;
    std::function<void()> onFocusLost_;
    QPointer<QWidget> watched_;
    bool installed_ = false;
};

} // namespace platform
