/*
 * Compiles a keyboard layout with libxkbcommon and answers which character a key types. The
 * constructor does the costly work once and settles on one group of the layout; each lookup then
 * goes from platform key code to evdev code to key symbol to code point to UTF-8. If compiling
 * fails the keymap stays null, and every lookup returns nothing.
 */
#include "Platform/Desktop/XkbCharacters.h"

#include "Platform/Desktop/KeyCodes.h"

#include <xkbcommon/xkbcommon.h>

#include <linux/input-event-codes.h>

namespace platform {

namespace {

const char* orNull(const std::string& s) {
    return s.empty() ? nullptr : s.c_str();
}

// Level 0 is the key without modifiers, and only its first symbol is used. A result of 0 means
// that there is no symbol or that it has no character.
uint32_t firstCodePoint(xkb_keymap* keymap, uint32_t evdev, uint32_t group) {
    const xkb_keysym_t* syms = nullptr;
    int n = xkb_keymap_key_get_syms_by_level(keymap, evdev + xKeycodeOffset, group, 0, &syms);
    return n > 0 ? xkb_keysym_to_utf32(syms[0]) : 0;
}

bool isWhiteSpace(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The leading byte carries the length and the top bits, each later byte six more: 0xE9 becomes
// 0xC3 0xA9.
void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

XkbCharacters::XkbCharacters(const XkbNames& names) {
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context_) return;
    // These pointers borrow from names, which outlives the compile call.
    xkb_rule_names rmlvo{orNull(names.rules), orNull(names.model), orNull(names.layout),
                         orNull(names.variant), orNull(names.options)};
    keymap_ = xkb_keymap_new_from_names(context_, &rmlvo, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap_) return;
    // A Cyrillic or Greek layout listed first would label keys in its own script; the labels follow the
    // first group whose A key types a Latin letter, as the shortcut itself is typed.
    uint32_t groups = xkb_keymap_num_layouts(keymap_);
    // With "ru,us" the A key types a Cyrillic letter in group 0 and "a" in group 1, so group 1 is
    // taken. Without a match group_ stays 0.
    for (uint32_t g = 0; g < groups; ++g) {
        uint32_t a = firstCodePoint(keymap_, KEY_A, g);
        if ((a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z')) {
            group_ = g;
            break;
        }
    }
}

XkbCharacters::~XkbCharacters() {
    // Either pointer may be null, since the constructor can return early.
    if (keymap_) xkb_keymap_unref(keymap_);
    if (context_) xkb_context_unref(context_);
}

std::optional<std::string> XkbCharacters::character(uint32_t keyCode) const {
    if (!keymap_) return std::nullopt;
    auto evdev = evdevKeyCode(keyCode);
    if (!evdev) return std::nullopt;
    uint32_t c = firstCodePoint(keymap_, *evdev, group_);
    if (c == 0 || isWhiteSpace(c)) return std::nullopt;
    std::string text;
    appendUtf8(text, c);
    return text;
}

} // namespace platform
