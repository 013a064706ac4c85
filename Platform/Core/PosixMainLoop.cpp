/*
 * Waits with epoll on a timer, a wake-up counter and any watched descriptors, then runs the
 * queue's due work on the same thread. Each turn arms the timer for the queue's next deadline,
 * sleeps, calls the callbacks of readable descriptors and only then runs the queue. Other threads
 * reach the loop through wake(), which writes to the counter and so ends the sleep.
 */
#include "Platform/Core/PosixMainLoop.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace platform {

namespace {
constexpr uint64_t kTimerTag = 0;
// Watch tags count up from 1, so 0 and the maximum stay free for the loop's own two descriptors.
constexpr uint64_t kEventTag = std::numeric_limits<uint64_t>::max();

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "Velaquor: main loop: %s failed (errno %d)\n", what, errno);
    std::abort();
}

void add(int epoll, int fd, uint64_t tag) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = tag;
    if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) != 0) fail("epoll_ctl");
}
} // namespace

PosixMainLoop::PosixMainLoop() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    event_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || timer_ < 0 || event_ < 0) fail("creating epoll, timerfd or eventfd");
    add(epoll_, timer_, kTimerTag);
    add(epoll_, event_, kEventTag);
}

PosixMainLoop::~PosixMainLoop() {
    close(epoll_);
    close(timer_);
    close(event_);
}

// Reads the clock that the timerfd runs on, so a deadline in this time base can be handed to the
// timer as it is.
int64_t PosixMainLoop::nowNs() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void PosixMainLoop::wake() {
    uint64_t one = 1;
    // EAGAIN means the counter is already non-zero: the loop is woken either way.
    [[maybe_unused]] ssize_t n = write(event_, &one, sizeof one);
}

void PosixMainLoop::quit() {
    // The flag must be set before the wake, or the woken loop could find it false and go back to
    // sleep.
    quit_.store(true);
    wake();
}

void PosixMainLoop::run() {
    setMainThread(std::this_thread::get_id());
    // The default 50 us timer slack would be most of the drive tick's lateness budget.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    while (!quit_.load()) turn(-1);
}

void PosixMainLoop::runOnce(double timeoutSeconds) {
    setMainThread(std::this_thread::get_id());
    // Rounds up, so a short wait does not become a poll: 0.0004 s gives 1 ms, while 0 stays 0 and
    // returns at once. The one-day cap keeps the result within int. Negative, infinite and NaN
    // time-outs become -1, a wait without limit.
    int ms = std::isfinite(timeoutSeconds) && timeoutSeconds >= 0 ? static_cast<int>(std::ceil(
                                                                         std::min(timeoutSeconds, 86400.0) * 1000))
                                                                   : -1;
    turn(ms);
}

void PosixMainLoop::armTimer() {
    itimerspec due{};
    int64_t deadline = 0;
    // With no deadline, due stays all zeros, which disarms the timer. A deadline of 2,500,000,000
    // ns becomes 2 s and 500,000,000 ns; one already past fires at once.
    if (queue()->nextDeadline(deadline)) {
        if (deadline <= 0) deadline = 1; // all zeros would disarm
        due.it_value.tv_sec = deadline / 1'000'000'000;
        due.it_value.tv_nsec = deadline % 1'000'000'000;
    }
    if (timerfd_settime(timer_, TFD_TIMER_ABSTIME, &due, nullptr) != 0) fail("timerfd_settime");
}

void PosixMainLoop::turn(int timeoutMs) {
    armTimer();
    epoll_event events[16];
    int n = epoll_wait(epoll_, events, 16, timeoutMs);
    // A signal may interrupt the wait; n is then -1, the event loop is skipped and due work still
    // runs.
    if (n < 0 && errno != EINTR) fail("epoll_wait");
    for (int i = 0; i < n; ++i) {
        uint64_t tag = events[i].data.u64;
        if (tag == kTimerTag || tag == kEventTag) {
            uint64_t count;
            // Reading resets the descriptor. Left unread it would stay readable, and each later
            // wait would return at once.
            [[maybe_unused]] ssize_t r = read(tag == kTimerTag ? timer_ : event_, &count, sizeof count);
            continue;
        }
        // Looked up each time: an earlier callback of this batch may have removed the watch.
        auto it = watches_.find(tag);
        if (it != watches_.end()) {
            // The copy keeps the callback alive if it disconnects its own watch, which erases the
            // map entry while it runs.
            auto fn = it->second;
            fn();
        }
    }
    int64_t now = nowNs();
    // The time and the sequence limit are taken once, so they stay fixed for this turn however
    // long the callbacks take; timeAt reads the clock afresh.
    uint64_t limit = queue()->nextSequence();
    auto timeAt = [this](int64_t) { return nowNs(); };
    while (queue()->runOne(now, limit, timeAt)) {
    }
}

Connection PosixMainLoop::watchFd(int fd, std::function<void()> onReadable) {
    // Tags are not reused, so a late event for a removed watch cannot reach a newer watch on the
    // same descriptor number.
    uint64_t tag = nextWatch_++;
    watches_.emplace(tag, std::move(onReadable));
    add(epoll_, fd, tag);
    // Disconnecting uses both the loop and fd, so do it before the loop is destroyed or fd is
    // closed. The descriptor itself is left open.
    return Connection([this, fd, tag] {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        watches_.erase(tag);
    });
}

} // namespace platform
