/*
 * Exercises the threading tools: a queue that runs work in order on its own thread, a timer that
 * ticks on such a queue, a semaphore with a timeout, and a value that is set once. Work is handed
 * over from the test thread or from racing threads, and results come back through atomics, or
 * through plain variables read only after a sync. The timer tests use real sleeps, so they check
 * ranges rather than exact counts.
 */
#include "Platform/Core/Once.h"
#include "Platform/Core/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

using platform::SerialQueue;

TEST(SerialQueue, RunsWorkOneAtATimeInOrderOnItsOwnThread) {
    SerialQueue queue("co.ketterfold.velaquor.audio-control", SerialQueue::Qos::UserInitiated);
    std::vector<int> order;
    std::atomic<int> concurrent{0}, maxConcurrent{0};
    for (int i = 0; i < 200; ++i)
        queue.async([&, i] {
            int now = ++concurrent;
            maxConcurrent = std::max(maxConcurrent.load(), now);
            EXPECT_TRUE(queue.isCurrent());
            order.push_back(i);
            --concurrent;
        });
    bool ran = false;
    // This sync waits behind the 200 queued items, so once it returns they have all run and the
    // plain vector can be read without a lock.
    EXPECT_TRUE(queue.sync([&] {
        ran = true;
        // A sync from the queue itself runs inline instead of deadlocking.
        EXPECT_TRUE(queue.sync([] {}));
    }));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(queue.isCurrent());
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(maxConcurrent.load(), 1);
}

TEST(SerialQueue, StopLetsQueuedWorkFinishThenRefusesMore) {
    SerialQueue queue("co.ketterfold.velaquor.mic-control");
    std::atomic<int> done{0};
    for (int i = 0; i < 5; ++i)
        queue.async([&] {
            // The pause keeps work pending when stop is called, so a count of 5 shows that stop
            // waits for it.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ++done;
        });
    queue.stop();
    EXPECT_EQ(done.load(), 5);
    EXPECT_FALSE(queue.async([&] { ++done; }));
    EXPECT_FALSE(queue.sync([&] { ++done; }));
    queue.stop();
    EXPECT_EQ(done.load(), 5);
}

// Real time, bounded: about 40 ms.
TEST(StrictTimer, TicksOnItsQueueAndLeavesNoTickAfterCancel) {
    SerialQueue queue("co.ketterfold.velaquor.ramp-guard", SerialQueue::Qos::UserInteractive);
    std::atomic<int> ticks{0};
    std::atomic<bool> offQueue{false};
    platform::StrictTimer timer(queue, 0.001, 0.0001, [&] {
        if (!queue.isCurrent()) offQueue = true;
        ++ticks;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    timer.cancelSync();
    // Read only after the cancel has returned; a tick still running or pending would raise the
    // count during the later sleep.
    int atCancel = ticks.load();
    EXPECT_GE(atCancel, 3); // 40 on an idle machine; a loaded one collapses ticks
    EXPECT_LE(atCancel, 45);
    EXPECT_FALSE(offQueue.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ticks.load(), atCancel);
    timer.cancelSync(); // idempotent
}

TEST(StrictTimer, SlowTicksCollapseInsteadOfQueueingUp) {
    SerialQueue queue("slow");
    std::atomic<int> ticks{0};
    platform::StrictTimer timer(queue, 0.001, 0.0001, [&] {
        ++ticks;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(45));
    timer.cancelSync();
    // Each 10 ms tick absorbs the ten due while it ran.
    EXPECT_LE(ticks.load(), 6);
    // At least two ticks show that the timer carries on after a slow one.
    EXPECT_GE(ticks.load(), 2);
}

TEST(Semaphore, WaitTimesOutOrTakesASignal) {
    platform::Semaphore sem;
    EXPECT_FALSE(sem.wait(0.01));
    // A timeout that is not a number must count as run out, not as an endless wait.
    EXPECT_FALSE(sem.wait(std::nan("")));
    std::thread t([&] { sem.signal(); });
    EXPECT_TRUE(sem.wait(5.0));
    t.join();
    // The earlier wait used up the single signal, so nothing is left to take.
    EXPECT_FALSE(sem.wait(0));
}

TEST(Once, FirstOfRacingAnswersWinsAndLazyValuesBuildOnce) {
    platform::Once<int> once;
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            if (once.answer(i)) ++winners;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
    ASSERT_TRUE(once.answered());
    int first = *once.value();
    // The racing answers are 0 to 7, so -1 would reveal that the builder had replaced the winner.
    EXPECT_EQ(once.get([] { return -1; }), first);

    platform::Once<std::string> lazy;
    std::atomic<int> builds{0};
    // The threads must be joined before this, since destroying a joinable thread ends the program.
    threads.clear();
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            EXPECT_EQ(lazy.get([&] {
                ++builds;
                return std::string("built");
            }),
                      "built");
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(builds.load(), 1);
    // A value built by get counts as the answer, so a later one is refused.
    EXPECT_FALSE(lazy.answer("late"));
}
