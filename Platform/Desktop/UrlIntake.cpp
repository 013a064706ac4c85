/*
 * Keeps one instance per folder and passes the messages of later launches to it. start picks the
 * role by a file lock: the holder binds the socket and gets a UrlIntake, while a launch that finds
 * the lock taken sends its argument, or kReopen when that is empty. In the primary, acceptClients
 * makes a record for a connection, readClient gathers bytes until the sender ends its stream, and
 * receive checks the message. Messages wait in held_ until setReady, then deliver hands them to
 * the handlers. The client table and held_ have no mutex, so callbacks and setReady belong on one
 * thread.
 */
#include "Platform/Desktop/UrlIntake.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {
constexpr const char* kSocketName = "socket";
constexpr const char* kLockName = "instance.lock";
// Bounds on what other programs can make us keep.
constexpr size_t kMaxClients = 16;
constexpr size_t kMaxHeld = 64;
constexpr double kClientSeconds = 1.0;

std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool makeAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, which the copy below includes: with
    // Linux's 108-byte sun_path, 107 characters fit.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Ours, a real folder (not a link), and closed to everyone else.
bool checkFolder(const std::string& path, std::string& error) {
    struct stat st {};
    // lstat looks at a link itself instead of following it, so a link to a folder fails the next
    // test.
    if (lstat(path.c_str(), &st) != 0) {
        error = errnoText(path);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = path + " is not a folder";
        return false;
    }
    if (st.st_uid != getuid()) {
        error = path + " belongs to another user";
        return false;
    }
    // Refuses permission bits for group or others: 0700 passes, while 0750 leaves 050 and fails.
    if ((st.st_mode & 077) != 0) {
        error = path + " is open to other users";
        return false;
    }
    return true;
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // A stream socket may take part of the data, hence the loop. MSG_NOSIGNAL makes a closed
        // peer an error return instead of a SIGPIPE.
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Hands the message to the primary; it may still be binding, so a missing or refusing socket is tried again.
bool forward(const std::string& socketPath, const std::string& message, std::string& error) {
    sockaddr_un address;
    if (!makeAddress(socketPath, address)) {
        error = "socket path too long";
        return false;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = errnoText("socket");
            return false;
        }
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            // Shutting down the writing side marks the end of the message; readClient delivers
            // nothing before it sees that end.
            bool sent = writeAll(fd, message) && shutdown(fd, SHUT_WR) == 0;
            if (!sent) error = errnoText("send");
            // The primary closes once it has the message; waiting for that keeps the order of quick senders.
            pollfd p{fd, POLLIN, 0};
            // Waits at most one second, and the result is ignored: the message counts as sent
            // either way.
            if (sent) poll(&p, 1, 1000);
            close(fd);
            return sent;
        }
        // Kept because close may change errno, and put back below for errnoText to read.
        int failure = errno;
        close(fd);
        // Other failures end the attempt at once. These three are retried every 20 ms until the
        // two seconds are up.
        if ((failure != ENOENT && failure != ECONNREFUSED && failure != EAGAIN) ||
            std::chrono::steady_clock::now() >= until) {
            errno = failure;
            error = errnoText("connect " + socketPath);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
} // namespace

std::string UrlIntake::folderFor(const char* runtimeDir, const std::string& fallbackBase,
                                 std::string& error) {
    // A missing or relative runtime folder selects the fallback. User 1000 gets
    // "/run/user/1000/velaquor" from "/run/user/1000", or "/tmp/velaquor-1000" from the base
    // "/tmp".
    std::string folder = runtimeDir && runtimeDir[0] == '/'
                             ? std::string(runtimeDir) + "/velaquor"
                             : fallbackBase + "/velaquor-" + std::to_string(getuid());
    // A folder that already exists is fine here, since checkFolder then judges its type, owner and
    // mode.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = errnoText(folder);
        return {};
    }
    if (!checkFolder(folder, error)) return {};
    return folder;
}

std::string UrlIntake::defaultFolder(std::string& error) {
    return folderFor(std::getenv("XDG_RUNTIME_DIR"), "/tmp", error);
}

bool UrlIntake::accepts(const std::string& message) {
    if (message.size() > kMaxMessageBytes || message.find('\0') != std::string::npos) return false;
    size_t colon = message.find(':');
    // The first colon must stand right after the scheme, which also turns away a message with no
    // colon. The letters are lowered before comparing, so the case of the scheme does not matter.
    if (colon != std::strlen(kScheme)) return false;
    for (size_t i = 0; i < colon; ++i)
        if (std::tolower(static_cast<unsigned char>(message[i])) != kScheme[i]) return false;
    return true;
}

