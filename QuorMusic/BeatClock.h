#pragma once

#include "QuorMusic/Ear.h"
#include "QuorMusic/InlineList.h"
#include "QuorMusic/RingBuffer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quormusic {

// A self-contained beat clock fed with onsets, accents and a steady tick: it finds the tempo, locks a beat
// grid, fires beats (matched or predicted), works out the bar and the groove, and lists the beats it expects
// next. A plain value; every call runs to completion on its owner's thread. Times are seconds on one clock;
// they must not go backwards (a time that does is held at the latest one seen) and must be finite (calls with
// non-finite values are ignored).
class BeatClock {
public:
    struct Config {
        double minInterval = 0.3;      // shortest beat period accepted; lower clamp of tempo nudges
        double maxInterval = 1.0;      // longest beat period accepted; upper clamp of tempo nudges
        int lockGaps = 4;              // onset gaps a gap lock examines
        double tolerance = 0.15;       // relative tolerance of gaps, steady starts, memory and re-anchoring
        double matchWindow = 0.15;     // share of the interval within which an onset matches a grid line
        double phaseGain = 0.3;        // share of a matched onset's error moved into the phase
        double periodGain = 0.1;       // share of a matched onset's error moved into the interval
        double coastAfterBeats = 1.25; // predicted beats only this many intervals past the last match
        double dropAfterBeats = 8;     // intervals without a match before the lock drops
        double tempoMemory = 20;       // seconds a lost lock's tempo is remembered
        int freeOnsets = 4;            // onsets within rateWindow that make the clock free-running
        double rateWindow = 3;         // seconds of onsets counted for the onset rate
        double silenceLevel = 0.02;    // a tick level at or below this is quiet
        double silenceAfter = 1;       // seconds of quiet after which the clock falls silent
        double inductionWindow = 8;    // seconds of accents used by tempo induction
        int inductionOnsets = 10;      // fewest accents in the window for an induction
        double inductionEvery = 0.5;   // seconds between inductions
        double inductionTolerance = 0.08;  // share of the candidate interval that counts as on the grid
        double priorBPM = 120;             // centre of the tempo prior
        double priorOctaves = 0.7;         // width of the tempo prior, octaves
        double inductionSnap = 0.7;        // strength from which a snare accent counts for coverage
        double inductionCoverage = 0.8;    // smallest coverage of a proposal
        double inductionMatch = 0.4;       // smallest on-grid share of bass strength of a proposal
        double inductionAgree = 0.03;      // relative difference within which a candidate confirms a proposal
        int inductionNew = 2;              // accents since the proposal before a confirming candidate locks
        double inductionSnapDensity = 1.0; // strong snare accents per expected beat up to which they count
        double grooveThreshold = 1.2;      // decayed hit count from which a sixteenth slot is a groove slot
        double grooveMemory = 0.6;         // per-bar factor on the groove-slot counts
        int barBeats = 4;                  // beats per bar
        double barMemory = 0.8;            // per-bar decay of the bar-position scores
        double barHysteresis = 1.25;       // factor a new downbeat position must beat the current one by
        int barsToKnow = 2;                // completed bars before the bar position is first decided
        double strengthWeight = 0.4;       // smoothing weight of beat-position and slot strengths
        double snareStrength = 0.8;        // weight of snare accents in beat-position strength
        double minStrength = 0.45;         // floor of reported relative beat strengths
    };

    enum class State { silent, flow, free, locked };
    static std::string_view rawValue(State state);
    static std::optional<State> stateFromRaw(std::string_view raw);

    struct Beat {
        bool predicted = false;
        std::optional<int> position; // 0 = downbeat; none while the bar is not known
        bool groove = false;         // a sixteenth-note groove hit rather than a beat
        double strength = 1;         // relative strength of the beat position or groove slot
        bool downbeat() const { return position == 0; }
        bool operator==(const Beat&) const = default;
    };

    struct Event {
        static Event beat(const Beat& b) { return Event{b}; }
        static Event state(State s) { return Event{s}; }
        const Beat* asBeat() const { return std::get_if<Beat>(&payload); }
        const State* asState() const { return std::get_if<State>(&payload); }
        std::variant<State, Beat> payload;
        bool operator==(const Event&) const = default;
    };
    // No call returns more than two events; the room above that is slack.
    using Events = InlineList<Event, 4>;

    struct Upcoming {
        double time = 0;
        Beat beat;
        bool operator==(const Upcoming&) const = default;
    };
    // Up to three planned groove hits and the next beat.
    using UpcomingBeats = InlineList<Upcoming, 4>;

    // Values that would divide by zero are raised at construction and reported to the debug hook:
    // barBeats and lockGaps to 1, a minInterval that is not above 0 to `minIntervalFloor`.
    static constexpr double minIntervalFloor = 0.01;

    // `debug` receives one line per tempo induction and the construction notes.
    explicit BeatClock(const Config& config, DebugHook debug = {});

