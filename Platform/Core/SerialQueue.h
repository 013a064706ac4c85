#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

// A named serial queue on a thread of its own: blocking calls into outside services, audio callbacks' work, the
// PWM guard. Work runs one at a time in the order it was queued.
class SerialQueue {
public:
    enum class Qos { UserInteractive, UserInitiated, Default, Utility };

    explicit SerialQueue(std::string label, Qos qos = Qos::Default);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    Qos qos() const { return qos_; }

    // Thread-safe. False (and the work dropped) once the queue is stopped.
    bool async(std::function<void()> work);
    // Runs work on the queue and waits for it; on the queue itself it runs at once (no self-deadlock).
    // False when the queue is stopped.
    bool sync(const std::function<void()>& work);
    bool isCurrent() const { return std::this_thread::get_id() == threadId_; }

    // Refuses new work, lets what is queued finish, and returns when nothing runs or is queued. Idempotent;
    // must not be called on the queue itself.
    void stop();

private:
    void loop();

    const std::string label_;
    const Qos qos_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::thread thread_;
    std::thread::id threadId_;
};

// A strict repeating timer whose ticks run on a serial queue, on the grid start + k * period of the monotonic clock;
// a tick still queued when the next is due absorbs it (missed ticks collapse).
class StrictTimer {
public:
    StrictTimer(SerialQueue& queue, double period, double leeway, std::function<void()> tick, bool fireNow = true);
    ~StrictTimer();
    StrictTimer(const StrictTimer&) = delete;
    StrictTimer& operator=(const StrictTimer&) = delete;

    // Returns with no tick running or queued. Must be called off the timer's queue.
    void cancelSync();
    double leeway() const { return leeway_; }

private:
    struct State;
    void loop(int64_t periodNs, bool fireNow);

    SerialQueue& queue_;
    const double leeway_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// A counting semaphore with a timed wait, for answers that must arrive within a limit.
class Semaphore {
public:
    explicit Semaphore(int initial = 0) : count_(initial) {}
    void signal();
    // True when signalled within the time; false on time-out.
    bool wait(double seconds);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_;
};

} // namespace platform
