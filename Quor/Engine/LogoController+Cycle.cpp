// The direct motion cycle: a motion becomes timed fade writes to the brightness service, held states, a closed
// follow loop on the PWM duty, or a hand-over to the music looks.
#include "Quor/Engine/LogoController.h"

#include "Platform/Core/Platform.h"
#include "Quor/Hardware/LogoHardware.h"

#include <algorithm>

namespace quor {

using Kind = Effect::Motion::Kind;
using Event = platform::brightness::PowerStateEvent;

namespace {
constexpr int64_t kSecondNs = 1'000'000'000;
constexpr int64_t kMoveLeewayNs = 1'000'000;
} // namespace

// ---- Light changes -----------------------------------------------------------------------------------------

Event LogoController::lightUpEvent() {
    return handOffLevel(LevelStep::lightUp) ? Event::recompute : Event::lightUp;
}

void LogoController::lightUp(double fadeSeconds) {
    LogoHardware::changeLight(fadeSeconds, lightUpEvent());
}

void LogoController::useSpring(const quorkit::FadeSpring& spring, bool towardLit) {
    if (springInUse_ == spring) return;
    LogoHardware::setSpring(spring, towardLit);
    springInUse_ = spring;
}

// ---- Timers ------------------------------------------------------------------------------------------------

void LogoController::fire(int64_t deadlineNs, std::function<void()> body) {
    std::erase_if(cycleTimers_, [](const platform::TimerHandle& h) { return !h.active(); });
    cycleTimers_.push_back(platform::mainLoop().fireAt(deadlineNs, kMoveLeewayNs, std::move(body)));
}

void LogoController::scheduleRecheck(int64_t generation) {
    std::erase_if(cycleTimers_, [](const platform::TimerHandle& h) { return !h.active(); });
    cycleTimers_.push_back(platform::mainLoop().after(0.25, [weak = weak(), generation] {
        if (auto self = weak.lock()) self->runCycle(generation, std::nullopt);
    }));
}

// ---- One pass ----------------------------------------------------------------------------------------------

void LogoController::runCycle(int64_t generation, std::optional<int64_t> anchorNs) {
    if (directGeneration_ != generation) return;

    Effect::Motion m = directTarget().motion;
    bool changed = !(directMotion_ && *directMotion_ == m);
    bool fromDark = directMotion_ && directMotion_->kind() == Kind::dark;
    // A run starts from the light the service shows of its own.
    bool heldLit = holdLit_ || !directMotion_;
    directMotion_ = m;

    // A breath's moves carry their own springs; everything else fades on the default one.
    if (m.kind() != Kind::breathe) useSpring(quorkit::FadeSpring::apple, true);
    if (m.kind() != Kind::microphone && (mic_ || micListening->has_value())) stopMic();

    if (m.kind() == Kind::music) {
        // Until a meter listens the music holds the light, as its resting look does: a cycle's last dark move
        // must not stay. A listening meter's look owns the light.
        bool listening = *musicListening == std::optional<bool>(true);
        if (fromDark || (!listening && !heldLit)) lightUp(0.5);
        holdLit_ = !listening;
        // No music meter runs yet: start one when the motion begins, and again once a failed start may retry.
        // A meter of the other kind (direct or not) makes way; a later pass starts the right one.
        if (!music_) {
            if (changed || now() >= musicRetryAt_) startMusic();
        } else if (musicIsDirect_ == (*effect).isDirect()) {
            if (changed) startMusic();
        } else {
            stopMusic();
        }
        scheduleRecheck(generation);
        return;
    }

    if (music_ || musicListening->has_value()) stopMusic();

    if (auto curve = m.logoCurve()) {
        holdLit_ = false;
        if (changed || levelDirty_ || (!followTimer_.active() && followFull_ == 0)) {
            quorkit::LogoCurve c = *curve;
            startFollowing(generation, m, [c](double t) { return quorkit::level(c, t); });
        }
        scheduleRecheck(generation);
        return;
    }

    if (m.kind() == Kind::microphone) {
        holdLit_ = false;
        if (changed) {
            startMic();
        } else if (!mic_ && now() >= micRetryAt_) {
            // No microphone meter runs yet: a failed start tries again once its retry time has come.
            startMic();
        } else if (*micListening == std::optional<bool>(true) &&
                   (levelDirty_ || (!followTimer_.active() && followFull_ == 0))) {
            startFollowing(generation, m, [weak = weak()](double) {
                auto self = weak.lock();
                if (!self || !(self->micLevel_ > 0)) return 0.08;
                return 0.08 + 0.92 * std::clamp(self->micLevel_, 0.0, 1.0);
            });
        }
        scheduleRecheck(generation);
        return;
    }

    stopFollowing();

    if (m.kind() == Kind::dark) {
        if (changed) {
            LogoHardware::changeLight(0.5, Event::goDark);
            holdLit_ = false;
        }
        scheduleRecheck(generation);
        return;
    }

    std::vector<Effect::Move> moves = Effect::cycle(m);
    if (moves.empty()) {
        // hold: one up event per entry, and again only for a level still to apply.
        if (changed || levelDirty_ || !holdLit_) {
            lightUp(0.5);
            holdLit_ = true;
        }
        scheduleRecheck(generation);
        return;
    }

    holdLit_ = false;
    // The main lit move is the longest lit stretch; a stored level waits for it.
    std::optional<size_t> mainLit;
    for (size_t i = 0; i < moves.size(); ++i)
        if (moves[i].lit && (!mainLit || moves[i].wait > moves[*mainLit].wait)) mainLit = i;

    int64_t nowNs = platform::mainLoop().nowNs();
    int64_t start = anchorNs.value_or(nowNs);
    if (start < nowNs - kSecondNs) start = nowNs;

    int64_t offset = 0;
    for (size_t i = 0; i < moves.size(); ++i) {
        Effect::Move move = moves[i];
        bool isMain = mainLit == i;
        fire(start + offset, [weak = weak(), generation, move, isMain] {
            if (auto self = weak.lock()) self->moveStep(generation, move, isMain);
        });
        offset += platform::secondsToNs(move.wait);
    }
    int64_t end = start + offset;
    fire(end, [weak = weak(), generation, end] {
        if (auto self = weak.lock()) self->runCycle(generation, end);
    });
}

void LogoController::moveStep(int64_t generation, const Effect::Move& move, bool mainLit) {
    // The motion is not compared: a cycle that has begun finishes; a change is seen at its end.
    if (directGeneration_ != generation) return;
    useSpring(move.spring.value_or(quorkit::FadeSpring::apple), move.lit);
    Event event = !move.lit ? Event::goDark : mainLit ? lightUpEvent() : Event::lightUp;
    LogoHardware::changeLight(move.fade, event);
}

// ---- The follow loop ---------------------------------------------------------------------------------------

void LogoController::startFollowing(int64_t generation, const Effect::Motion& motion,
                                    std::function<double(double)> curve) {
    // A follow that starts again settles again: the earlier settle would measure while this one steers.
    stopFollowing();
    if (!channel_) return;

    followFull_ = -1;
    // Full light quickly, then measure the duty that full light is.
    lightUp(0.08);
    followSettle_ = platform::mainLoop().after(1.2, [weak = weak(), generation, motion, curve] {
        auto self = weak.lock();
        if (!self || self->directGeneration_ != generation || !(self->directMotion_ == motion)) return;
        auto reading = self->channel_->read();
        if (!reading || !(reading->high + reading->low > 0)) {
            self->followFull_ = 0;
            return;
        }
        self->followFull_ = std::max(reading->high / (reading->high + reading->low), 0.001);
        self->follower_.reset();
        self->followStart_ = now();
        self->followOver_ = 0;
        self->followTimer_ = platform::mainLoop().repeating(0.01, [weak, generation, curve] {
            if (auto me = weak.lock()) me->followTick(generation, curve);
        });
    });
}

void LogoController::stopFollowing() {
    followSettle_.cancel();
    followTimer_.cancel();
    followFull_ = 0;
}

void LogoController::followTick(int64_t generation, const std::function<double(double)>& curve) {
    // A follow belongs to its chain: once that chain is over, so is the follow.
    if (directGeneration_ != generation) {
        stopFollowing();
        return;
    }
    readMic();
    if (!channel_ || !(followFull_ > 0)) return;
    auto reading = channel_->read();
    if (!reading) return;

    double h = reading->enabled && reading->high + reading->low > 0
                   ? (reading->high / (reading->high + reading->low)) / followFull_
                   : 0.0;
    if (h > 1.03) {
        if (++followOver_ >= 2) {
            // The LED went past what full light measured: end at full light.
            followTimer_.cancel();
            LogoHardware::changeLight(0.5, Event::lightUp);
            return;
        }
    } else {
        followOver_ = 0;
    }

    if (auto turn = follower_.step(now() - followStart_, h, curve)) {
        LogoHardware::changeLight(turn->fade, turn->lit ? Event::lightUp : Event::goDark);
    }
}

} // namespace quor
