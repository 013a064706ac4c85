/*
 * Delivers one URL to a running application over a Unix stream socket, and launches the
 * application with that URL as its argument when nothing listens there. handOver connects first;
 * only an absent or refusing socket leads on to spawnInBackground and then awaitStart, which
 * watches both the child's exit and the socket until one settles the matter or time runs out. A
 * Handover starts out as failed, so a path that succeeds has to set its outcome explicitly.
 */
#include "VelaquorControl/AppHandover.h"

#include "Platform/Desktop/UrlIntake.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace velaquorcontrol {

namespace {

// The intake's socket in its folder; the application binds it under its instance lock.
constexpr const char* kSocketName = "socket";

// nobody is kept apart from failed because it alone permits a launch; after any other error a copy
// may well be running.
enum class Connect { connected, nobody, failed };

Connect connectTo(const std::string& path, int& fd, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating NUL has to fit too: where sun_path has 108 bytes, as on Linux, the longest
    // path accepted is 107.
    if (path.size() >= sizeof address.sun_path) {
        error = "socket path too long: " + path;
        return Connect::failed;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return Connect::failed;
    }
    // On success the open descriptor passes to the caller, who must close it; otherwise it is
    // closed below and fd goes back to -1.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return Connect::connected;
    // Saved first, since close may overwrite errno.
    int failure = errno;
    close(fd);
    fd = -1;
    // No socket, or one left by a copy that has gone: nobody runs.
    if (failure == ENOENT || failure == ECONNREFUSED) return Connect::nobody;
    error = "connect " + path + ": " + std::strerror(failure);
    return Connect::failed;
}

bool sendAll(int fd, const std::string& data, std::string& error) {
    size_t done = 0;
    while (done < data.size()) {
        // send may take only part of the data, so the loop resumes at done. MSG_NOSIGNAL turns a
        // vanished reader into an EPIPE error instead of a SIGPIPE that would end this process.
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = std::string("send: ") + std::strerror(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Ending the write half gives the reader its end of file while the descriptor stays open for
    // the wait below.
    if (shutdown(fd, SHUT_WR) != 0) {
        error = std::string("send: ") + std::strerror(errno);
        return false;
    }
    // The application closes once it has the message; waiting for that keeps the order of quick callers.
    pollfd p{fd, POLLIN, 0};
    // The result is ignored: after a second without an answer the message still counts as sent.
    poll(&p, 1, 1000);
    return true;
}

pid_t spawnInBackground(const std::string& executable, const std::string& url, std::string& error) {
    std::vector<std::string> argv{executable, url};
    std::vector<char*> args;
    // args points into the strings of argv, so argv must be complete before this loop and outlive
    // the posix_spawn call.
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals carry over into a new program, so both are reset; otherwise the
    // application would inherit whatever this process's caller had set.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    int failed = posix_spawn(&pid, executable.c_str(), &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (failed != 0) {
        error = "cannot start " + executable + ": " + std::strerror(failed);
        return -1;
    }
    return pid;
}

// Waits until the started copy has taken the URL, one way or the other.
Handover awaitStart(pid_t pid, const std::string& socketPath, const std::string& executable, double seconds) {
    Handover result;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        // WNOHANG keeps the loop going while the child lives. The exit is looked at before the
        // socket, so a child already gone with status 0 counts as forwarded even if another copy's
        // socket answers.
        pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                result.outcome = Handover::Outcome::forwarded;
            } else {
                result.error =
                    executable + (WIFEXITED(status)
                                      ? " exited with status " + std::to_string(WEXITSTATUS(status))
                                      : " ended by signal " + std::to_string(WTERMSIG(status)));
            }
            return result;
        }
        int fd = -1;
        std::string ignored;
        if (connectTo(socketPath, fd, ignored) == Connect::connected) {
            // An empty message: the application drops it unread.
            close(fd);
            result.outcome = Handover::Outcome::started;
            return result;
        }
        // Tested after both checks, so even a limit of zero gives one look at each. On a timeout
        // the child is left running.
        if (std::chrono::steady_clock::now() >= end) {
            result.error = executable + " did not start within " + std::to_string(int(seconds)) + " s";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

Handover handOver(const std::string& url, const std::string& socketPath, const std::string& velaquor,
                  double startSeconds) {
    Handover result;
    int fd = -1;
    switch (connectTo(socketPath, fd, result.error)) {
    case Connect::connected: {
        // A failed send does not lead to a launch, because something did accept the connection.
        bool sent = sendAll(fd, url, result.error);
        close(fd);
        if (sent) result.outcome = Handover::Outcome::forwarded;
        return result;
    }
    case Connect::failed:
        return result;
    case Connect::nobody:
        break;
    }
    // Reached only when nobody answers, so a missing executable does not matter while the
    // application runs.
    if (velaquor.empty()) {
        result.error = "Velaquor is not running and its executable was not found beside VelaquorControl";
        return result;
    }
    pid_t pid = spawnInBackground(velaquor, url, result.error);
    if (pid < 0) return result;
    return awaitStart(pid, socketPath, velaquor, startSeconds);
}

std::string applicationSocket(std::string& error) {
    std::string folder = platform::UrlIntake::defaultFolder(error);
    if (folder.empty()) return {};
    return folder + "/" + kSocketName;
}

std::string velaquorBeside(const std::string& controlExecutable) {
    namespace fs = std::filesystem;
    // For /b/VelaquorControl/VelaquorControl the candidates are /b/VelaquorControl/Velaquor, then
    // /b/Quor/Velaquor. Directories can pass the X_OK test as well, hence the check for a regular
    // file.
    fs::path folder = fs::path(controlExecutable).parent_path();
    for (const fs::path& candidate : {folder / "Velaquor", folder.parent_path() / "Quor" / "Velaquor"})
        if (access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) return candidate.string();
    return {};
}

std::string ownExecutable() {
    // The link names the running file whatever argv[0] or the working directory says; if it cannot
    // be read, the result is empty rather than an exception.
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

} // namespace velaquorcontrol
