// The level chain: the mode, the agents, the lid and the power state become one target, delivered as level
// writes and hardware fades on a Mac with the LED, or as frames of the screen ring on one without.
#include "Quor/Engine/LogoController.h"

#include "Platform/Core/Platform.h"
#include "Platform/Preferences/Preferences.h"
#include "Quor/Hardware/Display.h"
#include "Quor/Hardware/LogoHardware.h"

#include <algorithm>
#include <cmath>

namespace quor {

using Kind = Effect::Motion::Kind;

// ---- Summaries ---------------------------------------------------------------------------------------------

LogoController::Look LogoController::look() const {
    bool agentsMode = *effect == Effect::agents;
    if (agentsMode && agentPreview->has_value()) {
        switch (**agentPreview) {
        case AgentState::needsYou:
            return Look::callout;
        case AgentState::working:
            return Look::pulse;
        case AgentState::waiting:
            return Look::effect;
        }
    }
    if (agentsMode && alertShowing_) return Look::callout;
    if (!agentsMode) return Look::effect;
    return workingAgents->empty() ? Look::effect : Look::pulse;
}

bool LogoController::agentsOn() const {
    return *effect == Effect::agents;
}

bool LogoController::followsBattery() const {
    return *effect == Effect::battery && *hasLogo;
}

double LogoController::brightness() const {
    if (followsBattery() && batteryCharge->has_value()) return **batteryCharge;
    if (matchingScreen() && screenLevel->has_value()) return **screenLevel;
    return *logo;
}

bool LogoController::canGlow() const {
    return display->has_value() || !*hasLogo || lidKeepsGoing();
}

bool LogoController::pausedForLowPower() const {
    return look() == Look::effect && *lowPower &&
           (!followsBattery() || directTarget().motion.kind() != Kind::hold);
}

bool LogoController::darkWithScreen() const {
    return matchingScreen() && !*lidClosed && *screenDownConfirmed && !sleepLightShowing() &&
           look() != Look::callout;
}

LogoController::Light LogoController::light() const {
    if (!canGlow()) return Light::off;
    if (*hasLogo ? *logoOff : !*ringOn) return Light::off;
    if (pausedForLowPower()) return *hasLogo ? Light::steady : Light::off;
    if (darkWithScreen()) return Light::off;
    if (look() != Look::effect) return Light::animated;
    return *effect == Effect::steady ? Light::steady : Light::animated;
}

// ---- The target --------------------------------------------------------------------------------------------

LogoController::Target LogoController::directTarget() const {
    double n = nitsFor(brightness());
    if (sleepLightShowing()) return {n, Effect::Motion::breathe(5.0)};
    if (darkWithScreen()) return {n, Effect::Motion::dark()};
    Look shown = look();
    if (shown == Look::callout) return {kMaxNits, Effect::Motion::callout()};
    if (shown == Look::pulse) return {n, Effect::Motion::pulse()};
    switch (Effect::Case(*effect)) {
    case Effect::breathe:
        return {n, Effect::Motion::breathe(quorkit::Breath::period(*breatheSpeed))};
    case Effect::steady:
    case Effect::battery:
        return {n, Effect::Motion::hold()};
    case Effect::microphone:
        return {n, Effect::Motion::microphone()};
    case Effect::music:
    case Effect::musicBeta:
        return {n, Effect::Motion::music()};
    case Effect::agents:
        return {std::max(n * 0.25, kMinNits), Effect::Motion::hold()};
    }
    return {n, Effect::Motion::hold()};
}

bool LogoController::wantsDirect() const {
    return *hasLogo && !paused_ && !*logoOff && (display->has_value() || lidKeepsGoing()) && !sitsOut();
}

// ---- Refresh -----------------------------------------------------------------------------------------------

void LogoController::newChain() {
    ++motionCounter_;
    directGeneration_ = motionCounter_;
    runCycle(motionCounter_, std::nullopt);
}

void LogoController::refresh() {
    // After shutdown the machine keeps the state shutdown gave it back.
    if (shuttingDown_) return;
    syncKeepingAwake();
    syncLid();

    if (wantsDirect()) {
        if (frameRuns()) stop();
        if (!directRuns()) {
            startDirect();
        } else {
            applyLevel();
            Effect::Motion target = directTarget().motion;
            bool bothBreathe = directMotion_ && directMotion_->kind() == Kind::breathe && target.kind() == Kind::breathe;
            // A change of period alone is left to the running cycle.
            if ((!directMotion_ || !(*directMotion_ == target)) && !bothBreathe) newChain();
        }
    } else {
        if (!directRuns()) {
            if (levelKept_ && !*logoOff) {
                levelKept_ = false;
                keptNits_.reset();
                giveLevelBack(true);
            }
        } else {
            stopDirect();
        }
    }

    bool frameWanted = !*hasLogo && *ringOn && !paused_ && !sitsOut();
    if (frameWanted && !frameRuns()) start();
    else if (frameWanted && frameRuns()) render();
    else if (!frameWanted && frameRuns()) stop();

    syncRingMusic();
    syncRingMic();
}

// ---- The direct path ---------------------------------------------------------------------------------------

void LogoController::startDirect() {
    // The marker goes first: a crash from here on leaves the repair to the next launch.
    platform::defaults().set("pulsing", true);
    pulsing = true;
    directGeneration_ = motionCounter_;
    appliedNits_ = keptNits_;
    levelKept_ = false;
    keptNits_.reset();
    applyLevel();
    newChain();
}

void LogoController::stopDirect() {
    directGeneration_.reset();
    directMotion_.reset();
    stopMusic();
    stopMic();
    stopFollowing();
    pendingLevelWrite_.cancel();

    std::optional<double> keep = handOffLevel(LevelStep::dropped) ? std::nullopt : appliedNits_;
    appliedNits_.reset();
    springInUse_ = quorkit::FadeSpring::apple;

    LogoHardware::endPulse(!*logoOff);
    if (!*logoOff) {
        giveLevelBack(!shuttingDown_);
    } else if (shuttingDown_) {
        giveLevelBack(false);
    } else {
        // The logo comes back at the engine's level when it is switched on again.
        levelKept_ = true;
        keptNits_ = keep;
    }
    pulsing = false;
    platform::defaults().remove("pulsing");
}

// ---- Level writes ------------------------------------------------------------------------------------------

void LogoController::applyLevel() {
    double t = directTarget().nits;
    pendingLevelWrite_.cancel();
    // Back within the band before a waiting write went out: the service shows the level already.
    if (appliedNits_ && std::abs(t - *appliedNits_) <= 0.01 * *appliedNits_) return;
    // Monotonic spacing: a write never waits longer than the spacing, whatever the wall clock does.
    double since = now() - lastLevelWrite_;
    double delay = std::clamp(0.3 - since, 0.0, 0.3);
    pendingLevelWrite_ = platform::mainLoop().after(delay, [weak = weak()] {
        if (auto self = weak.lock()) self->writeLevel();
    });
}

void LogoController::writeLevel() {
    if (!directRuns()) return;
    // The target may have moved while the write waited.
    double t = directTarget().nits;
    // A run of the direct music drive lands the level itself, paused while the LED settles.
    if (directMusic_) {
        landLevelUnderDirectMusic(t);
        return;
    }
    bool first = !appliedNits_;
    if (first) {
        auto current = LogoHardware::currentNits();
        if (current && std::abs(*current - t) > 0.01 * t) landQuietly(t, now());
    }
    overrideLevel(t);
    if (!first) handOffLevel(LevelStep::stored);
    appliedNits_ = t;
    lastLevelWrite_ = now();

    if (levelDirty_ && directMotion_ && directMotion_->kind() == Kind::music && musicResting_) {
        landingUntil_ = now() + 0.3;
        LogoHardware::sendEvent(lightUpEvent());
    }
}

void LogoController::overrideLevel(double nits) {
    // The marker goes first: a crash from here on leaves the repair to the next launch.
    platform::defaults().set("logoLevelOverridden", true);
    LogoHardware::setLevel(nits, false);
}

void LogoController::giveLevelBack(bool recompute) {
    LogoHardware::restoreLevel(recompute);
    platform::defaults().remove("logoLevelOverridden");
}

bool LogoController::handOffLevel(LevelStep step) {
    bool waited = levelDirty_;
    levelDirty_ = step == LevelStep::stored;
    return waited;
}

// ---- The frame path ----------------------------------------------------------------------------------------

void LogoController::start() {
    if (!backend_ || frameRuns()) return;
    backend_->start();
    effectStart_ = now();
    ringMotion_.reset();
    render();
    frameTimer_ = platform::mainLoop().repeating(1.0 / 30.0, [weak = weak()] {
        if (auto self = weak.lock()) self->frameTick();
    });
    measureIfNeeded();
}

void LogoController::frameTick() {
    if (!backend_) return;
    ++frame_;
    if (sweep_) {
        stepSweep();
        return;
    }
    if (auto change = backend_->externalBrightnessChange()) {
        if (std::abs(change->delta) <= 0.1) setScreen(*screen + change->delta);
        else setScreen(change->now);
    }
    // A held light needs no frames: its changes arrive through refresh and the sliders.
    if (directTarget().motion.kind() != Kind::hold) render();
}

void LogoController::stop() {
    frameTimer_.cancel();
    sweep_.reset();
    measuring = false;
    outputLevel_ = 0;
    if (backend_) backend_->stop(static_cast<float>(*screen));
    platform::defaults().remove("restoreScreen");
}

void LogoController::render() {
    if (!backend_ || sweep_) return;
    Target target = directTarget();
    double t = now();
    if (!ringMotion_ || !(*ringMotion_ == target.motion)) {
        ringMotion_ = target.motion;
        ringMotionStart_ = t;
    }

    double h;
    switch (target.motion.kind()) {
    case Kind::microphone:
        readMic();
        // Without a listening meter the level stays where the last reading left it.
        h = *micListening == std::optional<bool>(true) ? 0.08 + 0.92 * std::clamp(micLevel_, 0.0, 1.0) : 1.0;
        break;
    case Kind::music:
        h = ringMusic();
        break;
    default:
        h = Effect::shape(target.motion, t - ringMotionStart_);
        break;
    }

    double x = brightnessFor(target.nits);
    double base = x <= 0 ? 0.12 : 0.12 + 0.88 * std::min(x, 1.0);
    float level = static_cast<float>(base * h);
    outputLevel_ = level;
    backend_->apply(level, static_cast<float>(*screen));
}

// ---- The sliders and the mode ------------------------------------------------------------------------------

void LogoController::setLogo(double level) {
    // Not a number: refused, and the old value shown again so a bound slider snaps back.
    if (!std::isfinite(level)) return logo.notifyChanged();
    double v = std::clamp(level, 0.0, 1.0);
    if (frameRuns() && !*canDimBelowScreen) v = std::max(v, *screen);
    logo = v;
    platform::defaults().set("logo", v);
    if (frameRuns()) render();
    if (directRuns()) applyLevel();
}

void LogoController::setScreen(double level) {
    if (!std::isfinite(level)) return screen.notifyChanged();
    screen = std::clamp(level, 0.03, 1.0);
    // The level the built-in screen is to have if the output never gets to stop.
    if (frameRuns()) platform::defaults().set("restoreScreen", *screen);
    if (!*canDimBelowScreen && *logo < *screen) {
        logo = *screen;
        platform::defaults().set("logo", *logo);
    }
    if (frameRuns()) {
        render();
        measureIfNeeded();
    }
}

void LogoController::setEffect(Effect e) {
    effect = e;
    platform::defaults().set("effect", std::string(e.rawValue()));
    effectStart_ = now();
    modesChanged();
    refresh();
    measureIfNeeded();
}

void LogoController::modesChanged() {
    if (*effect == Effect::agents) {
        if (!*claudeCodeConnected && !platform::defaults().boolFor("hooksDeclined")) setClaudeCodeConnected(true);
        return;
    }
    bool wasWorking = !workingAgents->empty();
    stopAllWorking();
    if (wasWorking) refresh();
    clearAlert();
}

// ---- The preview level -------------------------------------------------------------------------------------

double LogoController::previewLevel() {
    if (!*hasLogo) return frameRuns() ? outputLevel_ : 0;
    if (*logoOff) return 0;
    if (!display->has_value() && !lidKeepsGoing()) return 0;
    if (channel_) {
        auto reading = channel_->read();
        if (!reading) return 0;
        double f = reading->light();
        if (f > previewTop_) previewTop_ = f;
        return std::pow(std::clamp(f / previewTop_, 0.0, 1.0), 0.15625);
    }
    if (!frameRuns() && !testSecondsLeft->has_value()) {
        double t = now();
        if (t - idleLevelRead_ >= 0.5) {
            idleLevelRead_ = t;
            std::optional<float> level = display->has_value() ? Brightness::get(**display) : std::nullopt;
            idleLevel_ = level ? *level : 0;
        }
        return idleLevel_;
    }
    return outputLevel_;
}

} // namespace quor
