/*
 * Starts child processes, tracks their end, and finds or probes processes that others started. A
 * spawned child is handed to one background thread, which waits on it and stores its exit status
 * in the object the caller also holds, so callers ask that object and never wait on the pid
 * themselves. Probing and searching keep no state: they ask the kernel by signal 0 and through
 * /proc at the moment of the call.
 */
#include "Platform/Sim/Processes.h"

#include "Platform/Core/AtomicFile.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// Shared by the caller and the reaper thread, hence the mutex. An empty status_ means that the end
// has not been collected yet.
class RealChild final : public ChildProcess {
public:
    explicit RealChild(pid_t pid) : pid_(pid) {}
    int32_t pid() const override { return pid_; }
    bool isRunning() const override {
        std::lock_guard lock(mutex_);
        return !status_;
    }
    std::optional<int> exitStatus() const override {
        std::lock_guard lock(mutex_);
        return status_;
    }
    // Turns a wait status into a shell-style code: exit(3) gives 3, and death by SIGKILL, signal
    // 9, gives 128 + 9 = 137.
    void finished(int waitStatus) {
        std::lock_guard lock(mutex_);
        if (WIFEXITED(waitStatus))
            status_ = WEXITSTATUS(waitStatus);
        else if (WIFSIGNALED(waitStatus))
            status_ = 128 + WTERMSIG(waitStatus);
        else
            status_ = -1;
    }

private:
    const pid_t pid_;
    mutable std::mutex mutex_;
    std::optional<int> status_;
};

// One reaper thread for the process: it polls the pidfds of our children and collects each one that ends. A
// kernel without pidfds is polled with waitpid(WNOHANG) every 50 ms instead.
class Reaper {
public:
    static Reaper& shared() {
        static Reaper* reaper = new Reaper(); // lives for the process: children may end during exit
        return *reaper;
    }

    void add(const std::shared_ptr<RealChild>& child) {
        int fd = static_cast<int>(::syscall(SYS_pidfd_open, child->pid(), 0));
        if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        {
            std::lock_guard lock(mutex_);
            children_[child->pid()] = {child, fd};
        }
        // The thread may be asleep in a poll whose list lacks this child; the write wakes it to
        // build a new one.
        uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(wake_, &one, sizeof one);
    }

private:
    struct Entry {
        std::shared_ptr<RealChild> child;
        int pidfd;
    };

    Reaper() {
        // Made before the thread starts, since its first poll already uses it.
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::thread([this] { loop(); }).detach();
    }

    // Each pass copies the descriptors under the lock but sleeps without it, so add() never has to
    // wait for a child to end. After any wake-up every child is checked, whichever descriptor
    // fired.
    void loop() {
        for (;;) {
            std::vector<pollfd> fds{{wake_, POLLIN, 0}};
            bool anyWithoutFd = false;
            {
                std::lock_guard lock(mutex_);
                for (const auto& [pid, e] : children_) {
                    if (e.pidfd >= 0)
                        fds.push_back({e.pidfd, POLLIN, 0});
                    else
                        anyWithoutFd = true;
                }
            }
            ::poll(fds.data(), fds.size(), anyWithoutFd ? 50 : -1);
            uint64_t drained;
            // Empties the eventfd counter, or the next poll would return at once. The descriptor
            // is non-blocking, so the read after the last one fails and ends the loop.
            while (::read(wake_, &drained, sizeof drained) > 0) {
            }
            std::lock_guard lock(mutex_);
            for (auto it = children_.begin(); it != children_.end();) {
                int status = 0;
                // Waits for this pid and not for -1, which would take the status of children
                // started elsewhere in the process.
                pid_t r = ::waitpid(it->first, &status, WNOHANG);
                // ECHILD means there is no such child left to wait for; it is recorded as exit
                // code 0 so that the entry does not stay for ever.
                if (r == it->first || (r < 0 && errno == ECHILD)) {
                    it->second.child->finished(r == it->first ? status : 0);
                    if (it->second.pidfd >= 0) ::close(it->second.pidfd);
                    it = children_.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    std::mutex mutex_;
    std::map<pid_t, Entry> children_;
    int wake_ = -1;
};

} // namespace

SpawnResult spawnProcess(const std::string& executable, const std::vector<std::string>& arguments,
                         const std::vector<std::pair<std::string, std::string>>& environment) {
    SpawnResult result;
    if (executable.empty() || executable[0] != '/') {
        result.error = "not an absolute path: " + executable;
        return result;
    }
    // The strings must all be in place before their pointers are taken, because a growing vector
    // moves them. The path itself serves as argument 0.
    std::vector<std::string> argStore{executable};
    argStore.insert(argStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        // An inherited variable that the caller also sets is dropped, so the child sees one entry:
        // PATH=/bin here and PATH=/opt from the caller leaves only PATH=/opt.
        bool replaced = false;
        for (const auto& [k, v] : environment)
            if (k == name) replaced = true;
        if (!replaced) envStore.push_back(std::move(entry));
    }
    for (const auto& [k, v] : environment)
        envStore.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // The parent blocks its termination signals for signalfd and ignores SIGPIPE; the child must not inherit
    // either.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without these flags the two signal sets above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // Leaves the child only standard input, output and error.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself and does not report through errno.
    if (rc != 0) {
        result.error = errnoText(rc);
        return result;
    }
    auto child = std::make_shared<RealChild>(pid);
    Reaper::shared().add(child);
    result.process = child;
    return result;
}

ProbeResult probeProcess(int32_t pid) {
    // kill() reads 0 and negative numbers as process groups, so they must not reach it.
    if (pid <= 0 || pid == static_cast<int32_t>(::getpid())) return ProbeResult::invalid;
    if (::kill(pid, 0) == 0) return ProbeResult::alive;
    // EPERM proves that the process exists but may not be signalled by this user.
    return errno == EPERM ? ProbeResult::alive : ProbeResult::gone;
}

std::vector<int32_t> processesRunning(const std::string& executable, const std::string& excludedArgument) {
    std::vector<int32_t> pids;
    DIR* dir = ::opendir("/proc");
    if (!dir) return pids;
    pid_t self = ::getpid();
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Keeps only all-digit names: for "self" parsing stops at the s, so the entry is skipped.
        if (!end || *end != '\0' || pid <= 0 || pid == self) continue;
        std::string base = std::string("/proc/") + e->d_name;
        char target[4096];
        // readlink adds no terminator, so the length n bounds the text. Processes whose link
        // cannot be read are passed over.
        ssize_t n = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target, static_cast<size_t>(n)) != executable) continue;
        std::ifstream in(base + "/cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bool excluded = false;
        size_t start = 0;
        // Arguments are separated by NUL bytes. The loop runs one step past the end so that a last
        // argument without a NUL is compared too: in "app", NUL, "-x" the pieces are 0 to 3 and 4
        // to 6.
        for (size_t i = 0; i <= cmdline.size(); ++i) {
            if (i == cmdline.size() || cmdline[i] == '\0') {
                if (cmdline.compare(start, i - start, excludedArgument) == 0 &&
                    i - start == excludedArgument.size())
                    excluded = true;
                start = i + 1;
            }
        }
        if (!excluded) pids.push_back(static_cast<int32_t>(pid));
    }
    ::closedir(dir);
    return pids;
}

} // namespace platform
