#include "Quor/Shell/PanelAnimation.h"

#include "Platform/Core/Platform.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace quor {

namespace {

// One coordinate of a cubic Bézier from 0 to 1 with inner control points a and b, at parameter s.
double bezier(double a, double b, double s) {
    double r = 1 - s;
    return 3 * r * r * s * a + 3 * r * s * s * b + s * s * s;
}

// The curve's parameter where its x is t: x grows monotonically for control x values inside 0...1, so
// bisection always finds it.
double parameterAt(double x1, double x2, double t) {
    double lo = 0, hi = 1;
    for (int i = 0; i < 40; ++i) {
        double mid = (lo + hi) / 2;
        (bezier(x1, x2, mid) < t ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

} // namespace

double PanelAnimation::eased(Curve curve, double t) {
    if (!(t > 0)) return 0;
    if (t >= 1) return 1;
    double x1 = curve == Curve::easeOut ? 0.0 : 0.42;
    constexpr double x2 = 0.58, y1 = 0, y2 = 1;
    return bezier(y1, y2, parameterAt(x1, x2, t));
}

void PanelAnimation::start(double seconds, Curve curve, std::function<void(double)> step,
                           std::function<void()> done) {
    stop();
    auto& loop = platform::mainLoop();
    const int64_t startNs = loop.nowNs();
    const double duration = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    auto stepper = std::make_shared<std::function<void(double)>>(std::move(step));
    frames_ = loop.repeating(kFrameSeconds, [this, stepper, startNs, duration, curve] {
        double t = double(platform::mainLoop().nowNs() - startNs) * 1e-9 / duration;
        if (t < 1) (*stepper)(eased(curve, t));
    });
    end_ = loop.after(duration, [this, stepper, done = std::move(done)] {
        frames_.cancel();
        // The step and the completion may start another animation on this object: keep what they call alive.
        auto last = stepper;
        auto finish = done;
        (*last)(1);
        if (finish) finish();
    });
}

void PanelAnimation::stop() {
    frames_.cancel();
    end_.cancel();
}

} // namespace quor
