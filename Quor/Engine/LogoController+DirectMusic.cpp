// The direct music drive: the analysis frames of the system-audio tap played on the LED's PWM duty. A probe
// first checks that a written duty reads back; a run then queues the frames at the moment they are heard and
// a strict 5 ms tick shows the one that is due, scaled by the logo's lit level and dithered to whole PWM
// counts, through the drive or, while the service rewrites its own level, through the ramp guard. Another
// writer on the LED pauses the run until the LED settles; too many of those, a refused write or a failed
// probe hand the light back to the classic beat fades.
#include "Quor/Engine/LogoController.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/Platform.h"
#include "Platform/Machine/SystemInfo.h"
#include "Platform/Preferences/Preferences.h"
#include "Quor/Hardware/LogoHardware.h"
#include "Quor/Sound/AudioMeter.h"
#include "QuorKit/MusicBetaFeel.h"
#include "QuorKit/RampFollow.h"

#include <algorithm>
#include <cmath>

namespace quor {

using Kind = Effect::Motion::Kind;
using Event = LogoHardware::PowerStateEvent;

namespace {
constexpr platform::OsVersion tapVersion{14, 2, 0};
constexpr double kTick = 0.005;
constexpr double kTickLeeway = 0.001;
constexpr double kSame = 0.004;         // two levels this close read as the same
constexpr double kDark = 0.01;          // a lit level at or below this is no light
constexpr double kProbeShare = 0.97;    // the probe writes this share of the lit level
constexpr double kPoll = 0.1;           // seconds between read-back polls
constexpr double kLandingSpacing = 1.5; // levels land under a run at most this often
constexpr double kDrift = 0.025;        // share of the way back to full light per tick without frames
constexpr double kNoFrames = 0.5;       // seconds without a frame before the light drifts
constexpr int kEveryTicks = 200;        // reduce motion and the dither switch are read this often
constexpr double kMinStep = 0.0005;     // a smaller duty change is not written ...
constexpr double kMaxGap = 0.02;        // ... unless this long passed since the last write
constexpr double kGuardBelow = 0.4;     // on mains the guard runs ahead of any echo below this light
constexpr double kGuardQuiet = 2.5;     // a guard without echoes for this long stops

double lightOf(const std::optional<PWMChannel::Reading>& reading) {
    return reading ? reading->light() : 0;
}

std::string readBackText(double lit, int polls, double wrote,
                         const std::optional<PWMChannel::Reading>& read) {
    std::string seen = "nothing";
    if (read) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.4f%s", read->light(), read->enabled ? "" : " off");
        seen = buffer;
    }
    char text[160];
    std::snprintf(text, sizeof text, "write didn't read back (lit %.4f after %d polls, wrote %.4f, read %s)",
                  lit, polls, wrote, seen.c_str());
    return text;
}
} // namespace

// ---- The frame queue -----------------------------------------------------------------------------------

void LogoController::FrameQueue::push(TimedLight frame) {
    if (count_ == capacity) {
        first_ = (first_ + 1) % capacity;
        --count_;
    }
    ring_[(first_ + count_) % capacity] = frame;
    ++count_;
}

std::optional<double> LogoController::FrameQueue::takeDue(double now) {
    for (size_t i = count_; i-- > 0;) {
        const TimedLight& f = (*this)[i];
        if (f.at > now) continue;
        double light = f.light;
        first_ = (first_ + i + 1) % capacity;
        count_ -= i + 1;
        return light;
    }
    return std::nullopt;
}

// ---- The look handed to the analysis engine ------------------------------------------------------------

SystemAudioMeter* LogoController::musicTap() const {
    platform::SystemInfo* info = platform::services().systemInfo;
    if (!info || info->osVersion() < tapVersion) return nullptr;
    return dynamic_cast<SystemAudioMeter*>(music_.get());
}

int LogoController::directMusicLook() const {
    int64_t v = platform::defaults().integerFor("devMusicLook");
    return v == 1 || v == 6 || v == 7 || v == 8 ? int(v) : 8;
}

quormusic::LookEngine::Params LogoController::directMusicParams() const {
    int look = directMusicLook();
    quormusic::LookEngine::Params p = look == 6   ? quormusic::LookEngine::Params{}
                                      : look == 7 ? quormusic::LookEngine::Params::onTheGrid
                                                  : quormusic::LookEngine::Params::widerBeat;
    quorkit::MusicBetaFeel::Look feel = quorkit::MusicBetaFeel::look(*musicBetaFeel, *musicBetaDark);
    p.punch = feel.punch;
    p.dark = feel.dark;
    p.fast = *fastFlashing && !directMusicReduceMotion_;
    p.burst = 15;
    return p;
}