    const Config& config() const { return config_; }
    State state() const { return state_; }
    double interval() const { return interval_; }
    double bpm() const { return 60.0 / interval_; }
    std::optional<double> nextBeat() const { return nextBeat_; }
    const std::string& lockedBy() const { return lockedBy_; }
    bool barKnown() const { return barKnown_; }

    std::optional<double> scheduledBeat() const;
    std::optional<int> scheduledPosition() const;
    UpcomingBeats upcoming() const;
    double barConfidence() const;

    Events tick(double at, double level, std::span<const double> bands);
    Events onset(double at);
    Events softOnset(double at);
    Events snapOnset(double at);
    void accent(const Ear::Accent& accent);

private:
    struct Candidate {
        double interval = 0;
        double phase = 0;
    };
    struct Proposal {
        double interval = 0;
        std::int64_t heard = 0;
    };

    // The tempo search runs over whole tempos from 60 to 200 bpm over the newest accents.
    static constexpr int tempoCount = 141;
    static constexpr std::size_t historySize = 64;
    // The accents an induction reads (those within the window, in stored order) and what it needs of them.
    struct InductionWindow {
        std::array<const Ear::Accent*, historySize> accents;
        std::array<double, historySize> weight; // comb weight of each accent
        std::size_t count = 0;
        double bassStrength = 0; // summed strength of the bass accents
        double span = 0;         // seconds from the earliest to the latest
        int strongSnaps = 0;     // snare accents of at least inductionSnap
    };
    // How the grid of one tempo covers the window: the share of its expected beats that carry a counting
    // accent, and the share of the bass strength on it.
    struct GridCover {
        double coverage;
        double match;
    };
    using TempoPeriods = std::array<double, tempoCount>; // seconds per beat of each tempo
    using TempoTotals = std::array<double, tempoCount>;  // comb mass of each tempo

    // Grid and bar arithmetic.
    double lineNear(double x) const;
    int residue(std::int64_t n) const;
    std::optional<int> position(std::int64_t beat) const;
    std::optional<int> grooveSlot(double x) const;
    double beatStrength(std::int64_t beat) const;
    double grooveStrength(double x) const;
    double clampInterval(double value) const;
    bool scheduleHolds() const;

    // Locking and matching.
    int onsetRate(double t) const;
    bool steadyStart() const;
    std::optional<double> tryLock() const;
    void lock(double x, bool downbeat, bool fire, Events& events);
    Events matchLocked(double x, bool nudgeTempo);
    void finishMatch(double x, double line, bool predicted, Events& events);
    void inductionStep(double t, Events& events);

    // Induction, beat scoring, groove planning (BeatClock+Induction.cpp). The induction's stages: the window
    // of accents (false when too few or no bass strength), the comb totals, then per tempo its phase, cover
    // and score.
    std::optional<Candidate> induce(double t) const;
    bool collectWindow(double t, InductionWindow& window) const;
    void combTotals(const InductionWindow& window, const TempoPeriods& periods, TempoTotals& totals) const;
    static double phaseOf(const InductionWindow& window, double h);
    GridCover coverOf(const InductionWindow& window, double h, double phase) const;
    void scoreBeat(double ending);
    void planGroove(double from);

    // Holds t at the latest time seen; false when t is not finite.
    bool admit(double& t);

    Config config_;
    DebugHook debug_;
    State state_ = State::silent;
    double interval_ = 0.5;
    std::optional<double> nextBeat_;
    std::string lockedBy_;
    bool barKnown_ = false;
    RingBuffer<double, 16> onsets_; // the newest onsets, oldest first
    double anchor_ = 0;
    std::int64_t anchorCount_ = 0;
    double lastMatched_ = 0;
    double lastFired_ = -1;
    double lastFiredLine_ = -1;
    double lastSoft_ = -1;
    std::optional<double> quietSince_;
    std::optional<double> lostLockAt_;
    RingBuffer<Ear::Accent, historySize> accents_; // the newest accents, oldest first
    std::int64_t accentsHeard_ = 0;
    double lastInduction_;
    std::optional<Proposal> proposed_;
    std::vector<double> grooveSlots_;
    InlineList<double, 3> pendingGroove_;
    std::int64_t beatCount_ = 0;
    int downbeatPosition_ = 0;
    std::vector<double> positionScores_;
    std::int64_t barsHeard_ = 0;
    std::vector<double> positionStrength_;
    std::vector<double> slotStrength_;
    double beatStart_ = 0;
    std::vector<double> beatBands_;
    std::int64_t beatFrames_ = 0;
    std::vector<double> previousBands_; // meaningful while hasPreviousBands_; kept to reuse its storage
    bool hasPreviousBands_ = false;
    double differenceMean_ = 0;
    double latestTime_; // the latest time any call carried
};

} // namespace quormusic
