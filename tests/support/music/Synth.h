#pragma once

// A small deterministic drum-and-tone synthesiser for the music tests, benchmarks and tools.
//
// Music is written as a `Score` (timed hits of a few voices plus the known beat times), then rendered to
// interleaved float samples at any rate and channel count. Every channel carries the same signal. Rendering
// is deterministic: noise comes from a fixed-seed generator of our own, seeded per hit, so the same score at
// the same rate always gives bit-identical samples.
//
// Typical use:
//     musictest::Score s = musictest::groove({.bpm = 128, .seconds = 20});
//     std::vector<float> audio = musictest::render(s, 48000, 2);
//     // s.times(musictest::Voice::kick): every kick's start, s.beats: the beat grid, s.downbeats: bar starts
//
// Hostile input is made by post-processing the rendered samples: `setPeakDb` (e.g. -60 dBFS), `overdrive`
// (clipping), `addDc`, `poison` (NaN and infinities), or `silence`.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace musictest {

enum class Voice {
    kick,  // pitch-swept sine 150 -> 50 Hz, about 0.1 s decay: most of its energy below 150 Hz
    snare, // 190 Hz body and high-passed noise, about 0.1 s decay
    hat,   // high-passed noise, about 20 ms decay
    click, // metronome click: 1.5 kHz burst of a few milliseconds
    tone,  // a held note with three harmonics (`pitch` Hz for `length` s), soft attack and release
};

struct Hit {
    double time = 0.0; // start, seconds from the start of the score
    Voice voice = Voice::kick;
    double gain = 1.0;   // amplitude factor; 1 is the voice's normal level
    double pitch = 0.0;  // tone only: fundamental in Hz
    double length = 0.0; // tone only: seconds held before the release
};

// A named moment of a score (for example "drop").
struct Mark {
    std::string name;
    double time = 0.0;
};

struct Score {
    double seconds = 0.0;          // length; render() makes exactly round(seconds * rate) sample groups
    std::vector<Hit> hits;         // any order
    std::vector<double> beats;     // the known beat times, ascending
    std::vector<double> downbeats; // the beats that start a bar, ascending
    std::vector<Mark> marks;

    // Sorted start times of every hit of one voice.
    std::vector<double> times(Voice voice) const;
    // Sorted start times of every hit; hits that start within 1 ms of each other count once.
    std::vector<double> onsets() const;
    // The time of the first mark of that name, or NaN when there is none.
    double mark(std::string_view name) const;

    // Appends `next` after this score's end (its hits, beats and marks shifted by `seconds`).
    Score& then(const Score& next);
    // Appends silence.
    Score& rest(double seconds);
};

// A steady drum pattern. Its length is rounded down to whole bars (at least one); the first beat is at
// `lead`.
struct Groove {
    enum class Pattern {
        fourOnTheFloor, // a kick on every beat; snare on the even beats only with `clap`
        backbeat,       // kicks on the odd beats (1 and 3), snare on the even beats (2 and 4)
    };
    double bpm = 120.0;
    double seconds = 20.0;
    Pattern pattern = Pattern::fourOnTheFloor;
    int beatsPerBar = 4;
    bool clap = false;     // four on the floor: a snare on the even beats as well
    bool hats = true;      // a hat on every eighth
    double swing = 0.5;    // position of the off-beat eighth within the beat: 0.5 straight, 2/3 triplet swing
    double downbeat = 1.0; // gain of the kick on the first beat of each bar (1: like the other kicks)
    bool chords = false;   // a held chord per bar, a different one each bar (harmonic change at bar starts)
    double gain = 1.0;     // overall gain of every hit
    double lead = 0.0;     // silence before the first beat, seconds (counted in `seconds`)
};

Score groove(const Groove& g);

// Clicks on every beat (accented clicks on downbeats when `downbeat` > 1) for `seconds`, rounded to whole
// bars.
Score clicks(double bpm, double seconds, int beatsPerBar = 4, double downbeat = 1.0);

// Four on the floor at `fromBpm` for about `secondsEach`, then straight on at `toBpm` for about `secondsEach`
// (each part rounded down to whole bars; the first beat of the second part follows one old beat after the
// last beat of the first). Mark "step": the first beat at the new tempo.
Score tempoStep(double fromBpm = 120.0, double toBpm = 100.0, double secondsEach = 20.0);

// A dance-music build-up: four on the floor, then a snare roll without kick that speeds up (a bar of
// quarters, a bar of eighths, then sixteenths) and grows louder, then silence, then the drop (four on the
// floor again).
struct BuildUp {
    double bpm = 128.0;
    int grooveBars = 8;  // four on the floor before the build (with hats and a clap)
    int buildBars = 4;   // the roll; at least 3 (quarters, eighths, then sixteenths)
    double gapBeats = 2; // silence between the end of the roll and the drop, in beats
    int dropBars = 4;    // four on the floor after the drop
};
// Marks: "build" (first roll hit), "gap" (where the roll's last bar ends and the silence begins), "drop" (the
// first kick after the silence).
Score buildUpAndDrop(const BuildUp& b = {});

// Renders a score: interleaved, `channels` copies of the same signal per sample group. At gain 1 the patterns
// above stay below full scale (from about -6 dBFS for clicks to about -1 dBFS for the build-up), so nothing
// clips. Sample rate > 0, channels >= 1.
std::vector<float> render(const Score& score, double sampleRate, int channels);

// Plain audio helpers on interleaved buffers.
std::vector<float> silence(double seconds, double sampleRate, int channels);
// Scales so that the largest magnitude is `db` dBFS (nothing happens to an all-zero buffer).
void setPeakDb(std::vector<float>& audio, double db);
// Multiplies by `drive` and hard-clips to -1...1.
void overdrive(std::vector<float>& audio, double drive);
// Adds a constant offset.
void addDc(std::vector<float>& audio, float offset);
// Replaces the samples from `from` for `seconds` with NaN, +infinity and -infinity in turn.
void poison(std::vector<float>& audio, double sampleRate, int channels, double from, double seconds);
// Appends b to a (same channel count).
void append(std::vector<float>& a, const std::vector<float>& b);

// The peak magnitude in dBFS (-inf for silence; non-finite samples are skipped).
double peakDb(const std::vector<float>& audio);

} // namespace musictest
