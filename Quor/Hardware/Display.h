#pragma once

#include "Platform/Machine/Displays.h"
#include "QuorKit/GammaTable.h"

#include <optional>

namespace quor {

namespace BuiltInDisplay {
// The built-in display's id, the first built-in one in the online list.
std::optional<platform::DisplayId> find();
} // namespace BuiltInDisplay

// The built-in display's backlight level 0...1.
namespace Brightness {
bool isAvailable();
std::optional<float> get(platform::DisplayId display);
// Clamped to 0...1; false without the function, on a failure status, or for a level that is not a number.
bool set(platform::DisplayId display, float value);
} // namespace Brightness

// Reading and setting a display's transfer table.
namespace Gamma {
std::optional<quorkit::GammaTable> current(platform::DisplayId display);
// Only a table of three equal, non-empty channels is sent.
bool apply(const quorkit::GammaTable& table, platform::DisplayId display);
} // namespace Gamma

namespace DisplayCurves {
// Puts only the built-in display's gamma back to its profile: the others are saved and re-applied around the
// system-wide reset.
void restoreBuiltInOnly();
} // namespace DisplayCurves

} // namespace quor
