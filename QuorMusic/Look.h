#pragma once

// The light decisions: each analysed frame of music becomes one light level in 0...1.
//
// A small state machine (rest, pulse, build, gap) driven by the measures of one frame (`Heard`) and, when the
// engine runs a beat tracker, its `Track`, which the grid stage (Look+Grid.cpp) follows to decide which hits
// count. Around it sit a flash-safety budget (at most three deep dips in about two seconds unless fast flashing is
// on and allowed), the burst limit of fast flashing, and the user's feel (how dark, how hard).
//
// Single-threaded; `step` allocates nothing: every list it keeps is a fixed ring sized from its bounds.

#include "QuorMusic/LookParams.h"
#include "QuorMusic/RingBuffer.h"
#include "QuorMusic/Tracker.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>

namespace quormusic {

// The measures of one frame, as the engine hands them to the light decisions.
struct Heard {
    double energy = 0;    // slow loudness score 0...1
    double energyAgo = 0; // energy 300 frames ago; NaN before frame 300
    double level = 0;     // bass punch level 0...1
    double fast = 0;      // fast loudness score 0...1
    bool quiet = false;
    bool jump = false;  // loudness jump
    bool busy = false;  // dense, loud hits
    bool roll = false;  // transient hit
    bool bassless = false;
    double anyRate = 0;  // hits per second over the last half second
    double mel = 0;      // decaying note pulse 0...1
    double melWas = 0;   // the previous frame's mel
    double melLevel = 0; // mid level within its adaptive range 0...1
    double between = 0;  // snap strength, 0 or 0.8...1
    double fluxM = 0;    // band flux up to 2.5 kHz
    double fluxH = 0;    // band flux above 2.5 kHz
    bool drum = false;
    double onsetLow = 0; // bass onset 0...3
    double onsetTop = 0; // flux onset 0...2.25
    bool silent = false;
    double harmPeak = 0; // largest harmonic change over the last 26 frames

    // Field by field; an `energyAgo` not known yet (NaN) equals another not known yet, so that two runs over
    // the same sound give equal records from the first frame on.
    friend bool operator==(const Heard& a, const Heard& b) {
        const auto known = [](const Heard& h) {
            return std::tie(h.energy, h.level, h.fast, h.quiet, h.jump, h.busy, h.roll, h.bassless, h.anyRate,
                            h.mel, h.melWas, h.melLevel, h.between, h.fluxM, h.fluxH, h.drum, h.onsetLow,
                            h.onsetTop, h.silent, h.harmPeak);
        };
        const bool sameAgo =
            a.energyAgo == b.energyAgo || (std::isnan(a.energyAgo) && std::isnan(b.energyAgo));
        return sameAgo && known(a) == known(b);
    }
};

class Look {
public:
    enum class Mode { rest = 0, pulse = 1, build = 2, gap = 3 };

    explicit Look(const LookParams& params);

    void setFeel(double dark, double punch);

    // One frame; n counts 0, 1, 2, ... Returns the light (a single-precision value).
    double step(std::int64_t n, const Heard& heard, const std::optional<Track>& track);

    // Pieces of the step, public for tests.
    double pulseAt(double t) const;
    int slots(double t);
    bool fastOK(double t, bool news);
    double put(std::int64_t n, double x);

    bool pulsed() const { return pulsed_; }
    bool onGridNow() const { return onGridNow_; }
    Mode mode() const { return mode_; }
    double cur() const { return cur_; }
    double glow() const { return glow_; }
    double breathLow() const { return breathLow_; }
    double flashLow() const { return flashLow_; }
    double punchSet() const { return punchSet_; }
    double interval() const { return interval_; }
    bool gridOn() const { return gridOn_; }
    int gridBeats() const { return gBeats_; }
    int downbeat() const { return bar1_; }
    int meter() const { return M_; }
    bool slotSelected(int slot) const { return slot >= 0 && slot < 16 && slotIn_[static_cast<std::size_t>(slot)]; }

    // The upper middle of xs after sorting (xs must not be empty).
    template <std::size_t N>
    static double median(std::array<double, N> xs, std::size_t count);

private:
    // Times of recent and scheduled deep dips. Order never matters (every use counts or removes by value).
    // Only a time later than the current frame time minus 1 s can still count, and at most two dips are added a
    // frame, at most 2.52 s ahead; so no more than about 700 times can matter at once and older ones are
    // dropped when room is needed.
    class DipTimes {
    public:
        void add(double at, double now);
        void removeBefore(double x);
        void removeAfter(double x);
        int countNear(double t) const;
        void clear() { count_ = 0; }
        std::size_t size() const { return count_; }

