/*
 * Runs queued work on a dedicated thread, and builds a repeating timer and a counting semaphore
 * beside it. The timer has a second thread that only keeps time: it posts ticks to the queue,
 * where they run in order with other work. Timer and queued ticks share a State object, whose
 * cancelled flag turns late ticks into no-ops. The timer holds its queue by reference, so the
 * queue must outlive it.
 */
#include "Platform/Core/SerialQueue.h"

#include "Platform/Core/Clock.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

namespace platform {

SerialQueue::SerialQueue(std::string label, Qos qos) : label_(std::move(label)), qos_(qos) {
    std::mutex started;
    std::unique_lock lock(started);
    std::condition_variable ready;
    bool up = false;
    thread_ = std::thread([this, &started, &ready, &up] {
        {
            std::lock_guard l(started);
            threadId_ = std::this_thread::get_id();
            up = true;
        }
        ready.notify_one();
        loop();
    });
    // Waits until the thread has stored its id, because isCurrent() reads threadId_ without a
    // lock.
    ready.wait(lock, [&] { return up; });
    // Thread names hold 15 characters: keep the distinctive end of the dotted label.
    std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    pthread_setname_np(thread_.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue() { stop(); }

bool SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        // Checked under the mutex that stop() takes to set the flag, so work is either refused
        // here or seen by loop() before it exits.
        if (stopping_) return false;
        work_.push_back(std::move(work));
    }
    changed_.notify_all();
    return true;
}

bool SerialQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return true;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    // Capturing locals by reference is sound because this call does not return until the work has
    // run, or was refused.
    bool queued = async([&] {
        work();
        std::lock_guard lock(doneMutex);
        done = true;
        // Notifies while holding the mutex, so the waiter cannot return and destroy doneCv during
        // the call.
        doneCv.notify_all();
    });
    if (!queued) return false;
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
    return true;
}

void SerialQueue::stop() {
    // A thread cannot join itself, so a stop from the queue's own work could never complete.
    if (isCurrent()) {
        std::fprintf(stderr, "Velaquor: queue %s stopped from itself\n", label_.c_str());
        std::abort();
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SerialQueue::loop() {
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || !work_.empty(); });
            if (work_.empty()) return; // stopping and drained
            next = std::move(work_.front());
            work_.pop_front();
        }
        // Runs without the lock, so the work may itself call async() on this queue.
        next();
    }
}

// ---- StrictTimer

struct StrictTimer::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
    std::atomic<bool> tickQueued{false};
    std::function<void()> tick;
};

StrictTimer::StrictTimer(SerialQueue& queue, double period, double leeway, std::function<void()> tick, bool fireNow)
    : queue_(queue), leeway_(leeway), state_(std::make_shared<State>()) {
    state_->tick = std::move(tick);
    int64_t periodNs = secondsToNs(period);
    // A period that is not positive gives a timer that never ticks: no thread starts, and
    // cancelSync() returns early.
    if (periodNs <= 0) {
        state_->cancelled = true;
        return;
    }
    thread_ = std::thread([this, periodNs, fireNow] { loop(periodNs, fireNow); });
    pthread_setname_np(thread_.native_handle(), "strict-timer");
}

StrictTimer::~StrictTimer() { cancelSync(); }

void StrictTimer::loop(int64_t periodNs, bool fireNow) {
    using namespace std::chrono;
    auto state = state_;
    auto start = steady_clock::now();
    // The first deadline is the start itself with fireNow, otherwise one period later.
    int64_t k = fireNow ? 0 : 1;
    std::unique_lock lock(state->mutex);
    for (;;) {
        auto deadline = start + nanoseconds(k * periodNs);
        if (state->cv.wait_until(lock, deadline, [&] { return state->cancelled; })) return;
        // If the previous tick has not started yet, this one is dropped and the queued one stands
        // for both.
        if (!state->tickQueued.exchange(true)) {
            queue_.async([state] {
                // Cleared before the tick runs, so during a slow tick one more can queue behind
                // it.
                state->tickQueued.store(false);
                {
                    // The lock is released before the tick, so a slow tick blocks neither the
                    // timer thread nor the setting of the flag.
                    std::lock_guard l(state->mutex);
                    if (state->cancelled) return;
                }
                state->tick();
            });
        }
        auto elapsed = duration_cast<nanoseconds>(steady_clock::now() - start).count();
        // Picks the next grid point after now, so lateness does not add up. With a 10 ms period
        // and 34 ms elapsed, k is 3 + 1 = 4 and the next deadline is 40 ms; missed points are
        // skipped.
        k = elapsed / periodNs + 1;
    }
}

void StrictTimer::cancelSync() {
    // On its own queue, sync() would run the empty work at once and prove nothing about the tick
    // in progress.
    if (queue_.isCurrent()) {
        std::fprintf(stderr, "Velaquor: strict timer cancelled from its own queue\n");
        std::abort();
    }
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled && !thread_.joinable()) return;
        state_->cancelled = true;
    }
    state_->cv.notify_all();
    if (thread_.joinable()) thread_.join();
    // A tick queued before the cancel sees the flag and does nothing; one running now finishes before this returns.
    queue_.sync([] {});
}

// ---- Semaphore

void Semaphore::signal() {
    {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    cv_.notify_one();
}

// Takes one count if it succeeds; a time-out leaves the count alone. Zero, negative and NaN times
// only test the count without waiting, and positive infinity waits without limit.
bool Semaphore::wait(double seconds) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return count_ > 0; };
    bool ok;
    if (std::isnan(seconds)) {
        ok = ready();
    } else if (std::isinf(seconds) && seconds > 0) {
        cv_.wait(lock, ready);
        ok = true;
    } else {
        ok = cv_.wait_for(lock, std::chrono::duration<double>(std::max(seconds, 0.0)), ready);
    }
    if (ok) --count_;
    return ok;
}

} // namespace platform