UrlIntake::Start UrlIntake::start(const std::string& folder, const std::string& argument, MainLoop& loop,
                                  WatchFd watch) {
    Start result;
    std::string lockPath = folder + "/" + kLockName;
    std::string socketPath = folder + "/" + kSocketName;
    int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) {
        result.error = errnoText(lockPath);
        return result;
    }
    // LOCK_NB makes a second launch fail at once instead of waiting. The kernel releases the lock
    // when its holder dies, so the file left behind does not block the next start.
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        close(lockFd);
        if (errno != EWOULDBLOCK) {
            result.error = errnoText("flock " + lockPath);
            return result;
        }
        // The argument goes out unchecked; the primary applies accepts to it in receive.
        if (forward(socketPath, argument.empty() ? kReopen : argument, result.error))
            result.outcome = Outcome::forwarded;
        return result;
    }

    // The holder's pid, for whoever asks which instance runs.
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(lockFd, 0) == 0) [[maybe_unused]]
        ssize_t n = pwrite(lockFd, pid.data(), pid.size(), 0);

    sockaddr_un address;
    int listenFd = -1;
    if (!makeAddress(socketPath, address)) {
        result.error = "socket path too long";
    } else if ((listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) < 0) {
        result.error = errnoText("socket");
    } else {
        // Only the lock holder gets here, so whatever socket is there was left by an instance that has gone.
        unlink(socketPath.c_str());
        if (bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listenFd, 16) != 0) {
            result.error = errnoText("bind " + socketPath);
            close(listenFd);
            listenFd = -1;
        }
    }
    if (listenFd < 0) {
        close(lockFd);
        return result;
    }
    result.outcome = Outcome::primary;
    result.intake.reset(new UrlIntake(loop, std::move(watch), lockFd, listenFd, socketPath));
    // Goes the same way as a forwarded message, so it is held until setReady. An argument that
    // accepts refuses is ignored, and the instance still starts.
    if (accepts(argument)) result.intake->receive(argument);
    return result;
}

UrlIntake::UrlIntake(MainLoop& loop, WatchFd watch, int lockFd, int listenFd, std::string socketPath)
    : loop_(loop), watchFd_(std::move(watch)), lockFd_(lockFd), listenFd_(listenFd),
      socketPath_(std::move(socketPath)) {
    listenWatch_ = watchFd_(listenFd_, [this] { acceptClients(); });
}

UrlIntake::~UrlIntake() {
    // Stops new connections before the existing ones are dropped.
    listenWatch_.disconnect();
    while (!clients_.empty())
        dropClient(clients_.begin()->first);
    // Removed while the lock is still held, so a starting instance never removes a live socket.
    unlink(socketPath_.c_str());
    close(listenFd_);
    close(lockFd_);
}

void UrlIntake::acceptClients() {
    for (;;) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return; // EAGAIN: nothing more waiting
        ucred peer{};
        socklen_t length = sizeof peer;
        // Surplus connections and those of other users are accepted and then closed; left waiting,
        // they would keep the listening descriptor readable.
        if (clients_.size() >= kMaxClients || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            peer.uid != getuid()) {
            close(fd);
            continue;
        }
        // Callbacks carry this number instead of the descriptor, because the system reuses
        // descriptors after close and a late callback could then reach another client.
        uint64_t id = nextClient_++;
        Client& client = clients_[id];
        client.fd = fd;
        // Counts from the accept and is not renewed by data, so a sender that stalls halfway loses
        // its place after one second and its partial message is discarded.
        client.deadline = loop_.after(kClientSeconds, [this, id] { dropClient(id); });
        client.watch = watchFd_(fd, [this, id] { readClient(id); });
    }
}

void UrlIntake::readClient(uint64_t id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    Client& client = it->second;
    char buffer[1024];
    for (;;) {
        ssize_t n = read(client.fd, buffer, sizeof buffer);
        if (n > 0) {
            client.data.append(buffer, static_cast<size_t>(n));
            // Returns at once, because dropping the client erases the record that the reference
            // points to.
            if (client.data.size() > kMaxMessageBytes) return dropClient(id);
            continue;
        }
        // Nothing more to read for now: the bytes so far stay in the record until the watch calls
        // again.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // End of the message (or a broken connection, which delivers nothing).
        std::string message = n == 0 ? std::move(client.data) : std::string();
        // The text was moved out first, since this erases the record. Closing before receive also
        // releases the waiting sender without making it wait for the handlers.
        dropClient(id);
        if (!message.empty()) receive(message);
        return;
    }
}

void UrlIntake::dropClient(uint64_t id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    it->second.watch.disconnect();
    it->second.deadline.cancel();
    close(it->second.fd);
    clients_.erase(it);
}

void UrlIntake::receive(const std::string& message) {
    if (message != kReopen && !accepts(message)) return;
    if (ready_) return deliver(message);
    // At the limit the oldest message gives way: with 64 held, the 65th pushes out the first.
    if (held_.size() == kMaxHeld) held_.erase(held_.begin());
    held_.push_back(message);
}

void UrlIntake::setReady() {
    if (ready_) return;
    // Set before the loop, so a message that arrives while a handler runs is delivered directly
    // and held_ gains nothing more. A second call returns above and repeats no delivery.
    ready_ = true;
    auto held = std::move(held_);
    held_.clear();
    for (const auto& message : held)
        deliver(message);
}

void UrlIntake::deliver(const std::string& message) {
    if (message == kReopen) {
        if (onReopen_) onReopen_();
    } else if (onURL_) {
        onURL_(message);
    }
}

} // namespace platform
