/*
 * Runs the simulator's command line tool as a separate process and checks what it leaves in a
 * shared folder. An environment variable points the tool at a temporary folder, and the test reads
 * the same folder through SimFolder, so a passing check shows that the state crossed the process
 * boundary.
 */
#include "Platform/Sim/Processes.h"
#include "Platform/Sim/SimFolder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace platform {
namespace {

using testing::TempFolder;

// Runs velaquor-sim against the folder and returns its exit status (-1 when it did not end within 10 s).
int runTool(const TempFolder& folder, const std::vector<std::string>& args) {
    auto r = spawnProcess(VELAQUOR_SIM_TOOL, args, {{"VELAQUOR_SIM_DIR", folder.path()}});
    if (!r.process) return -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (r.process->isRunning() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // A process still running at the deadline, or one without an exit status, gives -1, which
    // differs from the 0 and 2 the tests expect.
    return r.process->exitStatus().value_or(-1);
}

// This goes through a shell because popen captures the output. The folder path is put in single
// quotes, so it must not contain one itself. When the pipe cannot be opened the result is empty
// and the searches in it fail.
std::string showOutput(const TempFolder& folder) {
    std::string command = "VELAQUOR_SIM_DIR='" + folder.path() + "' '" VELAQUOR_SIM_TOOL "' show";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The commands run in order on one folder, so later ones build on earlier ones: the lid is closed
// and then opened, and show reports it open.
TEST(VelaquorSim, SetsTheMachineForEveryProcess) {
    TempFolder temp;
    struct Case {
        std::vector<std::string> args;
        const char* key;
        Value value;
    } cases[] = {
        {{"lid", "closed"}, "lidClosed", Value(true)},
        {{"lid", "open"}, "lidClosed", Value(false)},
        {{"power", "battery", "15"}, "charge", Value(15)},
        {{"power", "ac"}, "power", Value("ac")},
        {{"thermal", "critical"}, "thermalState", Value("critical")},
        {{"lowpower", "on"}, "lowPowerMode", Value(true)},
        {{"model", "MacBookAir10,1"}, "model", Value("MacBookAir10,1")},
        {{"logo", "off"}, "logo", Value(false)},
        {{"display", "external", "on"}, "externalDisplay", Value(true)},
        {{"os", "14.2"}, "osVersion", Value("14.2.0")},
        {{"idle", "90"}, "idleSeconds", Value(90.0)},
        {{"lock", "on"}, "screenLocked", Value(true)},
    };
    SimFolder folder(temp.path());
    for (const auto& c : cases) {
        ASSERT_EQ(runTool(temp, c.args), 0) << c.args[0];
        auto machine = folder.machine();
        ASSERT_TRUE(machine.contains(c.key)) << c.key;
        // Value equality includes the kind, so idle must be stored as a real 90.0 and charge as an
        // integer 15. The version 14.2 comes back filled up to 14.2.0.
        EXPECT_EQ(*machine.find(c.key), c.value) << c.key;
    }
    EXPECT_EQ(*folder.machine().find("power"), Value("ac"));

    std::string shown = showOutput(temp);
    EXPECT_NE(shown.find("lidClosed: false"), std::string::npos) << shown;
    EXPECT_NE(shown.find("thermalState: \"critical\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("led: no report yet"), std::string::npos) << shown;

    ASSERT_EQ(runTool(temp, {"reset"}), 0);
    EXPECT_TRUE(folder.machine().empty());
}

// Missing, unknown, out-of-range and surplus arguments all end with status 2. The folder is
// checked once at the end, which covers the whole list: no refused command may have stored
// anything.
TEST(VelaquorSim, RefusesWhatItDoesNotKnow) {
    TempFolder temp;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"lid"}, {"lid", "ajar"}, {"power", "battery", "150"}, {"power", "battery", "x"},
             {"thermal", "hot"}, {"os", "x.y"}, {"idle", "-3"}, {"frobnicate"}, {"show", "extra"}}) {
        EXPECT_EQ(runTool(temp, args), 2) << (args.empty() ? "(none)" : args[0]);
    }
    EXPECT_TRUE(SimFolder(temp.path()).machine().empty());
}

} // namespace
} // namespace platform
