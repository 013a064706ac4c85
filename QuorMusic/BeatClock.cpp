/*
 * Keeps a beat grid in step with the onsets it is given and emits beats and state changes. While
 * unlocked, onset() looks for a lock in the gaps between onsets or in a remembered tempo, and
 * tick() runs a slower tempo induction; both end in lock(), which starts a fresh grid. While
 * locked, matching onsets pull anchor_ and interval_ towards the playing, and tick() fires the
 * line at nextBeat_ when no onset has already done so. beatCount_ and lastFiredLine_ are shared by
 * both paths so that a line is not counted or fired twice. Event times pass through admit() before
 * they touch any of this state.
 */
#include "QuorMusic/BeatClock.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace quormusic {

namespace {

// Stands for a time that has not occurred: the difference from any finite time is infinite, so the
// first induction is due at once.
constexpr double negativeInfinity = -std::numeric_limits<double>::infinity();

} // namespace

std::string_view BeatClock::rawValue(State state) {
    switch (state) {
    case State::silent:
        return "silent";
    case State::flow:
        return "flow";
    case State::free:
        return "free";
    case State::locked:
        return "locked";
    }
    return "silent";
}

// Compares against rawValue() so the two directions cannot drift apart. The match is exact and
// case-sensitive, and a new state must be added to this list as well.
std::optional<BeatClock::State> BeatClock::stateFromRaw(std::string_view raw) {
    for (State s : {State::silent, State::flow, State::free, State::locked}) {
        if (rawValue(s) == raw) return s;
    }
    return std::nullopt;
}

BeatClock::BeatClock(const Config& config, DebugHook debug)
    : config_(config), debug_(std::move(debug)), lastInduction_(negativeInfinity),
      latestTime_(negativeInfinity) {
    const auto note = [this](const std::string& line) {
        if (debug_) debug_(line);
    };
    // These three divide: the bar arithmetic by barBeats, the gap median by lockGaps, the grid by the
    // interval.
    if (config_.barBeats < 1) {
        note("BeatClock: barBeats " + std::to_string(config_.barBeats) + " is below 1; using 1");
        config_.barBeats = 1;
    }
    if (config_.lockGaps < 1) {
        note("BeatClock: lockGaps " + std::to_string(config_.lockGaps) + " is below 1; using 1");
        config_.lockGaps = 1;
    }
    // The negated comparison also catches NaN, which a plain "<= 0" test would let through.
    if (!(config_.minInterval > 0.0)) {
        note("BeatClock: minInterval " + std::to_string(config_.minInterval) + " is not above 0; using " +
             std::to_string(minIntervalFloor));
        config_.minInterval = minIntervalFloor;
    }
    const auto beats = static_cast<std::size_t>(config_.barBeats);
    // Sized after barBeats has been corrected. Slots are indexed as position * 4 + sixteenth, so
    // four beats give 16 entries; grooveSlot() never returns a multiple of 4, because that
    // sixteenth is the beat itself.
    grooveSlots_.assign(beats * 4, 0.0);
    positionScores_.assign(beats, 0.0);
    positionStrength_.assign(beats, 0.0);
    slotStrength_.assign(beats * 4, 0.0);
}

// Rewrites the caller's time in place, so callers must go on with the adjusted value. With 10.0 as
// the latest time, 9.98 becomes 10.0.
bool BeatClock::admit(double& t) {
    if (!std::isfinite(t)) return false;
    if (t < latestTime_) {
        t = latestTime_;
    } else {
        latestTime_ = t;
    }
    return true;
}

// ---- Grid and bar arithmetic ----

double BeatClock::lineNear(double x) const {
    // With the anchor at 10.0 and an interval of 0.5, 11.1 lies 2.2 intervals on, which rounds to
    // the line at 11.0.
    return anchor_ + interval_ * std::round((x - anchor_) / interval_);
}

int BeatClock::residue(std::int64_t n) const {
    const std::int64_t beats = config_.barBeats;
    std::int64_t r = n % beats;
    // The remainder takes the sign of n, so with four beats -1 stays -1 and is raised to 3 here.
    // Without this, beats numbered below the downbeat would give negative positions and indices.
    if (r < 0) r += beats;
    return static_cast<int>(r);
}

std::optional<int> BeatClock::position(std::int64_t beat) const {
    if (!barKnown_) return std::nullopt;
    return residue(beat - downbeatPosition_);
}