    private:
        static constexpr std::size_t capacity = 1024;
        std::array<double, capacity> v_{};
        std::size_t count_ = 0;
    };

    // Past drum runs (paused-adjusted time, run length 1...5) kept for 10 s. Only "at least two runs of length
    // >= k" is ever asked, and the time filter drops the oldest first, so the two newest runs of each length
    // answer exactly like the whole list.
    class DrumRuns {
    public:
        void add(double time, int run);
        void keepAfter(double time);
        int longestShared() const; // largest k in 1...5 with two runs >= k, else 0

    private:
        std::array<std::array<double, 2>, 5> newest_{};
        std::array<int, 5> count_{};
    };

    struct GridOut {
        bool hit;
        double g;
        double E;
    };

    enum class Attempt { none, normal, drumFlash, solid };

    // What the stages of one frame have found so far, handed from stage to stage.
    struct Cues {
        std::int64_t n = 0;
        double t = 0;
        double since = 0;     // since the last beat pulse
        bool tracked = false; // a tracker estimate came with the frame
        bool fire = false;    // the bass trigger fired
        bool hit = false;     // the trigger counts (the grid's decision while it is on)
        double gridStrength = 0.7;
        double energyHigh = 0; // how far the energy is into its upper range, 0...1
        double energyLow = 0;  // and into its lower range
        bool quietLong = false;
        bool regularRaw = false; // this trigger came at least three quarters of a beat after the last
        bool wasRegular = false; // and the one before it did
        bool unsteady = false;
        bool steadyDrums = false;
        bool gridDrums = false; // the drum gaps fit the beat (the grid's, once it has one)
        bool overdrive = false;
        bool speedUp = false;
        double strength = 0; // how hard this frame's pulse hits
    };
    // A pulse about to be tried: the beat list with it, the interval they give and its shape.
    struct PulsePlan {
        bool entry = false;
        RingBuffer<double, 9> beats;
        double interval = 0.5;
        double floor = 0, rise = 0, peak = 0, hold = 0, fall = 0;
    };

    static Heard finite(const Heard& heard);
    // The stages of a frame, in their order.
    bool bassTrigger(const Heard& heard);
    void noteMoments(Cues& c, const Heard& heard, double E);
    void noteQuietAndBusy(Cues& c, const Heard& heard);
    void followTriggerRhythm(Cues& c);
    void followDrums(double t, const Heard& heard);
    void updateShares(double t, const Heard& heard);
    void judgeDrums(Cues& c, const Heard& heard);
    void enterBuilds(const Cues& c, const Heard& heard);
    bool beatPulses(const Cues& c, const Heard& heard);
    Attempt chooseAttempt(const Cues& c, const Heard& heard, bool& fastPath) const;
    PulsePlan planPulse(const Cues& c, const Heard& heard, Attempt attempt, bool fastPath) const;
    void renderPulseAndGap(const Cues& c, const Heard& heard, bool attempted);
    void advanceBreath(const std::optional<Track>& track);
    void renderRest(const Cues& c, const Heard& heard);
    GridOut gridStage(std::int64_t n, double t, bool fire, const Heard& heard, const Track& track);
    // The closest slot mark within the tolerance, if any.
    struct SlotMark {
        bool found = false;
        std::int64_t frame = 0; // the mark, rounded to a frame
        int slot = 0;
    };
    // The grid stage's steps, in their order (Look+Grid.cpp).
    void gridConfidenceClocks(double t, const Track& track);
    void gridFollowMeter(const Track& track);
    void gridTrackerBeat(std::int64_t n, double e, const Track& track);
    void gridDownbeatVote(std::int64_t n, const Heard& heard);
    void gridHeldEnergy(double e);
    void gridSwitch(double t, const Heard& heard);
    void gridBeatCheck(std::int64_t n, double t, double e);
    SlotMark gridSlotMark(std::int64_t n, const Track& track) const;
    bool gridVisit(const SlotMark& mark, bool fire, const Heard& heard);
    double gridHeldSlots(bool visiting, GridOut& out);
    void gridHits(double t, bool fire, const Heard& heard, bool visiting, double r, GridOut& out);
    void gridChooseSlots(double E0);
    void gridAccent(double peak, double g);
    // Returns true while the build goes on (the frame then ends with its light).
    bool buildUpdate(double t, const Heard& heard, bool fire, bool regularRaw, bool wasRegular, bool overdrive,
                     double h);
    void strobeTick(double t);
    void softTick(double t);
    void fastFlashShape(double t, double since);
    void springTo(double target, double omega);
    bool drumsRegular(double p) const;

