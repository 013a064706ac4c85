// The PWM device controller of the simulated Mac: the register writes, the service's echo rewrites and a
// foreign writer.

#include "Platform/Sim/SimMacState.h"

#include <algorithm>
#include <cmath>

namespace platform {

// ---- the PWM device controller ----------------------------------------------------------------------------

class SimPwmController final : public PwmController {
public:
    explicit SimPwmController(SimMac& mac) : mac_(mac) {}

    // Takes the duty as a fixed-point number, stores it in the register and logs it. A refused
    // write returns false and changes neither the register nor the write count.
    bool setDutyCycle(uint64_t fixed) override {
        auto& m = *mac_.impl_;
        // Two writers at once is the fault the guard's single-writer rule prevents; count it before queuing
        // on the mutex.
        if (m.inFlight.fetch_add(1) > 0) m.overlaps.fetch_add(1);
        bool ok;
        {
            std::lock_guard lock(m.mutex);
            if (m.dutyRefused || !m.logoPresent) {
                ok = false;
            } else {
                double t = m.now();
                m.catchUp(t);
                // The value has 32 fraction bits, so 2147483648 is 0.5 and 4294967296 is 1.0.
                // Anything larger is held at 1.0.
                double duty = std::min(static_cast<double>(fixed) / 4294967296.0, 1.0);
                m.registerDuty = duty;
                m.directHold = true;
                m.controllerWrites += 1;
                m.logDuty(t, duty, SimMac::DutyEvent::Source::controller);
                m.noteLedChange(mac_);
                ok = true;
            }
        }
        // Reached after a refusal as well, otherwise each later write would be counted as
        // overlapping.
        m.inFlight.fetch_sub(1);
        return ok;
    }

private:
    SimMac& mac_;
};

std::unique_ptr<PwmController> SimMac::makeController(const RegistryEntry& service) {
    std::lock_guard lock(impl_->mutex);
    // Any configured failing step gives a null controller, whichever step it is; so do an entry
    // for another node and an absent logo.
    if (impl_->pwmFail || !service || static_cast<Node>(service.handle()) != Node::logo ||
        !impl_->logoPresent)
        return nullptr;
    return std::make_unique<SimPwmController>(*this);
}

void SimMac::setPwmStepFails(std::optional<PwmStep> step) {
    std::lock_guard lock(impl_->mutex);
    impl_->pwmFail = step;
}

void SimMac::setDutyRefused(bool refused) {
    std::lock_guard lock(impl_->mutex);
    impl_->dutyRefused = refused;
}

void SimMac::setEchoes(Echoes echoes) {
    std::lock_guard lock(impl_->mutex);
    // Brings the simulation up to now under the old setting, so the change affects only what comes
    // after it. The other setters here that alter timing do the same.
    impl_->catchUp(impl_->now());
    impl_->echoes = echoes;
}

void SimMac::setEchoPeriod(double seconds, double jitterSeconds, uint64_t seed) {
    std::lock_guard lock(impl_->mutex);
    // Written as a negated comparison so that NaN is refused too. A refused period leaves the old
    // settings untouched.
    if (!(seconds > 0.001) || !std::isfinite(seconds)) return;
    impl_->catchUp(impl_->now());
    impl_->echoPeriod = seconds;
    // Jitter is held to half the period: with a period of 0.1, a jitter of 0.08 becomes 0.05.
    impl_->echoJitter = std::isfinite(jitterSeconds) ? std::clamp(jitterSeconds, 0.0, seconds / 2) : 0.0;
    // Seeding again here makes the random sequence repeatable for a given seed.
    impl_->rng.seed(seed);
    impl_->nextEchoAt = impl_->now() + seconds;
}

// Starts a second writer, or stops it. An absent or non-finite duty, or a period that is not above
// 0.0005, stops any writer already running.
void SimMac::setForeignWriter(std::optional<double> duty, double period) {
    std::lock_guard lock(impl_->mutex);
    double t = impl_->now();
    impl_->catchUp(t);
    if (duty && std::isfinite(*duty) && std::isfinite(period) && period > 0.0005) {
        impl_->foreignDuty = std::clamp(*duty, 0.0, 1.0);
        impl_->foreignPeriod = period;
        // The first foreign write is due at once, not after a full period.
        impl_->nextForeignAt = t;
    } else {
        impl_->foreignDuty.reset();
    }
}

std::vector<SimMac::DutyEvent> SimMac::dutyEvents() const {
    std::lock_guard lock(impl_->mutex);
    // Events are produced lazily, so those due by now have to be generated before the copy.
    // clearDutyEvents does the same, so that older events don't turn up after the clearing.
    impl_->catchUp(impl_->now());
    return {impl_->dutyEvents.begin(), impl_->dutyEvents.end()};
}

void SimMac::clearDutyEvents() {
    std::lock_guard lock(impl_->mutex);
    impl_->catchUp(impl_->now());
    impl_->dutyEvents.clear();
}

int64_t SimMac::controllerWrites() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->controllerWrites;
}

// The counter is atomic, so it is read without the mutex.
int64_t SimMac::overlappingWrites() const {
    return impl_->overlaps.load();
}

} // namespace platform
