// The real VelaquorControl against the real Velaquor, headless, each test with folders of its own: the
// control reaches a running copy, starts one in the background when none runs, and says when it cannot.
// Bounded in time; every Velaquor is killed by its pid (the one it writes into its instance lock).
#include "tests/support/TempFolder.h"

#include "tests/support/ProcessSandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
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

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using proctest::readFile;
using proctest::squeezed;
using proctest::waitFor;

struct Outcome {
    std::optional<int> status; // nothing: it did not exit in time (then it was killed)
    std::string out, err;
};

class ControlProcess : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* sub : {"run", "home", "config", "sim"})
            fs::create_directories(root / sub);
        fs::permissions(root / "run", fs::perms::owner_all);
    }

    void TearDown() override {
        for (pid_t pid : children)
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        // A Velaquor the control started is not our child; its pid is in its instance lock.
        if (auto pid = instancePid(); pid && kill(*pid, 0) == 0) {
            kill(*pid, SIGKILL);
            waitFor(5, [&] { return kill(*pid, 0) != 0; });
        }
    }

    std::vector<std::string> environment() const {
        // No sound server: the application hears silence rather than the machine's own.
        return proctest::sandboxEnvironment(root.path(), {"PULSE_SERVER=unix:" + (root / "no-pulse")});
    }

    // Starts a program with the test's folders; stdout and stderr into files named after `tag`.
    pid_t start(const std::string& program, std::vector<std::string> arguments, const std::string& tag) {
        pid_t pid = proctest::spawn(program, std::move(arguments), environment(), root / tag);
        if (pid > 0) children.push_back(pid);
        return pid;
    }

    std::optional<int> exitStatus(pid_t pid, double seconds) {
        std::optional<int> status = proctest::exitStatus(pid, seconds);
        if (status) std::erase(children, pid);
        return status;
    }

    Outcome control(const std::vector<std::string>& arguments,
                    const std::string& program = VELAQUOR_CONTROL) {
        static int count = 0;
        std::string tag = "control-" + std::to_string(++count);
        Outcome run;
        pid_t pid = start(program, arguments, tag);
        if (pid < 0) return run;
        run.status = exitStatus(pid, 20);
        run.out = readFile(root / (tag + ".out"));
        run.err = readFile(root / (tag + ".err"));
        return run;
    }

    std::string preferences() {
        return squeezed(readFile(root / "config/velaquor/co.ketterfold.velaquor.plist"));
    }
    bool published(bool on) {
        return preferences().find(std::string("<key>controlLogoOn</key><") + (on ? "true" : "false") +
                                  "/>") != std::string::npos;
    }
    std::optional<int> ledMode() {
        std::string led = squeezed(readFile(root / "sim/led.plist"));
        auto at = led.find("<key>mode</key><integer>");
        if (at == std::string::npos) return std::nullopt;
        return std::atoi(led.c_str() + at + std::strlen("<key>mode</key><integer>"));
    }
    bool socketBound() { return fs::exists(root / "run/velaquor/socket"); }
    std::optional<pid_t> instancePid() {
        std::string text = readFile(root / "run/velaquor/instance.lock");
        if (text.empty()) return std::nullopt;
        return static_cast<pid_t>(std::atoi(text.c_str()));
    }

    pid_t startLit() {
        pid_t pid = start(VELAQUOR_EXECUTABLE, {"--demo"}, "velaquor");
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(waitFor(15, [&] { return ledMode() == 2 && published(true) && socketBound(); }))
            << "the application did not light the logo";
        return pid;
    }

    platform::testing::TempFolder root;
    std::vector<pid_t> children;
};