std::optional<int> BeatClock::grooveSlot(double x) const {
    // With the anchor at 10.0 and an interval of 0.5, 10.26 gives u = 0.52, k = 0 and q = 2.08, so
    // it is the second sixteenth, 0.08 of a sixteenth off. A q that rounds to 0 or 4 belongs to a
    // beat and is refused.
    const double u = (x - anchor_) / interval_;
    const double k = std::floor(u);
    const double q = (u - k) * 4;
    const double s = std::round(q);
    // Written so that a NaN q (a time too far from the anchor to place) is no candidate.
    if (!(std::fabs(q - s) <= 0.25) || s < 1 || s > 3) return std::nullopt;
    if (!barKnown_) return std::nullopt;
    // The beat number anchorCount + k, reduced by the bar length before it becomes an integer.
    const auto kInBar = static_cast<std::int64_t>(std::fmod(k, static_cast<double>(config_.barBeats)));
    // fmod keeps the sign of k, so kInBar can be negative for times before the anchor; the outer
    // residue brings the sum back into the bar.
    const int p = residue(residue(anchorCount_ - downbeatPosition_) + kInBar);
    return p * 4 + static_cast<int>(s);
}

double BeatClock::beatStrength(std::int64_t beat) const {
    // Strengths are indexed by the raw beat number, not by the distance from the downbeat, so they
    // can be read before the bar is known. Until one of them is above 0, every beat reports 1.
    const double m = *std::max_element(positionStrength_.begin(), positionStrength_.end());
    if (!(m > 0)) return 1;
    return std::min(1.0, std::max(config_.minStrength, positionStrength_[residue(beat)] / m));
}

double BeatClock::grooveStrength(double x) const {
    const double m = *std::max_element(positionStrength_.begin(), positionStrength_.end());
    if (!(m > 0)) return 1;
    const std::optional<int> slot = grooveSlot(x);
    if (!slot) return 1;
    // A slot is measured against the strongest beat position, not the strongest slot. With a
    // strongest position of 2.0 and a slot of 0.5, the ratio 0.25 is raised to minStrength, 0.45
    // by default.
    const double s = slotStrength_[static_cast<std::size_t>(*slot)];
    if (!(s > 0)) return 1;
    return std::min(1.0, std::max(config_.minStrength, s / m));
}

double BeatClock::clampInterval(double value) const {
    // The lower bound last, so the interval stays above 0 even when the bounds are crossed.
    return std::max(std::min(value, config_.maxInterval), config_.minInterval);
}

bool BeatClock::scheduleHolds() const {
    // With the default 1.25 and an interval of 0.5 the limit is 0.625 s: the first line after a
    // match is still predicted, the second, 1.0 s after it, is not.
    return state_ == State::locked && nextBeat_ &&
           *nextBeat_ - lastMatched_ <= config_.coastAfterBeats * interval_;
}

// ---- Outputs ----

std::optional<double> BeatClock::scheduledBeat() const {
    if (!scheduleHolds()) return std::nullopt;
    return nextBeat_;
}

std::optional<int> BeatClock::scheduledPosition() const {
    if (!scheduleHolds()) return std::nullopt;
    // beatCount_ is the last beat counted, so the one at nextBeat_ is the next number.
    return position(beatCount_ + 1);
}

BeatClock::UpcomingBeats BeatClock::upcoming() const {
    UpcomingBeats list;
    if (state_ != State::locked) return list;
    for (double g : pendingGroove_) {
        list.push_back({g, Beat{true, std::nullopt, true, grooveStrength(g)}});
    }
    if (scheduleHolds()) {
        list.push_back({*nextBeat_, Beat{true, scheduledPosition(), false, beatStrength(beatCount_ + 1)}});
    }
    // Stable, so a groove hit stays ahead of a beat at the same time.
    std::stable_sort(list.begin(), list.end(),
                     [](const Upcoming& a, const Upcoming& b) { return a.time < b.time; });
    return list;
}

double BeatClock::barConfidence() const {
    // With one beat to the bar there is no other position to compare the downbeat with.
    if (!barKnown_ || config_.barBeats == 1) return 0;
    // The downbeat's score over the mean of the others: scores of 6, 2, 1 and 3 with the downbeat
    // first give 6 / 2 = 3.
    const double d = positionScores_[static_cast<std::size_t>(downbeatPosition_)];
    double others = 0;
    for (std::size_t i = 0; i < positionScores_.size(); ++i) {
        if (i != static_cast<std::size_t>(downbeatPosition_)) others += positionScores_[i];
    }
    const double m = others / static_cast<double>(positionScores_.size() - 1);
    if (m > 0) return d / m;
    // The other positions have no score to divide by, so a fixed 9 is reported when the downbeat
    // has one.
    return d > 0 ? 9 : 0;
}