    LookParams P_;
    bool fastOn_;
    double line_ = 0.8;
    double shimmer_ = 0.82;
    double glow_ = 0;
    double breathLow_ = 0;
    double flashLow_ = 0;
    double punchSet_ = 0;
    bool trigArmed_ = true;
    Mode mode_ = Mode::rest;
    double cur_ = 1;
    double vel_ = 0;
    double riseFrom_ = 1;
    double riseStart_ = -1e9;
    double pRise_ = 0.065;
    double pHold_ = 0.025;
    double pPeak_ = 1;
    double pFall_ = 0.6;
    double pFloor_ = 0;
    double lastBeat_ = -1e9;
    RingBuffer<double, 9> beats_;
    double interval_ = 0.5;
    DipTimes deepDips_;
    double lastMoment_ = -1e9;
    double dropUntil_ = -1;
    std::optional<double> quietSince_;
    double buildStart_ = 0;
    double buildLock_ = -1;
    double busyFor_ = 0;
    double idleFor_ = 0;
    double lastBassless_ = -1e9;
    RingBuffer<double, 8> raws_;
    double lastRaw_ = -1e9;
    bool prevRegular_ = false;
    double armed_ = -1;
    double base_ = 0;
    double tick_ = -1e9;
    bool tickDeep_ = false;
    std::optional<double> burstStart_;
    double burstLast_ = -1e9;
    double recoverUntil_ = -1e9;
    double breath_ = 0;
    double noteUntil_ = -1e9;
    double hard_ = 1;
    double fullTop_ = 1;
    bool accentOn_ = false;
    double beatFall_ = 0.6;
    double lastDrum_ = -1e9;
    int fastGapsRun_ = 0;
    double lastFastGap_ = -1e9;
    double fastShare_ = 0.6;
    bool runLock_ = false;
    bool byDrums_ = false;
    double runLoud_ = 0;
    RingBuffer<double, 4> runGaps_;
    double gapEst_ = 0.12;
    int stride_ = 1;
    double strideGap_ = 0;
    bool tickPulse_ = false;
    DrumRuns bursts_;
    int need_ = 3;
    RingBuffer<double, 3> drGaps_;
    int gapClass_ = 0;
    int classRun_ = 0;
    double speedUpAt_ = -1e9;
    bool wasBusy_ = false;
    bool dense_ = true;
    double overShare_ = 1;
    double lastOver_ = -1e9;
    int overRun_ = 0;
    double drGap_ = 9;
    double lastSolid_ = -1e9;
    double runPace_ = 9;
    double lastStir_ = -1e9;
    double backAt_ = -1;
    double jumpAt_ = -1e9;
    double paused_ = 0;
    double drumPaused_ = 0;

    // Grid stage.
    int M_ = 4;
    bool gridOn_ = false;
    std::optional<double> sureSince_;
    std::optional<double> unsureSince_;
    int gBeats_ = 0;
    std::int64_t lastGrid_ = -1'000'000'000;
    double gP_ = 50;
    std::optional<double> heldE_;
    double heldTo_ = 0;
    std::int64_t visit_ = -1;
    int visitSlot_ = 0;
    double visitMax_ = 0;
    bool visitFired_ = false;
    bool visitHit_ = false;
    std::array<float, 16> slotE_{};
    std::array<bool, 16> slotIn_{};
    std::array<float, 16> slotHit_{};
    int S4_;
    std::array<float, 4> barVote_{};
    struct Vote {
        std::int64_t at;
        int pos;
    };
    // One vote is queued per tracker beat and each falls due 45 frames later, one taken a frame: at most 46.
    RingBuffer<Vote, 64> pend_;
    int bar1_ = -1;
    int cand_ = -1;
    int candFor_ = 0;
    int noneFor_ = 0;
    std::int64_t heardAt_ = -1'000'000'000;
    std::int64_t anyAt_ = -1'000'000'000;
    int matchRun_ = 0;
    int missRun_ = 0;
    double lastOnP_ = 0;
    double relockUntil_ = -1;
    bool mayRelock_ = false;

    bool pulsed_ = false;
    bool onGridNow_ = false;
    double lastOut_ = 1;
    // Frames of the last deep output drops: only recorded while fewer than 3 lie within 100 frames.
    RingBuffer<std::int64_t, 3> outDips_;
};

template <std::size_t N>
double Look::median(std::array<double, N> xs, std::size_t count) {
    // Insertion sort: at most a handful of values, no allocation.
    for (std::size_t i = 1; i < count; ++i) {
        const double x = xs[i];
        std::size_t j = i;
        while (j > 0 && xs[j - 1] > x) {
            xs[j] = xs[j - 1];
            --j;
        }
        xs[j] = x;
    }
    return xs[count / 2];
}

} // namespace quormusic
