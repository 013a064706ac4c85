#pragma once

namespace quormusic {

// One second-order filter section in transposed direct form II, coefficients and state in single precision.
struct Biquad {
    float b0 = 0;
    float b1 = 0;
    float b2 = 0;
    float a1 = 0;
    float a2 = 0;
    float z1 = 0;
    float z2 = 0;

    // Constant-peak-gain band-pass between the edges lo and hi (Hz): centre sqrt(lo * hi), Q = centre / (hi -
    // lo), unit gain at the centre, state zero. Needs 0 < lo < hi and a centre below half the sample rate;
    // outside that the section is unstable or not a number, so callers check `bandPassFits` first.
    static Biquad bandPass(double lo, double hi, double sampleRate);

    // Whether the band lo...hi makes a stable section at this sample rate: 0 < lo < hi and a centre below
    // 0.45 of the rate (close to half the rate the float coefficients no longer hold the poles inside the
    // unit circle).
    static bool bandPassFits(double lo, double hi, double sampleRate);

    float process(float x) {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    // A decayed state far below any audible level is set to exact zero, so that a section left ringing into
    // digital silence does not run on subnormal numbers (which cost a hundred times more on most processors).
    void flushTinyState() {
        constexpr float tiny = 1e-20f;
        if (z1 < tiny && z1 > -tiny && z2 < tiny && z2 > -tiny) {
            z1 = 0;
            z2 = 0;
        }
    }

    bool operator==(const Biquad&) const = default;
};

} // namespace quormusic
