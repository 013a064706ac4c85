#include "Platform/Desktop/UrlIntake.h"
#include "Platform/Core/PosixMainLoop.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using platform::PosixMainLoop;
using platform::UrlIntake;
using platform::testing::TempFolder;

namespace {

// A started probe process with its standard output on a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string seen;
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }
};

std::unique_ptr<Child> spawnProbe(const std::string& folder, int readyAfterMs, int runMs,
                                  const char* argument = nullptr) {
    auto child = std::make_unique<Child>();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> args = {URL_INTAKE_PROBE, folder, std::to_string(readyAfterMs),
                                     std::to_string(runMs)};
    if (argument) args.push_back(argument);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn(&child->pid, URL_INTAKE_PROBE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    child->out = fds[0];
    return child;
}

// Runs the loop until the child exits (its exit status) or the bound passes (-1).
int exitWhileServing(PosixMainLoop& loop, Child& child, double seconds = 5.0) {
    int64_t until = loop.nowNs() + static_cast<int64_t>(seconds * 1e9);
    while (loop.nowNs() < until) {
        int status = 0;
        if (waitpid(child.pid, &status, WNOHANG) == child.pid) {
            child.pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        loop.runOnce(0.005);
    }
    return -1;
}

// Reads the child's output until it holds `text` or the bound passes.
bool waitForOutput(Child& child, const std::string& text, int ms = 5000) {
    while (child.seen.find(text) == std::string::npos) {
        pollfd p{child.out, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char buffer[512];
        ssize_t n = read(child.out, buffer, sizeof buffer);
        if (n <= 0) return false;
        child.seen.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// A raw client in this process: connects, sends, and closes its side (or keeps it open).
int connectTo(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void sendAndClose(const std::string& path, const std::string& message) {
    int fd = connectTo(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
    shutdown(fd, SHUT_WR);
    close(fd);
}

void serveFor(PosixMainLoop& loop, double seconds) {
    int64_t until = loop.nowNs() + static_cast<int64_t>(seconds * 1e9);
    while (loop.nowNs() < until)
        loop.runOnce(0.005);
}

// The test process as the primary instance, with what it is handed.
struct Primary {
    TempFolder temp;
    std::string folder = temp / "velaquor";
    PosixMainLoop loop;
    std::unique_ptr<UrlIntake> intake;
    std::vector<std::string> got;

    explicit Primary(const std::string& argument = "") {
        mkdir(folder.c_str(), 0700);
        auto start = UrlIntake::start(folder, argument, loop,
                                      [this](int fd, auto fn) { return loop.watchFd(fd, std::move(fn)); });
        EXPECT_EQ(start.outcome, UrlIntake::Outcome::primary) << start.error;
        intake = std::move(start.intake);
        if (!intake) return;
        intake->onURL([this](const std::string& url) { got.push_back(url); });
        intake->onReopen([this] { got.push_back("(reopen)"); });
    }
};

} // namespace

TEST(UrlIntake, AcceptsOnlyOurSchemeWithinTheSizeLimit) {
    struct Case {
        std::string message;
        bool accepted;
    };
    const std::string prefix = "velaquor://working?from=";
    const Case cases[] = {
        {"velaquor://logo?on=1", true},
        {"VelaQuor://clear", true},
        {"velaquor:", true},
        {prefix + std::string(UrlIntake::kMaxMessageBytes - prefix.size(), 'a'), true},
        {prefix + std::string(UrlIntake::kMaxMessageBytes - prefix.size() + 1, 'a'), false},
        {"https://example.com", false},
        {"velaquor-settings:logo", false},
        {"velaquo://x", false},
        {"velaquor", false},
        {std::string("velaquor://clear\0x", 18), false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlIntake::accepts(c.message), c.accepted) << c.message.substr(0, 40);
}

TEST(UrlIntake, FolderIsOursAndClosedToOthers) {
    TempFolder temp;
    std::string error;
    std::string runtime = temp / "run";
    mkdir(runtime.c_str(), 0700);
    std::string made = UrlIntake::folderFor(runtime.c_str(), temp.path(), error);
    EXPECT_EQ(made, runtime + "/velaquor") << error;
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Without a runtime folder (or a relative one): a folder named by uid in the fallback base.
    std::string fallback = temp.path() + "/velaquor-" + std::to_string(getuid());
    EXPECT_EQ(UrlIntake::folderFor(nullptr, temp.path(), error), fallback);
    EXPECT_EQ(UrlIntake::folderFor("relative", temp.path(), error), fallback);

    // A folder others may enter, or a link put in its place, is refused.
    chmod(fallback.c_str(), 0755);
    EXPECT_EQ(UrlIntake::folderFor(nullptr, temp.path(), error), "");
    EXPECT_NE(error.find("open to other users"), std::string::npos) << error;
    rmdir(fallback.c_str());
    ASSERT_EQ(symlink(made.c_str(), fallback.c_str()), 0);
    EXPECT_EQ(UrlIntake::folderFor(nullptr, temp.path(), error), "");
    EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
    unlink(fallback.c_str());
    if (getuid() == 0) {
        // As root: a folder of another user in the fallback's place.
        mkdir(fallback.c_str(), 0700);
        ASSERT_EQ(chown(fallback.c_str(), 65534, 65534), 0);
        EXPECT_EQ(UrlIntake::folderFor(nullptr, temp.path(), error), "");
        EXPECT_NE(error.find("another user"), std::string::npos) << error;
    }
}

// Real processes, bounded: each sender exits within the 5 s bound.
TEST(UrlIntake, HoldsForwardedMessagesUntilReadyThenDeliversThemInOrder) {
    Primary p("velaquor://working?from=Launch");
    ASSERT_TRUE(p.intake);
    struct Sender {
        const char* argument;
    };
    const Sender senders[] = {
        {"velaquor://active?from=A"}, {nullptr}, {"https://example.com"}, {"velaquor://clear"}};
    for (const auto& s : senders) {
        auto child = spawnProbe(p.folder, 0, 0, s.argument);
        EXPECT_EQ(exitWhileServing(p.loop, *child), 0) << (s.argument ? s.argument : "(none)");
    }
    serveFor(p.loop, 0.02);
    EXPECT_TRUE(p.got.empty());
    p.intake->setReady();
    EXPECT_EQ(p.got, (std::vector<std::string>{"velaquor://working?from=Launch", "velaquor://active?from=A",
                                               "(reopen)", "velaquor://clear"}));
    // Once ready, a message is delivered as it arrives.
    auto late = spawnProbe(p.folder, 0, 0, "velaquor://logo?on=1");
    EXPECT_EQ(exitWhileServing(p.loop, *late), 0);
    ASSERT_EQ(p.got.size(), 5u);
    EXPECT_EQ(p.got.back(), "velaquor://logo?on=1");
}

TEST(UrlIntake, DropsOversizeMessagesAndNeverWaitsOnASlowClient) {
    Primary p;
    ASSERT_TRUE(p.intake);
    p.intake->setReady();
    int slow = connectTo(p.intake->socketPath());
    ASSERT_GE(slow, 0);
    [[maybe_unused]] auto n = send(slow, "velaquor://act", 14, MSG_NOSIGNAL);
    const std::string prefix = "velaquor://working?from=";
    std::string limit = prefix + std::string(UrlIntake::kMaxMessageBytes - prefix.size(), 'b');
    sendAndClose(p.intake->socketPath(), limit + "b");
    sendAndClose(p.intake->socketPath(), limit);
    sendAndClose(p.intake->socketPath(), "velaquor://clear");
    serveFor(p.loop, 0.1);
    // The half-sent message holds nothing up; the oversize one is gone.
    ASSERT_EQ(p.got.size(), 2u);
    EXPECT_EQ(p.got[0], limit);
    EXPECT_EQ(p.got[1], "velaquor://clear");
    // The slow client is dropped after its second without delivering its half.
    int64_t start = p.loop.nowNs();
    bool closed = false;
    while (!closed && p.loop.nowNs() - start < 3'000'000'000) {
        p.loop.runOnce(0.01);
        char c;
        closed = recv(slow, &c, 1, MSG_DONTWAIT) == 0;
    }
    EXPECT_TRUE(closed);
    close(slow);
    EXPECT_EQ(p.got.size(), 2u);
}

// As root the test can connect as another user through the private folder (file-system uid 0): the peer check
// alone must refuse it.
TEST(UrlIntake, RefusesAnotherUsersMessage) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    Primary p;
    ASSERT_TRUE(p.intake);
    p.intake->setReady();
    std::string path = p.intake->socketPath();
    pid_t pid = fork();
    if (pid == 0) {
        if (setresuid(65534, 65534, 0) != 0) _exit(3);
        setfsuid(0);
        int fd = connectTo(path);
        if (fd < 0) _exit(4);
        const char message[] = "velaquor://clear";
        send(fd, message, sizeof message - 1, MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        pollfd pf{fd, POLLIN, 0};
        poll(&pf, 1, 2000);
        _exit(0);
    }
    Child child;
    child.pid = pid;
    EXPECT_EQ(exitWhileServing(p.loop, child), 0);
    sendAndClose(path, "velaquor://logo?on=1");
    serveFor(p.loop, 0.05);
    EXPECT_EQ(p.got, (std::vector<std::string>{"velaquor://logo?on=1"}));
}

// Real processes, bounded by 5 s waits and killed by pid.
TEST(UrlIntake, ASecondInstanceForwardsToTheRunningOneAndAStaleSocketIsReplaced) {
    TempFolder temp;
    std::string folder = temp / "velaquor";
    mkdir(folder.c_str(), 0700);
    // A socket left by an instance that died: bound, never unlinked, nobody listening, no lock held.
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/socket", folder.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
    auto primary = spawnProbe(folder, 0, 5000, "velaquor://working?from=First");
    ASSERT_TRUE(waitForOutput(*primary, "primary\n"));

    // This process is now the second instance: it forwards and learns it is not the primary.
    PosixMainLoop loop;
    auto watch = [&](int fd, auto fn) { return loop.watchFd(fd, std::move(fn)); };
    auto second = UrlIntake::start(folder, "velaquor://alert?from=Second", loop, watch);
    EXPECT_EQ(second.outcome, UrlIntake::Outcome::forwarded) << second.error;
    EXPECT_FALSE(second.intake);
    auto third = UrlIntake::start(folder, "", loop, watch);
    EXPECT_EQ(third.outcome, UrlIntake::Outcome::forwarded) << third.error;
    EXPECT_TRUE(waitForOutput(*primary, "reopen\n")) << primary->seen;
    EXPECT_EQ(primary->seen,
              "primary\nurl velaquor://working?from=First\nurl velaquor://alert?from=Second\nreopen\n");

    // Once the primary has gone, the next start is the primary again.
    kill(primary->pid, SIGKILL);
    waitpid(primary->pid, nullptr, 0);
    primary->pid = -1;
    auto next = UrlIntake::start(folder, "", loop, watch);
    EXPECT_EQ(next.outcome, UrlIntake::Outcome::primary) << next.error;
}
