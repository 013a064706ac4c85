#pragma once

#include "Platform/Core/Value.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace quorkit {

// The colour finish of the lid, as the menu panel draws it.
enum class LidFinish { spaceBlack, silver };

inline constexpr std::array<LidFinish, 2> kAllLidFinishes{LidFinish::spaceBlack, LidFinish::silver};

const char* rawValue(LidFinish finish);
std::optional<LidFinish> lidFinishFromRaw(const std::string& raw);

// Code 1 is a silver enclosure; anything else, or no code, a dark one.
LidFinish lidFinish(std::optional<int64_t> enclosureCode);

// The enclosure colour code from the system's answer: a number's integer value, or a string's decimal integer.
std::optional<int64_t> enclosureCode(const std::optional<platform::Value>& answer);

} // namespace quorkit
