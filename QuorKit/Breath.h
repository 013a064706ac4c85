#pragma once

#include "QuorKit/FadeSpring.h"

#include <array>

namespace quorkit::Breath {

inline constexpr double naturalPeriod = 5.0;
// ln 0.5 / ln 0.3: the speed whose period is exactly the natural one.
inline constexpr double defaultSpeed = 0.5757166424934449;

// One hardware fade of a breath; the spring is always given.
struct Step {
    double fade;
    bool lit;
    double wait;
    FadeSpring spring;
    friend bool operator==(const Step&, const Step&) = default;
};

// 10 · 0.3^speed seconds with the speed clamped to 0...1: 10 s slowest, 3 s fastest. A NaN speed is the
// default.
double period(double speed);

// The rise and the fall of one breath. The rise's fade outlasts its wait, so the fall always cuts it short.
std::array<Step, 2> steps(double period);

// The breath's light t seconds in, read from a 50-sample loop with each sample in the middle of its fiftieth
// of the period. A period that is not positive gives full light; a non-finite time reads as 0 and a negative
// one wraps into the same cycle.
double shape(double t, double period);

} // namespace quorkit::Breath
