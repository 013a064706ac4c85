#pragma once

#include "Platform/Core/Liveness.h"
#include "Platform/Core/SerialQueue.h"
#include "Quor/Hardware/DirectDrive.h"
#include "QuorKit/RampFollow.h"

#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace quor {

// Keeps a written duty on the LED while the brightness service keeps rewriting its own level over it: polls
// the read-back every millisecond on its own queue, learns the period of the service's rewrites (echoes),
// busy-polls in a narrow window around the next one, and puts the wanted duty back as soon as an echo lands.
//
// start, write and stop are called on the main thread; the rest runs on the guard's queue. One lock guards
// the shared fields and is never held while the duty is written or read back. Times are monotonic seconds.
class RampGuard {
public:
    explicit RampGuard(std::shared_ptr<DirectDrive> drive);
    ~RampGuard();
    RampGuard(const RampGuard&) = delete;
    RampGuard& operator=(const RampGuard&) = delete;

    // Called on the main loop after a refused write; set once, right after making the guard.
    std::function<void()> onRefused;

    // Sets the wanted duty; the first call after a stop also starts following from top and starts the timer.
    // echo records now as the last echo.
    void start(double duty, double top, bool echo);
    // Sets the wanted duty and puts it on the LED from the guard's queue (nothing once stopped).
    void write(double duty);
    // Cancels the timer; once it returns no tick runs or is queued and no write of this guard reaches the
    // LED.
    void stop();

    bool isRunning() const { return timer_ != nullptr; }
    // The level the service's echoes settle at, while following.
    std::optional<double> top() const;
    // When the last echo was judged; the distant past before any.
    double lastEcho() const;
    // Whether the last closed judging window saw the guard losing the race.
    bool losingNow() const;
    double period() const;
    bool refused() const;

    // Echo windows: from this long before to this long after the expected echo.
    static constexpr double kEarly = 0.0017;
    static constexpr double kLate = 0.0023;

private:
    friend struct RampGuardProbe;

    // The timer's handler.
    void tick();
    void spin(double until);
    void put();
    // True for an echo.
    bool judge(double light, double at);
    void notePeriod(double interval);
    static double now();

    std::shared_ptr<DirectDrive> drive_;
    platform::SerialQueue queue_{"co.ketterfold.velaquor.ramp-guard",
                                 platform::SerialQueue::Qos::UserInteractive};
    std::unique_ptr<platform::StrictTimer> timer_;
    // Lets a notice posted to the main loop find out whether the guard still exists.
    platform::Liveness life_;

    mutable std::mutex lock_;
    bool running_ = false;
    double duty_ = 0;
    std::optional<quorkit::RampFollow> follow_;
    double lastEcho_ = -std::numeric_limits<double>::infinity();
    bool refused_ = false;
    std::optional<double> lastEchoT_;
    std::array<double, 64> periods_{};
    size_t periodCount_ = 0;
    size_t periodNext_ = 0;
    double period_ = 1.0 / 60;
    double lastPut_ = -1;
    double windowStart_;
    int windowTicks_ = 0;
    int windowEchoes_ = 0;
    bool losingNow_ = false;
};

} // namespace quor
