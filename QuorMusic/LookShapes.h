#pragma once

// Small shapes shared by the light decisions and their beat-grid stage.

#include <algorithm>
#include <cmath>

namespace quormusic::lookshapes {

inline double clamp01(double x) { return std::min(std::max(x, 0.0), 1.0); }

inline double smooth(double x) {
    const double c = clamp01(x);
    return c * c * (3 - 2 * c);
}

// Perceived to linear light and back.
inline double lin(double x) { return std::pow(clamp01(x), 2.2); }
inline double per(double x) { return std::pow(clamp01(x), 1 / 2.2); }

} // namespace quormusic::lookshapes