// ---- Tick ----

BeatClock::Events BeatClock::tick(double at, double level, std::span<const double> bands) {
    Events events;
    // These checks come before admit(), so a rejected tick does not advance the latest time.
    if (!std::isfinite(level)) return events;
    for (double b : bands) {
        if (!std::isfinite(b)) return events;
    }
    double t = at;
    if (!admit(t)) return events;

    const bool loud = level > config_.silenceLevel;
    if (loud) {
        quietSince_.reset();
    } else if (!quietSince_) {
        quietSince_ = t;
    }
    // quietSince_ is set whenever the tick is not loud, so testing loud first is what makes the
    // dereference valid.
    const bool silentLongEnough = !loud && t - *quietSince_ >= config_.silenceAfter;

    if (state_ == State::locked) {
        if (!bands.empty()) {
            if (beatBands_.size() != bands.size()) beatBands_.assign(bands.size(), 0.0);
            for (std::size_t i = 0; i < bands.size(); ++i)
                beatBands_[i] += bands[i];
            ++beatFrames_;
        }
        if (silentLongEnough) {
            nextBeat_.reset();
            // interval_ is left alone and the moment is noted, which lets onset() return to the
            // old tempo within tempoMemory.
            lostLockAt_ = t;
            state_ = State::silent;
            events.push_back(Event::state(state_));
            return events;
        }
        // With the default 8 beats and an interval of 0.5, the lock drops more than 4 s after the
        // last match. This comes before the beat test, so the dropping tick fires no beat.
        if (t - lastMatched_ > config_.dropAfterBeats * interval_) {
            nextBeat_.reset();
            lostLockAt_ = t;
            state_ = onsetRate(t) < config_.freeOnsets ? State::flow : State::free;
            events.push_back(Event::state(state_));
            return events;
        }
        if (nextBeat_ && t >= *nextBeat_) {
            const double e = *nextBeat_;
            scoreBeat(e);
            // The beat is counted even when it is too far past the last match to be fired, so bar
            // positions stay right through a gap in the onsets.
            ++beatCount_;
            if (e - lastMatched_ <= config_.coastAfterBeats * interval_) {
                lastFired_ = t;
                lastFiredLine_ = e;
                events.push_back(Event::beat({true, position(beatCount_), false, beatStrength(beatCount_)}));
            }
            // Steps from the line rather than from t, so late ticks do not push the grid back. One
            // tick handles one line; if several are overdue, the following ticks take them in
            // turn.
            nextBeat_ = e + interval_;
            planGroove(e);
            return events;
        }
        if (!pendingGroove_.empty() && t >= pendingGroove_.front()) {
            // Removed whether or not it fires. A hit within 0.1 s of the last fired event is
            // swallowed.
            pendingGroove_.erase(0);
            if (lastFired_ < t - 0.1) {
                lastFired_ = t;
                events.push_back(Event::beat({true, std::nullopt, true, grooveStrength(t)}));
            }
        }
        return events;
    }

    if (loud) {
        if (state_ == State::silent) {
            state_ = State::flow;
            events.push_back(Event::state(state_));
            return events;
        }
    } else if (silentLongEnough) {
        if (state_ != State::silent) {
            state_ = State::silent;
            events.push_back(Event::state(state_));
        }
        return events;
    }
    // tick() only leaves the free state; entering it is decided in onset().
    if (state_ == State::free && onsetRate(t) < config_.freeOnsets) {
        state_ = State::flow;
        events.push_back(Event::state(state_));
    }
    inductionStep(t, events);
    return events;
}

