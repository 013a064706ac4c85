#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct xkb_context;
struct xkb_keymap;

namespace platform {

// A keyboard layout by its rules, model, layout, variant and options (the X server's _XKB_RULES_NAMES);
// an empty field takes libxkbcommon's default (its XKB_DEFAULT_* variables, else the US layout).
struct XkbNames {
    std::string rules, model, layout, variant, options;
    bool operator==(const XkbNames&) const = default;
};

// The characters of a layout's keys, from libxkbcommon.
class XkbCharacters {
public:
    explicit XkbCharacters(const XkbNames& names);
    ~XkbCharacters();
    XkbCharacters(const XkbCharacters&) = delete;
    XkbCharacters& operator=(const XkbCharacters&) = delete;

    // The character (UTF-8) of the key with the platform's virtual key code, without modifiers, in the first
    // of the layout's groups that types Latin letters (else the first group), trimmed of white space; nothing
    // when the key types none (function keys, space, dead keys) or the layout cannot be compiled.
    std::optional<std::string> character(uint32_t keyCode) const;

private:
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    uint32_t group_ = 0;
};

} // namespace platform
