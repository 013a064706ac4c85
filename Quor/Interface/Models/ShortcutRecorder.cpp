/*
 * Runs a row that records a hot key: start suspends the engine's hot key and installs the key
 * monitor, key judges what is typed, and stop undoes both. Every way out of recording goes through
 * stop, so the suspension and the monitor end together. What the row shows is computed from the
 * engine's state and the recording flag alone.
 */
#include "Quor/Interface/Models/ShortcutRecorder.h"

namespace quor {

ShortcutRecorder::ShortcutRecorder(InterfaceEngine& engine, Hooks hooks)
    : engine_(engine), hooks_(std::move(hooks)) {}

ShortcutRecorder::~ShortcutRecorder() {
    stop();
}

ShortcutRecorder::View ShortcutRecorder::view() const {
    return viewFor(engine_.state(), recording_);
}

ShortcutRecorder::View ShortcutRecorder::viewFor(const EngineState& state, bool recording) {
    View v;
    // Recording is tested first, so the taken warning waits until it ends.
    if (recording)
        v.subtitle = "Esc cancels. Delete removes it.";
    else if (state.shortcutTaken)
        v.subtitle = "Another app uses this shortcut. Pick another one.";
    else
        v.subtitle = "Works from any app while Velaquor runs.";
    v.reset = !recording && state.shortcut != Shortcut::standard();
    v.prominent = recording;
    v.button = recording ? "Type a shortcut…" : state.shortcut ? state.shortcut->display() : "None";
    return v;
}

void ShortcutRecorder::press() {
    if (recording_)
        stop();
    else
        start();
}

void ShortcutRecorder::start() {
    if (recording_) return;
    recording_ = true;
    engine_.setShortcutSuspended(true);
    if (!monitor_) {
        monitor_ = true;
        if (hooks_.installMonitor) hooks_.installMonitor();
    }
}

void ShortcutRecorder::stop() {
    // Each flag is cleared before the call it guards, so a stop re-entered from the hook neither
    // removes the monitor nor ends the suspension twice.
    if (monitor_) {
        monitor_ = false;
        if (hooks_.removeMonitor) hooks_.removeMonitor();
    }
    if (!recording_) return;
    recording_ = false;
    engine_.setShortcutSuspended(false);
}

void ShortcutRecorder::key(uint32_t keyCode, uint32_t modifiers) {
    if (!recording_) return;
    const uint32_t held = modifiers & kModifierBits;
    // Delete and Escape act only when bare; with one of the four modifiers held they go on to the
    // hot-key rules like other keys.
    if (held == 0) {
        if (keyCode == kDelete || keyCode == kForwardDelete) {
            engine_.setShortcut(std::nullopt);
            stop();
            return;
        }
        if (keyCode == kEscape) {
            stop();
            return;
        }
    }
    std::optional<Shortcut> shortcut = Shortcut::recorded(keyCode, held);
    if (!shortcut) {
        if (hooks_.beep) hooks_.beep();
        return;
    }
    // Stored while still suspended (nothing registers yet); the stop that follows registers it once.
    engine_.setShortcut(shortcut);
    stop();
}

void ShortcutRecorder::reset() {
    engine_.setShortcut(Shortcut::standard());
}

} // namespace quor
