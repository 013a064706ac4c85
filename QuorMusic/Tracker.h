#pragma once

// The tempo and beat tracker of the music analysis module.
//
// `LookEngine` creates one `Tracker(wide)` when `Params.grid` is set and calls `step` once per analysis frame
// (frame index n = 0, 1, 2, ... without gaps). Each step returns the frame's `Track`, which the beat-grid
// stage of the light decisions follows.
//
// Pure, deterministic and single-threaded. Real-time safe: the constructor sizes everything; `step` allocates
// nothing, locks nothing, logs nothing and never throws. Every list that could grow is a fixed ring sized
// from its bound (5 intervals, 33 beat frames) and the per-induction working arrays are members.
//
// Guards where the plain arithmetic would fail, each marked "Guard" in Tracker.cpp:
// - A non-finite `onset` or `full` is taken as 0 at entry; a finite value beyond single precision's range is
//   clamped to +-FLT_MAX. Non-finite values read from the `low` and `top` rings are likewise read as 0.
// - Beat placement: when no frame qualifies and the fallback `reference + floor(P + 0.5)` is not after n (an
//   induction cut the period to about a third between a beat and its placement), floor(P + 0.5) is added
//   until it is after n; otherwise the next beat would lie in the past and beats would stop for good.
// - The compound lag near 1.5 x the best lag: a running best that starts at -1 and is replaced only by a
//   strictly larger sync S (tried in the order L15 - 1, L15, L15 + 1), so a lag whose S is the -1 floor never
//   wins; lag15 = 0 when nothing beats -1.
// In long silence the reported period is 0.38 s (the induction's first lag wins the ties).

#include "QuorMusic/Past.h"
#include "QuorMusic/RingBuffer.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace quormusic {

// One frame's beat estimate (returned by Tracker::step). A default Track holds the values the engine reports
// when it has no tracker: false, 0, 0, -1, 0.
struct Track {
    bool beat = false;      // a beat falls on this frame
    double period = 0.0;    // beat period in seconds (frames x 0.01 through single precision)
    double conf = 0.0;      // confidence 0...1 (a single-precision value)
    std::int64_t next = -1; // frame of the next scheduled beat; -1 when that frame is already before n
    int meter = 0;          // 4 (duple) or 3 (triple); 0 only in the default "no tracker" value
};

class Tracker {
public:
    // The engine's onset rings (`LookEngine.lowPast` and `topPast`): 1024 frames each.
    using Ring = Past<1024>;
    using OnsetRing = Past<1024>;
    using ScoreRing = Past<512>;

    // Bounds that size the fixed storage.
    static constexpr int kIntervals = 5;  // the last 5 beat intervals
    static constexpr int kPastBeats = 33; // frames of the last 33 beats
    static constexpr int kWindow = 600;   // induction history (the clipped windows hold kWindow + 1 entries)
    static constexpr int kPMin = 38;
    static constexpr int kPMax = 86;
    static constexpr int kLagBound = 6 * kPMax + 3; // largest lag of the wide lag table (519)
    static constexpr int kMaxPeriod = 130; // largest P: a compound lag15 <= floor(1.5 * 86 + 0.5) + 1
    static constexpr int kMaxAhead = 216;  // >= floor(1.6 * kMaxPeriod + 0.5) + 1 (look-ahead frames)
    static constexpr int kMaxReach = 2 * kMaxPeriod + 1; // >= floor(2P + 0.5): farthest score window offset

    explicit Tracker(bool wide);

    // n: the frame index (one more than the previous call); onset: the frame's onset strength (onsetLow +
    // onsetTop in single precision); low, top: the engine's onset rings, already holding frame n (only the
    // last 601 frames are read); full: the frame's full-band RMS.
    Track step(std::int64_t n, double onset, const Ring& low, const Ring& top, double full);

