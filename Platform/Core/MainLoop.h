#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace platform {

class TimerQueue;

// A scheduled piece of main-loop work. Move-only; cancels on destruction, so a timer never outlives its owner.
class [[nodiscard]] TimerHandle {
public:
    TimerHandle() = default;
    TimerHandle(std::weak_ptr<TimerQueue> queue, uint64_t id) : queue_(std::move(queue)), id_(id) {}
    TimerHandle(TimerHandle&& other) noexcept;
    TimerHandle& operator=(TimerHandle&& other) noexcept;
    TimerHandle(const TimerHandle&) = delete;
    TimerHandle& operator=(const TimerHandle&) = delete;
    ~TimerHandle() { cancel(); }

    // Thread-safe; a one-shot that already ran, or a refused schedule, cancels as a no-op.
    void cancel();
    // True while the work is still to run (a repeating timer until cancelled).
    bool active() const;

private:
    std::weak_ptr<TimerQueue> queue_;
    uint64_t id_ = 0;
};

// Deadline-ordered work shared by every main-loop implementation. Entries run in (deadline, sequence) order;
// the sequence is the order of scheduling, so equal deadlines and posts keep first-in first-out order.
class TimerQueue {
public:
    using Fn = std::function<void()>;

    // Returns the entry id (never 0). periodNs > 0 makes it repeat on the grid firstNs + k * periodNs.
    uint64_t schedule(int64_t deadlineNs, int64_t periodNs, Fn fn);
    void cancel(uint64_t id);
    bool contains(uint64_t id) const;

    // Earliest deadline, if any work is queued.
    bool nextDeadline(int64_t& deadlineNs) const;
    // Runs the earliest entry due at or before nowNs whose sequence is below sequenceLimit. The callback reads the
    // time at which it runs (the deadline for virtual time). Returns false when nothing qualified.
    bool runOne(int64_t nowNs, uint64_t sequenceLimit, const std::function<int64_t(int64_t deadline)>& timeAt);
    uint64_t nextSequence() const;
    size_t size() const;

private:
    struct Entry {
        uint64_t id;
        Fn fn;
        int64_t periodNs;
        int64_t firstNs;
        int64_t deadlineNs;
        uint64_t sequence;
        bool running = false;
        bool cancelled = false;
    };
    using Key = std::pair<int64_t, uint64_t>;

    mutable std::mutex mutex_;
    std::map<Key, std::shared_ptr<Entry>> due_;
    std::unordered_map<uint64_t, std::shared_ptr<Entry>> byId_;
    uint64_t nextId_ = 1;
    uint64_t nextSequence_ = 1;
};

// The application's main loop: everything the light engine, the shell and the interface do runs here.
class MainLoop {
public:
    using Fn = std::function<void()>;

    MainLoop();
    virtual ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // The loop's own monotonic time (the installed clock's uptime).
    virtual int64_t nowNs() const = 0;
    double now() const { return static_cast<double>(nowNs()) * 1e-9; }

    // Thread-safe; always runs on a later turn, first in first out.
    void post(Fn fn);
    // One-shot after a delay in seconds. A NaN delay is refused (the handle is inactive); negative runs next turn.
    TimerHandle after(double seconds, Fn fn);
    // Repeats on the grid start + k * period, start = now; ticks missed while the loop was busy collapse into one.
    TimerHandle repeating(double period, Fn fn);
    // Strict one-shot at an absolute deadline of nowNs()'s clock; leeway is how late it may run (the Posix
    // and Qt loops arm their timer exactly, so it only documents the caller's tolerance).
    TimerHandle fireAt(int64_t deadlineNs, int64_t leewayNs, Fn fn);
    // Strict repeating timer; with fireNow the first tick is on the next turn, otherwise one period from now.
    TimerHandle repeatingStrict(double period, double leeway, bool fireNow, Fn fn);

    bool isMainThread() const;
    // Aborts with a message when called off the main thread: a threading fault, never a recoverable state.
    void assertMainThread() const;

    size_t pendingCount() const { return queue_->size(); }

protected:
    // Called after scheduling from any thread: the implementation wakes its waiting thread if needed.
    virtual void wake() = 0;
    void setMainThread(std::thread::id id);
    std::shared_ptr<TimerQueue>& queue() { return queue_; }
    const std::shared_ptr<TimerQueue>& queue() const { return queue_; }

private:
    TimerHandle schedule(int64_t deadlineNs, int64_t periodNs, Fn fn);

    std::shared_ptr<TimerQueue> queue_;
    std::atomic<std::thread::id> mainThread_;
};

} // namespace platform
