// VelaquorControl: the logo's on/off control outside the application. "status" prints the state Velaquor last
// published; "on", "off" and "toggle" hand the logo URL to Velaquor, starting it when it is not running.
#include "VelaquorControl/AppHandover.h"
#include "VelaquorControl/ControlCommand.h"
#include "VelaquorControl/LogoState.h"

#include <cstdio>
#include <string>
#include <vector>

using velaquorcontrol::ControlCommand;

int main(int argc, char** argv) {
    // The range skips the program name; with argc 1 it is empty, which the parser reports as a
    // missing command.
    const ControlCommand command = velaquorcontrol::parseControlCommand({argv + 1, argv + argc});
    if (command.kind == ControlCommand::Kind::invalid) {
        std::fprintf(stderr, "VelaquorControl: %s\n%s", command.problem.c_str(),
                     velaquorcontrol::kControlUsage);
        // Status 2 marks a usage error, 1 a hand-over that failed.
        return 2;
    }

    const std::string preferences = velaquorcontrol::LogoState::preferencesFile();
    // status returns before the socket's folder is looked up, so it starts nothing and needs no
    // running application.
    if (command.kind == ControlCommand::Kind::status) {
        std::printf("%s\n", velaquorcontrol::LogoState::isOn(preferences) ? "On" : "Off");
        return 0;
    }

    bool on = command.kind == ControlCommand::Kind::on;
    // The URL carries a final state, so a toggle is settled here from the published value. With
    // nothing published isOn gives true, and the first toggle sends on=0.
    if (command.kind == ControlCommand::Kind::toggle) on = !velaquorcontrol::LogoState::isOn(preferences);

    std::string error;
    const std::string socket = velaquorcontrol::applicationSocket(error);
    if (socket.empty()) {
        std::fprintf(stderr, "VelaquorControl: no URL intake folder (%s)\n", error.c_str());
        return 1;
    }
    const velaquorcontrol::Handover handover =
        velaquorcontrol::handOver(velaquorcontrol::logoURL(on), socket,
                                  velaquorcontrol::velaquorBeside(velaquorcontrol::ownExecutable()));
    // forwarded and started both count as success and end silently with 0.
    if (handover.outcome == velaquorcontrol::Handover::Outcome::failed) {
        std::fprintf(stderr, "VelaquorControl: %s\n", handover.error.c_str());
        return 1;
    }
    return 0;
}
