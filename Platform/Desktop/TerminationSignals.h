#pragma once

#include "Platform/Core/Connection.h"
#include "Platform/Desktop/FdWatch.h"

#include <functional>
#include <initializer_list>

namespace platform {

// Call first thing in main, before any thread starts: blocks SIGTERM, SIGINT and SIGHUP, so that every thread
// started later inherits the mask and none of them takes the signal (ignoring it instead, as the platform
// this stands in for does, would make Linux drop it unseen), and ignores SIGPIPE. Spawned children get
// default dispositions and an empty mask back (Platform/Sim's spawn does that).
void blockTerminationSignals();

// The termination signals, read through a signalfd on the main loop.
class TerminationSignals {
public:
    explicit TerminationSignals(WatchFd watch) : watch_(std::move(watch)) {}
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // The first of these signals to arrive runs fn on the main loop, once, and the process then exits with
    // status 0. The signals must be blocked already (blockTerminationSignals). Returns false when the
    // signalfd cannot be made. A later call replaces the earlier one.
    bool onTermination(std::initializer_list<int> signals, std::function<void()> fn);

private:
    void read();

    WatchFd watch_;
    int fd_ = -1;
    Connection watching_;
    std::function<void()> fn_;
    bool ran_ = false;
};

} // namespace platform
