/*
 * Decides whether the e-mail question shows and times its departure. Both dismiss() and signedUp()
 * end in leave(), which raises leaving_, waits, runs the caller's closing step and lowers the flag
 * again.
 */
#include "Quor/Interface/Models/EmailNudge.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/Platform.h"

namespace quor {

EmailNudgeModel::EmailNudgeModel(InterfaceEngine& engine, platform::MainLoop& loop)
    : engine_(engine), loop_(loop) {}

bool EmailNudgeModel::visible(bool hasLogo, bool signedUp, bool nudgeDone, double firstSeen, double now,
                              bool confirming) {
    // Comes first because the stored sign-up would otherwise hide the block before its
    // confirmation was seen.
    if (confirming) return true;
    // An unknown firstSeen is 0, which without its own test would count as long past the delay.
    return hasLogo && !signedUp && !nudgeDone && firstSeen > 0 && now - firstSeen >= kDelaySeconds;
}

bool EmailNudgeModel::visible() const {
    const EngineState& s = engine_.state();
    const double now = platform::clock().now() + platform::kUnixToReferenceDate;
    return visible(s.hasLogo, engine_.flag(signedUpKey), engine_.flag(doneKey), s.firstSeen, now,
                   confirming_);
}

void EmailNudgeModel::dismiss() {
    leave([this] { engine_.setFlag(doneKey); });
}

void EmailNudgeModel::signedUp() {
    confirming_ = true;
    changed();
    confirmTimer_ = loop_.after(kConfirmSeconds, [this] { leave([this] { confirming_ = false; }); });
}

void EmailNudgeModel::leave(std::function<void()> then) {
    if (leaving_) return;
    leaving_ = true;
    changed();
    leaveTimer_ = loop_.after(kLeaveSeconds, [this, then = std::move(then)] {
        // Runs before leaving_ falls, so the redraw that follows already sees the step's effect.
        then();
        leaving_ = false;
        changed();
    });
}

void EmailNudgeModel::changed() {
    if (onChange) onChange();
}

} // namespace quor
