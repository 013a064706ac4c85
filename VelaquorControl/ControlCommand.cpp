/*
 * Turns the command line's words into a ControlCommand and builds the URL that carries an on or
 * off request. Parsing prints nothing: a command stays invalid until a word matches, and problem
 * then holds the reason for the caller to show with the usage text.
 */
#include "VelaquorControl/ControlCommand.h"

namespace velaquorcontrol {

const char* const kControlUsage =
    "usage: VelaquorControl status | on | off | toggle\n"
    "  status  prints On or Off, as Velaquor last published it\n"
    "  on|off  turns the logo on or off (starting Velaquor when it is not running)\n"
    "  toggle  turns it to the other state\n";

ControlCommand parseControlCommand(const std::vector<std::string>& arguments) {
    ControlCommand command;
    if (arguments.empty()) {
        command.problem = "no command given";
        return command;
    }
    if (arguments.size() > 1) {
        command.problem = "one command only";
        return command;
    }
    const std::string& word = arguments.front();
    // Matching is exact and case-sensitive, so "On" stays invalid and is reported as an unknown
    // command.
    if (word == "status")
        command.kind = ControlCommand::Kind::status;
    else if (word == "on")
        command.kind = ControlCommand::Kind::on;
    else if (word == "off")
        command.kind = ControlCommand::Kind::off;
    else if (word == "toggle")
        command.kind = ControlCommand::Kind::toggle;
    else
        command.problem = "unknown command \"" + word + "\"";
    return command;
}

std::string logoURL(bool on) {
    return std::string("velaquor://logo?on=") + (on ? "1" : "0");
}

} // namespace velaquorcontrol
