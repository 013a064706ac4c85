// Screen follow: the built-in display's brightness read every quarter second as the logo's brightness, and a
// screen turned down to black step by step confirmed, so the logo goes dark with it.
#include "Quor/Engine/LogoController.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/Platform.h"
#include "Quor/Hardware/Display.h"

#include <algorithm>
#include <cmath>

namespace quor {

namespace {
constexpr double kFollowInterval = 0.25;
// At or below this the screen counts as black.
constexpr double kBlack = 0.02;
// The last level above black at most this: the screen came down in small steps.
constexpr double kLastStepAtMost = 0.13;
// Black this long confirms the turn-down.
constexpr int64_t kConfirmAfterNs = 750'000'000;
// Smaller changes are not republished.
constexpr double kLevelStep = 0.005;
} // namespace

void LogoController::syncScreenFollow() {
    if (*followsScreen && *hasLogo) {
        readScreenLevel();
        if (!screenFollowTimer_.active()) {
            screenFollowTimer_ = platform::mainLoop().repeating(kFollowInterval, [weak = weak()] {
                if (auto self = weak.lock()) self->readScreenLevel();
            });
        }
        return;
    }
    screenFollowTimer_.cancel();
    screenLevel = std::nullopt;
    screenDownSince_.reset();
    screenDownFrom_.reset();
    screenLastAboveDown_.reset();
    screenDownConfirmed = false;
}

void LogoController::readScreenLevel() {
    auto builtIn = BuiltInDisplay::find();
    if (!builtIn) return;
    auto reading = Brightness::get(*builtIn);
    // A reading that is not a number is no reading: it must not reach the level or the comparisons.
    if (!reading || !std::isfinite(*reading)) return;
    double x = std::clamp(static_cast<double>(*reading), 0.0, 1.0);
    bool wasConfirmed = *screenDownConfirmed;

    if (x <= kBlack) {
        // Uptime: a wall-clock step must not confirm or hold back a turn-down.
        int64_t t = platform::clock().uptimeNs();
        if (!screenDownSince_) {
            screenDownSince_ = t;
            screenDownFrom_ = screenLastAboveDown_;
        }
        // A jump to black from higher up is never confirmed.
        if (screenDownFrom_ && *screenDownFrom_ <= kLastStepAtMost &&
            t - *screenDownSince_ >= kConfirmAfterNs && !*screenDownConfirmed)
            screenDownConfirmed = true;
    } else {
        screenDownSince_.reset();
        screenDownFrom_.reset();
        screenLastAboveDown_ = x;
        if (*screenDownConfirmed) screenDownConfirmed = false;
    }

    bool downChanged = *screenDownConfirmed != wasConfirmed;
    if (screenLevel->has_value() && std::abs(x - **screenLevel) < kLevelStep && !downChanged) return;
    screenLevel = x;

    if (!matchingScreen() || !directRuns()) return;
    applyLevel();
    // Entering or leaving the dark of a confirmed turn-down takes a new cycle; a level change alone does not.
    bool targetDark = directTarget().motion.kind() == Effect::Motion::Kind::dark;
    bool runningDark = directMotion_ && directMotion_->kind() == Effect::Motion::Kind::dark;
    if (targetDark != runningDark) newChain();
}

} // namespace quor