void LogoController::applyMusicBetaFeel() {
    if (!directMusic_ && !directMusicStarting_) return;
    SystemAudioMeter* tap = musicTap();
    if (!tap) return;
    quorkit::MusicBetaFeel::Look feel = quorkit::MusicBetaFeel::look(*musicBetaFeel, *musicBetaDark);
    tap->setFeel(feel.dark, feel.punch);
}

void LogoController::refreshDirectMusicLook() {
    if (!directMusic_ && !directMusicStarting_) return;
    SystemAudioMeter* tap = musicTap();
    if (!tap) return;
    quormusic::LookEngine::Params p = directMusicParams();
    if (p.fast == directMusicLookFast_) return;
    directMusicLookFast_ = p.fast;
    tap->listenWithLook(p);
    // The frames queued were made by the engine just replaced.
    if (directMusic_) directMusic_->queue.clear();
}

// ---- Start, probe and fallback -------------------------------------------------------------------------

void LogoController::startDirectMusic() {
    if (!channel_) return;
    if (!directMusicDrive_) {
        directMusicDrive_ = DirectDrive::make(channel_);
        if (!directMusicDrive_) {
            giveUpDirectMusic("no direct drive on this Mac");
            return;
        }
    }
    directMusicStarting_ = true;
    directMusicNote = "measuring";
    probeDirectMusic(1, 1.2);
}

bool LogoController::probeAbandoned() const {
    return !directMusicStarting_ || !directRuns() || !music_;
}

void LogoController::probeDirectMusic(int attempt, double after) {
    directMusicProbe_ = platform::mainLoop().after(after, [weak = weak(), attempt] {
        if (auto self = weak.lock()) self->probePoll(attempt, ProbePolls{});
    });
}

void LogoController::probePoll(int attempt, ProbePolls s) {
    if (probeAbandoned()) return;
    s.polls += 1;
    double m = lightOf(channel_->read());
    s.stable = std::abs(m - s.lastLight) <= kSame ? s.stable + 1 : 0;
    s.lastLight = m;
    // The LED must read the same four times in a row, and the launch level must have landed; after 60 polls
    // the attempt goes on anyway.
    if ((s.stable < 3 || launchLevelPending_) && s.polls < 60) {
        directMusicProbe_ = platform::mainLoop().after(kPoll, [weak = weak(), attempt, s] {
            if (auto self = weak.lock()) self->probePoll(attempt, s);
        });
        return;
    }
    if (m <= kDark) {
        retryProbe(attempt, "logo dark when lit");
        return;
    }
    double w = kProbeShare * m;
    if (!directMusicDrive_->hold(w, m)) {
        retryProbe(attempt, "write refused");
        return;
    }
    directMusicProbe_ = platform::mainLoop().after(0.03, [weak = weak(), attempt, m, polls = s.polls, w] {
        if (auto self = weak.lock()) self->probeReadBack(attempt, m, polls, w);
    });
}

void LogoController::probeReadBack(int attempt, double lit, int polls, double wrote) {
    if (probeAbandoned()) return;
    auto read = channel_->read();
    if (read && std::abs(read->light() - wrote) <= kSame) {
        directMusicStarting_ = false;
        directMusicProbeFailures_ = 0;
        runDirectMusic(lit);
        return;
    }
    directMusicDrive_->hold(lit, lit);
    std::string why = readBackText(lit, polls, wrote, read);
    platform::log("Velaquor: direct Music probe %d: %s", attempt, why.c_str());
    retryProbe(attempt, why);
}

void LogoController::retryProbe(int attempt, const std::string& why) {
    if (attempt < 3) {
        probeDirectMusic(attempt + 1, 1.0);
        return;
    }
    directMusicProbeFailures_ += 1;
    if (directMusicProbeFailures_ > 2) {
        giveUpDirectMusic(why);
        return;
    }
    platform::log("Velaquor: direct Music on fades for now: %s", why.c_str());
    directMusicStarting_ = false;
    directMusicNote = "fades for now: " + why;
    if (SystemAudioMeter* tap = musicTap()) tap->dropLook();
    restMusic();
}

void LogoController::giveUpDirectMusic(const std::string& why) {
    platform::log("Velaquor: direct Music fell back to fades: %s", why.c_str());
    directMusicFailed_ = why;
    stopDirectMusic();
    directMusicNote = "fades: " + why;
    restMusic();
}

// ---- The run -------------------------------------------------------------------------------------------

