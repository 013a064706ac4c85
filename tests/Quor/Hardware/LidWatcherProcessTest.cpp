// The watcher as a real second process of the Velaquor executable, with its own preferences folder and
// simulation folder.
#include "Platform/Preferences/Preferences.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

struct WatcherProcess : ::testing::Test {
    platform::testing::TempFolder home;
    std::string config = home / "config";
    std::string sim = home / "sim";

    void SetUp() override {
        ASSERT_FALSE(home.path().empty());
        platform::testing::TestPlatform tp;
        platform::PreferencesRegistry disk(platform::PreferencesRegistry::plistFiles(config + "/velaquor"), tp.loop);
        ASSERT_TRUE(disk.domain(platform::kAppDomain).set("lidAwakeRequested", true));
    }

    bool requestStored() {
        platform::testing::TestPlatform tp;
        platform::PreferencesRegistry disk(platform::PreferencesRegistry::plistFiles(config + "/velaquor"), tp.loop);
        return disk.domain(platform::kAppDomain).boolFor("lidAwakeRequested");
    }

    pid_t spawnWatcher(pid_t application) {
        std::vector<std::string> env{"HOME=" + home.path(), "XDG_CONFIG_HOME=" + config,
                                     "XDG_STATE_HOME=" + home.path() + "/state", "VELAQUOR_SIM_DIR=" + sim};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = VELAQUOR_EXECUTABLE, flag = "--watch-lid", pid = std::to_string(application);
        char* argv[] = {exe.data(), flag.data(), pid.data(), nullptr};
        pid_t child = 0;
        if (posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
        return child;
    }

    // The exit status, or -1 when the process is still running after the time.
    static int waitExit(pid_t pid, double seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }

    // A process that ends when told (its stdin closes).
    static pid_t stayingApplication(int& writeEnd) {
        int fds[2];
        // Close-on-exec, so the watcher does not hold the write end open.
        if (pipe2(fds, O_CLOEXEC) != 0) return -1;
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[1]);
            char c;
            while (read(fds[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(fds[0]);
        writeEnd = fds[1];
        return pid;
    }
};

TEST_F(WatcherProcess, ApplicationAlreadyGone) {
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);

    pid_t watcher = spawnWatcher(dead);
    ASSERT_GT(watcher, 0);
    EXPECT_EQ(waitExit(watcher, 10), 0);
    EXPECT_FALSE(requestStored());
}

TEST_F(WatcherProcess, ApplicationEndsWhileWatched) {
    int end = -1;
    pid_t app = stayingApplication(end);
    ASSERT_GT(app, 0);
    pid_t watcher = spawnWatcher(app);
    ASSERT_GT(watcher, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(requestStored());
    close(end);
    waitpid(app, nullptr, 0);
    EXPECT_EQ(waitExit(watcher, 10), 0);
    EXPECT_FALSE(requestStored());
}

} // namespace
