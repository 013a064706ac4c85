#pragma once

namespace quorkit {

// Turns a wanted PWM duty (a fraction) into a whole number of steps for one write, carrying the rounding
// error into the next write: over successive writes the mean equals the wanted value, each write is within
// one step of it and none exceeds the limit. No hardware, no clock.
struct CountDither {
    static constexpr int logoCounts = 960; // the logo's resolution

    int counts;       // steps from dark to full duty
    double carry = 0; // rounding error carried to the next call, in counts, within -0.5...0.5

    // A resolution outside 100...100000 falls back to the logo's.
    explicit CountDither(int counts);

    // The duty to write now, 0...1. A duty or limit that is not a finite number counts as 0.
    double next(double duty, double limit);
    void reset();

    // 0 for a count at or below 0, else the count plus one hundredth, as a fraction of `of`, at most 1.
    static double duty(double count, double of);
    // floor(clamp(of, 0, 1) * in).
    static int count(double of, int in);

private:
    double lastTarget_ = -1; // the previous wanted value in counts; -1 for none
};

} // namespace quorkit