void LogoController::runDirectMusic(double top) {
    stopRampGuard();
    rampGuard_.reset();
    directMusic_.emplace();
    directMusic_->drive = directMusicDrive_;
    directMusic_->top = top;
    directMusic_->lastFrame = now();
    platform::defaults().set("directMusic", true);
    directMusicNote = "on";
    // The developer switch is taken in every 200 ticks; read here and on its changes, so the tick itself
    // never reads the preferences.
    noCountDither_ = platform::defaults().boolFor("noCountDither");
    noCountDitherWatch_ = platform::defaults().observe("noCountDither", [weak = weak()] {
        if (auto self = weak.lock()) self->noCountDither_ = platform::defaults().boolFor("noCountDither");
    });
    directMusicTimer_ = platform::mainLoop().repeatingStrict(kTick, kTickLeeway, true, [weak = weak()] {
        if (auto self = weak.lock()) self->directMusicTick();
    });
}

void LogoController::queueDirectMusic(const LookDrain& drain) {
    if (!directMusic_ || !drain.host) return;
    const LookStamp& stamp = *drain.host;
    for (const auto& f : drain.frames) {
        double at = stamp.host + (f.time - stamp.ear + outputDelay_);
        // Nothing that is not a number reaches the duty, nor a time no tick can ever reach.
        if (!std::isfinite(at) || !std::isfinite(f.light)) continue;
        directMusic_->queue.push({at, f.light});
    }
}

void LogoController::directMusicTick() {
    if (!directMusic_) return;
    DirectMusicRun& run = *directMusic_;
    double t = now();

    showDueFrame(run, t);
    // Read while the run writes only: a resync must not read the setting 200 times a second.
    if (!run.paused && run.ticks % kEveryTicks == 0 && noticeReduceMotion()) return;
    if (rampGuardRuns())
        if (auto top = rampGuard_->top()) run.top = *top;
    if (run.paused) return;

    run.ticks += 1;
    if (run.ticks % kEveryTicks == 1) run.dithers = !noCountDither_;
    double want = run.top * run.light;
    double next = run.dithers ? run.dither.next(want, run.top) : want;

    if (rampGuardRuns() && rampGuard_->losingNow()) {
        stopRampGuard();
        lostTheLogo(run, t);
        return;
    }
    upkeepRampGuard(run, next, t);
    if (foreignWriterSeen(run, t)) {
        lostTheLogo(run, t);
        return;
    }
    writeDirectDuty(run, next, t);
}

void LogoController::showDueFrame(DirectMusicRun& run, double t) {
    if (auto light = run.queue.takeDue(t)) {
        run.light = std::clamp(*light, 0.0, 1.0);
        run.lastFrame = t;
    } else if (t - run.lastFrame > kNoFrames) {
        // Without frames the logo drifts back to full light.
        run.light += (1 - run.light) * kDrift;
    }
}

bool LogoController::noticeReduceMotion() {
    platform::SystemInfo* info = platform::services().systemInfo;
    bool reduce = info && info->reduceMotion();
    if (reduce == directMusicReduceMotion_) return false;
    directMusicReduceMotion_ = reduce;
    refreshDirectMusicLook();
    return !directMusic_;
}

void LogoController::upkeepRampGuard(DirectMusicRun& run, double next, double t) {
    double d = run.lastWrite.duty;
    if (d >= 0) {
        auto read = channel_->read();
        // The service has written its own level over ours.
        if (read && quorkit::RampFollow::looksLit(d, read->light(), run.top)) {
            startRampGuard(d, run.top, true);
            return;
        }
    }
    if (!onBattery_ && run.light < kGuardBelow) {
        // At low light on mains the guard runs ahead of any echo. Right after a start or a resync nothing
        // was written yet: it gets the duty about to be written, never the "none" marker.
        if (!rampGuardRuns()) startRampGuard(next, run.top, false);
    } else if (rampGuardRuns() && t - rampGuard_->lastEcho() > kGuardQuiet) {
        stopRampGuard();
    }
}

bool LogoController::foreignWriterSeen(DirectMusicRun& run, double t) {
    double d = run.lastWrite.duty;
    if (run.ticks % 10 != 0 || d < 0) return false;
    auto read = channel_->read();
    if (!read) return false;
    double light = read->light();
    if (quorkit::RampFollow::looksLit(d, light, run.top)) return false;
    return run.watch.check(t, d, light);
}

void LogoController::lostTheLogo(DirectMusicRun& run, double t) {
    if (run.watch.resynced(t))
        giveUpDirectMusic("lost the logo to another writer");
    else
        resyncDirectMusic(std::nullopt);
}

bool LogoController::writeDirectDuty(DirectMusicRun& run, double next, double t) {
    // Ticks come on a 5 ms grid of uptime seconds: within a microsecond of the gap counts as the gap.
    if (std::abs(next - run.lastWrite.duty) < kMinStep && t - run.lastWrite.at < kMaxGap - 1e-6) return true;
    if (rampGuardRuns()) {
        rampGuard_->write(next);
    } else if (!run.drive->hold(next, run.top)) {
        giveUpDirectMusic("write refused");
        return false;
    }
    run.lastWrite = {t, next};
    return true;
}

