#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// The Linux input (evdev) code of the key with the platform's virtual key code: the key at the same place on
// an ANSI keyboard, named for its US label. X keycodes are these plus 8. Nothing for a code without a key
// here (the modifier keys themselves, Fn, the JIS-only keys).
std::optional<uint32_t> evdevKeyCode(uint32_t keyCode);

// X servers number keys as the evdev code plus this.
constexpr uint32_t xKeycodeOffset = 8;

} // namespace platform