void BeatClock::inductionStep(double t, Events& events) {
    // The time is stamped before the result is known, so failed inductions are spaced out as well.
    if (!(t - lastInduction_ >= config_.inductionEvery)) return;
    lastInduction_ = t;
    const std::optional<Candidate> candidate = induce(t);
    if (!candidate) {
        // A failed induction breaks the chain: the next candidate has to be proposed and confirmed
        // afresh.
        proposed_.reset();
        return;
    }
    const double i = candidate->interval;
    // A lock needs two agreeing inductions. With a proposal of 0.5 and the default 0.03, a
    // candidate may differ by up to 0.015.
    if (proposed_ && std::fabs(i - proposed_->interval) <= proposed_->interval * config_.inductionAgree) {
        // Too few new accents means the agreement rests on nearly the same data. The proposal is
        // kept, so a later induction can still confirm it.
        if (accentsHeard_ - proposed_->heard < config_.inductionNew) return;
        interval_ = i;
        lockedBy_ = "tempo";
        // The grid is anchored at the newest bass accent that lies on it.
        double u = t;
        for (std::size_t k = accents_.size(); k-- > 0;) {
            const Ear::Accent& a = accents_[k];
            if (a.kind != Ear::Kind::bass) continue;
            const double v = (a.time - candidate->phase) / i;
            // The distance to the nearest line in seconds. With i = 0.5, a phase of 0.1 and an
            // accent at 2.13, v is 4.06, so the accent is 0.03 s off, within the default 0.04.
            if (std::fabs((v - std::round(v)) * i) <= config_.inductionTolerance * i) {
                u = a.time;
                break;
            }
        }
        // Must come before the assignments below, because lock() sets the same fields from u,
        // which may lie several beats back.
        lock(u, false, false, events);
        // Step by whole intervals to the first line after now. An anchor very far back (only possible with an
        // outsized induction window) is brought close in one multiplication first, and the steps are bounded
        // because at times beyond 2^53 intervals an added interval no longer moves the time.
        const double behind = (t - u) / interval_;
        if (behind > 4096) u += interval_ * (std::floor(behind) - 1);
        for (int step = 0; u <= t && step < 8192; ++step)
            u += interval_;
        nextBeat_ = u;
        // Counts the line before the next beat as matched, so the coasting and drop limits start
        // from now rather than from the old accent.
        lastMatched_ = u - interval_;
        beatStart_ = u - interval_;
        return;
    }
    proposed_ = Proposal{i, accentsHeard_};
}

// ---- Onsets ----

int BeatClock::onsetRate(double t) const {
    // This is a count within rateWindow, not a rate per second, and it cannot exceed the 16 onsets
    // the buffer holds.
    int n = 0;
    for (double o : onsets_) {
        if (t - o <= config_.rateWindow) ++n;
    }
    return n;
}

bool BeatClock::steadyStart() const {
    const std::size_t n = onsets_.size();
    if (n < 3) return false;
    const double d1 = onsets_[n - 2] - onsets_[n - 3];
    const double d2 = onsets_[n - 1] - onsets_[n - 2];
    // Half the shortest beat is allowed, so a run at half-beat spacing also counts as steady.
    const double lo = 0.5 * config_.minInterval;
    const double hi = config_.maxInterval;
    return d1 >= lo && d1 <= hi && d2 >= lo && d2 <= hi &&
           std::fabs(d1 - d2) <= config_.tolerance * std::max(d1, d2);
}

std::optional<double> BeatClock::tryLock() const {
    // n gaps need n + 1 onsets. The buffer holds 16, so a lockGaps above 15 never gets past the
    // next test, which also keeps the gaps within their 15 places.
    const auto needed = static_cast<std::size_t>(config_.lockGaps) + 1;
    if (onsets_.size() < needed) return std::nullopt;
    InlineList<double, 15> gaps;
    const std::size_t first = onsets_.size() - needed;
    for (std::size_t k = first + 1; k < onsets_.size(); ++k) {
        double g = onsets_[k] - onsets_[k - 1];
        // A gap shorter than a beat is read as half a beat: 0.25 becomes 0.5.
        if (g < config_.minInterval) g *= 2;
        gaps.push_back(g);
    }
    InlineList<double, 15> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    // For an even count this is the upper of the two middle gaps: 0.5, 0.52, 0.49 and 1.0 give
    // 0.52. The 1.0 then passes as a double, being within 0.156 of 1.04.
    const double m = sorted[sorted.size() / 2];
    if (!(m >= config_.minInterval && m <= config_.maxInterval)) return std::nullopt;
    int doubles = 0;
    for (double g : gaps) {
        if (std::fabs(g - m) <= config_.tolerance * m) continue;
        if (std::fabs(g - 2 * m) <= config_.tolerance * 2 * m) {
            ++doubles;
            continue;
        }
        return std::nullopt;
    }
    // One skipped beat is tolerated; with more, the median is no longer good evidence of the
    // tempo.
    if (doubles > 1) return std::nullopt;
    return m;
}