    // Read-only views of the state, for tests and tools.
    double periodFrames() const { return beats_.period; }
    std::int64_t nextBeat() const { return beats_.next; }
    std::int64_t lastBeat() const { return beats_.last; }
    std::int64_t decideAt() const { return beats_.decideAt; }
    bool locked() const { return lock_.locked; }
    bool home() const { return flywheel_.engaged; }
    bool compound() const { return meter_.compound; }
    int meter() const { return meter_.beats; }
    int bestLag() const { return meter_.bestLag; }
    double onsetMean() const { return onsetMean_; }
    double lastConf() const { return lastConf_; }
    bool wide() const { return fixed_.wide; }
    // How many placements found their fallback beat not after n and moved it on (the fallback repair).
    std::int64_t fallbackRepairs() const { return fallbackRepairs_; }

private:
    // Fixed at creation; the wide tracker's extras are 0 in the narrow one.
    struct Fixed {
        double alpha = 0.9;      // weight of the past in the cumulative score
        double tight = 5.0;      // width of the log-interval window
        int window = kWindow;    // induction history, frames
        double triple = 0.0;     // factor the triple comb must beat the duple comb by; 0: no triple test
        double tripleBeat = 0.0; // share of the triple grid's value that the lag's own value must reach
        double sixteenth = 0.0;  // scale of the sixteenth-grid confidence; 0: none
        int pMin = kPMin;
        int pMax = kPMax;
        bool wide = false; // quarter statistics, flywheel, quarter shifts
    };

    // Where the beats fall.
    struct BeatSchedule {
        double period = 50.0; // P, frames
        std::int64_t next = -1;
        std::int64_t last = -1'000'000'000;
        std::int64_t decideAt = 0; // frame at which the next beat is placed
        std::int64_t tempoAt = 0;  // frame of the next tempo induction
        int sinceFlip = 0;         // beats since the last half flip or quarter shift
        double pinned = 0.0;       // the period at the last quarter shift; 0 = none
        RingBuffer<double, kIntervals> intervals;
        RingBuffer<std::int64_t, kPastBeats> frames;
    };

    // The cumulative beat score and its forward extrapolation.
    struct BeatScore {
        ScoreRing score{};
        std::array<double, kMaxAhead + 1> predicted{}; // predicted score of frame n + k at index k
        // Log-interval weights exp(-1/2 (tight ln(k/P))^2) for k = 0 ... kMaxReach, for the period
        // weightsFor.
        std::array<double, kMaxReach + 1> weights{};
        double weightsFor = -1.0;
    };

    // Smoothed onset energy on the beat and on the half beat (the half flip compares them).
    struct PhaseEnergy {
        double onBeat = 0.0;
        double onHalf = 0.0;
    };

    // Onsets at the quarters of the beat (wide only): the peak near each quarter of the current beat, the
    // smoothed share of beats with a strong one there, and the peak just before the beat, which belongs to
    // the next beat's first quarter.
    template <std::size_t N> struct QuarterHits {
        std::array<double, N> peak{};
        std::array<double, N> rate{};
        double carry = 0.0;
    };

    // The phase-locked flywheel that takes over the placement once the beat has been steady (wide only).
    struct Flywheel {
        bool engaged = false;
        double period = 0.0;   // the period it engaged at
        double position = 0.0; // its beat position (fractional frame)
        double length = 0.0;   // its own beat length, nudged by the onsets
        int steadyBeats = 0;   // beats with confidence >= 0.5 since the last reset
        int bothBeats = 0;     // beats in a row with a regular bass pattern on beat and half beat
        int emptyBeats = 0;    // beats in a row with an empty beat quarter and a busy half-beat quarter
        int stillFrames = 0;   // frames in a row below 1 % of the loudness peak
        double loudness = 0.0; // slowly falling peak of the full-band level
    };

    // Smoothed onset mass on a beat grid and in all frames: the confidence's share on the grid.
    struct GridMass {
        double all = 0.0;
        double on = 0.0;
    };

