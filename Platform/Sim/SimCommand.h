#pragma once

#include "Platform/Core/Value.h"
#include "Platform/Machine/SystemInfo.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// One command line of velaquor-sim, read strictly: every number is plain decimal with nothing after it and
// within its range, so a typo is refused rather than stored as some other value.
struct SimCommand {
    enum class Kind { show, change, reset, refused };
    Kind kind = Kind::refused;
    // change: the machine.plist keys to set (nullopt removes one), written together.
    std::vector<std::pair<std::string, std::optional<Value>>> changes;
    // refused: what is wrong, one line ("power battery: charge must be a whole number 0-100").
    std::string problem;
    // refused: the usage of the command that was meant; empty when no command was recognised.
    std::string usage;
};

// The arguments after the program's name.
SimCommand parseSimCommand(const std::vector<std::string>& arguments);

// "MAJOR[.MINOR[.PATCH]]", each part plain decimal digits that fit an int; a missing part is 0.
std::optional<OsVersion> parseOsVersion(std::string_view text);

} // namespace platform
