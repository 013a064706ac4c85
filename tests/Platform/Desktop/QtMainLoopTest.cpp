#include "Platform/Desktop/QtMainLoop.h"
#include "tests/Platform/Desktop/QtTestApp.h"
#include "tests/Platform/MainLoopContract.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::QtMainLoop;
using platform::TimerHandle;
using platform::testing::LoopUnderTest;

namespace {

// Real time, so times are checked within a bound that holds on a loaded machine.
constexpr int kToleranceMs = 40;

void spin(QtMainLoop& loop, double seconds) {
    int64_t until = loop.nowNs() + static_cast<int64_t>(seconds * 1e9);
    while (loop.nowNs() < until) {
    }
}

// Runs a nested Qt event loop for a while: the contract cases run on Qt's own loop, not on one of ours.
void runFor(QtMainLoop& loop, double seconds) {
    QEventLoop events;
    auto stop = loop.after(seconds, [&] { events.quit(); });
    events.exec();
}

struct QtLoop {
    // The application object comes before the loop.
    QApplication& app = platform::testing::qtTestApp();
    QtMainLoop loop;
    LoopUnderTest l{loop, [this](double s) { runFor(loop, s); }, [this](double s) { spin(loop, s); },
                    kToleranceMs};
};

} // namespace

// Real time: about 2 s.
TEST(QtMainLoop, RunsWorkInDeadlineThenSequenceOrder) {
    platform::testing::runOrderCases([](const std::function<void(LoopUnderTest&)>& run) {
        QtLoop q;
        run(q.l);
    });
}

// Real time: about 1 s.
TEST(QtMainLoop, RepeatingTimerStaysOnItsGridAndCollapsesMissedTicks) {
    QtLoop q;
    platform::testing::checkRepeatingCollapsesMissedTicks(q.l);
}

// Real time: bounded by a 5 s guard.
TEST(QtMainLoop, RunsPostsFromOtherThreadsAndWatchedFdsOnTheMainThread) {
    QtLoop q;
    constexpr int kThreads = 4, kPosts = 500;
    std::vector<std::vector<int>> seen(kThreads);
    bool offMain = false;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int reads = 0;
    platform::Connection watch;
    watch = q.loop.watchFd(fds[0], [&] {
        char c;
        if (read(fds[0], &c, 1) == 1) ++reads;
        offMain |= !q.loop.isMainThread();
        // Dropped inside its own callback: a second byte is never read.
        watch.disconnect();
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i)
                q.loop.post([&, t, i] {
                    offMain |= !q.loop.isMainThread();
                    seen[t].push_back(i);
                });
        });
    [[maybe_unused]] auto n = write(fds[1], "xy", 2);
    QEventLoop events;
    auto check = q.loop.repeating(0.01, [&] {
        size_t total = 0;
        for (auto& s : seen)
            total += s.size();
        if (total == kThreads * kPosts && reads > 0) events.quit();
    });
    auto guard = q.loop.after(5.0, [&] { events.quit(); });
    events.exec();
    for (auto& t : threads)
        t.join();
    runFor(q.loop, 0.05);
    close(fds[0]);
    close(fds[1]);

    EXPECT_FALSE(offMain);
    EXPECT_EQ(reads, 1);
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), static_cast<size_t>(kPosts));
        for (int i = 0; i < kPosts; ++i)
            ASSERT_EQ(s[i], i);
    }
}

// An alert opened from loop work runs a nested loop while that work's turn is still open: timers, posts and
// the strict tick must go on inside it. Real time: about 0.3 s, bounded by a 5 s guard.
TEST(QtMainLoop, TimersFireInsideNestedModalLoops) {
    QtLoop q;
    std::vector<std::string> order;
    int ticksInModal = 0;
    bool inModal = false;
    TimerHandle tick = q.loop.repeatingStrict(0.005, 0.001, false, [&] { ticksInModal += inModal; });
    TimerHandle clicker, quitter, innerPost;
    int answer = -1;
    QEventLoop outer;
    q.loop.post([&] {
        order.push_back("opening");
        QMessageBox box(QMessageBox::Warning, "Title", "Message", QMessageBox::NoButton);
        box.addButton("First", QMessageBox::AcceptRole);
        auto* second = box.addButton("Second", QMessageBox::RejectRole);
        // Scheduled from inside the modal run, whose outer turn has not returned.
        innerPost = q.loop.after(0.0, [&] {
            order.push_back("inside modal");
            clicker = q.loop.after(0.1, [&, second] {
                order.push_back("click");
                second->click();
            });
        });
        inModal = true;
        box.exec();
        inModal = false;
        answer = box.clickedButton() == static_cast<QAbstractButton*>(second) ? 1 : 0;
        order.push_back("closed");
        // A plain nested event loop, quit by a timer.
        QEventLoop nested;
        quitter = q.loop.after(0.05, [&] {
            order.push_back("nested quit");
            nested.quit();
        });
        nested.exec();
        outer.quit();
    });
    auto guard = q.loop.after(5.0, [&] { outer.quit(); });
    outer.exec();
    EXPECT_EQ(order, (std::vector<std::string>{"opening", "inside modal", "click", "closed", "nested quit"}));
    EXPECT_EQ(answer, 1);
    // 100 ms of the 5 ms tick inside the modal run; a loaded machine may collapse some.
    EXPECT_GE(ticksInModal, 5);
    EXPECT_LE(ticksInModal, 25);
}

// The timerfd fires at the deadline, not on Qt's millisecond timers. Real time: about 0.3 s.
TEST(QtMainLoop, StrictTimersRunWithinAMillisecondOfTheirDeadline) {
    QtLoop q;
    std::vector<int64_t> lateness;
    std::vector<TimerHandle> timers;
    int64_t start = q.loop.nowNs();
    for (int i = 1; i <= 40; ++i) {
        // Deadlines off the millisecond grid, where a millisecond timer would be up to 1 ms late.
        int64_t deadline = start + i * 7'300'000 + 450'000;
        timers.push_back(q.loop.fireAt(deadline, 1'000'000,
                                       [&, deadline] { lateness.push_back(q.loop.nowNs() - deadline); }));
    }
    runFor(q.loop, 0.35);
    ASSERT_EQ(lateness.size(), 40u);
    EXPECT_GE(*std::min_element(lateness.begin(), lateness.end()), 0);
    std::sort(lateness.begin(), lateness.end());
    EXPECT_LE(lateness[lateness.size() / 2], 1'000'000) << "median lateness in ns";
}