    // Tempo, meter and compound-beat evidence from the inductions.
    struct MeterEvidence {
        int bestLag = 50;         // the lag the last induction chose
        double tripleRun = 0.0;   // smoothed evidence for a triple meter
        int beats = 4;            // 4 (duple) or 3 (triple)
        double compoundRun = 0.0; // smoothed evidence for a compound beat
        bool compound = false;
    };

    // The slow hysteretic lock on the confidence.
    struct LockRuns {
        bool locked = false;
        int sure = 0;   // frames in a row with confidence >= 0.5
        int unsure = 0; // frames in a row with confidence < 0.3
    };

    // The induction's working arrays, preallocated.
    struct InductionScratch {
        std::array<double, kWindow + 1> low{}; // clipped onset windows
        std::array<double, kWindow + 1> top{};
        std::array<double, kPMax + 2> comb{};        // comb[L] for L = pMin - 1 ... pMax + 1
        std::array<bool, kPMax + 2> marked{};        // lag marked triple
        std::array<float, kLagBound + 1> lagTable{}; // A[L] (single precision)
    };

    // Stages of a step, in order.
    double followOnsetLevel(double onset);
    void accumulateScore(std::int64_t n, double onset, double norm, double P);
    void placeBeat(std::int64_t n, double P, double norm);
    void onBeat(std::int64_t n, double P);
    void gatherPhase(std::int64_t n, double P, double norm, double d, double a, const Ring& low,
                     const Ring& top);
    void watchStillness(double full);
    double confidence(double onset, double norm, double P, double d, double a);
    void followLock(double conf);

    // The beat stage's parts.
    void closeQuarterCycle();
    void followFlywheel(std::int64_t n, double P);
    void repairPhase(std::int64_t n, double P);
    void flipHalf(std::int64_t n, double P);
    void shiftQuarter(std::int64_t n, double P);
    // The mean-normalised spread of the last beat intervals as 0 ... 1 (1 = perfectly regular).
    double regularity() const;

    // Tempo induction; returns the new P.
    double induce(std::int64_t n, const Ring& low, const Ring& top);
    void clipWindows(std::int64_t start, int w, const Ring& low, const Ring& top);
    void combDuple(int w);
    void combWide(int w, int prev);
    int chooseLag(int prev) const;
    // The compound lag near 1.5 x best when its onsets line up clearly better than best's; 0 when not.
    int compoundLag(int best, int L15, int w, std::int64_t start, std::int64_t n) const;
    double followCompoundAndMeter(int best, int lag15, int L15, double target);
    double lagCorrelation(int L, int w) const;
    // R(L) for four lags at once (ascending, each sum still taken in ascending k, so bit-identical to
    // lagCorrelation; the four independent sums only let the processor overlap them).
    void lagCorrelation4(const int (&lags)[4], int w, double (&out)[4]) const;
    double onsetSync(int L, int w, std::int64_t start, std::int64_t n, double thr) const;
    double grid(int L, int m, int bound) const;
    // Beat placement.
    void placeAhead(std::int64_t n, double P);
    void placeHome(std::int64_t n, double P, double norm);
    // Refreshes the log-interval weights when P changes.
    void refreshWeights(double P);

    Fixed fixed_;
    BeatSchedule beats_;
    double onsetMean_ = 0.0;
    BeatScore score_;
    OnsetRing onsets_{};
    PhaseEnergy phase_;
    QuarterHits<4> quarters_; // onsets at 0, 1/4, 1/2 and 3/4 of the beat
    QuarterHits<2> bass_;     // bass onsets at the beat and the half beat (strong: >= 0.5)
    Flywheel flywheel_;
    GridMass halfGrid_;
    GridMass quarterGrid_;
    double lastConf_ = 0.0;
    MeterEvidence meter_;
    LockRuns lock_;
    InductionScratch induction_;
    std::int64_t fallbackRepairs_ = 0;
};

} // namespace quormusic
