// The response curve: loading the stored one, and measuring it with a sweep of the frame output from the
// screen's level up to full, read back from the logo's PWM channel. Only an output that cannot dim below the
// screen is swept; the screen ring can, so in the application a stored curve is loaded and none is measured.
#include "Quor/Engine/LogoController.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/Platform.h"
#include "Platform/Core/Value.h"
#include "Platform/Preferences/Preferences.h"

namespace quor {

namespace {
constexpr const char* kCurveKey = "logoCurve";
constexpr const char* kCurveDateKey = "logoCurveDate";
constexpr int kSteps = 8;               // nine levels from the screen's up to full
constexpr int kFirstReadFrames = 20;    // the output settles from wherever it was
constexpr int kLaterReadFrames = 10;    // one step up settles sooner
constexpr double kCurveLifetime = 3600; // seconds of wall time
constexpr float kScreenDrop = 0.05f;    // a screen this far below the curve's start measures again
constexpr float kNoRoomAbove = 0.95f;   // too little range left above the screen to learn anything
constexpr float kTooShortToTell = 0.2f; // a flat light over less than this says nothing
} // namespace

void LogoController::loadCurve() {
    if (!channel_) return;
    auto data = platform::defaults().dataFor(kCurveKey);
    if (!data) return;
    curve = quorkit::ResponseCurve::fromJSON(*data);
}

void LogoController::measureIfNeeded() {
    if (!frameRuns() || sweep_ || !channel_ || *canDimBelowScreen) return;
    Look shown = look();
    if (!(shown == Look::pulse || (shown == Look::effect && *effect != Effect::steady))) return;

    // A date from the future (the wall clock was set back) keeps the curve until its age is real again.
    double stamp = platform::defaults().dateFor(kCurveDateKey).value_or(kDistantPast);
    float screenLevel = static_cast<float>(*screen);
    if (curve->has_value() && platform::clock().now() - stamp <= kCurveLifetime &&
        (*curve)->sweptFrom() - kScreenDrop <= screenLevel)
        return;

    float f = screenLevel;
    if (f >= kNoRoomAbove) return;
    Sweep s;
    for (int k = 0; k <= kSteps; ++k)
        s.levels.push_back(f + (1 - f) * static_cast<float>(k) * (1.0f / static_cast<float>(kSteps)));
    s.framesLeft = kFirstReadFrames;
    sweep_ = std::move(s);
    measuring = true;
    if (backend_) backend_->apply(sweep_->levels[0], f);
}

void LogoController::stepSweep() {
    Sweep& s = *sweep_;
    if (s.framesLeft > 1) {
        --s.framesLeft;
        return;
    }
    // A failed read leaves a gap.
    if (channel_)
        if (auto reading = channel_->read()) s.points.push_back({s.levels[s.index], reading->light()});

    size_t next = s.index + 1;
    if (next >= s.levels.size()) {
        Sweep done = std::move(s);
        done.index = next;
        done.framesLeft = kLaterReadFrames;
        finishSweep(done);
        return;
    }
    s.index = next;
    s.framesLeft = kLaterReadFrames;
    outputLevel_ = s.levels[next];
    if (backend_) backend_->apply(s.levels[next], static_cast<float>(*screen));
}

void LogoController::finishSweep(const Sweep& s) {
    sweep_.reset();
    measuring = false;
    auto made = quorkit::ResponseCurve::make(s.points);
    // Fewer than two reads: the old curve, its stored form and logoResponding stay as they were.
    if (!made) return;
    curve = made;
    bool tooShort = s.levels.empty() || s.levels.back() - s.levels.front() < kTooShortToTell;
    logoResponding = tooShort || made->moves();

    // The date says when the stored curve was measured: without the curve stored, it would date an older one.
    auto& prefs = platform::defaults();
    auto data = made->toJSON();
    if (data && prefs.set(kCurveKey, platform::Value(*data)))
        prefs.set(kCurveDateKey, platform::Value::date(platform::clock().now()));

    effectStart_ = now();
    render();
}

} // namespace quor
