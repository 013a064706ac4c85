// velaquor-sim: shows and sets the simulated machine that every Velaquor process of this run shares.
//
//   velaquor-sim show
//   velaquor-sim lid closed|open
//   velaquor-sim power battery [PERCENT] | power ac [PERCENT] | power none
//   velaquor-sim battery none
//   velaquor-sim thermal nominal|fair|serious|critical
//   velaquor-sim lowpower on|off
//   velaquor-sim model IDENTIFIER
//   velaquor-sim logo on|off
//   velaquor-sim display external on|off
//   velaquor-sim os MAJOR[.MINOR[.PATCH]]
//   velaquor-sim idle SECONDS
//   velaquor-sim lock on|off
//   velaquor-sim lux LUX
//   velaquor-sim reset
//
// The folder is $VELAQUOR_SIM_DIR, else $XDG_STATE_HOME/velaquor/sim.

#include "Platform/Core/Clock.h"
#include "Platform/Core/PosixMainLoop.h"
#include "Platform/Sim/SimCommand.h"
#include "Platform/Sim/SimFolder.h"
#include "Platform/Sim/SimMac.h"

#include <cstdio>
#include <string>
#include <vector>

using platform::SimCommand;
using platform::Value;

namespace {

void print(const char* title, const Value::Dictionary& d) {
    std::printf("%s\n", title);
    for (const auto& [key, value] : d)
        std::printf("  %s: %s\n", key.c_str(), value.describe().c_str());
}

int refuse(const SimCommand& command) {
    std::fprintf(stderr, "velaquor-sim: %s\n", command.problem.c_str());
    if (!command.usage.empty())
        std::fprintf(stderr, "usage: velaquor-sim %s\n", command.usage.c_str());
    else
        std::fprintf(
            stderr, "usage: velaquor-sim show | lid closed|open | power battery|ac [PERCENT] | power none |\n"
                    "       battery none | thermal nominal|fair|serious|critical | lowpower on|off |\n"
                    "       model ID | logo on|off | display external on|off | os X.Y.Z | idle SECONDS |\n"
                    "       lock on|off | lux LUX | reset\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const SimCommand command = platform::parseSimCommand(std::vector<std::string>(argv + 1, argv + argc));
    if (command.kind == SimCommand::Kind::refused) return refuse(command);
    platform::SimFolder folder(platform::SimFolder::defaultPath());
    if (!folder.usable()) {
        std::fprintf(stderr, "velaquor-sim: cannot use the folder %s\n", folder.path().c_str());
        return 1;
    }

    if (command.kind == SimCommand::Kind::show) {
        // The machine as the folder describes it, with the simulated Mac's own defaults for what it leaves
        // out.
        platform::SystemClock clock;
        platform::PosixMainLoop loop;
        platform::SimMac mac(clock, loop);
        mac.applyOutsideState(folder.machine());
        std::printf("folder: %s\n", folder.path().c_str());
        print("machine:", mac.outsideState());
        if (auto led = folder.readLed())
            print("led:", *led);
        else
            std::printf("led: no report yet\n");
        return 0;
    }
    platform::SimFolder::Changes changes = command.changes;
    if (command.kind == SimCommand::Kind::reset)
        for (const auto& [key, value] : folder.machine())
            changes.push_back({key, std::nullopt});
    if (!folder.setMachine(changes)) {
        std::fprintf(stderr, "velaquor-sim: cannot write %s/machine.plist\n", folder.path().c_str());
        return 1;
    }
    return 0;
}
