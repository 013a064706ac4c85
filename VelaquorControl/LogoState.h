#pragma once

#include "Platform/Core/Value.h"

#include <optional>
#include <string>

namespace velaquorcontrol {

// Whether the logo light is on, as the application last published it in "controlLogoOn". The control never
// writes: the file is read as it is, never repaired, moved or created, and its folder is not made.
namespace LogoState {

// The application's preferences file: <config>/velaquor/co.ketterfold.velaquor.plist, where <config> is an
// absolute $XDG_CONFIG_HOME, else $HOME/.config (the account's home when HOME is unset).
std::string preferencesFile();

// The stored value: only a Bool counts; a missing key or any other kind reads as on.
bool isOn(const std::optional<platform::Value>& stored);

// The value in the file. Anything that is not a readable property-list dictionary (a missing, torn,
// oversized or unparseable file, something other than a regular file) reads as never written, so as on.
std::optional<platform::Value> storedValue(const std::string& path);

// isOn of the file's value.
bool isOn(const std::string& path);

} // namespace LogoState
} // namespace velaquorcontrol
