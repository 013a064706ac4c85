// The classic music look: the bass level of what the machine plays becomes beats; each beat lights the logo
// and lets it fall until the next, and a gap without beats rests it lit. On the direct path every change is a
// fade time and a power-state event in the brightness service; on the ring path a smooth fade of the ring's
// music factor.
#include "Quor/Engine/LogoController.h"

#include "Platform/Core/Platform.h"
#include "Quor/Hardware/LogoHardware.h"
#include "Quor/Sound/AudioMeter.h"

#include <algorithm>
#include <cmath>

namespace quor {

using Event = LogoHardware::PowerStateEvent;

namespace {
constexpr double kFire = 0.6;        // a level above this fires a beat
constexpr double kRearm = 0.3;       // and one below this arms the next
constexpr double kMinSpacing = 0.25; // seconds between beats at least
constexpr double kLanding = 0.3;     // seconds a waiting level needs to land

// How many beat intervals the fall after a beat takes, from the depth setting: 5 at 0 through 3.2 at 0.5 to
// 1.2 at 1. A depth that is not a number reads as the middle.
double fallFactor(double intensity) {
    double i = std::isnan(intensity) ? 0.5 : intensity;
    if (i <= 0) return 5;
    if (i <= 0.5) return 5 - 3.6 * i;
    if (i <= 1) return 3.2 - 4 * (i - 0.5);
    return 1.2;
}
} // namespace

void LogoController::musicTick() {
    if (!music_) return;
    double level = music_->level();
    // A reading that is not a number is silence: it fires nothing and arms the detector.
    if (!std::isfinite(level)) level = 0;
    double t = now();

    // While the direct drive runs or probes, the tick carries the analysis frames to it and fires no beats.
    if (directMusicTimer_.active() || directMusicStarting_) {
        if (SystemAudioMeter* tap = musicTap()) {
            queueDirectMusic(tap->drainLook());
            return;
        }
    }

    if (musicArmed_ && level > kFire && t - lastBeat_ > kMinSpacing && t > landingUntil_) {
        musicArmed_ = false;
        beat(t);
    } else if (level < kRearm) {
        musicArmed_ = true;
    }

    if (!musicResting_) {
        double limit = std::clamp(1.3 * beatInterval_, 0.6, 1.5);
        if (t - lastBeat_ > limit) restMusic();
    }
}

void LogoController::beat(double at) {
    if (*musicStrobe && !strobeLimiter_.allow(at)) return;

    if (at - lastBeat_ < 1.5) {
        beatTimes_.push_back(at);
        if (beatTimes_.size() >= 10) beatTimes_.erase(beatTimes_.begin(), beatTimes_.end() - 9);
    } else {
        beatTimes_.assign(1, at);
    }
    lastBeat_ = at;

    double interval = 0.5;
    if (beatTimes_.size() > 1) {
        // At most eight gaps: the upper median of the recent ones is the tempo, robust to a missed beat.
        double gaps[8];
        size_t n = 0;
        for (size_t i = 1; i < beatTimes_.size() && n < 8; ++i)
            gaps[n++] = beatTimes_[i] - beatTimes_[i - 1];
        std::sort(gaps, gaps + n);
        interval = std::clamp(gaps[n / 2], 0.3, 1.0);
    }
    beatInterval_ = interval;
    musicResting_ = false;

    std::optional<int64_t> generation = directGeneration_;
    bool dirty = handOffLevel(LevelStep::lightUp);
    if (dirty) landingUntil_ = at + kLanding;
    musicLight(true, 0.08, dirty);

    double fall = beatInterval_ * (*musicStrobe ? 0.6 : fallFactor(*musicIntensity));
    musicFall_ = platform::mainLoop().after(dirty ? kLanding : 0.09, [weak = weak(), generation, at, fall] {
        auto self = weak.lock();
        if (!self) return;
        if (self->directGeneration_ != generation || !self->music_ || self->lastBeat_ != at) return;
        self->musicLight(false, fall, false);
    });
}

void LogoController::restMusic() {
    musicResting_ = true;
    bool dirty = handOffLevel(LevelStep::lightUp);
    if (dirty) landingUntil_ = now() + kLanding;
    musicLight(true, 1.0, dirty);
}

void LogoController::musicLight(bool up, double fade, bool recompute) {
    if (!directRuns()) {
        double t = now();
        ringFade_ = Effect::Fade{ringFade_.value(t - ringFadeStart_), up ? 1.0 : 0.0, fade};
        ringFadeStart_ = t;
        render();
        return;
    }
    LogoHardware::changeLight(fade, up ? (recompute ? Event::recompute : Event::lightUp) : Event::goDark);
}

double LogoController::ringMusic() const {
    if (!music_) return 1.0;
    return ringFade_.value(now() - ringFadeStart_);
}

} // namespace quor
