#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quorkit {

// What the logo shows while the lid is closed: the current mode goes on, or the 5-second sleep-light breath.
enum class ClosedLook { same, sleepLight };

inline constexpr std::array<ClosedLook, 2> kAllClosedLooks{ClosedLook::same, ClosedLook::sleepLight};

const char* rawValue(ClosedLook look);
// Exact, case-sensitive match of a raw value.
std::optional<ClosedLook> closedLookFromRaw(std::string_view raw);

// Whether the sleep light replaces the current mode: only for the sleep-light look, with the lid-closed light
// going on alone (no external display), and never over an agent's call-out.
bool takesOver(ClosedLook look, bool closedAlone, bool needsYou);

} // namespace quorkit
