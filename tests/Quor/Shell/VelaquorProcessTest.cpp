// The real Velaquor executable, headless on Qt's offscreen platform, each run with folders of its own: one
// instance per user, URL forwarding, the three termination signals and the lid watcher's name. Bounded in
// time; every child is killed by its pid when a check fails.
#include "tests/support/ProcessSandbox.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

using proctest::readFile;
using proctest::squeezed;
using proctest::waitFor;

class VelaquorProcess : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* sub : {"run", "home", "config", "sim"})
            std::filesystem::create_directories(root.path() + "/" + sub);
        std::filesystem::permissions(root.path() + "/run", std::filesystem::perms::owner_all);
    }

    void TearDown() override {
        for (pid_t pid : children)
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
    }

    pid_t start(std::vector<std::string> arguments) {
        pid_t pid = proctest::spawn(VELAQUOR_EXECUTABLE, std::move(arguments),
                                    proctest::sandboxEnvironment(root.path()));
        if (pid > 0) children.push_back(pid);
        return pid;
    }

    // The exit status, or nothing when the process did not end within the seconds (or did not exit).
    std::optional<int> exitStatus(pid_t pid, double seconds) {
        std::optional<int> status = proctest::exitStatus(pid, seconds);
        if (status) std::erase(children, pid);
        return status;
    }

    std::string preferences() {
        return readFile(root.path() + "/config/velaquor/co.ketterfold.velaquor.plist");
    }
    bool levelOverridden() {
        return preferences().find("<key>logoLevelOverridden</key>") != std::string::npos;
    }
    // The LED's brightness-service mode as the simulation reports it: 2 on, 0 off.
    std::optional<int> ledMode() {
        std::string led = squeezed(readFile(root.path() + "/sim/led.plist"));
        auto at = led.find("<key>mode</key><integer>");
        if (at == std::string::npos) return std::nullopt;
        return std::atoi(led.c_str() + at + std::strlen("<key>mode</key><integer>"));
    }
    bool socketBound() { return std::filesystem::exists(root.path() + "/run/velaquor/socket"); }

    // The demo run, lit, with the engine's own level in the brightness service.
    pid_t startLit() {
        pid_t pid = start({"--demo"});
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(waitFor(15, [&] { return levelOverridden() && ledMode() == 2 && socketBound(); }))
            << "the application did not light the logo";
        return pid;
    }

    platform::testing::TempFolder root;
    std::vector<pid_t> children;
};

TEST_F(VelaquorProcess, ASecondCopyHandsItsURLToTheFirstAndExitsZero) {
    pid_t first = startLit();
    pid_t second = start({"velaquor://logo?on=0"});
    EXPECT_EQ(exitStatus(second, 10), 0);
    EXPECT_TRUE(waitFor(5, [&] { return ledMode() == 0; })) << "the first copy did not turn the logo off";
    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the first copy still runs";

    // A copy without a URL asks the first to reopen, and exits as well.
    EXPECT_EQ(exitStatus(start({}), 10), 0);
    kill(first, SIGTERM);
    EXPECT_EQ(exitStatus(first, 10), 0);
}

TEST_F(VelaquorProcess, TheURLAFirstCopyStartsWithIsHandledOnceItHasLaunched) {
    pid_t pid = start({"--demo", "velaquor://logo?on=0"});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(waitFor(15, [&] {
        return ledMode() == 0 &&
               squeezed(preferences()).find("<key>controlLogoOn</key><false/>") != std::string::npos;
    })) << "the held URL did not turn the logo off";
    kill(pid, SIGTERM);
    EXPECT_EQ(exitStatus(pid, 10), 0);
}

TEST_F(VelaquorProcess, EachTerminationSignalEndsWithStatusZeroAndTheMappingBack) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        pid_t pid = startLit();
        ASSERT_TRUE(levelOverridden());
        kill(pid, signal);
        EXPECT_EQ(exitStatus(pid, 10), 0);
        EXPECT_FALSE(levelOverridden()) << "the brightness service's mapping was not given back";
        EXPECT_EQ(preferences().find("<key>pulsing</key>"), std::string::npos);
    }
}

TEST_F(VelaquorProcess, TheLidWatcherIsNotTakenForTheApplication) {
    pid_t app = startLit();
    pid_t watcher = start({"--watch-lid", std::to_string(app)});
    ASSERT_GT(watcher, 0);
    std::string comm;
    EXPECT_TRUE(waitFor(5, [&] {
        comm = squeezed(readFile("/proc/" + std::to_string(watcher) + "/comm"));
        return comm == "Velaquor-lid";
    })) << comm;
    EXPECT_EQ(squeezed(readFile("/proc/" + std::to_string(app) + "/comm")), "Velaquor");
    kill(app, SIGTERM);
    EXPECT_EQ(exitStatus(app, 10), 0);
    // The watcher ends once the application is gone.
    EXPECT_TRUE(exitStatus(watcher, 15).has_value());
}

} // namespace
