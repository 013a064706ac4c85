#include "QuorKit/CountDither.h"

#include <algorithm>
#include <cmath>

namespace quorkit {

namespace {
// NaN is refused by both comparisons, so it would slip through a plain clamp; it reads as dark instead.
double clamp01(double x) {
    if (!(x > 0)) return 0;
    if (x > 1) return 1;
    return x;
}
} // namespace

CountDither::CountDither(int counts) : counts(counts >= 100 && counts <= 100000 ? counts : logoCounts) {}

double CountDither::next(double duty, double limit) {
    const double n = counts;
    const double top = clamp01(limit) * n;
    const double target = clamp01(duty) * n;
    // A jump of more than two counts starts afresh: the old error belongs to another level.
    if (lastTarget_ >= 0 && std::abs(target - lastTarget_) > 2) carry = 0;
    lastTarget_ = target;

    const double x = target + carry;
    const double pick = std::min(std::ceil(target), std::max(std::round(x), std::floor(target)));
    if (pick <= 0) {
        carry = 0;
        return 0;
    }
    const double held = std::min(std::floor(top), pick);
    if (held <= 0) {
        // A limit below one count keeps the logo dark: the hundredth added below would light it.
        carry = 0;
        return 0;
    }
    carry = held == std::floor(top) ? 0 : std::clamp(x - held, -0.5, 0.5);
    return std::min((held + 0.01) / n, 1.0);
}

void CountDither::reset() {
    carry = 0;
    lastTarget_ = -1;
}

double CountDither::duty(double count, double of) {
    if (!(count > 0)) return 0;
    return std::min((count + 0.01) / of, 1.0);
}

int CountDither::count(double of, int in) {
    return static_cast<int>(std::floor(clamp01(of) * in));
}

} // namespace quorkit
