#pragma once

#include <string>
#include <vector>

namespace velaquorcontrol {

// What the command line asks for: print the state, or turn the logo on, off, or to the other state.
struct ControlCommand {
    enum class Kind { status, on, off, toggle, invalid };
    Kind kind = Kind::invalid;
    std::string problem; // invalid: what is wrong, for the usage message
};

// Exactly one word, spelled as the usage gives it.
ControlCommand parseControlCommand(const std::vector<std::string>& arguments);

extern const char* const kControlUsage;

// The application's logo route: "velaquor://logo?on=1" or "...=0", always a digit.
std::string logoURL(bool on);

} // namespace velaquorcontrol
