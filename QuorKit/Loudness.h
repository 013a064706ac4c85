#pragma once

#include <optional>

namespace quorkit {

// How loud the room is, from 0 to 1: the microphone's rms in decibels measured against an adaptive floor
// that follows the room's steady background noise, with a loud reference `top` at least `range` dB above it.
// The level rises at once and falls with a half-life of `release` seconds. Main thread only; no clock.
struct Loudness {
    double gate = 6;       // dB above the room floor where the level starts to rise
    double range = 24;     // dB: `top` is never less than this above the room floor
    double release = 0.12; // seconds: half-life of the level's fall
    double creep = 1.5;    // dB per second: the most the room floor rises
    double fall = 5;       // seconds: half-life of `top`'s return toward room + range

    std::optional<double> room; // dB; none until the first measurement
    double top = 0;             // dB
    double smoothed = 0;        // the level returned last

    // One reading: rms of the last dt seconds. An rms that is not finite or at most 1e-6 is silence
    // (-120 dB); a dt that is not finite or not above 0 moves nothing for that step (a louder sound can still
    // raise `top`). The first reading only sets the floor and returns 0.
    double level(double rms, double dt);
    void reset();
};

} // namespace quorkit
