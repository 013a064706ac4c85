#pragma once

// The tempo and beat tracker of the music analysis module.
//
// `LookEngine` creates one `Tracker(wide)` when `Params.grid` is set and calls `step` once per analysis frame
// (frame index n = 0, 1, 2, ... without gaps). Each step returns the frame's `Track`, which the beat-grid stage
// of the light decisions follows.
//
// Pure, deterministic and single-threaded. Real-time safe: the constructor sizes everything; `step` allocates
// nothing, locks nothing, logs nothing and never throws. Every list that could grow is a fixed ring sized from
// its bound (5 intervals, 33 beat frames) and the per-induction working arrays are members.
//
// Where the arithmetic as first designed went wrong, each marked "Guard" in Tracker.cpp:
// - A non-finite `onset` or `full` is taken as 0 at entry; a finite value beyond single precision's range is
//   clamped to +-FLT_MAX. Non-finite values read from the `low` and `top` rings are likewise read as 0.
// - Beat placement: when no frame qualifies and the fallback `reference + floor(P + 0.5)` is not after n (an
//   induction cut the period to about a third between a beat and its placement), floor(P + 0.5) is added until
//   it is after n; otherwise the next beat would lie in the past and beats would stop for good.
// - The lag-15 choice "S(L15 - 1), taken as -1 if lower": a running best that starts at -1 and is replaced only
//   by a strictly larger S (tried in the order L15 - 1, L15, L15 + 1); lag15 = 0 when nothing beats -1.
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
    static constexpr int kWindow = 600;   // induction history (lowW, topW hold kWindow + 1 entries)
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
    double periodFrames() const { return period_; }
    std::int64_t nextBeat() const { return nextBeat_; }
    std::int64_t lastBeat() const { return lastBeat_; }
    std::int64_t decideAt() const { return decideAt_; }
    bool locked() const { return locked_; }
    bool home() const { return home_; }
    bool compound() const { return compound_; }
    int meter() const { return meterNow_; }
    int bestLag() const { return inRange_; }
    double onsetMean() const { return mean_; }
    double lastConf() const { return lastConf_; }
    bool wide() const { return quarter_; }
    // How many placements found their fallback beat not after n and moved it on (the step-5.3 repair).
    std::int64_t fallbackRepairs() const { return fallbackRepairs_; }

private:
    // Tempo induction; returns the new P.
    double induce(std::int64_t n, double P, const Ring& low, const Ring& top);
    double lagCorrelation(int L, int w) const;
    // R(L) for four lags at once (ascending, each sum still taken in ascending k, so bit-identical to
    // lagCorrelation; the four independent sums only let the processor overlap them).
    void lagCorrelation4(const int (&lags)[4], int w, double (&out)[4]) const;
    double onsetSync(int L, int w, std::int64_t start, std::int64_t n, double thr) const;
    double grid(int L, int m, int bound) const;
    // Beat placement.
    void placeAhead(std::int64_t n, double P);
    void placeHome(std::int64_t n, double P, double norm);
    // Log-interval weights exp(-1/2 (5 ln(k/P))^2) for k = 0 ... kMaxReach, refreshed when P changes.
    void refreshWeights(double P);

    // Fixed at creation.
    double alpha_ = 0.9;
    double tight_ = 5.0;
    int window_ = kWindow;
    double triple_;
    double tripleBeat_;
    double sixteenth_;
    int pMin_ = kPMin;
    int pMax_ = kPMax;
    // State, in order.
    double period_ = 50.0;
    std::int64_t nextBeat_ = -1;
    std::int64_t lastBeat_ = -1'000'000'000;
    std::int64_t decideAt_ = 0;
    std::int64_t tempoAt_ = 0;
    double mean_ = 0.0;
    RingBuffer<double, kIntervals> intervals_;
    double massAll_ = 0.0;
    double massOn_ = 0.0;
    double onBeat_ = 0.0;
    double onHalf_ = 0.0;
    int sinceFlip_ = 0;
    bool quarter_;
    double pinP_ = 0.0;
    double carry_ = 0.0;
    std::array<double, 4> cyc_{};
    std::array<double, 4> rate_{};
    bool home_ = false;
    double homeP_ = 0.0;
    int steady_ = 0;
    int both_ = 0;
    int empty_ = 0;
    int still_ = 0;
    double loud_ = 0.0;
    double hb_ = 0.0;
    double homeLen_ = 0.0;
    RingBuffer<std::int64_t, kPastBeats> past_;
    std::array<double, 2> lowC_{};
    std::array<double, 2> lowR_{};
    double lowCarry_ = 0.0;
    double lastConf_ = 0.0;
    double m3run_ = 0.0;
    int meterNow_ = 4;
    int inRange_ = 50;
    double c6run_ = 0.0;
    bool compound_ = false;
    OnsetRing onPast_{};
    bool locked_ = false;
    int sureRun_ = 0;
    int unsureRun_ = 0;
    double m16All_ = 0.0;
    double m16On_ = 0.0;
    ScoreRing score_{};
    std::array<double, kWindow + 1> lowW_{};
    std::array<double, kWindow + 1> topW_{};

    // Preallocated working arrays.
    std::array<double, kPMax + 2> comb_{};          // comb[L] for L = pMin - 1 ... pMax + 1
    std::array<bool, kPMax + 2> marked_{};          // lag marked triple
    std::array<float, kLagBound + 1> lagTable_{};   // A[L] (single precision)
    std::array<double, kMaxAhead + 1> predicted_{}; // predicted score of frame n + k at index k
    std::array<double, kMaxReach + 1> weights_{};
    double weightsFor_ = -1.0;
    std::int64_t fallbackRepairs_ = 0;
};

} // namespace quormusic
