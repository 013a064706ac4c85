#pragma once

// The tuning of the music analysis and its light decisions, shared by `LookEngine` (which names it
// `LookEngine::Params`) and `Look`, which reads most of its fields.

namespace quormusic {

// `LookParams()` equals `newMix`.
struct LookParams {
    double punch = 0.8;   // hit strength; replaced by setFeel
    double quiet = 0.7;   // how much quiet passages soften pulses
    double flutter = 0.7; // energy builds only when > 0; amplitude of the soft build flutter
    double breathe = 1.0; // depth of the rest breathing
    double accent = 0.5;  // softening of weak pulses
    double between = 0;   // strength of the between-beat snaps
    bool fast = false;    // fast flashing allowed (the output limiter is then off)
    double burst = 5.0;   // longest fast-flash burst, seconds
    bool grid = false;    // run the beat tracker and the grid stage
    double dark = 0.3;    // how dark the light may go; replaced by setFeel
    double bar = 0.5;     // downbeat emphasis on the grid
    double entry = 1.0;   // entry moments after a loudness jump
    double ring = 0;      // entry pulses ring out
    double relock = 1.0;  // grid relocking and the arming exception for grid hits
    bool wide = false;    // sixteenth slots, meter following, the wide tracker

    static const LookParams newMix;    // the defaults
    static const LookParams onTheGrid; // the defaults with the beat grid
    static const LookParams widerBeat; // the defaults with the wide beat grid
    // What the application runs the engine with before the user's feel and fast-flashing choice: the wide
    // beat grid with fast-flash bursts of up to 15 s. The tools, benchmarks and tests use it to see what
    // users see.
    static const LookParams application;

    friend bool operator==(const LookParams&, const LookParams&) = default;
};

} // namespace quormusic
