#pragma once

// The panel's last block: from three days after the first run, on a Mac with the logo, it asks for an e-mail
// address until the user signs up or dismisses it. A dismissal leaves over 0.25 s and then stores
// "emailNudgeDone"; a sign-up shows its confirmation for 4 s, then leaves. Timers run on the given main loop
// and end with the model.

#include "Platform/Core/MainLoop.h"
#include "Quor/Interface/Models/InterfaceEngine.h"

#include <functional>

namespace quor {

class EmailNudgeModel {
public:
    static constexpr const char* doneKey = "emailNudgeDone";
    static constexpr const char* signedUpKey = "emailSignedUp";
    static constexpr double kDelaySeconds = 259200; // three days
    static constexpr double kConfirmSeconds = 4;
    static constexpr double kLeaveSeconds = 0.25;
    static constexpr const char* question = "Get an email about new stuff?";
    static constexpr const char* dismissHelp = "Don't ask again";

    EmailNudgeModel(InterfaceEngine& engine, platform::MainLoop& loop);

    // firstSeen and now in seconds since 1970.
    static bool visible(bool hasLogo, bool signedUp, bool nudgeDone, double firstSeen, double now,
                        bool confirming);
    // By the engine's state and flags, at the clock's wall time.
    bool visible() const;
    bool confirming() const { return confirming_; }
    bool leaving() const { return leaving_; }

    // The cross: leave, then "emailNudgeDone". A second click while leaving is ignored.
    void dismiss();
    // The sign-up succeeded (it stored "emailSignedUp"): confirm for 4 s, then leave.
    void signedUp();

    // Runs after every change of confirming or leaving, for the view to redraw.
    std::function<void()> onChange;

private:
    void leave(std::function<void()> then);
    void changed();

    InterfaceEngine& engine_;
    platform::MainLoop& loop_;
    bool confirming_ = false;
    bool leaving_ = false;
    platform::TimerHandle confirmTimer_;
    platform::TimerHandle leaveTimer_;
};

} // namespace quor
