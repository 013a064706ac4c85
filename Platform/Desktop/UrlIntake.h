#pragma once

#include "Platform/Core/Connection.h"
#include "Platform/Core/MainLoop.h"
#include "Platform/Desktop/FdWatch.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Takes the application's URLs from other local programs: one instance per user holds an flock and serves a
// Unix socket in a private folder; any later process forwards its URL (or "reopen" when it was started
// without one) to it and exits. The primary binds at once and holds what arrives until the application is
// ready, then delivers in arrival order. Only the same user's messages of at most 4 KiB in the "velaquor"
// scheme count; anything else is dropped without a word. A slow client never blocks the loop: reads are
// non-blocking and a client that has not finished within a second is dropped. Main thread only.
class UrlIntake {
public:
    static constexpr size_t kMaxMessageBytes = 4096;
    static constexpr const char* kReopen = "reopen";
    static constexpr const char* kScheme = "velaquor";

    // The folder of the lock and socket: "velaquor" in runtimeDir when that is set and absolute, else
    // "velaquor-<uid>" in fallbackBase; made 0700 when missing. Empty, with the reason in error, when it
    // cannot be made or is not a folder of ours that only we may enter.
    static std::string folderFor(const char* runtimeDir, const std::string& fallbackBase, std::string& error);
    // The folder for this process: $XDG_RUNTIME_DIR, else /tmp.
    static std::string defaultFolder(std::string& error);

    enum class Outcome { primary, forwarded, failed };
    struct Start {
        Outcome outcome = Outcome::failed;
        std::unique_ptr<UrlIntake> intake; // only for primary
        std::string error;                 // only for failed
    };
    // Takes the instance lock in folder. The primary removes a stale socket, binds, and holds `argument` when
    // it is a URL of ours (the URL the process was started with). Otherwise the argument, or "reopen" when it
    // is empty, is forwarded to the running primary (waiting up to two seconds for it to bind and take it).
    static Start start(const std::string& folder, const std::string& argument, MainLoop& loop, WatchFd watch);

    ~UrlIntake();
    UrlIntake(const UrlIntake&) = delete;
    UrlIntake& operator=(const UrlIntake&) = delete;

    void onURL(std::function<void(const std::string& url)> fn) { onURL_ = std::move(fn); }
    void onReopen(std::function<void()> fn) { onReopen_ = std::move(fn); }
    // Delivers what was held, in order; later messages are delivered as they arrive.
    void setReady();

    // True for a URL whose scheme is ours (case-insensitive), within the size limit and without NUL bytes.
    static bool accepts(const std::string& message);
    const std::string& socketPath() const { return socketPath_; }

private:
    struct Client {
        int fd = -1;
        std::string data;
        Connection watch;
        TimerHandle deadline;
    };

    UrlIntake(MainLoop& loop, WatchFd watch, int lockFd, int listenFd, std::string socketPath);
    void acceptClients();
    void readClient(uint64_t id);
    void dropClient(uint64_t id);
    void receive(const std::string& message);
    void deliver(const std::string& message);

    MainLoop& loop_;
    WatchFd watchFd_;
    int lockFd_;
    int listenFd_;
    std::string socketPath_;
    Connection listenWatch_;
    std::map<uint64_t, Client> clients_;
    uint64_t nextClient_ = 1;
    bool ready_ = false;
    std::vector<std::string> held_;
    std::function<void(const std::string&)> onURL_;
    std::function<void()> onReopen_;
};

} // namespace platform
