/*
 * Shapes a fade by a monotone cubic through a table of knots, which gives the level at any
 * fraction of the fall. Callers use it directly, through an elapsed time and a length, or in
 * reverse, to learn when a fade passes a given level. The slopes are worked out on first use and
 * only read afterwards.
 */
#include "QuorMusic/FallCurve.h"

#include <algorithm>
#include <cmath>

namespace quormusic {

namespace {

std::array<double, 7> computeSlopes() {
    constexpr int segments = 6;
    std::array<double, segments> d{};
    for (int j = 0; j < segments; ++j) {
        d[j] = (fallPoints[j + 1].y - fallPoints[j].y) / (fallPoints[j + 1].x - fallPoints[j].x);
    }
    std::array<double, 7> m{};
    m[0] = d[0];
    m[6] = d[5];
    for (int j = 1; j <= 5; ++j) {
        // A flat neighbour or a change of direction gives slope 0, so the curve cannot overshoot
        // the knot.
        m[j] = (d[j - 1] * d[j] <= 0.0) ? 0.0 : (d[j - 1] + d[j]) / 2.0;
    }
    for (int j = 0; j < segments; ++j) {
        if (d[j] == 0.0) continue;
        const double alpha = m[j] / d[j];
        const double beta = m[j + 1] / d[j];
        const double h = alpha * alpha + beta * beta;
        if (h > 9.0) {
            m[j] = 3.0 * alpha / std::sqrt(h) * d[j];
            m[j + 1] = 3.0 * beta / std::sqrt(h) * d[j];
        }
    }
    return m;
}

} // namespace

const std::array<double, 7>& fallSlopes() {
    static const std::array<double, 7> slopes = computeSlopes();
    return slopes;
}

double fallCurve(double x) {
    if (x <= 0.0) return 1.0;
    if (x >= 1.0) return 0.0;
    const auto& m = fallSlopes();
    int j = 0;
    for (int k = 1; k <= 5; ++k) {
        if (fallPoints[k].x <= x) j = k;
    }
    const double x0 = fallPoints[j].x;
    const double y0 = fallPoints[j].y;
    const double y1 = fallPoints[j + 1].y;
    const double delta = fallPoints[j + 1].x - x0;
    const double s = (x - x0) / delta;
    const double s2 = s * s;
    const double s3 = s2 * s;
    return y0 * (2.0 * s3 - 3.0 * s2 + 1.0) + delta * m[j] * (s3 - 2.0 * s2 + s) +
           y1 * (3.0 * s2 - 2.0 * s3) + delta * m[j + 1] * (s3 - s2);
}

double macFade(double t, double length) {
    const double x = t / std::max(length, 0.05);
    return fallCurve(x);
}

double dipShare(double a, double b, double c) {
    if (!(b < c && c < a)) return 1.0;
    double lo = 0.0;
    double hi = 1.0;
    for (int i = 0; i < 24; ++i) {
        const double mid = (lo + hi) / 2.0;
        // The curve falls steadily, so halving closes in on the crossing. From 1 to 0 with c =
        // 0.25, the first mid of 0.5 meets the level exactly, and hi stays 0.5.
        const double v = b + (a - b) * fallCurve(mid);
        if (c < v) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return hi;
}

} // namespace quormusic
