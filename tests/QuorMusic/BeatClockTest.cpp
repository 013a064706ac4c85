#include "QuorMusic/BeatClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quormusic {

// Readable failures.
void PrintTo(const BeatClock::Beat& b, std::ostream* os) {
    *os << "beat(" << (b.predicted ? "predicted" : "heard") << ", position "
        << (b.position ? std::to_string(*b.position) : "none") << (b.groove ? ", groove" : "")
        << ", strength " << b.strength << ")";
}
void PrintTo(const BeatClock::Event& e, std::ostream* os) {
    if (const auto* b = e.asBeat()) {
        PrintTo(*b, os);
    } else {
        *os << "state(" << BeatClock::rawValue(*e.asState()) << ")";
    }
}

namespace {

using State = BeatClock::State;
using Event = BeatClock::Event;
using Beat = BeatClock::Beat;
using Events = std::vector<Event>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

Events list(const BeatClock::Events& e) {
    return Events(e.begin(), e.end());
}
Event state(State s) {
    return Event::state(s);
}
Event beat(bool predicted, std::optional<int> position = std::nullopt, bool groove = false,
           double strength = 1) {
    return Event::beat(Beat{predicted, position, groove, strength});
}

Ear::Accent bassAccent(double time, double strength = 1, double novelty = 0) {
    return {Ear::Kind::bass, time, strength, novelty};
}
Ear::Accent snapAccent(double time, double strength = 1, double novelty = 0) {
    return {Ear::Kind::snap, time, strength, novelty};
}

// Collects the lines sent to the debug hook it hands out.
struct DebugLines {
    DebugHook hook() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
    std::vector<std::string> lines;
};

const std::vector<double> loud{};

// A clock locked by gaps on onsets every 0.5 s, the lock at 2.0 (beat 0, anchor 2.0, next line 2.5).
BeatClock lockedAtTwo(const BeatClock::Config& config = {}) {
    BeatClock clock(config);
    for (double t : {0.0, 0.5, 1.0, 1.5, 2.0})
        clock.onset(t);
    EXPECT_EQ(clock.state(), State::locked);
    return clock;
}

// ---- Raw values ----

TEST(BeatClockState, RawStrings) {
    for (State s : {State::silent, State::flow, State::free, State::locked}) {
        EXPECT_EQ(BeatClock::stateFromRaw(BeatClock::rawValue(s)), s);
    }
    EXPECT_EQ(BeatClock::rawValue(State::free), "free");
    EXPECT_EQ(BeatClock::stateFromRaw("Locked"), std::nullopt);
    EXPECT_EQ(BeatClock::stateFromRaw(""), std::nullopt);
}

TEST(BeatClock, StartsSilentWithHalfSecondBeats) {
    BeatClock clock({});
    EXPECT_EQ(clock.state(), State::silent);
    EXPECT_EQ(clock.interval(), 0.5);
    EXPECT_EQ(clock.bpm(), 120);
    EXPECT_EQ(clock.nextBeat(), std::nullopt);
    EXPECT_EQ(clock.lockedBy(), "");
    EXPECT_FALSE(clock.barKnown());
    EXPECT_EQ(clock.scheduledBeat(), std::nullopt);
    EXPECT_TRUE(clock.upcoming().empty());
    EXPECT_EQ(clock.barConfidence(), 0);
}

// ---- Gap locks ----

TEST(BeatClockLock, FifthRegularOnsetLocks) {
    BeatClock clock({});
    EXPECT_THAT(list(clock.onset(0.0)), ElementsAre(state(State::flow)));
    EXPECT_THAT(list(clock.onset(0.5)), IsEmpty());
    // Three steady onsets: free-running, every onset a beat.
    EXPECT_THAT(list(clock.onset(1.0)), ElementsAre(state(State::free), beat(false)));
    EXPECT_THAT(list(clock.onset(1.5)), ElementsAre(beat(false)));
    EXPECT_THAT(list(clock.onset(2.0)), ElementsAre(state(State::locked), beat(false)));
    EXPECT_EQ(clock.interval(), 0.5);
    EXPECT_EQ(clock.lockedBy(), "gaps");
    EXPECT_EQ(clock.nextBeat(), 2.5);
    EXPECT_EQ(clock.scheduledBeat(), 2.5);
    EXPECT_EQ(clock.scheduledPosition(), std::nullopt);
}

struct GapCase {
    const char* name;
    std::vector<double> gaps;
    std::optional<double> interval;
};

class BeatClockGaps : public ::testing::TestWithParam<GapCase> {};

TEST_P(BeatClockGaps, LockOrNot) {
    const GapCase& c = GetParam();
    BeatClock clock({});
    double t = 10;
    clock.onset(t);
    for (double g : c.gaps)
        clock.onset(t += g);
    if (c.interval) {
        EXPECT_EQ(clock.state(), State::locked);
        EXPECT_NEAR(clock.interval(), *c.interval, 1e-12);
        EXPECT_EQ(clock.lockedBy(), "gaps");
    } else {
        EXPECT_NE(clock.state(), State::locked);
    }
}

INSTANTIATE_TEST_SUITE_P(Patterns, BeatClockGaps,
                         ::testing::Values(GapCase{"Steady", {0.5, 0.5, 0.5, 0.5}, 0.5},
                                           GapCase{"QuartersDoubleOnce", {0.25, 0.25, 0.25, 0.25}, 0.5},
                                           GapCase{"OneDoubleGap", {0.5, 0.5, 1.0, 0.5}, 0.5},
                                           GapCase{"TwoDoubleGaps", {0.5, 1.0, 0.5, 1.0}, std::nullopt},
                                           GapCase{"LooseWithinTolerance", {0.5, 0.55, 0.45, 0.5}, 0.5},
                                           GapCase{"OneStrayGap", {0.5, 0.5, 0.8, 0.5}, std::nullopt},
                                           GapCase{
                                               "SlowerThanMaxInterval", {1.2, 1.2, 1.2, 1.2}, std::nullopt},
                                           GapCase{"OnlyFourOnsets", {0.5, 0.5, 0.5}, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BeatClockLock, FourIrregularOnsetsRunFree) {
    BeatClock clock({});
    clock.onset(0.0);
    clock.onset(0.4);
    EXPECT_THAT(list(clock.onset(1.1)), IsEmpty()); // gaps 0.4, 0.7: no steady start
    EXPECT_EQ(clock.state(), State::flow);
    EXPECT_THAT(list(clock.onset(1.5)), ElementsAre(state(State::free), beat(false)));
    EXPECT_THAT(list(clock.onset(2.6)), ElementsAre(beat(false)));
    // Once the onsets thin out a tick returns to flow.
    EXPECT_THAT(list(clock.tick(5.7, 0.5, loud)), ElementsAre(state(State::flow)));
}

// ---- Silence, memory and drops ----

TEST(BeatClockMemory, SilenceThenPauseRelocksOnTheDownbeat) {
    BeatClock clock = lockedAtTwo();
    Events states;
    for (int k = 1; k <= 100; ++k) {
        for (const Event& e : clock.tick(2.0 + k / 64.0, 0.01, loud)) {
            if (e.asState()) {
                states.push_back(e);
                EXPECT_EQ(k, 65); // a second after the first quiet tick
            }
        }
    }
    EXPECT_THAT(states, ElementsAre(state(State::silent)));
    EXPECT_EQ(clock.nextBeat(), std::nullopt);

    EXPECT_THAT(list(clock.onset(5.0)), ElementsAre(state(State::locked), beat(false, 0)));
    EXPECT_EQ(clock.lockedBy(), "memory");
    EXPECT_EQ(clock.interval(), 0.5);
    EXPECT_TRUE(clock.barKnown());
    EXPECT_EQ(clock.scheduledPosition(), 1);
}

struct MemoryCase {
    double onsetAt;
    bool remembered;
};

class BeatClockMemoryWindow : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(BeatClockMemoryWindow, TempoIsRememberedForTwentySeconds) {
    BeatClock clock = lockedAtTwo();
    clock.tick(2.5, 0.01, loud);
    clock.tick(3.5, 0.01, loud); // silent at 3.5
    ASSERT_EQ(clock.state(), State::silent);
    clock.onset(GetParam().onsetAt);
    EXPECT_EQ(clock.state() == State::locked, GetParam().remembered);
}

INSTANTIATE_TEST_SUITE_P(Window, BeatClockMemoryWindow,
                         ::testing::Values(MemoryCase{5.0, true}, MemoryCase{23.5, true},
                                           MemoryCase{23.625, false}));

TEST(BeatClockMemory, GapRelockNearTheOldTempoKeepsIt) {
    // Onsets run on through a quiet second that loses the lock, then slow to 0.55 s: the gap lock that
    // follows is within tolerance of the remembered tempo, which is kept.
    BeatClock clock = lockedAtTwo();
    clock.tick(2.0, 0.01, loud);
    clock.onset(2.5);
    clock.tick(2.5, 0.01, loud);
    clock.onset(3.05); // matched 50 ms late: the tempo is nudged to 0.505
    clock.tick(3.05, 0.01, loud);
    ASSERT_EQ(clock.state(), State::silent);
    const double remembered = clock.interval();
    EXPECT_NEAR(remembered, 0.505, 1e-12);
    EXPECT_THAT(list(clock.onset(3.6)), ElementsAre(state(State::locked), beat(false)));
    EXPECT_EQ(clock.lockedBy(), "memory");
    EXPECT_EQ(clock.interval(), remembered);
    EXPECT_FALSE(clock.barKnown()); // not after a pause: no downbeat
}

TEST(BeatClockCoast, OnePredictedBeatThenCoastThenDrop) {
    BeatClock clock = lockedAtTwo();
    std::vector<std::pair<int, Event>> seen;
    for (int ms = 2010; ms <= 6500; ms += 10) {
        for (const Event& e : clock.tick(ms / 1000.0, 0.5, loud))
            seen.emplace_back(ms, e);
        if (ms == 2500) {
            EXPECT_EQ(clock.scheduledBeat(), std::nullopt) << "past the coasting range";
        }
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(2500, beat(true)));
    EXPECT_EQ(seen[1], std::make_pair(6010, state(State::flow))); // more than 8 intervals after 2.0
    EXPECT_EQ(clock.nextBeat(), std::nullopt);
}

TEST(BeatClockCoast, DropWithOnsetsStillComingRunsFree) {
    BeatClock clock = lockedAtTwo();
    Events fromOnsets;
    int ms = 2010;
    for (double stray : {3.2, 3.9, 4.3, 5.1, 5.35}) {
        for (; ms / 1000.0 < stray; ms += 10)
            clock.tick(ms / 1000.0, 0.5, loud);
        for (const Event& e : clock.onset(stray))
            fromOnsets.push_back(e);
    }
    // Off the grid, past the coasting range, no gap lock: each fires an unplaced beat.
    EXPECT_THAT(fromOnsets, ElementsAre(beat(false), beat(false), beat(false), beat(false), beat(false)));
    EXPECT_EQ(clock.state(), State::locked);
    Events drop;
    for (; ms <= 6100; ms += 10) {
        for (const Event& e : clock.tick(ms / 1000.0, 0.5, loud))
            drop.push_back(e);
    }
    EXPECT_THAT(drop, ElementsAre(state(State::free)));
}

// ---- Matching ----

TEST(BeatClockMatch, LateOnsetNudgesTempoAndPhase) {
    BeatClock clock = lockedAtTwo();
    EXPECT_THAT(list(clock.onset(2.52)), ElementsAre(beat(true)));
    EXPECT_NEAR(clock.interval(), 0.502, 1e-12);          // 0.02 * 0.1
    EXPECT_NEAR(*clock.nextBeat(), 2.506 + 0.502, 1e-12); // anchor 6 ms after the line
}

TEST(BeatClockMatch, LateOnsetTwoBeatsOnNudgesHalfAsMuch) {
    BeatClock clock = lockedAtTwo();
    EXPECT_THAT(list(clock.onset(3.02)), ElementsAre(beat(false))); // beyond the coasting range
    EXPECT_NEAR(clock.interval(), 0.501, 1e-12);
    EXPECT_NEAR(*clock.nextBeat(), 3.006 + 0.501, 1e-12);
}

TEST(BeatClockMatch, SnareMovesOnlyThePhaseByAThird) {
    BeatClock clock = lockedAtTwo();
    EXPECT_THAT(list(clock.snapOnset(2.52)), ElementsAre(beat(false)));
    EXPECT_EQ(clock.interval(), 0.5);
    EXPECT_NEAR(*clock.nextBeat(), 2.502 + 0.5, 1e-12);
}

TEST(BeatClockMatch, SoftOnsetJustBeforeKeepsTheMainOnsetFromNudgingAgain) {
    BeatClock clock = lockedAtTwo();
    EXPECT_THAT(list(clock.softOnset(2.52)), ElementsAre(beat(true)));
    EXPECT_NEAR(clock.interval(), 0.502, 1e-12);
    EXPECT_THAT(list(clock.onset(2.53)), IsEmpty()); // same line, already fired
    EXPECT_NEAR(clock.interval(), 0.502, 1e-12);

    BeatClock without = lockedAtTwo();
    without.onset(2.52);
    without.onset(2.53);
    EXPECT_GT(without.interval(), 0.502 + 1e-6);
}

TEST(BeatClockMatch, EarlyOnsetLeavesTheBeatToTheTick) {
    BeatClock clock = lockedAtTwo();
    EXPECT_THAT(list(clock.onset(2.48)), IsEmpty());
    EXPECT_NEAR(*clock.nextBeat(), 2.494, 1e-12);
    EXPECT_THAT(list(clock.tick(2.49, 0.5, loud)), IsEmpty());
    EXPECT_THAT(list(clock.tick(2.5, 0.5, loud)), ElementsAre(beat(true)));
}

TEST(BeatClockMatch, SoftAndSnareOnsetsNeedALockAndTheGrid) {
    BeatClock unlocked({});
    EXPECT_THAT(list(unlocked.softOnset(1.0)), IsEmpty());
    EXPECT_THAT(list(unlocked.snapOnset(1.0)), IsEmpty());
    EXPECT_EQ(unlocked.state(), State::silent);

    BeatClock clock = lockedAtTwo();
    EXPECT_THAT(list(clock.softOnset(2.3)), IsEmpty());
    EXPECT_THAT(list(clock.snapOnset(2.3)), IsEmpty());
    EXPECT_EQ(clock.nextBeat(), 2.5);
    EXPECT_EQ(clock.interval(), 0.5);
}

TEST(BeatClockMatch, StrayOnsetWithinTheCoastingRangeIsIgnored) {
    BeatClock clock = lockedAtTwo();
    EXPECT_THAT(list(clock.onset(2.3)), IsEmpty());
    EXPECT_EQ(clock.nextBeat(), 2.5);
}

TEST(BeatClockMatch, RegularOnsetsOffTheOldGridReanchor) {
    BeatClock clock = lockedAtTwo();
    // The music goes on at 0.95 s a beat, every onset clear of the old grid: each fires an unplaced beat
    // until five of them make a gap lock, which restarts the grid without leaving the lock.
    Events events;
    for (double t : {3.35, 4.30, 5.25, 6.20, 7.15}) {
        for (const Event& e : clock.onset(t))
            events.push_back(e);
    }
    EXPECT_THAT(events, ElementsAre(beat(false), beat(false), beat(false), beat(false), beat(false)));
    EXPECT_EQ(clock.state(), State::locked);
    EXPECT_NEAR(clock.interval(), 0.95, 1e-9);
    EXPECT_NEAR(*clock.nextBeat(), 8.1, 1e-9);
    EXPECT_FALSE(clock.barKnown());
    EXPECT_THAT(list(clock.onset(8.12)), ElementsAre(beat(true)));
}

// ---- Groove ----

// A clock locked on the downbeat at 4.0 (a memory lock after a pause), onsets then feed it beat by beat.
BeatClock downbeatAtFour() {
    BeatClock clock = lockedAtTwo();
    clock.tick(2.1, 0.01, loud);
    clock.tick(3.2, 0.01, loud);
    EXPECT_EQ(clock.state(), State::silent);
    clock.onset(4.0);
    EXPECT_TRUE(clock.barKnown());
    return clock;
}

TEST(BeatClockGroove, SlotHitOncePerBarBecomesAGrooveAndIsPlanned) {
    BeatClock clock = downbeatAtFour();
    std::vector<Events> hitEvents; // per bar, what the off-beat onset gave
    for (int bar = 0; bar < 4; ++bar) {
        for (int position = 0; position < 4; ++position) {
            const double line = 4.0 + 2.0 * bar + 0.5 * position;
            if (line > 4.0) {
                const auto e = list(clock.onset(line));
                ASSERT_THAT(e, ElementsAre(beat(true, position))) << line;
            }
            if (position == 1) {
                EXPECT_TRUE(clock.upcoming().size() == 1) << "nothing planned yet in bar " << bar;
                hitEvents.push_back(list(clock.onset(line + 0.25))); // the second sixteenth after beat 2
            }
        }
    }
    // Counts per bar: 1, then 0.6 + 1, 0.96 + 1, 1.176 + 1; a groove fires from 1.2.
    EXPECT_THAT(hitEvents[0], IsEmpty());
    for (int bar = 1; bar < 4; ++bar)
        EXPECT_THAT(hitEvents[static_cast<std::size_t>(bar)], ElementsAre(beat(false, std::nullopt, true)))
            << bar;

    // Bar five: after the decay the count is 1.3056, so the beat at 12.5 plans a groove hit at 12.75.
    clock.onset(12.0);
    clock.onset(12.5);
    const auto upcoming = clock.upcoming();
    ASSERT_EQ(upcoming.size(), 2u);
    EXPECT_EQ(upcoming[0], (BeatClock::Upcoming{12.75, Beat{true, std::nullopt, true, 1}}));
    EXPECT_EQ(upcoming[1], (BeatClock::Upcoming{13.0, Beat{true, 2, false, 1}}));
    EXPECT_THAT(list(clock.tick(12.7, 0.5, loud)), IsEmpty());
    EXPECT_THAT(list(clock.tick(12.75, 0.5, loud)), ElementsAre(beat(true, std::nullopt, true)));
    EXPECT_EQ(clock.upcoming().size(), 1u);
}

TEST(BeatClockGroove, OffGridBassAccentsSetTheSlotStrength) {
    BeatClock clock = downbeatAtFour();
    // Bass accents on the beats, strength 1, and a weaker one (0.5) in the groove slot.
    Events grooves;
    for (int beatIndex = 1; beatIndex <= 16; ++beatIndex) {
        const double line = 4.0 + 0.5 * beatIndex;
        clock.accent(bassAccent(line - 0.5));
        clock.onset(line);
        if (beatIndex % 4 == 1) {
            clock.accent(bassAccent(line + 0.25, 0.5));
            for (const Event& e : clock.onset(line + 0.25))
                grooves.push_back(e);
        }
    }
    ASSERT_FALSE(grooves.empty());
    EXPECT_EQ(grooves.back(), beat(false, std::nullopt, true, 0.5));
}

// ---- Bar model ----

struct HysteresisCase {
    double hysteresis;
    std::vector<int> downbeats; // grid lines fired as position 0
};

class BeatClockBar : public ::testing::TestWithParam<HysteresisCase> {};

TEST_P(BeatClockBar, DecidedAfterTwoBarsAndMovedOnlyPastHysteresis) {
    BeatClock::Config config;
    config.barHysteresis = GetParam().hysteresis;
    BeatClock clock = lockedAtTwo(config);
    std::vector<int> downbeats;
    for (int line = 1; line <= 28; ++line) {
        const double t = 2.0 + 0.5 * line;
        // Bass accents open the beats of residue 1 for two bars, then of residue 3.
        const int wanted = line < 8 ? 1 : 3;
        if (line % 4 == wanted) clock.accent(bassAccent(t));
        const auto events = list(clock.onset(t));
        ASSERT_EQ(events.size(), 1u) << line;
        const Beat& b = *events[0].asBeat();
        EXPECT_EQ(b.position.has_value(), line >= 8) << line; // decided with the eighth scored beat
        if (b.downbeat()) downbeats.push_back(line);
    }
    EXPECT_EQ(downbeats, GetParam().downbeats);
}

INSTANTIATE_TEST_SUITE_P(Hysteresis, BeatClockBar,
                         ::testing::Values(HysteresisCase{1.25, {9, 13, 17, 23, 27}},
                                           HysteresisCase{1.0, {9, 13, 19, 23, 27}}));

// Runs a locked clock through `bars` bars with accents at the start of chosen beat residues.
void playBars(BeatClock& clock, int bars, const std::vector<std::pair<int, Ear::Accent>>& perResidue) {
    for (int line = 1; line <= bars * 4; ++line) {
        const double start = 2.0 + 0.5 * (line - 1);
        for (const auto& [residue, accent] : perResidue) {
            if ((line - 1) % 4 == residue) {
                Ear::Accent a = accent;
                a.time = start;
                clock.accent(a);
            }
        }
        clock.onset(2.0 + 0.5 * line);
    }
}

TEST(BeatClockBar, StrengthsWeighSnareBelowBass) {
    BeatClock clock = lockedAtTwo();
    playBars(clock, 2, {{0, bassAccent(0)}, {2, snapAccent(0)}});
    ASSERT_TRUE(clock.barKnown());
    // The snare's residue scored old * 0.8^(1/4) - 0.5: below zero, so the downbeat is the bass residue.
    EXPECT_EQ(clock.barConfidence(), 9); // every other position at or below 0
    std::vector<std::pair<int, double>> heard;
    for (int line = 9; line <= 12; ++line) {
        const auto events = list(clock.onset(2.0 + 0.5 * line));
        const Beat& b = *events.at(0).asBeat();
        heard.emplace_back(*b.position, b.strength);
    }
    EXPECT_THAT(heard, ElementsAre(std::make_pair(1, 0.45), std::make_pair(2, 0.8), std::make_pair(3, 0.45),
                                   std::make_pair(0, 1.0)));
}

TEST(BeatClockBar, ConfidenceIsTheDownbeatOverTheMeanOfTheOthers) {
    BeatClock clock = lockedAtTwo();
    EXPECT_EQ(clock.barConfidence(), 0);
    playBars(clock, 2, {{0, bassAccent(0, 1.0)}, {2, bassAccent(0, 0.5)}});
    ASSERT_TRUE(clock.barKnown());
    // Residue 0 scored 1 + 0.8^(1/4), residue 2 half of that, the others 0.
    EXPECT_NEAR(clock.barConfidence(), 6.0, 1e-12);
}

TEST(BeatClockBar, BandChangeFindsTheBarWithoutAccents) {
    BeatClock clock = lockedAtTwo();
    // The second band climbs through each bar and falls back at the beats of residue 1: the change there is
    // three times the others.
    std::vector<int> downbeats;
    for (int line = 1; line <= 24; ++line) {
        const double end = 2.0 + 0.5 * line;
        const int beatNumber = line - 1;
        const double mid = 0.1 * (((beatNumber - 1) % 4 + 4) % 4 + 1);
        for (int ms = 10; ms < 500; ms += 10)
            clock.tick(end - 0.5 + ms / 1000.0, 0.5, std::vector{0.5, mid, 0.5});
        for (const Event& e : clock.onset(end)) {
            if (e.asBeat() && e.asBeat()->downbeat()) downbeats.push_back(line);
        }
    }
    ASSERT_TRUE(clock.barKnown());
    EXPECT_THAT(downbeats, ElementsAre(9, 13, 17, 21));
}

// ---- Tempo induction ----

// Feeds accents, then one loud tick to leave silence and one at `at` that runs the induction.
void induceAt(BeatClock& clock, double at) {
    clock.tick(at - 0.01, 0.5, loud);
    clock.tick(at, 0.5, loud);
}

// Each clock reports to the hook it was given: two clocks side by side, and a copy, keep their lines apart
// (a process-wide hook sent every clock's lines to whoever set it last).
TEST(BeatClockDebug, EachClockReportsToItsOwnHook) {
    DebugLines first, second;
    BeatClock one({}, first.hook());
    BeatClock two({}, second.hook());
    BeatClock quiet({});
    for (BeatClock* clock : {&one, &two, &quiet}) {
        for (int i = 0; i < 16; ++i)
            clock->accent(bassAccent(0.5 * i));
    }
    induceAt(one, 7.5);
    EXPECT_EQ(first.lines.size(), 1u);
    EXPECT_TRUE(second.lines.empty());
    induceAt(quiet, 7.5); // no hook: nothing is sent anywhere
    EXPECT_EQ(first.lines.size(), 1u);
    EXPECT_TRUE(second.lines.empty());
    BeatClock copy = two;
    induceAt(copy, 8.0);
    ASSERT_EQ(second.lines.size(), 1u);
    EXPECT_THAT(second.lines[0], ::testing::StartsWith("  8.00 search over 16 accents: "));
    EXPECT_EQ(first.lines.size(), 1u);

    // The construction notes go to the hook too.
    BeatClock::Config odd;
    odd.barBeats = 0;
    DebugLines notes;
    BeatClock clamped(odd, notes.hook());
    ASSERT_EQ(notes.lines.size(), 1u);
    EXPECT_THAT(notes.lines[0], ::testing::HasSubstr("barBeats"));
}

struct CombCase {
    double priorBPM;
    double priorOctaves;
    const char* firstRow;
};

class BeatClockComb : public ::testing::TestWithParam<CombCase> {};

TEST_P(BeatClockComb, SixteenAccentsHalfASecondApart) {
    DebugLines debug;
    BeatClock::Config config;
    config.priorBPM = GetParam().priorBPM;
    config.priorOctaves = GetParam().priorOctaves;
    BeatClock clock(config, debug.hook());
    for (int i = 0; i < 16; ++i)
        clock.accent(bassAccent(0.5 * i));
    induceAt(clock, 7.5);
    ASSERT_EQ(debug.lines.size(), 1u);
    const std::string& line = debug.lines[0];
    const std::string prefix = "  7.50 search over 16 accents: ";
    ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
    const std::string first = line.substr(prefix.size(), line.find(')') + 1 - prefix.size());
    EXPECT_THAT(first, ::testing::MatchesRegex(GetParam().firstRow)) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '('), 4);
    EXPECT_EQ(clock.state(), State::flow); // a first candidate only proposes
}

INSTANTIATE_TEST_SUITE_P(
    Examples, BeatClockComb,
    ::testing::Values(
        // 15 + 14/2 + 13/3 + 12/4 with full coverage, full match and a prior of 1.
        CombCase{120, 0.7, R"(120 bpm 29\.33 \(cov 1\.00 match 1\.00 comb 29\.3\))"},
        // A narrow prior puts the neighbours first to read their combs.
        CombCase{119, 0.001, R"(119 bpm [0-9.]+ \(cov [0-9.]+ match [0-9.]+ comb 29\.3\))"},
        CombCase{121, 0.001, R"(121 bpm [0-9.]+ \(cov [0-9.]+ match [0-9.]+ comb 26\.3\))"},
        // Every other accent falls between the 60 bpm lines: half the bass strength on the grid.
        CombCase{60, 0.001, R"(60 bpm 25\.33 \(cov 1\.00 match 0\.50 comb 25\.3\))"}));

TEST(BeatClockInduction, SlowPriorOfSixtyIsAboutAThird) {
    // At the default prior the sixty's score is its comb times exp(-0.5 (1 / 0.7)^2).
    DebugLines debug;
    BeatClock::Config config;
    config.priorBPM = 60;
    config.priorOctaves = 0.7;
    BeatClock clock(config, debug.hook());
    for (int i = 0; i < 16; ++i)
        clock.accent(bassAccent(0.5 * i));
    induceAt(clock, 7.5);
    ASSERT_EQ(debug.lines.size(), 1u);
    // Now 120 bpm is the one an octave off: 29.33 * 0.3604.
    EXPECT_NE(debug.lines[0].find("120 bpm 10.57 (cov 1.00 match 1.00 comb 29.3)"), std::string::npos)
        << debug.lines[0];
}

struct SilentCase {
    const char* name;
    std::vector<Ear::Accent> accents;
};

class BeatClockNoSearch : public ::testing::TestWithParam<SilentCase> {};

TEST_P(BeatClockNoSearch, NoCandidateAndNoLine) {
    DebugLines debug;
    BeatClock clock({}, debug.hook());
    for (const auto& a : GetParam().accents)
        clock.accent(a);
    induceAt(clock, 7.5);
    EXPECT_TRUE(debug.lines.empty());
}

std::vector<Ear::Accent> regular(int count, double from, double step, Ear::Kind kind, double strength = 1) {
    std::vector<Ear::Accent> v;
    for (int i = 0; i < count; ++i)
        v.push_back({kind, from + step * i, strength, 0});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, BeatClockNoSearch,
                         ::testing::Values(SilentCase{"NineAccents", regular(9, 3.5, 0.5, Ear::Kind::bass)},
                                           // Sixteen, but only nine within the last 8 s.
                                           SilentCase{"SevenTooOld", regular(16, -4.0, 0.5, Ear::Kind::bass)},
                                           SilentCase{"OnlySnare", regular(16, 0, 0.5, Ear::Kind::snap)},
                                           SilentCase{"BassWithoutStrength",
                                                      regular(16, 0, 0.5, Ear::Kind::bass, 0)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two inductions half a second apart with two more accents between them: locks exactly when both find a
// candidate.
struct ProposalCase {
    const char* name;
    std::vector<Ear::Accent> accents; // up to 7.0 s
    std::vector<Ear::Accent> more;    // between the inductions
    bool locks;
};

class BeatClockProposal : public ::testing::TestWithParam<ProposalCase> {};

TEST_P(BeatClockProposal, ConfirmedOnlyWithACandidate) {
    DebugLines debug;
    BeatClock clock({}, debug.hook());
    for (const auto& a : GetParam().accents)
        clock.accent(a);
    induceAt(clock, 7.25);
    EXPECT_EQ(clock.state(), State::flow);
    for (const auto& a : GetParam().more)
        clock.accent(a);
    clock.tick(7.75, 0.5, loud);
    EXPECT_EQ(clock.state() == State::locked, GetParam().locks) << ::testing::PrintToString(debug.lines);
    EXPECT_EQ(debug.lines.size(), 2u);
}

std::vector<Ear::Accent> concat(std::vector<Ear::Accent> a, const std::vector<Ear::Accent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Bass on the beat with beats 5 to 9 missing: a third of the grid uncovered.
std::vector<Ear::Accent> withHole() {
    return concat(regular(5, 0, 0.5, Ear::Kind::bass), regular(6, 4.5, 0.5, Ear::Kind::bass));
}

// Weak bass on the beat and strong bass spread through the beat: little of the bass strength on the grid.
std::vector<Ear::Accent> spread() {
    std::vector<Ear::Accent> v;
    for (int i = 0; i <= 14; ++i) {
        v.push_back(bassAccent(0.5 * i, 0.3));
        v.push_back(bassAccent(0.5 * i + 0.1 * (1 + i % 4), 1.0));
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BeatClockProposal,
    ::testing::Values(
        ProposalCase{
            "Regular", regular(15, 0, 0.5, Ear::Kind::bass), {bassAccent(7.5), snapAccent(7.6, 0.2)}, true},
        ProposalCase{"OneAccentBetween", regular(15, 0, 0.5, Ear::Kind::bass),
                     regular(1, 7.5, 0.5, Ear::Kind::bass), false},
        ProposalCase{"LowCoverage", withHole(), {bassAccent(7.5), snapAccent(7.6, 0.2)}, false},
        ProposalCase{"LowMatch", spread(), {bassAccent(7.5, 0.3), bassAccent(7.6, 1.0)}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BeatClockInduction, ProposeThenConfirmAtTheNewestBassAccentOnTheGrid) {
    BeatClock clock({});
    for (int i = 0; i <= 14; ++i)
        clock.accent(bassAccent(0.5 * i));
    induceAt(clock, 7.25);
    EXPECT_EQ(clock.state(), State::flow);
    clock.accent(bassAccent(7.5));
    EXPECT_THAT(list(clock.tick(7.75, 0.5, loud)), IsEmpty()); // one new accent: the proposal waits
    clock.accent(bassAccent(8.0));
    clock.accent(snapAccent(8.1));
    EXPECT_THAT(list(clock.tick(8.25, 0.5, loud)), ElementsAre(state(State::locked)));
    EXPECT_EQ(clock.lockedBy(), "tempo");
    EXPECT_EQ(clock.interval(), 0.5);
    EXPECT_EQ(clock.nextBeat(), 8.5); // the grid of the accent at 8.0, first line after the tick
    EXPECT_EQ(clock.scheduledBeat(), 8.5);
    for (int ms = 8260; ms < 8500; ms += 10)
        EXPECT_THAT(list(clock.tick(ms / 1000.0, 0.5, loud)), IsEmpty());
    // The beat just ended held the bass and snare accents at 8.0: its residue is now the strongest.
    EXPECT_THAT(list(clock.tick(8.5, 0.5, loud)), ElementsAre(beat(true, std::nullopt, false, 0.45)));
}

TEST(BeatClockInduction, NoInductionWhileLockedOrMoreOftenThanEveryHalfSecond) {
    DebugLines debug;
    BeatClock clock({}, debug.hook());
    for (int i = 0; i < 16; ++i)
        clock.accent(bassAccent(0.5 * i));
    induceAt(clock, 7.5);
    clock.tick(7.9, 0.5, loud);
    EXPECT_EQ(debug.lines.size(), 1u);
    clock.tick(8.0, 0.5, loud);
    EXPECT_EQ(debug.lines.size(), 2u);

    BeatClock locked = lockedAtTwo();
    for (int i = 0; i < 16; ++i)
        locked.accent(bassAccent(0.5 * i));
    for (int ms = 2010; ms < 4000; ms += 10)
        locked.tick(ms / 1000.0, 0.5, loud);
    EXPECT_EQ(debug.lines.size(), 2u);
}

struct PhaseCase {
    int bin;      // where every bass accent falls in the period
    double probe; // the newest accent's place in the period, in sixteenths
};

class BeatClockPhase : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(BeatClockPhase, TiedBinsTakeTheLowestIndex) {
    // All bass strength in one bin: the three-bin sums tie and the phase is the centre of the bin before it
    // (bin 0 for bins 0 and 15). The newest accent sits in the same bin but off that phase, so the lock
    // anchors on the accent before it.
    const PhaseCase c = GetParam();
    const double h = 0.5;
    const double centre = (c.bin + 0.5) / 16 * h;
    BeatClock::Config config;
    config.priorOctaves = 0.01; // keeps the neighbouring tempos, which drift across the bins, out of the way
    BeatClock clock(config);
    for (int i = 0; i <= 13; ++i)
        clock.accent(bassAccent(0.5 * i + centre));
    induceAt(clock, 7.2);
    clock.accent(bassAccent(7.0 + centre));
    const double probe = 7.5 + c.probe / 16 * h;
    clock.accent(bassAccent(probe));
    clock.tick(8.25, 0.5, loud);
    ASSERT_EQ(clock.state(), State::locked);
    double expected = 7.0 + centre;
    while (expected <= 8.25)
        expected += h;
    EXPECT_NEAR(*clock.nextBeat(), expected, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Bins, BeatClockPhase, ::testing::Values(PhaseCase{5, 5.95}, PhaseCase{15, 15.05}));

TEST(BeatClockInduction, EqualScoresKeepTheSlowerTempoFirst) {
    // Five accents at 0 and five at 2: 60, 61 and 62 bpm all count the 2 s distance as two periods.
    DebugLines debug;
    BeatClock::Config config;
    config.priorOctaves = 1e300; // a flat prior
    BeatClock clock(config, debug.hook());
    for (int i = 0; i < 5; ++i)
        clock.accent(bassAccent(0));
    for (int i = 0; i < 5; ++i)
        clock.accent(bassAccent(2));
    induceAt(clock, 2.0);
    ASSERT_EQ(debug.lines.size(), 1u);
    EXPECT_THAT(debug.lines[0],
                ::testing::StartsWith("  2.00 search over 10 accents: 60 bpm 5.56 (cov 0.67 match "
                                      "1.00 comb 12.5), 61 bpm 5.56 (cov 0.67 match 1.00 comb "
                                      "12.5), 62 bpm 5.56 (cov 0.67 match 1.00 comb 12.5), "));
}

TEST(BeatClockInduction, HistoryHoldsSixtyFourAccentsAndKeepsCounting) {
    DebugLines debug;
    BeatClock clock({}, debug.hook());
    // Bass on every beat and weak snare on the sixteenths between: 65 accents from 0 to 8 s.
    for (int i = 0; i <= 64; ++i) {
        const double t = 0.125 * i;
        clock.accent(i % 4 == 0 ? bassAccent(t) : snapAccent(t, 0.2));
    }
    induceAt(clock, 8.0);
    ASSERT_EQ(debug.lines.size(), 1u);
    EXPECT_THAT(debug.lines[0], ::testing::StartsWith("  8.00 search over 64 accents: 120 bpm"))
        << debug.lines[0];
    clock.accent(bassAccent(8.5));
    clock.accent(snapAccent(8.625, 0.2));
    clock.tick(8.7, 0.5, loud);
    EXPECT_EQ(clock.state(), State::locked);
    EXPECT_EQ(clock.lockedBy(), "tempo");
}

// ---- Refused input and clamped configuration ----

TEST(BeatClockInput, NonFiniteCallsAreIgnored) {
    DebugLines debug;
    BeatClock clock({}, debug.hook());
    EXPECT_THAT(list(clock.tick(1.0, nan, loud)), IsEmpty());
    EXPECT_THAT(list(clock.tick(1.0, inf, loud)), IsEmpty());
    EXPECT_THAT(list(clock.tick(inf, 0.5, loud)), IsEmpty());
    EXPECT_THAT(list(clock.tick(1.0, 0.5, std::vector{0.1, nan})), IsEmpty());
    EXPECT_EQ(clock.state(), State::silent);
    EXPECT_THAT(list(clock.onset(nan)), IsEmpty());
    EXPECT_THAT(list(clock.onset(inf)), IsEmpty());
    EXPECT_THAT(list(clock.softOnset(-inf)), IsEmpty());
    EXPECT_THAT(list(clock.snapOnset(nan)), IsEmpty());
    clock.accent({Ear::Kind::bass, inf, 1, 0});
    clock.accent({Ear::Kind::bass, 1, nan, 0});
    clock.accent({Ear::Kind::bass, 1, 1, inf});

    // None of it was kept: five onsets still lock on the fifth, and the accents are the sixteen given.
    for (double t : {0.0, 0.5, 1.0, 1.5})
        clock.onset(t);
    EXPECT_NE(clock.state(), State::locked);
    BeatClock induced({}, debug.hook());
    induced.accent({Ear::Kind::bass, nan, 1, 0});
    for (int i = 0; i < 16; ++i)
        induced.accent(bassAccent(0.5 * i));
    induceAt(induced, 7.5);
    ASSERT_EQ(debug.lines.size(), 1u);
    EXPECT_THAT(debug.lines[0], ::testing::StartsWith("  7.50 search over 16 accents: "));
    EXPECT_EQ(list(clock.onset(2.0)), Events({state(State::locked), beat(false)}));
}

TEST(BeatClockInput, TimeGoingBackwardsIsHeldAtTheLatest) {
    BeatClock clock = lockedAtTwo();
    clock.tick(3.0, 0.5, loud); // fires the line at 2.5, next line 3.0
    ASSERT_EQ(clock.nextBeat(), 3.0);
    // An onset stamped before the last tick is taken at 3.0: it matches the line at 3.0, not the one at 2.5.
    EXPECT_THAT(list(clock.onset(2.5)), ElementsAre(beat(false)));
    EXPECT_EQ(clock.nextBeat(), 3.5);
}

TEST(BeatClockInput, FarFutureTimesDoNotHang) {
    // At 2^54 s a time moves in steps of 4 s, so adding a beat period to it changes nothing. A tempo lock there
    // must still come to an end while it steps its anchor past the present.
    const double start = 0x1p54;
    BeatClock::Config config;
    config.inductionWindow = 1000;
    config.inductionCoverage = 0;
    config.inductionMatch = 0;
    BeatClock clock(config);
    for (int i = 0; i < 12; ++i) clock.accent(bassAccent(start + 4 * i));
    clock.tick(start + 40, 0.5, loud);
    clock.tick(start + 44, 0.5, loud);
    clock.accent(bassAccent(start + 48));
    clock.accent(bassAccent(start + 52));
    clock.tick(start + 52, 0.5, loud);
    ASSERT_EQ(clock.state(), State::locked);
    EXPECT_TRUE(std::isfinite(*clock.nextBeat()));
    for (int i = 0; i < 10; ++i) clock.tick(start + 56 + 4 * i, 0.5, loud);
}

struct ClampCase {
    const char* name;
    BeatClock::Config config;
    int barBeats;
    int lockGaps;
    double minInterval;
};

BeatClock::Config configWith(void (*edit)(BeatClock::Config&)) {
    BeatClock::Config c;
    edit(c);
    return c;
}

class BeatClockClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(BeatClockClamp, RaisedAndReported) {
    DebugLines debug;
    const ClampCase& c = GetParam();
    BeatClock clock(c.config, debug.hook());
    EXPECT_EQ(clock.config().barBeats, c.barBeats);
    EXPECT_EQ(clock.config().lockGaps, c.lockGaps);
    EXPECT_EQ(clock.config().minInterval, c.minInterval);
    ASSERT_EQ(debug.lines.size(), 1u);
    EXPECT_THAT(debug.lines[0], ::testing::StartsWith("BeatClock: "));

    // The clock runs: regular onsets lock it and its beats carry finite values.
    for (int i = 0; i <= 12; ++i) {
        for (const Event& e : clock.onset(0.5 * i)) {
            if (const Beat* b = e.asBeat()) {
                EXPECT_TRUE(std::isfinite(b->strength));
            }
        }
        clock.tick(0.5 * i, 0.5, loud);
    }
    EXPECT_EQ(clock.state(), State::locked);
    EXPECT_TRUE(std::isfinite(clock.barConfidence()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BeatClockClamp,
    ::testing::Values(
        ClampCase{"BarBeatsZero", configWith([](BeatClock::Config& c) { c.barBeats = 0; }), 1, 4, 0.3},
        ClampCase{"LockGapsNegative", configWith([](BeatClock::Config& c) { c.lockGaps = -3; }), 4, 1, 0.3},
        ClampCase{"MinIntervalZero", configWith([](BeatClock::Config& c) { c.minInterval = 0; }), 4, 4, 0.01},
        ClampCase{"MinIntervalNaN", configWith([](BeatClock::Config& c) { c.minInterval = nan; }), 4, 4,
                  0.01}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BeatClockClampedConfig, OneBeatBarsAreAllDownbeatsWithoutConfidence) {
    BeatClock::Config config;
    config.barBeats = 1;
    BeatClock clock = lockedAtTwo(config);
    for (int line = 1; line <= 6; ++line) {
        clock.accent(bassAccent(2.0 + 0.5 * (line - 1)));
        const auto events = list(clock.onset(2.0 + 0.5 * line));
        ASSERT_EQ(events.size(), 1u);
        if (line >= 2) {
            EXPECT_TRUE(events[0].asBeat()->downbeat()) << line;
        }
    }
    EXPECT_TRUE(clock.barKnown());
    EXPECT_EQ(clock.barConfidence(), 0);
}

TEST(BeatClockClampedConfig, OneGapLocksOnTheSecondOnset) {
    BeatClock::Config config;
    config.lockGaps = 0;
    BeatClock clock(config);
    clock.onset(1.0);
    EXPECT_THAT(list(clock.onset(1.6)), ElementsAre(state(State::locked), beat(false)));
    EXPECT_NEAR(clock.interval(), 0.6, 1e-12);
}

TEST(BeatClockClampedConfig, SimultaneousOnsetsNeverMakeAZeroInterval) {
    BeatClock::Config config;
    config.minInterval = 0;
    BeatClock clock(config);
    for (int i = 0; i < 8; ++i)
        clock.onset(1.0);
    EXPECT_NE(clock.state(), State::locked);
    EXPECT_GT(clock.interval(), 0);
}

} // namespace
} // namespace quormusic
