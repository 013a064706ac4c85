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
    double interval() const { return beat_.interval; }
    bool gridOn() const { return lock_.on; }
    int gridBeats() const { return grid_.beats; }
    int downbeat() const { return vote_.downbeat; }
    int meter() const { return grid_.meter; }
    bool slotSelected(int slot) const {
        return slot >= 0 && slot < 16 && slots_.selected[static_cast<std::size_t>(slot)];
    }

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

    // The shape of the pulse now playing: a smooth rise from riseFrom, a hold at the peak and a fall to the
    // floor.
    struct PulseShape {
        double riseFrom = 1;
        double riseStart = -1e9;
        double rise = 0.065; // seconds
        double hold = 0.025;
        double peak = 1;
        double fall = 0.6;
        double floor = 0;

        double at(double t) const;
    };
    // The rise-time accent of a beat pulse (a weak bass softens it) and what a between-beat snap falls like.
    struct PulseAccent {
        bool on = false;
        double hardest = 1;     // bass level seen during the rise
        double plannedPeak = 1; // the peak before accents
        double beatFall = 0.6;  // fall time of the last beat pulse
    };
    // The beat pulses played so far.
    struct BeatMemory {
        double lastBeat = -1e9;
        RingBuffer<double, 9> beats; // times of the recent beat pulses
        double interval = 0.5;       // beat interval they give (s)
        double lastSolid = -1e9;     // last pulse of a steady run of beats
        double lastEntry = -1e9;     // last entry moment
    };
    // The bass trigger and the rhythm of its firings.
    struct TriggerRhythm {
        bool armed = true;
        RingBuffer<double, 8> times; // the last firings
        double last = -1e9;
        // The last firing came at least three quarters of a beat after the one before.
        bool prevRegular = false;

        // Fires when the bass punch rises over 0.6, and re-arms once it has fallen under 0.3.
        bool fire(double level);
    };
    // Quiet, silence, busy stretches, missing bass, strong flux and loudness jumps.
    struct MusicMoments {
        std::optional<double> quietSince;
        double busyFor = 0; // seconds busy without a break
        double idleFor = 0; // seconds since last busy
        double lastBassless = -1e9;
        double lastStir = -1e9;
        double jumpAt = -1e9;
        double paused = 0; // seconds of silence so far

        // Returns whether the quiet has lasted a second.
        bool follow(double t, const Heard& heard);
    };
    // Runs of drum hits with short gaps: what makes a drum roll, and how much of the time is spent in them.
    struct DrumRolls {
        int fastGapsRun = 0;
        double lastFastGap = -1e9;
        RingBuffer<double, 4> runGaps; // the last short gaps
        double gapEst = 0.12;          // their mean
        DrumRuns past;
        int need = 3; // short gaps in a row that make a roll
        double fastShare = 0.6;

        // A drum hit after gap; runTime is the paused-adjusted time of the run's last hit, and runs up to
        // keepAfter are forgotten.
        void follow(double t, double gap, double minGap, double runTime, double keepAfter);
    };
    // Drum-to-drum gaps against the beat, and closely spaced drums.
    struct DrumStats {
        double lastDrum = -1e9;
        double pausedAtLast = 0; // seconds of silence at the last drum hit
        double lastGap = 9;
        RingBuffer<double, 3> gaps;
        int gapClass = 0; // drum hits per beat: 1, 2, 4, or 0 for none
        int classRun = 0;
        double speedUpAt = -1e9; // the drum rate last doubled
        double lastOver = -1e9;  // last gap under 0.33 s
        int overRun = 0;         // such gaps in a row
        double overShare = 1;

        void follow(double t, double gap, double interval, double paused);
        // At least three gaps, each a half or a quarter of the beat p (within 15 %).
        bool regularAgainst(double p) const;
    };
    // The build now playing and the locks that keep new ones off.
    struct BuildState {
        double start = 0;
        double energyLockUntil = -1; // no energy build before this time
        bool rollLocked = false;     // no drum roll until the share of rolls falls
        bool byDrums = false;        // this build is a drum roll
        double runLoud = 0;          // loudest fast loudness during it
        bool wasBusy = false;
        bool dense = true; // arms the drop
    };
    // The ticks of a build: flutter, strobe and full pulses inside a roll.
    struct BuildTicks {
        double last = -1e9;
        bool deep = false;  // the last tick was a strobe tick
        bool pulse = false; // the last tick was a full pulse
        double base = 0;    // base level of the flutter
        int stride = 1;     // drum hits per strobe tick
        double strideGap = 0;
        double runPace = 9; // shortest tick spacing seen
    };
    // What a build leaves for the drop: the arming window and the dark gap.
    struct DropState {
        double armedUntil = -1; // a trigger until then counts as the drop
        double gapUntil = -1;
        double at = -1; // the last drop (it must start a pulse in its own frame)
    };
    // The fast-flash burst budget.
    struct FastBursts {
        std::optional<double> start;
        double last = -1e9;
        double recoverUntil = -1e9;

        void flash(double t) {
            if (!start) start = t;
            last = t;
        }
    };
    // The rest breathing.
    struct Breathing {
        double phase = 0;        // 0...1
        double noteUntil = -1e9; // follows quickly until then after a note

        void advance(double beatPeriod);
    };
    // The output stage: the last light and the flash limiter's recent deep drops (frames; only recorded while
    // fewer than 3 lie within 100 frames).
    struct Output {
        double last = 1;
        RingBuffer<std::int64_t, 3> dips;
    };

    // The tracker's beats as the grid counts them.
    struct BeatGrid {
        int meter = 4;
        int slotsPerBeat = 2;
        int beats = 0;
        std::int64_t lastBeatFrame = -1'000'000'000;
        double period = 50; // frames
    };
    // Grid on and off: confidence clocks, the beat check's runs and the relock after a loss.
    struct GridLock {
        bool on = false;
        std::optional<double> sureSince;
        std::optional<double> unsureSince;
        std::int64_t heardAt = -1'000'000'000; // last bass trigger
        std::int64_t anyAt = -1'000'000'000;   // last trigger or drum hit
        int matchRun = 0;                      // beats in a row with a trigger near them
        int missRun = 0;                       // beats in a row with neither
        double settledPeriod = 0;              // the period the last time the grid was on and settled
        double relockUntil = -1;               // end of the probation after a relock
        bool mayRelock = false;

        // How long the tracker has been sure, or unsure.
        void followConfidence(double t, double conf);
    };
    // Energy held at downbeats while the grid is on.
    struct HeldEnergy {
        std::optional<double> value;
        double target = 0;

        // Follows only rises of more than 0.15.
        void follow(double e);
    };
    // The frames around one slot mark.
    struct SlotVisit {
        std::int64_t frame = -1; // -1 when none
        int slot = 0;
        double strongest = 0; // onset
        bool fired = false;   // a hit has counted
        bool hit = false;     // a trigger or drum hit happened
    };
    // What each slot of the bar carries.
    struct SlotStats {
        std::array<float, 16> strength{}; // smoothed onset strength
        std::array<bool, 16> selected{};
        std::array<float, 16> hitRate{};

        void restart() {
            strength.fill(0.0f);
            selected.fill(false);
            hitRate.fill(1.0f);
        }
    };
    // The downbeat vote by harmonic change after each beat position.
    struct DownbeatVote {
        struct Pending {
            std::int64_t at;
            int pos;
        };
        std::array<float, 4> votes{};
        // One is queued per tracker beat and each falls due 45 frames later, one taken a frame: at most 46.
        RingBuffer<Pending, 64> pending;
        int downbeat = -1; // the beat position, -1 when none
        int candidate = -1;
        int candidateRun = 0; // votes in a row for it
        int unclearRun = 0;   // votes in a row without a clear winner

        void restart() {
            votes.fill(0.0f);
            candidate = downbeat = -1;
            unclearRun = candidateRun = 0;
            pending.clear();
        }
        // Takes the vote due by frame n, if any, among the first `meter` positions.
        void follow(std::int64_t n, double harmPeak, int meter);
    };

    static Heard finite(const Heard& heard);
    // The stages of a frame, in their order; before them run trigger_.fire, the grid stage and
    // moments_.follow.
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
    // The grid stage's steps, in their order (Look+Grid.cpp), with lock_.followConfidence first and
    // vote_.follow and held_.follow after the tracker beat.
    void gridFollowMeter(const Track& track);
    void gridTrackerBeat(std::int64_t n, double e, const Track& track);
    void gridSwitch(double t, const Heard& heard);
    void gridBeatCheck(std::int64_t n, double t, double e);
    SlotMark gridSlotMark(std::int64_t n, const Track& track) const;
    bool gridVisit(const SlotMark& mark, bool fire, const Heard& heard);
    double gridHeldSlots(bool visiting, GridOut& out);
    void gridHits(double t, bool fire, const Heard& heard, bool visiting, double r, GridOut& out);
    void gridChooseSlots(double E0);
    void gridAccent(double peak, double g);

    // How a build frame ends (goOn: the build continues).
    enum class BuildOutcome { goOn, end, drop, calm, rollEnd };
    // The build's stages, in their order. buildUpdate returns true while the build goes on (the frame then
    // ends with its light).
    bool buildUpdate(const Cues& c, const Heard& heard);
    bool buildDropTest(const Cues& c, const Heard& heard, double bt) const;
    void buildFollowBusy(double t, const Heard& heard);
    BuildOutcome buildDecide(double t, const Heard& heard, bool drop, bool overdrive, double bt,
                             bool& stir) const;
    void buildFinish(BuildOutcome outcome, double t, const Heard& heard, double bt);
    void buildCalm(double t, double bt);
    void buildTicks(const Cues& c, const Heard& heard, bool stir);
    bool buildRollPulse(double t, double h);
    void buildRollTicks(double t, const Heard& heard, bool stir, double dt);
    void buildEnergyTicks(double t, const Heard& heard, bool ok, double dt);
    void buildLight(double t);
    void strobeTick(double t);
    void softTick(double t);
    void fastFlashShape(double t, double since);
    void springTo(double target, double omega);

    LookParams P_;
    bool fastOn_;
    double line_ = 0.8;     // a fall from at least this to below it is a deep dip
    double shimmer_ = 0.82; // ceiling of the build flutter's base
    double glow_ = 0;
    double breathLow_ = 0;
    double flashLow_ = 0;
    double punchSet_ = 0;
    Mode mode_ = Mode::rest;
    double cur_ = 1;
    double vel_ = 0;
    TriggerRhythm trigger_;
    PulseShape pulse_;
    PulseAccent accent_;
    BeatMemory beat_;
    DipTimes deepDips_;
    MusicMoments moments_;
    DrumRolls rolls_;
    DrumStats drums_;
    BuildState build_;
    BuildTicks ticks_;
    DropState drop_;
    FastBursts burst_;
    Breathing breath_;

    // Grid stage.
    BeatGrid grid_;
    GridLock lock_;
    HeldEnergy held_;
    SlotVisit visit_;
    SlotStats slots_;
    DownbeatVote vote_;

    bool pulsed_ = false;
    bool onGridNow_ = false;
    Output out_;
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
