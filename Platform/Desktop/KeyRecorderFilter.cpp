/*
 * Turns Qt key presses into a virtual key code with a hot-key modifier mask while a combination is
 * being recorded. Once installed, the filter sees the whole application's events, swallows the
 * keyboard ones and reports each press that has a code through onKey_. It also calls onFocusLost_
 * when the window that was active at install is deactivated or hidden. Either callback may remove
 * the filter while it runs.
 */
#include "Platform/Desktop/KeyRecorderFilter.h"

#include "Platform/Desktop/HotKeys.h"
#include "Platform/Desktop/KeyCodes.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <array>
#include <utility>

namespace platform {

namespace {

// Qt key → virtual key code, for events without a scan code (the offscreen platform, synthetic events).
constexpr auto kQtKeys = std::to_array<std::pair<int, uint32_t>>({
    {Qt::Key_A, 0},          {Qt::Key_S, 1},          {Qt::Key_D, 2},
    {Qt::Key_F, 3},          {Qt::Key_H, 4},          {Qt::Key_G, 5},
    {Qt::Key_Z, 6},          {Qt::Key_X, 7},          {Qt::Key_C, 8},
    {Qt::Key_V, 9},          {Qt::Key_B, 11},         {Qt::Key_Q, 12},
    {Qt::Key_W, 13},         {Qt::Key_E, 14},         {Qt::Key_R, 15},
    {Qt::Key_Y, 16},         {Qt::Key_T, 17},         {Qt::Key_1, 18},
    {Qt::Key_2, 19},         {Qt::Key_3, 20},         {Qt::Key_4, 21},
    {Qt::Key_6, 22},         {Qt::Key_5, 23},         {Qt::Key_Equal, 24},
    {Qt::Key_9, 25},         {Qt::Key_7, 26},         {Qt::Key_Minus, 27},
    {Qt::Key_8, 28},         {Qt::Key_0, 29},         {Qt::Key_BracketRight, 30},
    {Qt::Key_O, 31},         {Qt::Key_U, 32},         {Qt::Key_BracketLeft, 33},
    {Qt::Key_I, 34},         {Qt::Key_P, 35},         {Qt::Key_Return, 36},
    {Qt::Key_L, 37},         {Qt::Key_J, 38},         {Qt::Key_Apostrophe, 39},
    {Qt::Key_K, 40},         {Qt::Key_Semicolon, 41}, {Qt::Key_Backslash, 42},
    {Qt::Key_Comma, 43},     {Qt::Key_Slash, 44},     {Qt::Key_N, 45},
    {Qt::Key_M, 46},         {Qt::Key_Period, 47},    {Qt::Key_Tab, 48},
    {Qt::Key_Backtab, 48},   {Qt::Key_Space, 49},     {Qt::Key_QuoteLeft, 50},
    {Qt::Key_Backspace, 51}, {Qt::Key_Escape, 53},    {Qt::Key_F17, 64},
    {Qt::Key_Enter, 76},     {Qt::Key_F18, 79},       {Qt::Key_F19, 80},
    {Qt::Key_F20, 90},       {Qt::Key_F5, 96},        {Qt::Key_F6, 97},
    {Qt::Key_F7, 98},        {Qt::Key_F3, 99},        {Qt::Key_F8, 100},
    {Qt::Key_F9, 101},       {Qt::Key_F11, 103},      {Qt::Key_F13, 105},
    {Qt::Key_F16, 106},      {Qt::Key_F14, 107},      {Qt::Key_F10, 109},
    {Qt::Key_F12, 111},      {Qt::Key_F15, 113},      {Qt::Key_Insert, 114},
    {Qt::Key_Home, 115},     {Qt::Key_PageUp, 116},   {Qt::Key_Delete, 117},
    {Qt::Key_F4, 118},       {Qt::Key_End, 119},      {Qt::Key_F2, 120},
    {Qt::Key_PageDown, 121}, {Qt::Key_F1, 122},       {Qt::Key_Left, 123},
    {Qt::Key_Right, 124},    {Qt::Key_Down, 125},     {Qt::Key_Up, 126},
});

bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

// The virtual code whose evdev code is `evdev`: the hot key's own table read backwards.
std::optional<uint32_t> fromEvdev(uint32_t evdev) {
    // A code without a key compares unequal to any number and so is skipped; the lowest matching
    // code wins.
    for (uint32_t code = 0; code < 128; ++code)
        if (evdevKeyCode(code) == evdev) return code;
    return std::nullopt;
}

} // namespace

std::optional<uint32_t> virtualKeyCode(const QKeyEvent& event) {
    if (isModifierKey(event.key())) return std::nullopt;
    // The scan code names the physical key whatever the layout, so it is tried first: scan 38 is
    // looked up as evdev 30. Values up to 8 are left out, since the unsigned subtraction would
    // wrap for those below 8. A scan code that matches no virtual code falls through to the Qt
    // key.
    const uint32_t scan = event.nativeScanCode();
    if (scan > xKeycodeOffset)
        if (std::optional<uint32_t> code = fromEvdev(scan - xKeycodeOffset)) return code;
    for (auto [key, code] : kQtKeys)
        if (key == event.key()) return code;
    return std::nullopt;
}

// Qt's other modifiers, such as the keypad one, are dropped, because a hot-key mask may hold no
// other bits. Control with Shift gives 0x1000 | 0x200, that is 0x1200.
uint32_t hotKeyModifiers(Qt::KeyboardModifiers modifiers) {
    uint32_t mask = 0;
    if (modifiers & Qt::ControlModifier) mask |= HotKeys::control;
    if (modifiers & Qt::AltModifier) mask |= HotKeys::option;
    if (modifiers & Qt::ShiftModifier) mask |= HotKeys::shift;
    if (modifiers & Qt::MetaModifier) mask |= HotKeys::command;
    return mask;
}

KeyRecorderFilter::KeyRecorderFilter(std::function<void(Key)> onKey, std::function<void()> onFocusLost)
    : onKey_(std::move(onKey)), onFocusLost_(std::move(onFocusLost)) {}

KeyRecorderFilter::~KeyRecorderFilter() {
    remove();
}

void KeyRecorderFilter::install() {
    if (installed_ || !qApp) return;
    installed_ = true;
    // Null when no window of the application is active; eventFilter then takes the deactivation of
    // any of its windows as the loss of focus.
    watched_ = QApplication::activeWindow();
    qApp->installEventFilter(this);
}

void KeyRecorderFilter::remove() {
    if (!installed_) return;
    installed_ = false;
    watched_ = nullptr;
    // The application object can already be gone when the destructor gets here.
    if (qApp) qApp->removeEventFilter(this);
}

void KeyRecorderFilter::focusLost() {
    // The callback may take down the recorder it belongs to, so a copy is called and no member is
    // touched afterwards.
    std::function<void()> lost = onFocusLost_;
    if (lost) lost();
}

void KeyRecorderFilter::beep() {
    QApplication::beep();
}

bool KeyRecorderFilter::eventFilter(QObject* target, QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Claimed: the key then arrives as a plain key press, here, instead of firing a shortcut.
        event->accept();
        return true;
    case QEvent::KeyPress: {
        // Taken at its first receiver and accepted there, so it goes no further up the widgets.
        auto* key = static_cast<QKeyEvent*>(event);
        key->accept();
        // A modifier pressed alone has no code: it is swallowed without a report and shows up in
        // the mask of the key that follows.
        if (std::optional<uint32_t> code = virtualKeyCode(*key)) {
            // The handler may end the recording and remove this filter: call a copy.
            std::function<void(Key)> report = onKey_;
            if (report) report({*code, hotKeyModifiers(key->modifiers())});
        }
        return true;
    }
    case QEvent::KeyRelease:
        event->accept();
        return true;
    case QEvent::WindowDeactivate:
        // An application-wide filter also sees objects that are not widgets, so the type is tested
        // before the cast. Child widgets are left out, as only a whole window losing activation
        // matters. The event still goes on to its target.
        if (target->isWidgetType() && static_cast<QWidget*>(target)->isWindow() &&
            (!watched_ || target == watched_.data()))
            focusLost();
        return false;
    case QEvent::Hide:
        // Unlike the case above, this needs a known window: popups and child widgets are hidden in
        // normal use without the focus being lost.
        if (watched_ && target == watched_.data()) focusLost();
        return false;
    default:
        return false;
    }
}

} // namespace platform
