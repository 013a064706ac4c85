#pragma once

#include "Platform/Core/MainLoop.h"

#include <functional>

namespace quor {

// One timed change of the status panel (its fade, its frame), stepped on the main loop at 60 frames a second
// along a timing curve. Main thread only. Dropping or stopping it stops it without its completion.
class PanelAnimation {
public:
    // The platform's standard timing curves, as cubic Béziers through (0, 0) and (1, 1): ease-out
    // (0, 0, 0.58, 1) and ease-in-ease-out (0.42, 0, 0.58, 1).
    enum class Curve { easeOut, easeInEaseOut };

    // The eased progress at time fraction t (clamped to 0...1; NaN counts as 0).
    static double eased(Curve curve, double t);

    // Replaces any running animation. step gets the eased progress on every frame and 1 at the end, on
    // later turns only; done runs once after that last step.
    void start(double seconds, Curve curve, std::function<void(double progress)> step,
               std::function<void()> done = {});
    void stop();
    bool running() const { return end_.active(); }

    static constexpr double kFrameSeconds = 1.0 / 60;

private:
    platform::TimerHandle frames_;
    platform::TimerHandle end_;
};

} // namespace quor
