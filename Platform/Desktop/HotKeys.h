#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// System-wide hot keys in the platform's terms: virtual key codes (KeyCodes.h maps them to the keyboard's
// scan codes) and the modifier mask below. Main thread only.
class HotKeys {
public:
    // Modifier mask bits; no other bit may be set.
    static constexpr uint32_t command = 0x100;
    static constexpr uint32_t shift = 0x200;
    static constexpr uint32_t option = 0x800;
    static constexpr uint32_t control = 0x1000;

    // Statuses besides 0 (done).
    // The combination is held by another program, or there is no window system that can grab keys.
    static constexpr int32_t taken = -9878;
    // A key code without a key, or a modifier bit outside the mask.
    static constexpr int32_t invalid = -9879;
    // No handler could be installed (no window system).
    static constexpr int32_t noHandler = -9870;

    // Called on the main loop, once per press, with the registration's signature and id.
    using Handler = std::function<void(uint32_t signature, uint32_t id)>;

    virtual ~HotKeys() = default;

    // Replaces the handler; returns 0, or noHandler when presses can never arrive.
    virtual int32_t installHandler(Handler handler) = 0;
    // Grabs keyCode with exactly the modifiers in modifierMask (Caps Lock and Num Lock do not matter). A
    // registration under the same signature and id is dropped first. Returns 0 when the key is ours; on any
    // other status nothing is left grabbed.
    virtual int32_t registerHotKey(uint32_t keyCode, uint32_t modifierMask, uint32_t signature,
                                   uint32_t id) = 0;
    // Releases the registration under signature and id; nothing when there is none.
    virtual void unregisterHotKey(uint32_t signature, uint32_t id) = 0;
    // The character the keyboard layout gives keyCode without modifiers, trimmed of white space; nothing when
    // it gives none (function keys, space, dead keys, unknown codes).
    virtual std::optional<std::string> character(uint32_t keyCode) = 0;
};

} // namespace platform
