// The music and microphone meters as the level chain and the motion cycle drive them, and the landing of the
// first level of a launch. A meter serves one period of listening: every start makes a new one.
#include "Quor/Engine/LogoController.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/Platform.h"
#include "Platform/Machine/SystemInfo.h"
#include "Platform/Preferences/Preferences.h"
#include "Quor/Hardware/LogoHardware.h"
#include "Quor/Sound/AudioMeter.h"
#include "Quor/Sound/MicrophoneMeter.h"

#include <algorithm>
#include <cmath>

namespace quor {

using Kind = Effect::Motion::Kind;

namespace {
constexpr platform::OsVersion tapVersion{14, 2, 0};
constexpr double kMeterRetry = 5.0;
// The light lags the tap by the output's latency, less what the service's own fade start takes.
double delayFor(double latency) {
    return std::isfinite(latency) ? std::max(0.0, latency - 0.02) : 0.0;
}
} // namespace

void LogoController::startMusic() {
    stopMusic();
    platform::SystemInfo* info = platform::services().systemInfo;
    if (!info || info->osVersion() < tapVersion) {
        musicListening = false;
        return;
    }
    // The usage report lives above the engine and none reaches it from here, so a stall is not counted; the
    // meter still logs it and musicStuck tells the interface.
    auto meter = SystemAudioMeter::make([] {});
    music_ = meter;
    musicIsDirect_ = (*effect).isDirect();
    std::weak_ptr<SystemAudioMeter> weakMeter = meter;
    meter->onOutputChange = [weak = weak(), weakMeter](double latency) {
        auto self = weak.lock();
        auto meter = weakMeter.lock();
        if (!self || !meter || self->music_ != meter) return;
        self->outputDelay_ = delayFor(latency);
        // The frames queued were timed for the old output.
        if (self->directMusic_) self->directMusic_->queue.clear();
        platform::log("Velaquor: the sound output changed, light now %.0f ms behind the tap",
                      self->outputDelay_ * 1000);
    };
    meter->start([weak = weak(), meter](bool ok) {
        auto self = weak.lock();
        if (!self || self->music_ != meter) return;
        self->musicStuck = !ok && meter->stalled();
        self->musicListening = ok;
        if (!ok) {
            self->music_.reset();
            self->musicRetryAt_ = now() + kMeterRetry;
            return;
        }
        self->restMusic();
        self->musicTimer_ = platform::mainLoop().repeating(0.01, [weak] {
            if (auto me = weak.lock()) me->musicTick();
        });
        if (self->musicIsDirect_) self->considerDirectMusic(*meter);
    });
}

void LogoController::considerDirectMusic(SystemAudioMeter& meter) {
    auto& prefs = platform::defaults();
    bool off = prefs.boolFor("musicDirectOff");
    if (off) directMusicNote = "fades: musicDirectOff";
    if (off || directMusicFailed_ || !directRuns() || !channel_ || directMusicLook() == 1 ||
        musicTap() != &meter)
        return;
    platform::SystemInfo* info = platform::services().systemInfo;
    directMusicReduceMotion_ = info && info->reduceMotion();
    quormusic::LookEngine::Params params = directMusicParams();
    directMusicLookFast_ = params.fast;
    meter.listenWithLook(params);
    outputDelay_ = delayFor(meter.outputLatency());
    startDirectMusic();
}

void LogoController::stopMusic() {
    stopDirectMusic();
    musicTimer_.cancel();
    musicFall_.cancel();
    if (music_) music_->stop(shuttingDown_ ? 1.0 : 0.0);
    music_.reset();
    musicListening = std::nullopt;
    beatTimes_.clear();
    outputDelay_ = 0;
}

void LogoController::startMic() {
    if (mic_) stopMic();
    stopFollowing();
    if (directRuns()) lightUp(0.5);
    auto meter = MicrophoneMeter::make();
    mic_ = meter;
    meter->start([weak = weak(), meter](bool ok) {
        auto self = weak.lock();
        if (!self || self->mic_ != meter) return;
        self->micListening = ok;
        if (!ok) {
            self->mic_.reset();
            self->micRetryAt_ = now() + kMeterRetry;
        }
    });
}

void LogoController::stopMic() {
    stopFollowing();
    if (mic_) mic_->stop(shuttingDown_ ? 1.0 : 0.0);
    mic_.reset();
    micListening = std::nullopt;
    micLevel_ = 0;
    micRetryAt_ = kDistantPast;
}

void LogoController::readMic() {
    if (!mic_ || *micListening != std::optional<bool>(true)) return;
    double level = mic_->level();
    // A reading that is not a number must not reach the light: it counts as quiet.
    micLevel_ = std::isfinite(level) ? level : 0;
}

void LogoController::syncRingMusic() {
    if (directRuns()) return;
    if (frameRuns() && directTarget().motion.kind() == Kind::music) {
        // A start that failed is not retried until the music motion ends and begins again.
        if (!music_ && !musicListening->has_value()) startMusic();
        return;
    }
    if (music_ || musicListening->has_value()) stopMusic();
}

void LogoController::syncRingMic() {
    if (directRuns()) return;
    if (frameRuns() && directTarget().motion.kind() == Kind::microphone) {
        if (!mic_ && !micListening->has_value()) startMic();
        return;
    }
    if (mic_ || micListening->has_value()) stopMic();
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
