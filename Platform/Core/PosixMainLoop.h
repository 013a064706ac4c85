#pragma once

#include "Platform/Core/Connection.h"
#include "Platform/Core/MainLoop.h"

#include <atomic>
#include <functional>
#include <unordered_map>

namespace platform {

// A main loop on epoll with an absolute CLOCK_MONOTONIC timerfd: the lid watcher's loop, headless tools and the
// real-time benchmarks. The thread that calls run() is the main thread.
class PosixMainLoop final : public MainLoop {
public:
    PosixMainLoop();
    ~PosixMainLoop() override;

    int64_t nowNs() const override;

    // Runs turns until quit(). Returns at once if quit() was called before.
    void run();
    // Thread-safe; the current turn finishes first.
    void quit();
    // One turn: waits up to timeoutSeconds for a due timer, a post or a watched fd, then runs what is due.
    void runOnce(double timeoutSeconds);

    // Calls onReadable on the main loop while fd is readable (level-triggered). Main thread only.
    Connection watchFd(int fd, std::function<void()> onReadable);

protected:
    void wake() override;

private:
    void turn(int timeoutMs);
    void armTimer();

    int epoll_ = -1;
    int timer_ = -1;
    int event_ = -1;
    std::atomic<bool> quit_{false};
    uint64_t nextWatch_ = 1;
    std::unordered_map<uint64_t, std::function<void()>> watches_;
};

} // namespace platform
