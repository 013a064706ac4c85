#include "Platform/Sim/Processes.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

using testing::TempFolder;

bool waitEnded(const std::shared_ptr<ChildProcess>& p, double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (p->isRunning() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return !p->isRunning();
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Processes, ChildrenAreReapedWithTheirStatus) {
    struct Case {
        const char* script;
        int status;
    } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + SIGTERM}};
    for (auto c : cases) {
        auto r = spawnProcess("/bin/sh", {"-c", c.script});
        ASSERT_TRUE(r.process) << r.error;
        int32_t pid = r.process->pid();
        ASSERT_TRUE(waitEnded(r.process)) << c.script;
        EXPECT_EQ(r.process->exitStatus(), c.status) << c.script;
        // Reaped: no zombie is left behind under that id.
        struct stat st{};
        EXPECT_NE(::stat(("/proc/" + std::to_string(pid)).c_str(), &st), 0) << c.script;
        EXPECT_EQ(probeProcess(pid), ProbeResult::gone);
    }
}

TEST(Processes, ChildrenStartClean) {
    TempFolder temp;
    // What the application does to itself must not reach its children: a blocked signal, an ignored one and a
    // descriptor without close-on-exec.
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &previous), 0);
    auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    std::string out = temp / "status";
    std::string script = "grep -E '^Sig(Blk|Ign)' /proc/self/status > '" + out + "'; if [ -e /proc/$$/fd/" +
                         std::to_string(leaked) + " ]; then echo leaked >> '" + out + "'; fi";
    auto r = spawnProcess("/bin/sh", {"-c", script}, {{"VELAQUOR_TEST_MARK", "1"}});
    ::close(leaked);
    std::signal(SIGPIPE, oldPipe);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(r.process) << r.error;
    ASSERT_TRUE(waitEnded(r.process));
    std::string status = slurp(out);
    EXPECT_NE(status.find("SigBlk:\t0000000000000000"), std::string::npos) << status;
    // glibc's spawn leaves its two internal thread signals (32 and 33) ignored; the C library of any program
    // takes those over itself. No other signal may stay ignored.
    size_t ign = status.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos) << status;
    uint64_t ignored = std::stoull(status.substr(ign + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & ~((1ull << 31) | (1ull << 32)), 0u) << status;
    EXPECT_EQ(status.find("leaked"), std::string::npos) << status;
}

TEST(Processes, EnvironmentIsPassedAndLaunchFailuresReported) {
    TempFolder temp;
    std::string out = temp / "env";
    auto r = spawnProcess("/bin/sh", {"-c", "printf %s \"$VELAQUOR_SIM_DIR\" > '" + out + "'"},
                          {{"VELAQUOR_SIM_DIR", "/tmp/some-sim"}});
    ASSERT_TRUE(r.process);
    ASSERT_TRUE(waitEnded(r.process));
    EXPECT_EQ(slurp(out), "/tmp/some-sim");

    auto missing = spawnProcess("/nonexistent/velaquor", {});
    EXPECT_FALSE(missing.process);
    EXPECT_FALSE(missing.error.empty());
    auto relative = spawnProcess("sh", {});
    EXPECT_FALSE(relative.process);
}

TEST(Processes, Probe) {
    EXPECT_EQ(probeProcess(0), ProbeResult::invalid);
    EXPECT_EQ(probeProcess(-5), ProbeResult::invalid);
    EXPECT_EQ(probeProcess(static_cast<int32_t>(::getpid())), ProbeResult::invalid);
    EXPECT_EQ(probeProcess(1), ProbeResult::alive) << "init exists, whether or not we may signal it";
    auto r = spawnProcess("/bin/sh", {"-c", "sleep 5"});
    ASSERT_TRUE(r.process);
    EXPECT_EQ(probeProcess(r.process->pid()), ProbeResult::alive);
    ::kill(r.process->pid(), SIGKILL);
    ASSERT_TRUE(waitEnded(r.process));
    EXPECT_EQ(r.process->exitStatus(), 128 + SIGKILL);
}

TEST(Processes, InstancesOfAnExecutable) {
    auto r = spawnProcess("/bin/sh", {"-c", "sleep 5; true"});
    auto watcher = spawnProcess("/bin/sh", {"-c", "sleep 5; true", "--watch-lid"});
    ASSERT_TRUE(r.process && watcher.process);
    // /bin/sh may be a link; the kernel names the file it ran. Until a child has called exec it still shows this
    // test's executable, so wait (boundedly) for both to have made the switch.
    auto exeOf = [](pid_t pid) {
        char target[4096];
        ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target);
        return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
    };
    // The kernel names the new executable a moment before the new arguments are readable (cmdline reads empty
    // in between), so wait for both.
    auto argumentsOf = [](pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string self = exeOf(::getpid());
    std::string shell;
    for (int i = 0; i < 5000; ++i) {
        shell = exeOf(r.process->pid());
        if (!shell.empty() && shell != self && exeOf(watcher.process->pid()) == shell &&
            !argumentsOf(r.process->pid()).empty() &&
            argumentsOf(watcher.process->pid()).find("--watch-lid") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(shell.empty());
    ASSERT_NE(shell, self);
    auto found = processesRunning(shell, "--watch-lid");
    EXPECT_NE(std::find(found.begin(), found.end(), r.process->pid()), found.end());
    EXPECT_EQ(std::find(found.begin(), found.end(), watcher.process->pid()), found.end());
    ::kill(r.process->pid(), SIGKILL);
    ::kill(watcher.process->pid(), SIGKILL);
    EXPECT_TRUE(waitEnded(r.process));
    EXPECT_TRUE(waitEnded(watcher.process));
}

} // namespace
} // namespace platform