// Callers must set interval_ first, since the next beat is computed from it. The tempo is the one
// part of the grid not reset here.
void BeatClock::lock(double x, bool downbeat, bool fire, Events& events) {
    lostLockAt_.reset();
    proposed_.reset();
    anchor_ = x;
    anchorCount_ = 0;
    lastMatched_ = x;
    nextBeat_ = x + interval_;
    beatCount_ = 0;
    barsHeard_ = 0;
    std::fill(positionScores_.begin(), positionScores_.end(), 0.0);
    std::fill(positionStrength_.begin(), positionStrength_.end(), 0.0);
    std::fill(slotStrength_.begin(), slotStrength_.end(), 0.0);
    std::fill(grooveSlots_.begin(), grooveSlots_.end(), 0.0);
    barKnown_ = downbeat;
    downbeatPosition_ = 0;
    // The starting score makes the assumed downbeat lead at once, while every other position is at
    // 0.
    if (downbeat) positionScores_[0] = 1;
    pendingGroove_.clear();
    hasPreviousBands_ = false;
    beatStart_ = x;
    beatBands_.clear();
    beatFrames_ = 0;
    // The state event goes out ahead of the beat, so a listener learns of the lock first.
    if (state_ != State::locked) {
        state_ = State::locked;
        events.push_back(Event::state(state_));
    }
    if (fire) {
        lastFired_ = x;
        lastFiredLine_ = x;
        events.push_back(Event::beat({false, position(0), false, beatStrength(0)}));
    }
}

BeatClock::Events BeatClock::onset(double at) {
    Events events;
    double x = at;
    if (!admit(x)) return events;
    // Stored in every state, because matchLocked() also calls tryLock() when the grid has stopped
    // fitting.
    onsets_.push(x);

    // A soft onset matched within the last 50 ms has already nudged the tempo.
    if (state_ == State::locked) return matchLocked(x, x - lastSoft_ > 0.05);

    const bool remembered = lostLockAt_ && x - *lostLockAt_ <= config_.tempoMemory;
    // x is already in the buffer, so the onset before it is the second newest. With none, the
    // infinite gap counts as a pause.
    const double previous = onsets_.size() >= 2 ? onsets_[onsets_.size() - 2] : negativeInfinity;

    if (const std::optional<double> g = tryLock()) {
        // When the gaps agree with the remembered tempo, the old interval is kept, as it was
        // refined over many matches or measured earlier, and only the phase starts anew.
        if (remembered && std::fabs(*g - interval_) <= interval_ * config_.tolerance) {
            lockedBy_ = "memory";
        } else {
            interval_ = *g;
            lockedBy_ = "gaps";
        }
        lock(x, false, true, events);
        return events;
    }
    if (remembered && x - previous > 2 * interval_) {
        // The first onset after a pause is taken as a downbeat.
        lockedBy_ = "memory";
        lock(x, true, true, events);
        return events;
    }
    const State next = (onsetRate(x) >= config_.freeOnsets || steadyStart()) ? State::free : State::flow;
    if (next != state_) {
        state_ = next;
        events.push_back(Event::state(state_));
    }
    if (state_ == State::free) {
        lastFired_ = x;
        events.push_back(Event::beat({false, std::nullopt, false, 1}));
    }
    return events;
}

