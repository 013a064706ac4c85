/*
 * Describes one breathing light in two forms: a rise and a fall as fades, and a brightness curve
 * readable at any moment. Both scale with a period in seconds, which period() derives from a
 * speed.
 */
#include "QuorKit/Breath.h"

#include <algorithm>
#include <cmath>

namespace quorkit::Breath {

namespace {

constexpr std::array<double, 50> table{
    0.061, 0.078, 0.109, 0.154, 0.209, 0.258, 0.299, 0.343, 0.391, 0.441, //
    0.493, 0.547, 0.602, 0.659, 0.715, 0.773, 0.83,  0.887, 0.944, 1.0,   //
    0.991, 0.927, 0.866, 0.809, 0.756, 0.706, 0.659, 0.615, 0.574, 0.535, //
    0.499, 0.466, 0.434, 0.405, 0.378, 0.352, 0.329, 0.307, 0.286, 0.267, //
    0.25,  0.229, 0.202, 0.177, 0.154, 0.133, 0.113, 0.096, 0.079, 0.065,
};

} // namespace

double period(double speed) {
    if (std::isnan(speed)) speed = defaultSpeed;
    return 10 * std::pow(0.3, std::clamp(speed, 0.0, 1.0));
}

std::array<Step, 2> steps(double period) {
    // The waits, 2k and 3k, add up to one period: 2 s and 3 s at 5 s.
    double k = period / 5;
    return {{
        {5 * k, true, 2 * k, FadeSpring{10, 6.33, 0}},
        {3.5 * k, false, 3 * k, FadeSpring{2, 2.83, 3}},
    }};
}

double shape(double t, double period) {
    if (!(period > 0)) return 1.0;
    if (!std::isfinite(t)) t = 0;
    double cycles = t / period;
    if (!std::isfinite(cycles)) cycles = 0;
    // floor, not truncation: a time before the start reads the end of the previous cycle.
    double x = cycles - std::floor(cycles);
    // Sample i sits at (i + 0.5) / 50, so x = 0 wraps to 49.5, halfway between 0.065 and 0.061.
    double pos = 50 * x - 0.5;
    if (pos < 0) pos += 50;
    double whole = std::floor(pos);
    int i = static_cast<int>(whole) % 50;
    int j = (i + 1) % 50;
    return table[i] + (pos - whole) * (table[j] - table[i]);
}

} // namespace quorkit::Breath
