#pragma once

namespace quorkit {

// Turns the bass energy of the system's sound into a level from 0 to 1: the loudest recent bass sets the
// scale (a peak that fades with a half-life of 4 s and holds through pauses), quieter bass reads lower, and
// the level jumps up at once and falls back with a half-life of 0.1 s. Main thread only; no clock, no I/O.
struct BassFollower {
    static constexpr double fadeHalfLife = 4; // seconds
    static constexpr double pause = 0.05;     // below this share of the peak the peak is held, not faded
    static constexpr double silence = 0.002;  // a peak at or below this reads as silence
    static constexpr double releaseHalfLife = 0.1;

    double peak = 0;
    double level = 0;

    // One reading of the bass rms over the last dt seconds. A reading or dt that is not finite, or below 0,
    // counts as 0. Returns the new level.
    double hear(double rms, double dt);
    // No samples over the last dt seconds: the level only falls; the peak stays.
    double quiet(double dt);
    void reset();
};

} // namespace quorkit
