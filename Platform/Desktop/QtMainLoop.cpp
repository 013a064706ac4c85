#include "Platform/Desktop/QtMainLoop.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace platform {

namespace {
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "Velaquor: Qt main loop: %s failed (errno %d)\n", what, errno);
    std::abort();
}

void drain(int fd) {
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(fd, &count, sizeof count);
}
} // namespace

struct QtMainLoop::Notifiers {
    std::unique_ptr<QSocketNotifier> timer;
    std::unique_ptr<QSocketNotifier> event;
};

QtMainLoop::QtMainLoop() : notifiers_(std::make_unique<Notifiers>()) {
    if (!QCoreApplication::instance()) {
        std::fprintf(stderr, "Velaquor: Qt main loop made before the application object\n");
        std::abort();
    }
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    event_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (timer_ < 0 || event_ < 0) fail("creating the timerfd or eventfd");
    // The default 50 us timer slack would be most of the drive tick's lateness budget.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    notifiers_->timer = std::make_unique<QSocketNotifier>(timer_, QSocketNotifier::Read);
    notifiers_->event = std::make_unique<QSocketNotifier>(event_, QSocketNotifier::Read);
    QObject::connect(notifiers_->timer.get(), &QSocketNotifier::activated, [this] { turn(); });
    QObject::connect(notifiers_->event.get(), &QSocketNotifier::activated, [this] { turn(); });
}

QtMainLoop::~QtMainLoop() {
    notifiers_.reset();
    close(timer_);
    close(event_);
}

int64_t QtMainLoop::nowNs() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void QtMainLoop::wake() {
    // On the main thread the timer is re-armed at once, also from a slot inside a nested modal loop whose
    // outer turn is still open; other threads leave that to the main thread through the eventfd.
    if (isMainThread()) {
        armTimer();
        return;
    }
    uint64_t one = 1;
    // EAGAIN means the counter is already non-zero: the loop is woken either way.
    [[maybe_unused]] ssize_t n = write(event_, &one, sizeof one);
}

int QtMainLoop::run() {
    return QCoreApplication::exec();
}

void QtMainLoop::quit(int code) {
    post([code] { QCoreApplication::exit(code); });
}

void QtMainLoop::armTimer() {
    itimerspec due{};
    int64_t deadline = 0;
    if (queue()->nextDeadline(deadline)) {
        if (deadline <= 0) deadline = 1; // all zeros would disarm
        due.it_value.tv_sec = deadline / 1'000'000'000;
        due.it_value.tv_nsec = deadline % 1'000'000'000;
    }
    if (timerfd_settime(timer_, TFD_TIMER_ABSTIME, &due, nullptr) != 0) fail("timerfd_settime");
}

void QtMainLoop::turn() {
    drain(timer_);
    drain(event_);
    int64_t now = nowNs();
    uint64_t limit = queue()->nextSequence();
    auto timeAt = [this](int64_t) { return nowNs(); };
    while (queue()->runOne(now, limit, timeAt)) {
    }
    armTimer();
}

Connection QtMainLoop::watchFd(int fd, std::function<void()> onReadable) {
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    auto fn = std::make_shared<std::function<void()>>(std::move(onReadable));
    QObject::connect(notifier, &QSocketNotifier::activated, [fn] {
        // A copy keeps the closure alive when the callback drops its own watch.
        auto keep = fn;
        (*keep)();
    });
    QPointer<QSocketNotifier> guard(notifier);
    return Connection([guard] {
        if (!guard) return;
        // Disabled at once (the fd may be closed next), deleted once its own signal has returned.
        guard->setEnabled(false);
        guard->deleteLater();
    });
}

WatchFd QtMainLoop::fdWatcher() {
    return [this](int fd, std::function<void()> onReadable) { return watchFd(fd, std::move(onReadable)); };
}

} // namespace platform
