// The real Velaquor executable, headless on Qt's offscreen platform, each run with folders of its own: one
// instance per user, URL forwarding, the three termination signals and the lid watcher's name. Bounded in
// time; every child is killed by its pid when a check fails.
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

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The text without white space, so that property-list keys and values read as neighbours.
std::string squeezed(std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    return text;
}

// Polls until the condition holds or the seconds run out.
template <class F> bool waitFor(double seconds, F condition) {
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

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
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            bool replaced = false;
            for (const char* name : {"XDG_RUNTIME_DIR=", "HOME=", "XDG_CONFIG_HOME=", "VELAQUOR_SIM_DIR=",
                                     "QT_QPA_PLATFORM=", "XDG_STATE_HOME=", "DISPLAY=", "WAYLAND_DISPLAY="})
                if (entry.rfind(name, 0) == 0) replaced = true;
            if (!replaced) env.push_back(entry);
        }
        env.push_back("XDG_RUNTIME_DIR=" + root.path() + "/run");
        env.push_back("HOME=" + root.path() + "/home");
        env.push_back("XDG_CONFIG_HOME=" + root.path() + "/config");
        env.push_back("VELAQUOR_SIM_DIR=" + root.path() + "/sim");
        env.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        arguments.insert(arguments.begin(), VELAQUOR_EXECUTABLE);
        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, VELAQUOR_EXECUTABLE, nullptr, nullptr, argv.data(), envp.data()) != 0)
            return -1;
        children.push_back(pid);
        return pid;
    }

    // The exit status, or nothing when the process did not end within the seconds (or did not exit).
    std::optional<int> exitStatus(pid_t pid, double seconds) {
        int status = 0;
        bool ended = waitFor(seconds, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) return std::nullopt;
        std::erase(children, pid);
        if (!WIFEXITED(status)) return -1000 - (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return WEXITSTATUS(status);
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
