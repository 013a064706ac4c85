/*
 * Turns blocked signals into data on a signalfd, so the reaction runs as ordinary main-loop code
 * instead of inside a signal handler. onTermination arms the watch, and read drains the
 * descriptor, runs the function and ends the process.
 */
#include "Platform/Desktop/TerminationSignals.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace platform {

void blockTerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

TerminationSignals::~TerminationSignals() {
    watching_.disconnect();
    if (fd_ >= 0) close(fd_);
}

bool TerminationSignals::onTermination(std::initializer_list<int> signals, std::function<void()> fn) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals)
        sigaddset(&set, s);
    // Given an existing descriptor, signalfd changes its signal set in place, so a later call
    // keeps the current watch.
    int fd = signalfd(fd_, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) return false;
    fn_ = std::move(fn);
    if (fd_ < 0) {
        fd_ = fd;
        watching_ = watch_(fd_, [this] { read(); });
    }
    return true;
}

void TerminationSignals::read() {
    signalfd_siginfo info;
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    // A nested loop inside the handler (an alert during shutdown) would read the next signal: it runs once.
    if (ran_) return;
    ran_ = true;
    if (fn_) fn_();
    std::fflush(nullptr);
    // Skips static destructors and atexit handlers, which is why stdio is flushed by hand first.
    _exit(0);
}

} // namespace platform