TEST_F(ControlProcess, OffOnAndToggleReachTheRunningApplicationAndStatusFollows) {
    pid_t app = startLit();
    EXPECT_EQ(control({"status"}).out, "On\n");

    Outcome off = control({"off"});
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_TRUE(waitFor(5, [&] { return ledMode() == 0 && published(false); })) << "the logo did not go off";
    EXPECT_EQ(control({"status"}).out, "Off\n");

    Outcome toggle = control({"toggle"});
    EXPECT_EQ(toggle.status, 0) << toggle.err;
    EXPECT_TRUE(waitFor(5, [&] { return ledMode() == 2 && published(true); })) << "toggle did not turn it on";
    EXPECT_EQ(control({"status"}).out, "On\n");

    EXPECT_EQ(instancePid(), app) << "the control started a second application";
    kill(app, SIGTERM);
    EXPECT_EQ(exitStatus(app, 10), 0);
}

TEST_F(ControlProcess, WithNoApplicationRunningItStartsOneInTheBackgroundThatTakesTheURL) {
    auto begun = Clock::now();
    Outcome off = control({"off"});
    double took = std::chrono::duration<double>(Clock::now() - begun).count();
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_LT(took, 15) << "the control waited for the application to end";
    auto pid = instancePid();
    ASSERT_TRUE(pid.has_value()) << "no application was started";
    EXPECT_EQ(kill(*pid, 0), 0) << "the started application is not running";
    // It runs in a session of its own, so the caller's terminal closing does not end it.
    EXPECT_EQ(getsid(*pid), *pid);
    EXPECT_TRUE(waitFor(15, [&] { return published(false) && ledMode() == 0; }))
        << "the started application did not turn the logo off once launched";

    // A second command reaches the copy that now runs, without starting another.
    EXPECT_EQ(control({"on"}).status, 0);
    EXPECT_TRUE(waitFor(5, [&] { return ledMode() == 2 && published(true); }));
    EXPECT_EQ(instancePid(), pid);
    kill(*pid, SIGTERM);
    EXPECT_TRUE(waitFor(10, [&] { return kill(*pid, 0) != 0; }));
}

TEST_F(ControlProcess, AnApplicationWithoutTheLogoIgnoresTheURLAndTheHandOverStillSucceeds) {
    for (const char* step : {"model Mac15,3", "logo off"}) {
        std::vector<std::string> words;
        std::istringstream in(step);
        for (std::string w; in >> w;)
            words.push_back(w);
        pid_t sim = start(VELAQUOR_SIM, words, "sim");
        ASSERT_EQ(exitStatus(sim, 10), 0) << step;
    }
    pid_t app = start(VELAQUOR_EXECUTABLE, {}, "velaquor");
    ASSERT_TRUE(waitFor(15, [&] { return socketBound() && instancePid() == app; }));
    Outcome off = control({"off"});
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_FALSE(waitFor(1.5, [&] { return published(false); })) << "the no-logo path took the URL";
    EXPECT_EQ(control({"status"}).out, "On\n");
    // Killed by the tear-down: on this path the application watches no termination signals.
}

TEST_F(ControlProcess, ItFailsWithAMessageWhenItCannotHandTheURLOver) {
    // Alone in a folder, the control finds no Velaquor to start.
    fs::create_directories(root / "alone");
    fs::copy_file(VELAQUOR_CONTROL, root / "alone/VelaquorControl");
    Outcome lonely = control({"on"}, root / "alone/VelaquorControl");
    EXPECT_EQ(lonely.status, 1);
    EXPECT_NE(lonely.err.find("not found"), std::string::npos) << lonely.err;
    EXPECT_FALSE(instancePid().has_value());

    // A Velaquor beside it that fails at once.
    std::ofstream(root / "alone/Velaquor") << "#!/bin/sh\nexit 3\n";
    fs::permissions(root / "alone/Velaquor", fs::perms::owner_all);
    Outcome failing = control({"off"}, root / "alone/VelaquorControl");
    EXPECT_EQ(failing.status, 1);
    EXPECT_NE(failing.err.find("status 3"), std::string::npos) << failing.err;
}

TEST_F(ControlProcess, BadArgumentsGiveTheUsageAndStatusTwo) {
    for (std::vector<std::string> arguments : {std::vector<std::string>{}, {"of"}, {"on", "now"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        Outcome run = control(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("usage: VelaquorControl status | on | off | toggle"), std::string::npos);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(fs::exists(root / "config/velaquor")) << "the control wrote preferences";
}

} // namespace
