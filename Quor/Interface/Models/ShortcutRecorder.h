#pragma once

#include "Quor/Interface/Models/InterfaceEngine.h"

#include <cstdint>
#include <functional>
#include <string>

namespace quor {

// The hot-key recorder row's state machine: idle, or recording with the global hot key suspended (so the
// combination being typed reaches the row and not the hot key) and a key monitor installed. Plain C++: the
// desktop's key filter, focus watch and beep come in as hooks. Main thread only.
//
// Ways out of recording: an accepted combination (stored, then registered once the suspension ends), Delete
// or Forward Delete without modifiers (no hot key), Escape without modifiers (unchanged), a click on the
// button, the window losing focus, the row going away. A combination the hot-key rules refuse beeps and
// recording goes on.
class ShortcutRecorder {
public:
    struct Hooks {
        // Starts the key monitor and the focus watch (called once per recording).
        std::function<void()> installMonitor;
        // Ends them (called once for each installMonitor).
        std::function<void()> removeMonitor;
        // The system beep.
        std::function<void()> beep;
    };

    // What the row shows.
    struct View {
        std::string title = "Logo on/off shortcut";
        std::string subtitle;
        // "Reset" puts ⌃⌘B back; shown only while idle and the combination is not exactly ⌃⌘B.
        bool reset = false;
        // The combination's text ("None" without one), or "Type a shortcut…" while recording.
        std::string button;
        // The button is drawn accent-filled (while recording).
        bool prominent = false;
        bool operator==(const View&) const = default;
    };

    // Virtual key codes the recorder treats itself.
    static constexpr uint32_t kDelete = 51;
    static constexpr uint32_t kForwardDelete = 117;
    static constexpr uint32_t kEscape = 53;
    // Shift, control, option and command in the hot-key modifier mask; any other bit is not looked at.
    static constexpr uint32_t kModifierBits = 0x100 | 0x200 | 0x800 | 0x1000;

    ShortcutRecorder(InterfaceEngine& engine, Hooks hooks);
    // Stops recording, so a row that goes away gives the hot key back.
    ~ShortcutRecorder();
    ShortcutRecorder(const ShortcutRecorder&) = delete;
    ShortcutRecorder& operator=(const ShortcutRecorder&) = delete;

    bool recording() const { return recording_; }
    View view() const;
    static View viewFor(const EngineState& state, bool recording);

    // The combination button: starts recording while idle, stops while recording.
    void press();
    // Nothing when already recording (one monitor at most).
    void start();
    // Nothing when idle; otherwise ends recording and registers whatever combination is now current.
    void stop();
    // A key-down while recording (ignored while idle): the platform's key code and the hot-key modifier mask
    // of the keys held.
    void key(uint32_t keyCode, uint32_t modifiers);
    // The window stopped being the active one.
    void focusLost() { stop(); }
    void reset();

private:
    InterfaceEngine& engine_;
    Hooks hooks_;
    bool recording_ = false;
    bool monitor_ = false;
};

} // namespace quor
