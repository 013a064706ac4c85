// The watcher as a real second process of the Velaquor executable, with its own preferences folder and
// simulation folder.
#include "Platform/Preferences/Preferences.h"
#include "Platform/Sim/SimFolder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// The program is judged from outside, by its exit status, its standard error and what it leaves in
// the two folders. The helpers open those folders afresh for each question, because the changes
// they look for are made by another process.
struct WatcherProcess : ::testing::Test {
    // Has to stay the first member: members are initialised in the order of their declaration, and
    // config, sim and errors take their paths from it.
    platform::testing::TempFolder home;
    std::string config = home / "config";
    std::string sim = home / "sim";

    void SetUp() override {
        ASSERT_FALSE(home.path().empty());
        platform::testing::TestPlatform tp;
        platform::PreferencesRegistry disk(platform::PreferencesRegistry::plistFiles(config + "/velaquor"),
                                           tp.loop);
        // Every test starts with the request on disk, since whether it is still there afterwards
        // is what tells a give-back from a refusal.
        ASSERT_TRUE(disk.domain(platform::kAppDomain).set("lidAwakeRequested", true));
    }

    bool requestStored() {
        platform::testing::TestPlatform tp;
        platform::PreferencesRegistry disk(platform::PreferencesRegistry::plistFiles(config + "/velaquor"),
                                           tp.loop);
        return disk.domain(platform::kAppDomain).boolFor("lidAwakeRequested");
    }

    pid_t spawnWatcher(pid_t application) {
        return spawn({VELAQUOR_EXECUTABLE, "--watch-lid", std::to_string(application)});
    }

    // Runs the program with the test's folders; its standard error goes to `errors`.
    pid_t spawn(std::vector<std::string> arguments) {
        // The child inherits nothing: it gets these four variables alone, so its home,
        // configuration, state and simulation folders are all within the temporary folder.
        std::vector<std::string> env{"HOME=" + home.path(), "XDG_CONFIG_HOME=" + config,
                                     "XDG_STATE_HOME=" + home.path() + "/state", "VELAQUOR_SIM_DIR=" + sim};
        // The pointers lead into the strings of env and arguments, so neither vector may change
        // until posix_spawn has returned. Both arrays must end in a null pointer.
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // O_TRUNC empties the file at each start, so errorText gives the output of the latest run
        // only, also when one test spawns several times.
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t child = 0;
        // The program must be given as a path, as posix_spawn does not search PATH. It returns an
        // error number on failure, which becomes -1 here and stops the test at its ASSERT_GT.
        int failed = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return failed ? -1 : child;
    }

    std::string errorText() const {
        std::ifstream in(errors);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    bool sleepDisabledStored() {
        platform::SimFolder folder(sim);
        // Held in a local so that the pointer from find stays valid while it is read. A missing
        // key gives false.
        const platform::Value::Dictionary machine = folder.machine();
        const platform::Value* v = machine.find("clamshellSleepDisabled");
        return v && v->asBool() == std::optional<bool>(true);
    }

    std::string errors = home / "errors";

    // The exit status, or -1 when the process is still running after the time.
    static int waitExit(pid_t pid, double seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            // A process ended by a signal gives 128, which matches neither 0 nor 2, the statuses
            // the tests expect.
            if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Kills and then collects the process, so a watcher that hangs fails its test without
        // outliving it.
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
            // While the child kept its own copy of the write end, read would never see the end of
            // the pipe, and closing writeEnd in the test would not end the child.
            close(fds[1]);
            char c;
            while (read(fds[0], &c, 1) > 0) {
            }
            // _exit skips the exit handlers and the flushing of buffers that the fork copied from
            // the test program.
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
    // Collecting the child frees its id. Until then it would remain as a zombie that still holds
    // the id.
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
    // Leaves time for the first pass, which comes one second after the watcher begins, so the
    // request is checked after the watcher had a chance to look at a living application.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(requestStored());
    close(end);
    // The application is a child of this test, so it keeps its id until it is collected here. Only
    // then can the watcher find it gone.
    waitpid(app, nullptr, 0);
    EXPECT_EQ(waitExit(watcher, 10), 0);
    EXPECT_FALSE(requestStored());
}

// An id that cannot be the application's would count as an application already gone, and the watcher would
// give back the lid-awake request of the application that is running.
TEST_F(WatcherProcess, RefusesAnIdThatCannotBeTheApplications) {
    int end = -1;
    pid_t app = stayingApplication(end);
    ASSERT_GT(app, 0);
    {
        platform::SimFolder folder(sim);
        // Set to true beforehand, so that a refused start which gave the setting back would show
        // as a change.
        const platform::SimFolder::Changes disabled{{"clamshellSleepDisabled", platform::Value(true)}};
        ASSERT_TRUE(folder.setMachine(disabled));
    }
    const std::string exe = VELAQUOR_EXECUTABLE;
    // In the last case the shell takes the word after its script as $0, which is how the script
    // gets the path of the executable.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{exe, "--watch-lid", "0"}, "Velaquor: --watch-lid: 0 cannot be the application's process id\n"},
        {{exe, "--watch-lid", "-1"}, "Velaquor: --watch-lid: -1 cannot be the application's process id\n"},
        // The shell's id becomes the watcher's own once it executes the program.
        {{"/bin/sh", "-c", "exec \"$0\" --watch-lid $$", exe}, " is the watcher's own process id\n"},
    };
    for (const auto& [arguments, message] : cases) {
        pid_t watcher = spawn(arguments);
        ASSERT_GT(watcher, 0);
        // Status 2 marks a refused id, while a watcher that finds its application gone ends with
        // 0.
        EXPECT_EQ(waitExit(watcher, 10), 2) << arguments.back();
        // Only the end is compared, because the last message begins with a process id that is not
        // known beforehand.
        EXPECT_TRUE(errorText().ends_with(message)) << errorText();
        EXPECT_TRUE(requestStored()) << arguments.back();
        EXPECT_TRUE(sleepDisabledStored()) << arguments.back();
    }
    close(end);
    waitpid(app, nullptr, 0);
}

} // namespace
