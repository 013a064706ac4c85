#pragma once

#include "Platform/Core/Connection.h"
#include "Platform/Core/MainLoop.h"
#include "Platform/Desktop/FdWatch.h"

#include <functional>
#include <memory>

namespace platform {

// The application's main loop on Qt's event loop. All scheduled work runs from one absolute CLOCK_MONOTONIC
// timerfd read through a socket notifier, so a strict timer is late only by the wake-up latency (well under a
// millisecond), not by Qt's millisecond timers; posts from other threads wake it through an eventfd. Socket
// notifiers also run inside nested loops (QEventLoop, QDialog::exec), so timers fire during a modal alert.
//
// Make it after the QCoreApplication and on that thread, which becomes the main thread; drop it before the
// application object.
class QtMainLoop final : public MainLoop {
public:
    QtMainLoop();
    ~QtMainLoop() override;

    int64_t nowNs() const override;

    // Runs the Qt event loop until quit(); returns its exit code.
    int run();
    // Thread-safe; the current turn finishes first.
    void quit(int code = 0);

    // Calls onReadable on the main loop while fd is readable (level-triggered). Main thread only; the
    // connection may be dropped inside the callback.
    Connection watchFd(int fd, std::function<void()> onReadable);
    // watchFd as a function for the desktop services.
    WatchFd fdWatcher();

protected:
    void wake() override;

private:
    struct Notifiers;
    void turn();
    void armTimer();

    int timer_ = -1;
    int event_ = -1;
    std::unique_ptr<Notifiers> notifiers_;
};

} // namespace platform
