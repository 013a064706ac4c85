/*
 * Puts a wanted duty back on the LED whenever something else has written over it. The timer runs
 * tick on the guard's queue; tick reads the channel, judge decides whether the light is an echo,
 * and put then writes the duty again. Echoes also feed the period estimate, from which tick
 * foresees the next one and hands over to spin. The main thread reaches this state only under the
 * lock, which is dropped around reads and writes of the hardware.
 */
#include "Quor/Hardware/RampGuard.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/MainLoop.h"
#include "Platform/Core/Platform.h"

#include <algorithm>
#include <cmath>

namespace quor {

double RampGuard::now() {
    return platform::clock().uptime();
}

RampGuard::RampGuard(std::shared_ptr<DirectDrive> drive) : drive_(std::move(drive)), windowStart_(now()) {}

RampGuard::~RampGuard() {
    stop();
    // Lets a write still queued find the guard stopped, before any field goes away.
    queue_.stop();
}

void RampGuard::start(double duty, double top, bool echo) {
    if (!std::isfinite(duty)) duty = 0;
    if (!std::isfinite(top)) top = 0;
    double t = now();
    bool starting = timer_ == nullptr;
    {
        std::lock_guard guard(lock_);
        duty_ = duty;
        // On a running guard only the duty, and with echo the echo time, change; top is ignored. A
        // fresh start forgets the last judged echo, so no prediction spans the pause, but keeps
        // the learned period.
        if (starting) {
            follow_.emplace(top, duty, t);
            lastEchoT_.reset();
            lastPut_ = duty;
            windowStart_ = t;
            windowTicks_ = windowEchoes_ = 0;
            losingNow_ = false;
            running_ = true;
        }
        if (echo) lastEcho_ = t;
    }
    // Made last, so the first tick already finds follow_ set and running_ true.
    if (starting) timer_ = std::make_unique<platform::StrictTimer>(queue_, 0.001, 0.0001, [this] { tick(); });
}

void RampGuard::write(double duty) {
    if (!std::isfinite(duty)) duty = 0;
    {
        std::lock_guard guard(lock_);
        duty_ = duty;
        if (!running_) return;
    }
    queue_.async([this] { put(); });
}

void RampGuard::stop() {
    if (!timer_) return;
    {
        std::lock_guard guard(lock_);
        // Cleared before the waiting below, so a put still queued returns without writing.
        running_ = false;
    }
    auto timer = std::move(timer_);
    timer->cancelSync();
    // A write queued before the stop may still be running: wait for it, so nothing of ours reaches the LED
    // after.
    queue_.sync([] {});
}

std::optional<double> RampGuard::top() const {
    std::lock_guard guard(lock_);
    if (!follow_) return std::nullopt;
    return follow_->top();
}

double RampGuard::lastEcho() const {
    std::lock_guard guard(lock_);
    return lastEcho_;
}

bool RampGuard::losingNow() const {
    std::lock_guard guard(lock_);
    return losingNow_;
}

double RampGuard::period() const {
    std::lock_guard guard(lock_);
    return period_;
}

bool RampGuard::refused() const {
    std::lock_guard guard(lock_);
    return refused_;
}

void RampGuard::put() {
    double duty, top;
    {
        std::lock_guard guard(lock_);
        if (!running_ || !follow_ || refused_) return;
        duty = duty_;
        top = follow_->top();
    }
    if (top <= 0) return;
    // Never above the service's own level.
    bool ok = drive_->hold(duty, top);
    std::lock_guard guard(lock_);
    if (!ok) {
        // Stays set: later puts return early, so the notice is posted once. It runs on the main
        // loop, where the guard may be gone by then, hence the token.
        refused_ = true;
        platform::mainLoop().post([this, life = life_.token()] {
            if (life.alive() && onRefused) onRefused();
        });
        return;
    }
    if (follow_) follow_->put(std::min(top, std::max(duty, 0.0)), now());
    // Keeps the duty as asked, not the clamped one given to follow_; otherwise a duty above top
    // would look changed to spin on every round.
    lastPut_ = duty;
}

void RampGuard::tick() {
    double t = now();
    std::optional<double> lastEchoT;
    double period;
    {
        std::lock_guard guard(lock_);
        lastEchoT = lastEchoT_;
        period = period_;
    }
    if (lastEchoT) {
        // Counts periods since the last echo, allowing for up to two missed ones. With a period of
        // 1/60 s and 0.0320 s gone, k is 2 and the echo is due at 0.0333, so the window from
        // 0.0316 to 0.0356 is open and spin takes over.
        double k = std::round((t - *lastEchoT) / period);
        if (k >= 1 && k <= 3) {
            double next = *lastEchoT + k * period;
            if (t >= next - kEarly && t < next + kLate) {
                spin(next + kLate);
                return;
            }
        }
    }
    auto reading = drive_->channel().read();
    if (!reading || !reading->enabled) return;
    if (judge(reading->light(), now())) put();
}

void RampGuard::spin(double until) {
    for (double t = now(); t <= until; t = now()) {
        bool changed;
        {
            std::lock_guard guard(lock_);
            changed = std::fabs(duty_ - lastPut_) >= 0.0005;
        }
        // The owner asked for a new duty while the queue was busy spinning.
        if (changed) put();
        auto reading = drive_->channel().read();
        // An unusable reading does not end the spin; it goes on until an echo or the end of the
        // window.
        if (!reading || !reading->enabled) continue;
        if (judge(reading->light(), now())) {
            put();
            return;
        }
    }
}

// Called with the lock held. The median of the last 64 intervals shrugs off outliers: 0.0166,
// 0.0167 and 0.0200 give 0.0167.
void RampGuard::notePeriod(double interval) {
    periods_[periodNext_] = interval;
    periodNext_ = (periodNext_ + 1) % periods_.size();
    periodCount_ = std::min(periodCount_ + 1, periods_.size());
    std::array<double, 64> sorted{};
    std::copy_n(periods_.begin(), periodCount_, sorted.begin());
    // The upper median for an even count.
    auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(periodCount_ / 2);
    std::nth_element(sorted.begin(), middle, sorted.begin() + static_cast<std::ptrdiff_t>(periodCount_));
    period_ = *middle;
}

bool RampGuard::judge(double light, double at) {
    std::lock_guard guard(lock_);
    bool echo = follow_ && follow_->judge(light, at) == quorkit::RampFollow::Verdict::echo;
    ++windowTicks_;
    if (echo) {
        ++windowEchoes_;
        lastEcho_ = at;
        if (lastEchoT_) {
            double d = at - *lastEchoT_;
            // A longer gap, such as the pause between two ramps, never enters the estimate.
            if (d > 0.01 && d < 0.025) notePeriod(d);
        }
        lastEchoT_ = at;
    }
    if (at - windowStart_ >= 1) {
        // Losing means over half of at least 200 judgements were echoes: 160 of 300 count, 150 of
        // 300 do not.
        losingNow_ = windowEchoes_ > 0.5 * windowTicks_ && windowTicks_ > 199;
        windowStart_ = at;
        windowTicks_ = windowEchoes_ = 0;
    }
    return echo;
}

} // namespace quor
