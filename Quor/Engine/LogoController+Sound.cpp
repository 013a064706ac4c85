// The music and microphone meters as the level chain and the motion cycle drive them, and the landing of the
// first level of a launch. No meter can be made yet (sound capture is not part of the engine), so every start
// fails the way a meter that does not start fails: the listening flag goes false and the cycle retries in 5 s.
#include "Quor/Engine/LogoController.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/Platform.h"
#include "Platform/Machine/SystemInfo.h"
#include "Quor/Hardware/LogoHardware.h"

#include <cmath>

namespace quor {

using Kind = Effect::Motion::Kind;

namespace {
constexpr platform::OsVersion tapVersion{14, 2, 0};
constexpr double kMeterRetry = 5.0;
} // namespace

void LogoController::startMusic() {
    stopMusic();
    platform::SystemInfo* info = platform::services().systemInfo;
    if (!info || info->osVersion() < tapVersion) {
        musicListening = false;
        return;
    }
    musicStuck = false;
    musicListening = false;
    musicRetryAt_ = now() + kMeterRetry;
}

void LogoController::stopMusic() {
    musicListening = std::nullopt;
}

void LogoController::startMic() {
    if (micListening->has_value()) stopMic();
    stopFollowing();
    if (directRuns()) lightUp(0.5);
    micListening = false;
    micRetryAt_ = now() + kMeterRetry;
}

void LogoController::stopMic() {
    stopFollowing();
    micListening = std::nullopt;
    micLevel_ = 0;
    micRetryAt_ = kDistantPast;
}

void LogoController::syncRingMusic() {
    if (directRuns()) return;
    if (frameRuns() && directTarget().motion.kind() == Kind::music) {
        // A start that failed is not retried until the music motion ends and begins again.
        if (!musicListening->has_value()) startMusic();
        return;
    }
    if (musicListening->has_value()) stopMusic();
}

void LogoController::syncRingMic() {
    if (directRuns()) return;
    if (frameRuns() && directTarget().motion.kind() == Kind::microphone) {
        if (!micListening->has_value()) startMic();
        return;
    }
    if (micListening->has_value()) stopMic();
}

void LogoController::landQuietly(double nits, double since) {
    launchLevelPending_ = true;
    landingTimer_ = platform::mainLoop().after(0.25, [weak = weak(), nits, since] {
        auto self = weak.lock();
        if (!self) return;
        if (self->directRuns() && self->appliedNits_ == nits) {
            if (self->directMotion_ && self->directMotion_->kind() == Kind::dark) {
                self->handOffLevel(LevelStep::stored);
            } else {
                auto current = LogoHardware::currentNits();
                bool landed = current && std::abs(*current - nits) <= 0.01 * nits;
                if (!landed) {
                    if (now() - since >= 3.0) {
                        platform::log("Velaquor: the launch level didn't land by itself, landing it");
                        LogoHardware::sendEvent(LogoHardware::PowerStateEvent::recompute);
                        self->landingTimer_ = platform::mainLoop().after(0.8, [weak] {
                            if (auto me = weak.lock()) me->launchLevelPending_ = false;
                        });
                        return;
                    }
                    self->landQuietly(nits, since);
                    return;
                }
            }
        }
        self->launchLevelPending_ = false;
    });
}

} // namespace quor
