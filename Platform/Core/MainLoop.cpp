/*
 * Keeps main-loop work in a queue ordered by deadline and then by scheduling order, with a second
 * index by id for cancelling. Posts and timers all become queue entries, followed by a wake() so
 * the loop notices them. While an entry runs it is out of the ordered map but still in the id
 * index, so it can be cancelled from its own callback. Handles hold the queue weakly and may
 * outlive it.
 */
#include "Platform/Core/MainLoop.h"

#include "Platform/Core/Clock.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

namespace platform {

// ---- TimerHandle

TimerHandle::TimerHandle(TimerHandle&& other) noexcept
    : queue_(std::move(other.queue_)), id_(std::exchange(other.id_, 0)) {}

TimerHandle& TimerHandle::operator=(TimerHandle&& other) noexcept {
    if (this != &other) {
        // Without this the work held so far would stay queued with no handle left to cancel it.
        cancel();
        queue_ = std::move(other.queue_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void TimerHandle::cancel() {
    if (id_ == 0) return;
    if (auto queue = queue_.lock()) queue->cancel(id_);
    id_ = 0;
    queue_.reset();
}

bool TimerHandle::active() const {
    if (id_ == 0) return false;
    auto queue = queue_.lock();
    return queue && queue->contains(id_);
}

// ---- TimerQueue

uint64_t TimerQueue::schedule(int64_t deadlineNs, int64_t periodNs, Fn fn) {
    std::lock_guard lock(mutex_);
    auto entry = std::make_shared<Entry>();
    entry->id = nextId_++;
    entry->fn = std::move(fn);
    entry->periodNs = periodNs;
    entry->firstNs = deadlineNs;
    entry->deadlineNs = deadlineNs;
    entry->sequence = nextSequence_++;
    due_.emplace(Key{deadlineNs, entry->sequence}, entry);
    byId_.emplace(entry->id, entry);
    return entry->id;
}

void TimerQueue::cancel(uint64_t id) {
    // Declared outside the locked block so it is destroyed after the unlock. A captured
    // TimerHandle would call cancel() in its destructor and deadlock on this mutex.
    Fn released;
    {
        std::lock_guard lock(mutex_);
        auto it = byId_.find(id);
        if (it == byId_.end()) return;
        auto entry = it->second;
        entry->cancelled = true;
        // A running entry keeps its closure until it returns; runOne releases it then.
        if (!entry->running) {
            due_.erase(Key{entry->deadlineNs, entry->sequence});
            released = std::move(entry->fn);
        }
        byId_.erase(it);
    }
    // Whatever the closure captured is destroyed outside the lock.
}

bool TimerQueue::contains(uint64_t id) const {
    std::lock_guard lock(mutex_);
    return byId_.count(id) != 0;
}

bool TimerQueue::nextDeadline(int64_t& deadlineNs) const {
    std::lock_guard lock(mutex_);
    if (due_.empty()) return false;
    deadlineNs = due_.begin()->first.first;
    return true;
}

bool TimerQueue::runOne(int64_t nowNs, uint64_t sequenceLimit,
                        const std::function<int64_t(int64_t deadline)>& timeAt) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(mutex_);
        // The earliest due entry scheduled before this turn began; later ones wait for the next turn.
        for (auto it = due_.begin(); it != due_.end() && it->first.first <= nowNs; ++it) {
            // Skips rather than stops, since an entry with a later deadline can have a lower
            // sequence. With a limit of 5, work posted during the turn as number 5 waits.
            if (it->second->sequence >= sequenceLimit) continue;
            entry = it->second;
            due_.erase(it);
            break;
        }
        if (!entry) return false;
        entry->running = true;
    }

    // Read before the callback, so the callback's own duration does not count towards the next
    // grid point.
    int64_t ranAt = timeAt(entry->deadlineNs);
    // Runs unlocked so the callback can schedule or cancel. The local shared pointer keeps the
    // entry alive if it cancels itself.
    entry->fn();

    // Declared before the lock, so it is destroyed after the mutex is released.
    Fn released;
    std::lock_guard lock(mutex_);
    entry->running = false;
    if (entry->cancelled) {
        released = std::move(entry->fn);
        return true;
    }
    if (entry->periodNs > 0) {
        // Next grid point strictly after the time the tick ran: missed ticks collapse into this one.
        int64_t elapsed = ranAt - entry->firstNs;
        // With a first tick at 100 and a period of 10, a tick run at 135 gives k = 4 and a next
        // deadline of 140; one run at exactly 130 also gives 140.
        int64_t k = elapsed / entry->periodNs + 1;
        entry->deadlineNs = entry->firstNs + k * entry->periodNs;
        // A fresh sequence is not below a limit taken before this tick, so the timer cannot run
        // twice in one turn.
        entry->sequence = nextSequence_++;
        due_.emplace(Key{entry->deadlineNs, entry->sequence}, entry);
    } else {
        byId_.erase(entry->id);
    }
    return true;
}

uint64_t TimerQueue::nextSequence() const {
    std::lock_guard lock(mutex_);
    return nextSequence_;
}

size_t TimerQueue::size() const {
    std::lock_guard lock(mutex_);
    return due_.size();
}

// ---- MainLoop

MainLoop::MainLoop() : queue_(std::make_shared<TimerQueue>()), mainThread_(std::this_thread::get_id()) {}

MainLoop::~MainLoop() = default;

void MainLoop::post(Fn fn) {
    // Goes straight to the queue, because a TimerHandle dropped here would cancel the work at
    // once.
    queue_->schedule(nowNs(), 0, std::move(fn));
    wake();
}

TimerHandle MainLoop::schedule(int64_t deadlineNs, int64_t periodNs, Fn fn) {
    uint64_t id = queue_->schedule(deadlineNs, periodNs, std::move(fn));
    wake();
    return TimerHandle(queue_, id);
}

TimerHandle MainLoop::after(double seconds, Fn fn) {
    int64_t ns = secondsToNs(seconds);
    if (ns < 0) return {};
    return schedule(nowNs() + ns, 0, std::move(fn));
}

TimerHandle MainLoop::repeating(double period, Fn fn) {
    int64_t ns = secondsToNs(period);
    // Zero is refused too, as the queue treats a period of 0 as a one-shot.
    if (ns <= 0) return {};
    return schedule(nowNs() + ns, ns, std::move(fn));
}

TimerHandle MainLoop::fireAt(int64_t deadlineNs, int64_t /*leewayNs*/, Fn fn) {
    return schedule(deadlineNs, 0, std::move(fn));
}

TimerHandle MainLoop::repeatingStrict(double period, double /*leeway*/, bool fireNow, Fn fn) {
    int64_t ns = secondsToNs(period);
    if (ns <= 0) return {};
    return schedule(fireNow ? nowNs() : nowNs() + ns, ns, std::move(fn));
}

bool MainLoop::isMainThread() const { return std::this_thread::get_id() == mainThread_.load(); }

void MainLoop::assertMainThread() const {
    if (!isMainThread()) {
        std::fprintf(stderr, "Velaquor: main-thread work called from another thread\n");
        std::abort();
    }
}

void MainLoop::setMainThread(std::thread::id id) { mainThread_.store(id); }

} // namespace platform
