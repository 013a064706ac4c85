/*
 * Checks how typed simulator commands become changes to stored machine state, from the parser
 * through the folder to the finished tool. Parsing turns an argument list into either a kind with
 * its changes or a refusal with a problem and a usage text. The folder tests show that a group of
 * changes is stored whole or not at all. The last test runs the tool as a separate process on a
 * temporary folder, then reads that folder back through the same class the tool's stored state is
 * checked with.
 */
#include "Platform/Sim/SimCommand.h"
#include "Platform/Sim/SimFolder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sys/wait.h>

namespace platform {
namespace {

using Changes = std::vector<std::pair<std::string, std::optional<Value>>>;
using testing::TempFolder;

// Changes are compared as an ordered list, so the order of the pairs matters as well as their
// values: "battery none" must give the charge first and then the power. Versions are stored with
// all three parts, so "14.2" becomes "14.2.0", and both ends of the charge range, 0 and 100, are
// accepted.
TEST(SimCommand, StoresExactlyWhatWasTyped) {
    const std::pair<std::vector<std::string>, Changes> cases[] = {
        {{"power", "battery", "15"}, {{"power", Value("battery")}, {"charge", Value(15)}}},
        {{"power", "ac", "0"}, {{"power", Value("ac")}, {"charge", Value(0)}}},
        {{"power", "ac", "100"}, {{"power", Value("ac")}, {"charge", Value(100)}}},
        {{"power", "none"}, {{"power", Value("none")}}},
        {{"battery", "none"}, {{"charge", Value("none")}, {"power", Value("ac")}}},
        {{"os", "14"}, {{"osVersion", Value("14.0.0")}}},
        {{"os", "14.2"}, {{"osVersion", Value("14.2.0")}}},
        {{"os", "15.0.1"}, {{"osVersion", Value("15.0.1")}}},
        {{"os", "2147483647.0.0"}, {{"osVersion", Value("2147483647.0.0")}}},
        {{"idle", "90"}, {{"idleSeconds", Value(90.0)}}},
        {{"idle", "2.5"}, {{"idleSeconds", Value(2.5)}}},
        {{"lux", "0"}, {{"ambientLux", Value(0.0)}}},
        {{"lid", "closed"}, {{"lidClosed", Value(true)}}},
        {{"display", "external", "off"}, {{"externalDisplay", Value(false)}}},
    };
    for (const auto& [args, changes] : cases) {
        SimCommand c = parseSimCommand(args);
        EXPECT_EQ(c.kind, SimCommand::Kind::change) << args.back() << ": " << c.problem;
        EXPECT_EQ(c.changes, changes) << args.back();
    }
    EXPECT_EQ(parseSimCommand({"show"}).kind, SimCommand::Kind::show);
    EXPECT_EQ(parseSimCommand({"reset"}).kind, SimCommand::Kind::reset);
}

TEST(SimCommand, SaysWhatIsWrong) {
    // The second column is only the start of the expected message. Shorter entries such as "idle:
    // seconds must be a number" therefore leave the rest of the text unchecked.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"power", "battery", "0x10"}, "power battery: charge must be a whole number from 0 to 100"},
        {{"power", "battery", "15.6"}, "power battery: charge must be a whole number from 0 to 100"},
        {{"power", "battery", "101"}, "power battery: charge must be a whole number from 0 to 100"},
        {{"power", "battery", "-1"}, "power battery: charge must be a whole number from 0 to 100"},
        {{"power", "battery", "+5"}, "power battery: charge must be a whole number from 0 to 100"},
        {{"power", "battery", "15 "}, "power battery: charge must be a whole number from 0 to 100"},
        {{"power", "ac", ""}, "power ac: charge must be a whole number from 0 to 100"},
        {{"power", "none", "5"}, "power none takes no charge"},
        {{"power", "solar"}, "power: \"solar\" is not battery, ac or none"},
        {{"os", "99999999999.1.1"}, "os: \"99999999999.1.1\" is not MAJOR[.MINOR[.PATCH]]"},
        {{"os", "14.x"}, "os: \"14.x\" is not"},
        {{"os", "1..2"}, "os: \"1..2\" is not"},
        {{"os", "14.2."}, "os: \"14.2.\" is not"},
        {{"os", "1.2.3.4"}, "os: \"1.2.3.4\" is not"},
        {{"os", "-14"}, "os: \"-14\" is not"},
        {{"os", ""}, "os: \"\" is not"},
        {{"idle", "-3"}, "idle: seconds must be a number from 0 to 1000000000"},
        {{"idle", "0x10"}, "idle: seconds must be a number"},
        {{"idle", "inf"}, "idle: seconds must be a number"},
        {{"idle", "nan"}, "idle: seconds must be a number"},
        {{"idle", "5s"}, "idle: seconds must be a number"},
        {{"lux", "1e7"}, "lux: light must be a number from 0 to 1000000"},
        {{"lid", "ajar"}, "lid: \"ajar\" is neither closed nor open"},
        {{"lid"}, "lid: give closed or open"},
        {{"thermal", "hot"}, "thermal: \"hot\" is not nominal, fair, serious or critical"},
        {{"display", "internal", "on"}, "display: only the external display can be set"},
        {{"show", "extra"}, "show takes no arguments"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{}, "no command given"},
    };
    for (const auto& [args, problem] : cases) {
        SimCommand c = parseSimCommand(args);
        // The empty command is one of the cases, so the size is checked before the first argument
        // is read.
        const std::string label = args.empty() ? "(none)" : args[0] + " " + (args.size() > 1 ? args[1] : "");
        EXPECT_EQ(c.kind, SimCommand::Kind::refused) << label;
        EXPECT_TRUE(c.problem.starts_with(problem)) << label << ": " << c.problem;
        // A refusal must carry no changes, even when an earlier part was valid, as "battery" is in
        // "power battery 101".
        EXPECT_TRUE(c.changes.empty()) << label;
    }
    // A recognised command names its own usage; an unknown one gets the whole list.
    EXPECT_EQ(parseSimCommand({"power", "battery", "x"}).usage, "power battery|ac [PERCENT] | power none");
    EXPECT_TRUE(parseSimCommand({"frobnicate"}).usage.empty());
}

// Parts left out count as zero, so "26" reads as 26.0.0. Spaces, signs, empty parts, a fourth part
// and numbers too large give no version at all, rather than the part that could be read.
TEST(SimCommand, OsVersionsReadFromTheFolderAreStrictToo) {
    EXPECT_EQ(parseOsVersion("14.2.1"), (OsVersion{14, 2, 1}));
    EXPECT_EQ(parseOsVersion("26"), (OsVersion{26, 0, 0}));
    for (const char* bad : {"99999999999.1.1", "14.x", "1..2", " 14", "14 ", "+14", "14.2.1.0", "."})
        EXPECT_EQ(parseOsVersion(bad), std::nullopt) << bad;
}

TEST(SimFolder, SeveralKeysGoInOneWrite) {
    TempFolder temp;
    SimFolder folder(temp.path());
    // Stored first so that the next write has a key to remove: a change without a value deletes
    // its key, which is why the lid is absent from the expected dictionary.
    ASSERT_TRUE(folder.setMachine("lidClosed", Value(true)));
    ASSERT_TRUE(
        folder.setMachine({{"power", Value("battery")}, {"charge", Value(15)}, {"lidClosed", std::nullopt}}));
    auto machine = folder.machine();
    EXPECT_EQ(machine, (Value::Dictionary{{"power", Value("battery")}, {"charge", Value(15)}}));
    // One key that cannot be stored: the file is not written at all, so no reader sees half a change.
    EXPECT_FALSE(folder.setMachine({{"power", Value("ac")}, {"charge", Value(std::nan(""))}}));
    // The power change in the refused group was valid by itself, yet "battery" must still be there
    // rather than "ac".
    EXPECT_EQ(folder.machine(), machine);
}

// The tool as a process: exit status, what it says, and what it stored.
struct ToolRun {
    // Stays at -1 if the tool cannot be started, which no normal exit status can equal.
    int status = -1;
    std::string output;
};

// Runs the tool through the shell with the folder passed in its environment, and returns once it
// has ended. Each argument is put in single quotes, so spaces and empty strings arrive unchanged,
// but an argument must not contain a single quote itself. The tool's path is joined at compile
// time and so has to be a string literal.
ToolRun runTool(const TempFolder& folder, const std::vector<std::string>& args) {
    std::string command = "VELAQUOR_SIM_DIR='" + folder.path() + "' '" VELAQUOR_SIM_TOOL "'";
    for (const auto& a : args)
        command += " '" + a + "'";
    // The pipe carries standard output only, so standard error is merged into it to capture the
    // messages too.
    command += " 2>&1";
    ToolRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[512];
    // A read of zero bytes, at the end or on an error, stops the loop. The length is passed on
    // because the buffer has no terminating null.
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        run.output.append(buffer, n);
    int status = ::pclose(pipe);
    // Closing the pipe gives a wait status, not the exit code: on Linux an exit with 2 arrives as
    // 512 and is unpacked to 2 here. Anything but a normal exit gives -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Both runs share one folder. The refused one must exit with 2, print the problem and the usage of
// that command alone, and leave the folder empty, so the dictionary read at the end comes from the
// second run only.
TEST(VelaquorSim, NamesTheFaultAndStoresNothing) {
    TempFolder temp;
    ToolRun bad = runTool(temp, {"power", "battery", "0x10"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.output,
              "velaquor-sim: power battery: charge must be a whole number from 0 to 100, not \"0x10\"\n"
              "usage: velaquor-sim power battery|ac [PERCENT] | power none\n");
    EXPECT_TRUE(SimFolder(temp.path()).machine().empty());

    ToolRun good = runTool(temp, {"power", "battery", "15"});
    EXPECT_EQ(good.status, 0) << good.output;
    EXPECT_EQ(SimFolder(temp.path()).machine(),
              (Value::Dictionary{{"power", Value("battery")}, {"charge", Value(15)}}));
}

} // namespace
} // namespace platform