// An onset has three possible outcomes: it matches a line and corrects the grid, it falls on a
// sixteenth and counts as groove, or it is off the grid, where it is ignored until the prediction
// has run out.
BeatClock::Events BeatClock::matchLocked(double x, bool nudgeTempo) {
    Events events;
    double interval = interval_;
    const double b = lineNear(x);
    // Taken before lastMatched_ moves, since it tells whether this beat was still expected.
    const bool predicted = x - lastMatched_ <= config_.coastAfterBeats * interval;

    if (std::fabs(x - b) <= config_.matchWindow * interval) {
        if (nudgeTempo) {
            // The error built up over n intervals, so each takes an equal share. An onset 0.04
            // late after two beats of 0.5 gives 0.5 + 0.04 * 0.1 / 2 = 0.502. A second match on
            // the same line has n = 0, hence the floor of 1.
            const double n = std::round((b - lastMatched_) / interval);
            interval = clampInterval(interval + (x - b) * config_.periodGain / std::max(n, 1.0));
            interval_ = interval;
        }
        // This moves the anchor to another line, so finishMatch() must follow to give anchorCount_
        // the matching beat number.
        anchor_ = b + (x - b) * config_.phaseGain;
        lastMatched_ = b;
        finishMatch(x, b, predicted, events);
        return events;
    }

    if (const std::optional<int> slot = grooveSlot(x)) {
        double& count = grooveSlots_[static_cast<std::size_t>(*slot)];
        count += 1;
        bool fire = false;
        bool planned = false;
        for (std::size_t k = 0; k < pendingGroove_.size(); ++k) {
            if (std::fabs(pendingGroove_[k] - x) <= interval / 8) {
                // Removed so tick() does not fire the same hit again. Erasing shifts the list, so
                // the loop stops here.
                pendingGroove_.erase(k);
                planned = true;
                break;
            }
        }
        if (planned) {
            fire = lastFired_ < x - 0.1;
        } else {
            // An unplanned hit needs a history in its slot: with the default threshold of 1.2, a
            // first hit counts 1 and stays silent.
            fire = lastFired_ < x - 0.1 && count >= config_.grooveThreshold;
        }
        if (fire) {
            lastFired_ = x;
            events.push_back(Event::beat({false, std::nullopt, true, grooveStrength(x)}));
        }
        return events;
    }

    // Off the grid while the grid still holds: a stray onset.
    if (predicted) return events;

    if (const std::optional<double> g = tryLock()) {
        // The music has moved on: restart the grid here without leaving the lock, forgetting the bar.
        if (std::fabs(*g - interval) > config_.tolerance * interval) interval_ = *g;
        anchor_ = x;
        // Beat numbering carries on from the last counted beat, which now sits at x.
        anchorCount_ = beatCount_;
        lastMatched_ = x;
        nextBeat_ = x + interval_;
        barsHeard_ = 0;
        barKnown_ = false;
        std::fill(positionScores_.begin(), positionScores_.end(), 0.0);
        std::fill(positionStrength_.begin(), positionStrength_.end(), 0.0);
        lastFired_ = x;
        lastFiredLine_ = x;
        events.push_back(Event::beat({false, position(beatCount_), false, beatStrength(beatCount_)}));
    } else if (lastFired_ < x - 0.1) {
        lastFired_ = x;
        events.push_back(Event::beat({false, position(beatCount_), false, beatStrength(beatCount_)}));
    }
    return events;
}

void BeatClock::finishMatch(double x, double line, bool predicted, Events& events) {
    if (x < line) {
        // Early: the tick fires the beat at the corrected line.
        nextBeat_ = anchor_;
        anchorCount_ = beatCount_ + 1;
        return;
    }
    // Tells whether tick() has already counted this line. For a line at 10.0 and an interval of
    // 0.5, nextBeat_ is near 10.0 before the tick, so it is counted here; afterwards it is near
    // 10.5 and 10.0 falls short of 10.25.
    if (nextBeat_ && line >= *nextBeat_ - 0.5 * interval_) {
        scoreBeat(line);
        ++beatCount_;
        planGroove(line);
    }
    // A beat already fired for this line, by a tick or an earlier match, is not repeated; the
    // onset then only corrects the grid.
    if (std::fabs(line - lastFiredLine_) > 0.5 * interval_) {
        lastFired_ = x;
        lastFiredLine_ = line;
        events.push_back(Event::beat({predicted, position(beatCount_), false, beatStrength(beatCount_)}));
    }
    nextBeat_ = anchor_ + interval_;
    anchorCount_ = beatCount_;
}

BeatClock::Events BeatClock::softOnset(double at) {
    double x = at;
    if (!admit(x)) return {};
    // Off-grid soft onsets stop here, so matchLocked() takes its line-matching branch. They are
    // not added to onsets_ and do not affect the gap lock or the onset rate.
    if (state_ != State::locked || !(std::fabs(x - lineNear(x)) <= config_.matchWindow * interval_))
        return {};
    lastSoft_ = x;
    return matchLocked(x, true);
}

BeatClock::Events BeatClock::snapOnset(double at) {
    Events events;
    double x = at;
    if (!admit(x)) return events;
    if (state_ != State::locked) return events;
    const double b = lineNear(x);
    if (!(std::fabs(x - b) <= config_.matchWindow * interval_)) return events;
    // A snare moves the phase only, and by a third of the gain.
    anchor_ = b + (x - b) * config_.phaseGain / 3;
    // Refreshing the last match lets snares alone keep the lock from dropping.
    lastMatched_ = b;
    finishMatch(x, b, false, events);
    return events;
}

} // namespace quormusic
