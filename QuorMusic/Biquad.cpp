/*
 * Designs a band-pass section in double precision, rounding to float only on storing; the design
 * checks nothing itself, so the fit test comes first.
 */
#include "QuorMusic/Biquad.h"

#include <cmath>
#include <numbers>

namespace quormusic {

Biquad Biquad::bandPass(double lo, double hi, double sampleRate) {
    const double f0 = std::sqrt(lo * hi);
    // Edges 40 and 140 give f0 of about 74.8 and q of about 0.75.
    const double q = f0 / (hi - lo);
    const double omega = 2.0 * std::numbers::pi * f0 / sampleRate;
    const double alpha = std::sin(omega) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    Biquad s;
    s.b0 = static_cast<float>(alpha / a0);
    s.b1 = 0.0f;
    s.b2 = static_cast<float>(-alpha / a0);
    s.a1 = static_cast<float>(-2.0 * std::cos(omega) / a0);
    s.a2 = static_cast<float>((1.0 - alpha) / a0);
    return s;
}

bool Biquad::bandPassFits(double lo, double hi, double sampleRate) {
    // Written so that NaN edges fail every test.
    if (!(lo > 0.0) || !(hi > lo) || !std::isfinite(hi)) return false;
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate)) return false;
    // Only the centre is limited: 2000 to 8000 Hz passes at 11025 Hz (4000 < 4961).
    return std::sqrt(lo * hi) < 0.45 * sampleRate;
}

} // namespace quormusic