// ---- The guard -----------------------------------------------------------------------------------------

void LogoController::startRampGuard(double duty, double top, bool echo) {
    if (!rampGuard_) {
        rampGuard_ = std::make_unique<RampGuard>(directMusicDrive_);
        rampGuard_->onRefused = [weak = weak()] {
            auto self = weak.lock();
            if (self && self->directMusic_) self->giveUpDirectMusic("write refused");
        };
    }
    rampGuard_->start(duty, top, echo);
}

void LogoController::stopRampGuard() {
    if (rampGuardRuns()) rampGuard_->stop();
}

// ---- Resynchronising and landing levels ----------------------------------------------------------------

void LogoController::resyncDirectMusic(std::optional<double> nits) {
    if (!directMusic_ || directMusic_->paused) return;
    stopRampGuard();
    directMusic_->paused = true;
    directMusic_->drive->hold(directMusic_->top, directMusic_->top);
    if (nits) {
        // The marker first, as for every override of the level: a crash from here on is repaired at launch.
        platform::defaults().set("logoLevelOverridden", true);
        LogoHardware::setLevel(*nits, true);
    }
    resyncPoll(-1, 0, 0);
}

void LogoController::resyncPoll(double lastLight, int stable, int polls) {
    directMusicResync_ =
        platform::mainLoop().after(kPoll, [weak = weak(), lastLight, stable, polls]() mutable {
            auto self = weak.lock();
            if (!self || !self->directMusic_ || !self->directMusic_->paused) return;
            DirectMusicRun& run = *self->directMusic_;
            polls += 1;
            double m = lightOf(self->channel_->read());
            stable = std::abs(m - lastLight) <= kSame ? stable + 1 : 0;
            if (stable <= 2 && polls <= 29) {
                self->resyncPoll(m, stable, polls);
                return;
            }
            if (m > kDark) run.top = m;
            run.watch.reset();
            run.dither.reset();
            run.lastWrite = {kDistantPast, -1};
            run.paused = false;
            // A level that came while the LED was measured lands now.
            if (self->directMusicLevelWaits_) {
                self->directMusicLevelWaits_ = false;
                self->applyLevel();
            }
        });
}

void LogoController::landLevelUnderDirectMusic(double nits) {
    double t = now();
    if (directMusic_->paused) {
        // The resync under way would swallow it: it waits for the resync's end instead.
        directMusicLevelWaits_ = true;
        return;
    }
    double since = t - directMusicLevelAt_;
    // A deferred landing runs on the nanosecond grid of the loop: within a microsecond counts as due.
    if (since >= kLandingSpacing - 1e-6) {
        directMusicLevelAt_ = t;
        appliedNits_ = nits;
        lastLevelWrite_ = t;
        handOffLevel(LevelStep::dropped);
        resyncDirectMusic(nits);
        return;
    }
    // At most one landing per 1.5 s; the newest level waiting wins.
    pendingLevelWrite_ = platform::mainLoop().after(kLandingSpacing - since, [weak = weak()] {
        if (auto self = weak.lock()) self->applyLevel();
    });
}

// ---- Stopping ------------------------------------------------------------------------------------------

void LogoController::stopDirectMusic() {
    directMusicStarting_ = false;
    directMusicProbe_.cancel();
    if (!directMusic_) return;

    directMusicTimer_.cancel();
    directMusicResync_.cancel();
    noCountDitherWatch_.disconnect();
    stopRampGuard();
    rampGuard_.reset();
    double top = directMusic_->top;
    std::shared_ptr<DirectDrive> drive = directMusic_->drive;
    directMusic_.reset();
    directMusicLevelWaits_ = false;
    directMusicNote = directMusicFailed_ ? "fades: " + *directMusicFailed_ : std::string("off");
    if (SystemAudioMeter* tap = musicTap()) tap->dropLook();
    drive->hold(top, top);
    platform::defaults().remove("directMusic");

    if (shuttingDown_ || !directRuns() || !LogoHardware::client()) return;
    // The service takes the LED back with a down and an up event.
    LogoHardware::changeLight(0.3, Event::goDark);
    directMusicHandBack_ = platform::mainLoop().after(0.01, [weak = weak()] {
        auto self = weak.lock();
        if (!self || !self->directRuns() || *self->logoOff) return;
        if (self->directMotion_ && self->directMotion_->kind() == Kind::dark) return;
        LogoHardware::sendEvent(Event::lightUp);
    });
}

} // namespace quor
