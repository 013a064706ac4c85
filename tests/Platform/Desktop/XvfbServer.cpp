/*
 * Starts helper programs for the desktop tests and makes sure that they end. Programs are launched
 * by spawnWith and held by a Child, which owns the pid until the program is reaped. XvfbServer
 * uses both: it starts a server with a pipe, reads the display number from it, then keeps the
 * server as a Child and runs further programs on that display.
 */
#include "tests/Platform/Desktop/XvfbServer.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform::testing {

namespace {

// Returns the new pid, or -1 on failure. An empty display leaves DISPLAY unset rather than
// inherited; a negative keepFd passes no extra descriptor.
pid_t spawnWith(const std::vector<std::string>& argv, const std::string& display, int keepFd) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    // These hold pointers into argv and env, so neither may change until the spawn is done. Both
    // lists must end with a null pointer.
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The copy lacks the close-on-exec flag of the original, so the program keeps it as descriptor
    // 3.
    if (keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A program inherits its parent's signal mask. An empty one lets SIGTERM from stop() through
    // even if the caller has it blocked.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

Child::Child(const std::vector<std::string>& argv, const std::string& display)
    : pid_(spawnWith(argv, display, -1)) {}

Child::Child(Child&& other) noexcept : pid_(other.pid_) {
    other.pid_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

Child Child::adopt(pid_t pid) {
    Child child;
    child.pid_ = pid;
    return child;
}

Child::~Child() {
    stop();
}

// Does nothing once the program has been reaped, so a pid the system may have reused is not
// signalled.
void Child::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (wait(2.0) == -1) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

// Polls every 5 ms and checks at least once, even for 0 seconds. A time-out leaves pid_ set, so
// the killing is left to stop().
int Child::wait(double seconds) {
    if (pid_ <= 0) return -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return status;
        }
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

XvfbServer::XvfbServer(const std::string& screen) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // Suites that keep one server for the whole process never stop it themselves (Qt must outlive it): the
    // kernel ends it when this process ends, so no server outlives its test.
    pid_t pid = spawnWith({"setpriv", "--pdeathsig", "KILL", "Xvfb", "-displayfd", "3", "-nolisten", "tcp",
                           "-noreset", "-screen", "0", screen},
                          "", fds[1]);
    // With the parent's copy closed, a server that dies early ends the read below at once instead
    // of after 10 s.
    close(fds[1]);
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The number may arrive in pieces and is complete only with its newline: "12" and then "3\n"
    // give ":123".
    while (pid > 0 && number.find('\n') == std::string::npos) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[32];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    // Held before the check, so that a server that never got ready is killed too.
    server_ = Child::adopt(pid);
    // Otherwise display_ stays empty, and running() returns false.
    if (number.find('\n') != std::string::npos) display_ = ":" + number.substr(0, number.find('\n'));
}

int XvfbServer::run(const std::vector<std::string>& argv, double seconds) const {
    Child child(argv, display_);
    int status = child.wait(seconds);
    // A program ended by a signal has no exit status and counts as -1, like a time-out. After a
    // time-out, the child's destructor kills it.
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

} // namespace platform::testing
