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
//   velaquor-sim os MAJOR.MINOR.PATCH
//   velaquor-sim idle SECONDS
//   velaquor-sim lock on|off
//   velaquor-sim lux LUX
//   velaquor-sim reset
//
// The folder is $VELAQUOR_SIM_DIR, else $XDG_STATE_HOME/velaquor/sim.

#include "Platform/Core/Clock.h"
#include "Platform/Core/PosixMainLoop.h"
#include "Platform/Sim/SimFolder.h"
#include "Platform/Sim/SimMac.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using platform::Value;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: velaquor-sim show | lid closed|open | power battery|ac [PERCENT] | power none |\n"
                 "       battery none | thermal nominal|fair|serious|critical | lowpower on|off |\n"
                 "       model ID | logo on|off | display external on|off | os X.Y.Z | idle SECONDS |\n"
                 "       lock on|off | lux LUX | reset\n");
    return 2;
}

std::optional<bool> onOff(const std::string& word, const char* on, const char* off) {
    if (word == on) return true;
    if (word == off) return false;
    return std::nullopt;
}

std::optional<double> number(const std::string& word, double lo, double hi) {
    char* end = nullptr;
    double v = std::strtod(word.c_str(), &end);
    if (word.empty() || !end || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) return std::nullopt;
    return v;
}

void print(const char* title, const Value::Dictionary& d) {
    std::printf("%s\n", title);
    for (const auto& [key, value] : d)
        std::printf("  %s: %s\n", key.c_str(), value.describe().c_str());
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    platform::SimFolder folder(platform::SimFolder::defaultPath());
    if (!folder.usable()) {
        std::fprintf(stderr, "velaquor-sim: cannot use the folder %s\n", folder.path().c_str());
        return 1;
    }
    const std::string& verb = args[0];
    std::vector<std::pair<std::string, std::optional<Value>>> changes;
    auto need = [&](size_t n) { return args.size() == n + 1; };

    if (verb == "show" && need(0)) {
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
    } else if (verb == "lid" && need(1)) {
        auto closed = onOff(args[1], "closed", "open");
        if (!closed) return usage();
        changes.push_back({"lidClosed", Value(*closed)});
    } else if (verb == "power" && (need(1) || need(2))) {
        if (args[1] != "battery" && args[1] != "ac" && args[1] != "none") return usage();
        if (args[1] == "none" && args.size() == 3) return usage();
        changes.push_back({"power", Value(args[1])});
        if (args.size() == 3) {
            auto percent = number(args[2], 0, 100);
            if (!percent) return usage();
            changes.push_back({"charge", Value(std::llround(*percent))});
        }
    } else if (verb == "battery" && need(1) && args[1] == "none") {
        changes.push_back({"charge", Value("none")});
        changes.push_back({"power", Value("ac")});
    } else if (verb == "thermal" && need(1)) {
        if (args[1] != "nominal" && args[1] != "fair" && args[1] != "serious" && args[1] != "critical")
            return usage();
        changes.push_back({"thermalState", Value(args[1])});
    } else if (verb == "lowpower" && need(1)) {
        auto on = onOff(args[1], "on", "off");
        if (!on) return usage();
        changes.push_back({"lowPowerMode", Value(*on)});
    } else if (verb == "model" && need(1) && !args[1].empty()) {
        changes.push_back({"model", Value(args[1])});
    } else if (verb == "logo" && need(1)) {
        auto on = onOff(args[1], "on", "off");
        if (!on) return usage();
        changes.push_back({"logo", Value(*on)});
    } else if (verb == "display" && need(2) && args[1] == "external") {
        auto on = onOff(args[2], "on", "off");
        if (!on) return usage();
        changes.push_back({"externalDisplay", Value(*on)});
    } else if (verb == "os" && need(1)) {
        int a = 0, b = 0, c = 0;
        char tail = 0;
        int n = std::sscanf(args[1].c_str(), "%d.%d.%d%c", &a, &b, &c, &tail);
        if (n < 1 || n > 3 || a < 0 || b < 0 || c < 0) return usage();
        changes.push_back(
            {"osVersion", Value(std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c))});
    } else if (verb == "idle" && need(1)) {
        auto seconds = number(args[1], 0, 1e9);
        if (!seconds) return usage();
        changes.push_back({"idleSeconds", Value(*seconds)});
    } else if (verb == "lock" && need(1)) {
        auto on = onOff(args[1], "on", "off");
        if (!on) return usage();
        changes.push_back({"screenLocked", Value(*on)});
    } else if (verb == "lux" && need(1)) {
        auto lux = number(args[1], 0, 1e6);
        if (!lux) return usage();
        changes.push_back({"ambientLux", Value(*lux)});
    } else if (verb == "reset" && need(0)) {
        for (const auto& [key, value] : folder.machine())
            changes.push_back({key, std::nullopt});
    } else {
        return usage();
    }
    for (const auto& [key, value] : changes) {
        if (!folder.setMachine(key, value)) {
            std::fprintf(stderr, "velaquor-sim: cannot write %s/machine.plist\n", folder.path().c_str());
            return 1;
        }
    }
    return 0;
}
