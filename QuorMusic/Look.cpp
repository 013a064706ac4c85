/*
 * Turns one frame of music measures into one light level, at 100 frames a second. Each frame first
 * updates the triggers, drum statistics and optional beat grid, and then lets one of four modes
 * draw the light: build, pulse, gap or rest. The modes share the current light and its speed, so
 * each takes over where the last one left off. Deep dips, both past and planned, are kept in one
 * list that limits how often the light may fall below the dip line, and fast bursts have their own
 * time limit. Frames must come in order, because the state advances by 10 ms per call.
 */
#include "QuorMusic/Look.h"
#include "QuorMusic/LookShapes.h"

#include "QuorMusic/FallCurve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace quormusic {

namespace {

using namespace lookshapes;

// Lies so far before frame 0 that the time since it passes every minimum spacing between ticks.
constexpr double never = -1e9;

} // namespace

// ---- bounded lists ----------------------------------------------------------------------------------------

void Look::DipTimes::add(double at, double now) {
    if (count_ == capacity) {
        // Times at or before now - 1 can never count again: every later query is at or after now.
        std::size_t j = 0;
        for (std::size_t i = 0; i < count_; ++i) {
            if (v_[i] > now - 1) v_[j++] = v_[i];
        }
        count_ = j;
        if (count_ == capacity) {
            // Beyond the bound worked out in the header; keep the newest times.
            auto oldest = std::min_element(v_.begin(), v_.end());
            *oldest = v_[--count_];
        }
    }
    // The list is unordered, since an evicted entry is replaced by the last one. That is enough
    // here because its readers scan all the entries.
    v_[count_++] = at;
}

void Look::DipTimes::removeBefore(double x) {
    std::size_t j = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        if (!(v_[i] < x)) v_[j++] = v_[i];
    }
    count_ = j;
}

// Forgets dips planned for later than x. A new pulse overrides the fall that would have caused
// them, so keeping them would use up the dip budget for nothing.
void Look::DipTimes::removeAfter(double x) {
    std::size_t j = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        if (!(v_[i] > x)) v_[j++] = v_[i];
    }
    count_ = j;
}

// Looks both ways: dips less than 1 s before t and planned dips less than 1 s after it count
// alike.
int Look::DipTimes::countNear(double t) const {
    int c = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        if (std::abs(v_[i] - t) < 1) ++c;
    }
    return c;
}

// The run must be 1 to 5, as it indexes the table directly; DrumRolls::follow checks this. Two
// times per length are enough, because longestShared only asks whether two runs exist.
void Look::DrumRuns::add(double time, int run) {
    const auto r = static_cast<std::size_t>(run - 1);
    auto& keys = newest_[r];
    int& c = count_[r];
    if (c < 2) {
        keys[static_cast<std::size_t>(c++)] = time;
    } else {
        // Keep the two largest times; a smaller one leaves the list no later than they do.
        if (keys[0] > keys[1]) std::swap(keys[0], keys[1]);
        if (time > keys[0]) keys[0] = time;
    }
}

void Look::DrumRuns::keepAfter(double time) {
    for (std::size_t r = 0; r < 5; ++r) {
        auto& keys = newest_[r];
        int kept = 0;
        for (int i = 0; i < count_[r]; ++i) {
            if (keys[static_cast<std::size_t>(i)] > time) keys[static_cast<std::size_t>(kept++)] = keys[static_cast<std::size_t>(i)];
        }
        count_[r] = kept;
    }
}

// The greatest length that at least two remembered runs reach. Runs of 5 and 3 give 3: the count
// is 1 at lengths 5 and 4, and becomes 2 at length 3.
int Look::DrumRuns::longestShared() const {
    int atLeast = 0;
    for (int k = 5; k >= 1; --k) {
        atLeast += count_[static_cast<std::size_t>(k - 1)];
        if (atLeast >= 2) return k;
    }
    return 0;
}

// ---- construction and feel --------------------------------------------------------------------------------

Look::Look(const LookParams& params) : P_(params), fastOn_(params.fast) {
    grid_.slotsPerBeat = params.wide ? 4 : 2;
    // Slots start as if each visit had held a hit. A beat slot can yield its place only below
    // 0.35, and each empty visit multiplies the rate by 0.65, so that takes three in a row: 0.65,
    // 0.42, 0.27.
    slots_.hitRate.fill(1.0f);
    setFeel(params.dark, params.punch);
}

void Look::setFeel(double dark, double punch) {
    // A feel that is not a number would poison every pulse: it counts as 0.
    if (!std::isfinite(dark)) dark = 0;
    if (!std::isfinite(punch)) punch = 0;
    glow_ = lin(std::min(std::max(dark, 0.0), 0.6));
    // The middle branch reaches lin(0.3) at dark = 0.6, so the low end of the breath does not jump
    // where the upper limit sets in.
    if (dark <= 0) {
        breathLow_ = 0.03;
    } else if (dark > 0.6) {
        breathLow_ = lin(0.3);
    } else {
        breathLow_ = lin(0.5 * dark);
    }
    flashLow_ = std::max(glow_, 0.04);
    punchSet_ = punch;
}

// ---- small pieces -----------------------------------------------------------------------------------------

double Look::PulseShape::at(double t) const {
    // A smoothstep rise, a flat hold and then the fall curve. A time before riseStart clamps to
    // the start of the rise and gives riseFrom.
    const double x = t - riseStart;
    if (x < rise) {
        const double u = clamp01(x / std::max(rise, 0.001));
        return riseFrom + (3 - 2 * u) * u * u * (peak - riseFrom);
    }
    if (x < rise + hold) return peak;
    // A floor above the peak would turn the fall into a rise, so the lower of the two is the end
    // of the fade.
    const double lo = std::min(peak, floor);
    return lo + macFade(x - rise - hold, fall) * (peak - lo);
}

double Look::pulseAt(double t) const {
    return pulse_.at(t);
}

// Also prunes the list, going by the time asked about, which may lie ahead of the current frame
// when a planned dip is being tested.
int Look::slots(double t) {
    deepDips_.removeBefore(t - 3);
    return deepDips_.countNear(t);
}

bool Look::fastOK(double t, bool news) {
    if (!fastOn_ || t < burst_.recoverUntil) return false;
    if (burst_.start) {
        if (t - burst_.last > 1) {
            burst_.start.reset();
        } else {
            const double d = t - *burst_.start;
            if (d <= P_.burst) return true;
            burst_.recoverUntil = t + d;
            burst_.start.reset();
            return false;
        }
    }
    return !(news && (rolls_.fastShare >= 0.35 || drums_.overShare >= 0.45));
}

double Look::put(std::int64_t n, double x) {
    // A light that is not a number holds the last output: it must never reach the LED.
    if (std::isnan(x)) x = out_.last;
    x = clamp01(x);
    // With fast flashing off, each fall through the dip line is counted here, whichever mode
    // caused it. Three are allowed within 100 frames, and a fourth is held at the line.
    if (!fastOn_ && out_.last >= line_ && x < line_) {
        while (!out_.dips.empty() && n - out_.dips.front() >= 100)
            out_.dips.popFront();
        if (out_.dips.size() >= 3) {
            x = line_;
        } else {
            out_.dips.push(n);
        }
    }
    out_.last = static_cast<double>(static_cast<float>(x));
    return out_.last;
}

// The exact solution of a critically damped spring over 10 ms, so a large omega cannot make it
// unstable. From rest at 1 towards 0 with omega 14, one step gives 0.869 * 1.14 = 0.991. The speed
// carries over between calls.
void Look::springTo(double target, double omega) {
    const double x = cur_ - target;
    const double c = vel_ + omega * x;
    const double d = std::exp(-0.01 * omega);
    cur_ = target + d * (x + 0.01 * c);
    vel_ = d * (vel_ - 0.01 * omega * c);
}

// True when each remembered gap is about a half or a quarter of p, within 15 percent. With p =
// 0.5, gaps of 0.25 and 0.125 pass, while a gap of 0.5 has ratio 1 and fails. Fewer than three
// gaps prove nothing.
bool Look::DrumStats::regularAgainst(double p) const {
    if (gaps.size() < 3) return false;
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        const double r = p / gaps[i];
        const double c = r < 3 ? 2 : 4;
        if (!(std::abs(r - c) <= 0.15 * c)) return false;
    }
    return true;
}

void Look::strobeTick(double t) {
    ticks_.last = t;
    ticks_.deep = true;
    ticks_.pulse = false;
    burst_.flash(t);
    // buildLight holds a strobe at full for 50 ms and then lets it drop, so the dip is booked 60
    // ms ahead.
    deepDips_.add(t + 0.06, t);
}

void Look::softTick(double t) {
    // Only the first soft tick after a strobe takes its base from the light; later ones leave the
    // base to its slow drift in buildLight. No dip is booked and no burst is touched.
    if (ticks_.deep) ticks_.base = std::min(cur_, shimmer_);
    ticks_.last = t;
    ticks_.deep = false;
    ticks_.pulse = false;
}

// A flash of about a tenth of a second: 10 ms up, 20 or 35 ms held and 60 ms down. The accent is
// switched off because renderPulseAndGap would otherwise recompute the peak during the rise.
void Look::fastFlashShape(double t, double since) {
    accent_.on = false;
    pulse_.riseFrom = cur_;
    pulse_.riseStart = t;
    pulse_.rise = 0.01;
    pulse_.hold = since < 0.2 ? 0.02 : 0.035;
    pulse_.peak = std::max(cur_, 1.0);
    pulse_.fall = 0.06;
    pulse_.floor = flashLow_;
}

// ---- builds -----------------------------------------------------------------------------------------------

bool Look::buildUpdate(const Cues& c, const Heard& heard) {
    const double t = c.t;
    const double bt = t - build_.start; // before this frame changes it
    const bool drop = buildDropTest(c, heard, bt);
    buildFollowBusy(t, heard);
    bool stir = false;
    const BuildOutcome outcome = buildDecide(t, heard, drop, c.overdrive, bt, stir);
    // Returning false lets step carry on with the ordinary stages in the same frame, so a drop can
    // still get its pulse at once.
    if (outcome != BuildOutcome::goOn) {
        buildFinish(outcome, t, heard, bt);
        return false;
    }
    buildTicks(c, heard, stir);
    buildLight(t);
    return true;
}

// Drop test (energy builds only): a regular trigger after missing bass or after another regular one.
bool Look::buildDropTest(const Cues& c, const Heard& heard, double bt) const {
    if (build_.byDrums) return false;
    bool drop = c.regularRaw && (c.t - moments_.lastBassless < 0.6 || c.wasRegular);
    if (drop) {
        if (c.overdrive) {
            // Overdriven or busy music fires regular triggers of its own, so a drop then needs a
            // level of 0.8 as well. Busy music is excused from this during the first second of the
            // build.
            drop = heard.level >= 0.8;
        } else if (heard.busy) {
            drop = bt < 1 ? true : heard.level >= 0.8;
        }
    }
    return drop;
}

// Busy stretches inside the build, and its loudest moment.
void Look::buildFollowBusy(double t, const Heard& heard) {
    // When the music turns busy again, the build's age is cut to 4 s at most. A build begun at 10
    // that turns busy at 20 counts from 16, so its 12 s limit falls at 28 instead of 22.
    if (heard.busy && !build_.byDrums && !build_.wasBusy) build_.start = std::max(build_.start, t - 4);
    build_.wasBusy = heard.busy;
    if (heard.busy) build_.dense = true;
    build_.runLoud = std::max(build_.runLoud, heard.fast);
}

// How this build frame ends, first match winning; stir tells a drum roll held loud by strong flux.
Look::BuildOutcome Look::buildDecide(double t, const Heard& heard, bool drop, bool overdrive, double bt,
                                     bool& stir) const {
    if (!build_.byDrums) {
        if (bt > 12) return BuildOutcome::end;
        if (drop) return BuildOutcome::drop;
        if (moments_.idleFor >= 0.2 && !overdrive) return BuildOutcome::calm;
        return BuildOutcome::goOn;
    }
    // A roll outlasts its drum hits while the music stays busy, without bass and within 0.2 of the
    // build's loudest moment, but only as long as strong flux recurs within 0.12 s.
    const bool loudHold = heard.busy && heard.bassless && heard.fast >= build_.runLoud - 0.2;
    const bool stopped = t - rolls_.lastFastGap >= 0.3;
    if (bt > 12) return BuildOutcome::end;
    if (stopped && (!loudHold || t - moments_.lastStir >= 0.12)) return BuildOutcome::rollEnd;
    stir = loudHold && t - moments_.lastStir < 0.12;
    return BuildOutcome::goOn;
}

void Look::buildCalm(double t, double bt) {
    // Arming for 2.5 s lets a coming trigger count as a hit even outside a chosen grid slot. Only
    // a dense build of at least half a second earns it.
    if (bt >= 0.5 && build_.dense) drop_.armedUntil = t + 2.5;
    mode_ = t <= drop_.armedUntil ? Mode::gap : Mode::rest;
    // The gap lasts a beat and a half, up to 0.9 s: an interval of 0.5 gives 0.75 s.
    drop_.gapUntil = t + std::min(1.5 * beat_.interval, 0.9);
    vel_ = 0;
}

// The mode a build leaves to, and the locks and arming it leaves behind.
void Look::buildFinish(BuildOutcome outcome, double t, const Heard& heard, double bt) {
    switch (outcome) {
    case BuildOutcome::end:
        // A full pulse played inside the roll may still be fading, so pulse mode takes over and
        // finishes it.
        mode_ = ticks_.pulse ? Mode::pulse : Mode::rest;
        if (build_.byDrums) {
            // Stays set until updateShares sees the share of fast drum runs fall below 0.25, so a
            // continuing roll cannot reopen its build at once.
            build_.rollLocked = true;
        } else {
            build_.energyLockUntil = t + 20;
        }
        break;
    case BuildOutcome::drop:
        if (bt >= 0.5 && build_.dense) drop_.armedUntil = t + 0.05;
        mode_ = t <= drop_.armedUntil ? Mode::gap : Mode::pulse;
        drop_.gapUntil = t;
        // Marks the frame, so that renderPulseAndGap can tell when a drop in pulse mode got no
        // pulse of its own.
        drop_.at = t;
        break;
    case BuildOutcome::calm:
        buildCalm(t, bt);
        break;
    case BuildOutcome::rollEnd:
        if (ticks_.pulse) {
            mode_ = Mode::pulse;
            // The beat list restarts from the roll's last pulse, so the next interval is measured
            // from a beat that was really shown.
            beat_.beats.clear();
            beat_.beats.push(pulse_.riseStart);
            beat_.lastBeat = pulse_.riseStart;
        } else if (heard.fast < build_.runLoud - 0.2 || heard.quiet) {
            buildCalm(t, bt);
        } else {
            // A roll that stops without getting quieter needs a full second to arm the drop, and
            // goes to rest instead of a gap.
            if (bt >= 1 && build_.dense) drop_.armedUntil = t + 2.5;
            mode_ = Mode::rest;
            drop_.gapUntil = t + std::min(1.5 * beat_.interval, 0.9);
            vel_ = 0;
        }
        break;
    case BuildOutcome::goOn:
        break;
    }
}

// Ticks of a build that goes on.
void Look::buildTicks(const Cues& c, const Heard& heard, bool stir) {
    const double t = c.t;
    const double dt = t - ticks_.last;
    // Asked once per frame and passed on, because the question itself can end a burst.
    const bool ok = fastOK(t, false);
    bool energyTicks = !build_.byDrums;
    if (build_.byDrums && c.fire && c.regularRaw) {
        // With too many dips near, the trigger counts as a drum hit of an energy build.
        energyTicks = !buildRollPulse(t, c.strength);
    } else if (build_.byDrums && !ok) {
        if (heard.drum && dt >= 0.09) softTick(t);
    } else if (build_.byDrums) {
        buildRollTicks(t, heard, stir, dt);
    }
    if (energyTicks) buildEnergyTicks(t, heard, ok, dt);
}

// A full pulse inside the roll on a regular bass trigger, when the dip budget allows. Returns whether it
// played.
bool Look::buildRollPulse(double t, double h) {
    // The dip is estimated at a fixed 0.2 s ahead. With three dips already within a second of it,
    // the caller falls back to energy ticks.
    if (slots(t + 0.2) > 2) return false;
    pulse_.riseFrom = cur_;
    pulse_.riseStart = t;
    pulse_.rise = 0.02;
    pulse_.hold = 0.012;
    pulse_.peak = std::max(cur_, 1.0);
    // Harder music falls faster: at an interval of 0.5 s, the fall takes 0.6 s for strength 0 and
    // 0.31 s for strength 1.
    pulse_.fall = (1.2 - 0.58 * h) * beat_.interval;
    pulse_.floor = std::max(glow_, lin(0.2 - 0.1 * h));
    ticks_.last = t;
    ticks_.pulse = true;
    deepDips_.add(t + 0.2, t);
    return true;
}

// Strobe ticks of a drum roll with fast flashing allowed: one every stride drum hits, or on strong flux.
void Look::buildRollTicks(double t, const Heard& heard, bool stir, double dt) {
    // Spaces strobes about 0.1 s apart by skipping hits: a gap of 0.05 gives 1.96, so every second
    // hit, and a gap of 0.12 gives every hit. The cap keeps the conversion to int in range when
    // the gap nears 0.
    const int s = std::max(1, static_cast<int>(std::ceil(std::min(0.098 / rolls_.gapEst, 1e6))));
    // The stride changes only once the gap has moved by more than 12 percent since it was last
    // set, so a gap hovering around 0.098 does not flip it back and forth. A strideGap of 0 means
    // that this roll has set none yet.
    if (s != ticks_.stride &&
        (ticks_.strideGap == 0 || std::abs(rolls_.gapEst - ticks_.strideGap) > 0.12 * ticks_.strideGap)) {
        ticks_.stride = s;
        ticks_.strideGap = rolls_.gapEst;
    }
    bool strobe = false;
    if (heard.drum) {
        ticks_.runPace = std::min(ticks_.runPace, std::max(rolls_.gapEst * ticks_.stride, 0.1));
        const double pace = std::min(rolls_.gapEst, ticks_.runPace);
        // Allows a hit to come up to a third of a gap early. With stride 2 and a gap of 0.05, the
        // strobe needs 1.65 * 0.05 = 0.0825 s since the last tick.
        strobe = dt >= 0.06 && dt >= (ticks_.stride - 0.35) * pace;
    }
    if (!strobe) strobe = stir && dt >= 1.05 * ticks_.runPace;
    if (strobe) {
        if (!ticks_.deep) ticks_.base = flashLow_;
        strobeTick(t);
    }
}

// Ticks of an energy build: on transient hits, or every 0.125 s of busy music that is not too dense.
void Look::buildEnergyTicks(double t, const Heard& heard, bool ok, double dt) {
    // Ticks on transient hits keep 0.1 s between strobes or 0.09 s between soft ticks. Without
    // such hits, busy music gets at most eight ticks a second.
    if (heard.roll) {
        if (ok && dt >= 0.1) {
            strobeTick(t);
        } else if (!ok && dt >= 0.09) {
            softTick(t);
        }
    } else if (dt >= 0.125 && heard.anyRate < 4 && heard.busy) {
        // After a strobe tick and after a soft tick alike, fast flashing decides the kind of the next one.
        if (ok) {
            strobeTick(t);
        } else {
            softTick(t);
        }
    }
}

// Build light (the time since the tick, counting a tick made this frame).
void Look::buildLight(double t) {
    const double since = t - ticks_.last;
    if (ticks_.pulse) {
        cur_ = pulseAt(t);
    } else if (ticks_.deep) {
        // A strobe rises within 10 ms, stays full until 50 ms and then decays with a time constant
        // of 18 ms, so at 68 ms about 37 percent is left.
        const double k = since < 0.01 ? since / 0.01 : since <= 0.05 ? 1 : std::exp(-(since - 0.05) / 0.018);
        ticks_.base = flashLow_;
        cur_ = flashLow_ + k * (1 - flashLow_);
    } else {
        const double k = since < 0.012 ? since / 0.012 : std::exp(-(since - 0.012) / 0.04);
        ticks_.base += (shimmer_ - ticks_.base) * 0.044436963731715795;
        // Below 0.8 the flicker is kept from passing 0.79: a base of 0.5 gets an amplitude of
        // 0.09, and a base of 0.75 only 0.04. From 0.8 up it may use all the room left to 1.
        const double amp = ticks_.base < 0.8 ? std::min(clamp01(0.79 - ticks_.base), 0.09) : 1 - ticks_.base;
        cur_ = ticks_.base + k * amp * P_.flutter;
    }
}

// ---- the frame --------------------------------------------------------------------------------------------

// Measures that are not finite count as 0 (`energyAgo` as "not known yet"), so that no state of the light is
// poisoned for good.
Heard Look::finite(const Heard& in) {
    Heard h = in;
    for (double* v : {&h.energy, &h.level, &h.fast, &h.anyRate, &h.mel, &h.melWas, &h.melLevel, &h.between, &h.fluxM,
                      &h.fluxH, &h.onsetLow, &h.onsetTop, &h.harmPeak}) {
        if (!std::isfinite(*v)) *v = 0;
    }
    // Compared with NaN, the energy rise in planPulse tests false, so an unknown past cannot start
    // an entry pulse.
    if (!std::isfinite(h.energyAgo)) h.energyAgo = std::numeric_limits<double>::quiet_NaN();
    return h;
}

// Call once per frame with rising n. The order matters: the grid decides which triggers are hits,
// the drum statistics feed the judgement, and the judgement decides on builds before pulses are
// considered. Both exits go through put, which applies the final limits.
double Look::step(std::int64_t n, const Heard& measured, const std::optional<Track>& track) {
    const Heard heard = finite(measured);
    Cues c;
    c.n = n;
    c.t = static_cast<double>(n) * 0.01;
    c.since = c.t - beat_.lastBeat;
    c.tracked = track.has_value();

    pulsed_ = false;
    c.fire = trigger_.fire(heard.level);

    // Grid stage.
    GridOut grid{c.fire, 0.7, heard.energy};
    // Without a track, each trigger counts as a hit and the grid strength stays at 0.7.
    if (track) grid = gridStage(n, c.t, c.fire, heard, *track);
    c.hit = grid.hit;
    c.gridStrength = grid.g;
    onGridNow_ = track ? lock_.on : false;

    c.energyHigh = clamp01((grid.E - 0.5) / 0.35);
    c.energyLow = clamp01((grid.E - 0.15) / 0.35);
    c.quietLong = moments_.follow(c.t, heard);
    followTriggerRhythm(c);
    followDrums(c.t, heard);
    updateShares(c.t, heard);
    judgeDrums(c, heard);
    enterBuilds(c, heard);

    // Build.
    if (mode_ == Mode::build) {
        if (buildUpdate(c, heard)) {
            if (!std::isfinite(cur_)) cur_ = out_.last;
            return put(n, cur_);
        }
    }

    const bool attempted = beatPulses(c, heard);
    renderPulseAndGap(c, heard, attempted);
    // Runs in rest, pulse and gap alike, so the breath keeps its place while a pulse plays; only
    // frames drawn by a build leave it standing.
    advanceBreath(track);
    renderRest(c, heard);

    // A state that went non-finite (hostile measures) restarts from the light last shown.
    if (!std::isfinite(cur_) || !std::isfinite(vel_)) {
        cur_ = out_.last;
        vel_ = 0;
    }
    return put(n, cur_);
}

// Fires on a level above 0.6, then waits for one below 0.3. Levels of 0.7, 0.5, 0.8 fire once,
// while 0.7, 0.2, 0.8 fire twice. It changes the arming, so it may run only once per frame.
bool Look::TriggerRhythm::fire(double level) {
    const bool fires = level > 0.6 && armed;
    if (fires) {
        armed = false;
    } else if (level < 0.3) {
        armed = true;
    }
    return fires;
}

// Loudness jumps, quiet and silence, how long the music has been busy or not, missing bass and strong flux.
bool Look::MusicMoments::follow(double t, const Heard& heard) {
    if (heard.jump && t > 6) jumpAt = t;
    bool quietLong = false;
    if (heard.quiet) {
        if (!quietSince) quietSince = t;
        quietLong = t - *quietSince >= 1;
    } else {
        quietSince.reset();
    }
    // Adds up the silent time, which followDrums subtracts so that drum runs age only while music
    // plays.
    if (heard.silent) paused += 0.01;

    busyFor = heard.busy ? busyFor + 0.01 : 0;
    idleFor = heard.busy ? 0 : idleFor + 0.01;
    if (heard.bassless) lastBassless = t;
    if (heard.fluxM >= 0.6 || heard.fluxH >= 0.6) lastStir = t;
    return quietLong;
}

// Trigger rhythm: whether this trigger came a beat after the last, and whether the triggers have gone
// unsteady.
void Look::followTriggerRhythm(Cues& c) {
    const double t = c.t;
    c.regularRaw = false;
    c.wasRegular = false;
    if (c.fire) {
        trigger_.times.push(t);
        const double gap = t - trigger_.last;
        c.regularRaw = gap >= 0.75 * beat_.interval;
        // Must be read before the next line overwrites it, as the drop test needs to know about
        // the trigger before this one.
        c.wasRegular = trigger_.prevRegular;
        trigger_.prevRegular = c.regularRaw;
        trigger_.last = t;
    }

    // Unsteady triggers.
    int quick = 0;
    // Two triggers within the last 1.2 s that came less than 0.4 of a beat after their
    // predecessors make the rhythm unsteady, and so does a silence of more than 1.2 beats.
    for (std::size_t i = 1; i < trigger_.times.size(); ++i) {
        if (trigger_.times[i] > t - 1.2 && trigger_.times[i] - trigger_.times[i - 1] < 0.4 * beat_.interval)
            ++quick;
    }
    c.unsteady = quick >= 2 || t - trigger_.last > 1.2 * beat_.interval;
}

// Drum statistics: runs of fast gaps, their pace, over-fast drums and the class of the drum gap against the
// beat.
void Look::followDrums(double t, const Heard& heard) {
    if (!heard.drum) return;
    const double gap = t - drums_.lastDrum;
    const double minGap = heard.bassless && t - beat_.lastBeat > 0.9 ? 0.3 : 0.21;
    // The rolls must go first: they need the time of the previous drum, which drums_.follow
    // replaces. Run times exclude silence, and the memory reaches back 10 s of music.
    rolls_.follow(t, gap, minGap, drums_.lastDrum - drums_.pausedAtLast, t - moments_.paused - 10);
    drums_.follow(t, gap, beat_.interval, moments_.paused);
}

void Look::DrumRolls::follow(double t, double gap, double minGap, double runTime, double keepAfter) {
    if (gap < minGap) {
        fastGapsRun += 1;
        lastFastGap = t;
        runGaps.push(gap);
    } else {
        if (fastGapsRun >= 1 && fastGapsRun <= 5) past.add(runTime, fastGapsRun);
        past.keepAfter(keepAfter);
        // A run length that the drums repeat is part of their pattern, so a roll has to exceed it.
        // Two remembered runs of 4 fast gaps raise the need to 5; it is never below 3.
        need = std::max(3, past.longestShared() + 1);
        fastGapsRun = 0;
        runGaps.clear();
    }
    if (!runGaps.empty()) {
        double sum = 0;
        for (std::size_t i = 0; i < runGaps.size(); ++i)
            sum += runGaps[i];
        // An ended run leaves the estimate as it was, so the division has at least one gap to work
        // with.
        gapEst = sum / static_cast<double>(runGaps.size());
    }
}

void Look::DrumStats::follow(double t, double gap, double interval, double paused) {
    if (gap < 0.33) {
        lastOver = t;
        overRun += 1;
    } else {
        overRun = 0;
    }
    lastGap = gap;
    gaps.push(gap);
    // Classes the gap as a whole, half or quarter beat within 15 percent, or 0 for none. The three
    // ranges do not overlap, so at most one matches.
    const double ratio = interval / lastGap;
    int cls = 0;
    for (int c : {1, 2, 4}) {
        if (std::abs(ratio - c) <= 0.15 * c) cls = c;
    }
    if (cls != 0 && cls == gapClass) {
        classRun += 1;
    } else {
        // With an interval of 0.5, three gaps of 0.25 followed by one of 0.125 move the class from
        // 2 to 4 and mark a speed-up.
        if (cls != 0 && cls == 2 * gapClass && classRun >= 3) speedUpAt = t;
        gapClass = cls;
        classRun = cls == 0 ? 0 : 1;
    }
    lastDrum = t;
    pausedAtLast = paused;
}

// Shares of fast drum runs and over-fast drums (6-second time constant).
void Look::updateShares(double t, const Heard& heard) {
    constexpr double a = 0.0016652785490612887;
    // Silence freezes both shares, so a pause does not wash out what the drums did before it.
    if (!heard.silent) {
        rolls_.fastShare +=
            ((t - rolls_.lastFastGap < 0.3 && rolls_.fastGapsRun >= 2 ? 1.0 : 0.0) - rolls_.fastShare) * a;
    }
    if (rolls_.fastShare < 0.25) build_.rollLocked = false;
    if (!heard.silent) drums_.overShare += ((t - drums_.lastOver < 0.4 ? 1.0 : 0.0) - drums_.overShare) * a;
}

// Drum regularity, overdrive and the strength of this frame's pulse.
void Look::judgeDrums(Cues& c, const Heard& heard) {
    const double t = c.t;
    c.steadyDrums = drums_.regularAgainst(beat_.interval);
    // Without a tracker the drums pass as they are. With one, its period in frames is used after
    // eight beats, and the light's own interval until then.
    c.gridDrums = !c.tracked         ? true
                  : grid_.beats >= 8 ? drums_.regularAgainst(grid_.period / 100)
                                     : drums_.regularAgainst(beat_.interval);
    c.overdrive = drums_.overRun >= 3 && t - drums_.lastOver < 0.4 && heard.bassless && c.steadyDrums &&
                  t - beat_.lastSolid < 6;
    c.speedUp = c.overdrive && t - drums_.speedUpAt < 1.2;
    c.strength = smooth(c.energyHigh) * punchSet_;
}

// Energy build entry and drum-roll entry.
void Look::enterBuilds(const Cues& c, const Heard& heard) {
    const double t = c.t;
    if (mode_ != Mode::build) {
        if (P_.flutter > 0 && build_.energyLockUntil < t && !c.quietLong &&
            ((moments_.busyFor >= 0.25 && c.unsteady) || c.speedUp) && beat_.beats.size() >= 3 &&
            t - beat_.lastBeat < 4) {
            mode_ = Mode::build;
            build_.start = t;
            vel_ = 0;
            ticks_.base = std::min(cur_, shimmer_);
            build_.byDrums = false;
            build_.runLoud = 0;
            ticks_.pulse = false;
            build_.wasBusy = build_.dense = heard.busy;
        }
    }

    // A separate test, not an alternative: an energy build, even one opened just above, can turn
    // into a drum build here and keeps its start time.
    if (heard.drum && fastOn_ && !(mode_ == Mode::build && build_.byDrums)) {
        if (rolls_.fastGapsRun >= rolls_.need && !c.quietLong && !build_.rollLocked &&
            rolls_.fastShare < 0.35 && c.gridDrums) {
            if (mode_ != Mode::build) {
                mode_ = Mode::build;
                // The roll was under way before it was recognised, so the build counts as 0.25 s
                // old already.
                build_.start = t - 0.25;
                vel_ = 0;
                ticks_.base = std::min(cur_, shimmer_);
                build_.runLoud = 0;
                build_.dense = true;
            }
            build_.byDrums = true;
            ticks_.pulse = false;
            ticks_.strideGap = 0;
            ticks_.last = never;
            // Larger than any expected pace, so the first drum hit of the roll sets the real one.
            ticks_.runPace = 9;
        }
    }
}

// Beat pulses: which kind of pulse this frame may try.
Look::Attempt Look::chooseAttempt(const Cues& c, const Heard& heard, bool& fastPath) const {
    const double t = c.t, since = c.since;
    fastPath = false;
    // The minimum spacing between hits is 0.1 s with fast flashing and 0.12 s without.
    if (fastOn_ && c.hit && since >= 0.1) {
        fastPath = true;
        return Attempt::normal;
    }
    if (!fastOn_ && c.hit && since >= 0.12) return Attempt::normal;
    if (fastOn_ && heard.drum && !c.hit) {
        const bool gridOnNow = onGridNow_;
        // Off the grid, five over-fast drums in a row are needed before a drum hit may flash by
        // itself; with the grid on, three may do.
        const bool denseDrums = drums_.overRun >= (gridOnNow ? 3 : 5);
        if (denseDrums && since < 0.33 &&
            (!gridOnNow || drums_.overRun >= 7 || t - drums_.speedUpAt < 4 || heard.bassless)) {
            if (c.gridDrums && since >= 0.1) {
                fastPath = true;
                return Attempt::drumFlash;
            }
        } else if (!gridOnNow && heard.bassless && drums_.lastGap < 0.75 && since >= 0.33 &&
                   t - beat_.lastSolid < 4) {
            fastPath = true;
            return Attempt::solid;
        }
    }
    return Attempt::none;
}

// The beat list with this beat, the interval it gives and the shape of the pulse.
Look::PulsePlan Look::planPulse(const Cues& c, const Heard& heard, Attempt attempt, bool fastPath) const {
    // Changes no state, so beatPulses can still turn the plan down.
    const double t = c.t, since = c.since, h = c.strength;
    PulsePlan plan;
    // An entry answers a recent loudness jump, though not in the jump's own frame. It needs an
    // energy rise of 0.1, no armed drop and 8 s since the last entry.
    plan.entry = attempt != Attempt::drumFlash && !(heard.jump && t > 6) && t > drop_.armedUntil &&
                 t - beat_.lastEntry >= 8 && P_.entry > 0 && t - moments_.jumpAt < 1 &&
                 heard.energy - heard.energyAgo >= 0.1;
    const bool armedNow = t <= drop_.armedUntil;

    // Beat list and interval.
    if (since < 1.5) plan.beats = beat_.beats;
    plan.beats.push(t);
    if (plan.beats.size() == 1) {
        plan.interval = armedNow ? beat_.interval : 0.5;
    } else {
        std::array<double, 8> diffs{};
        const std::size_t count = plan.beats.size() - 1;
        for (std::size_t i = 0; i < count; ++i)
            diffs[i] = plan.beats[i + 1] - plan.beats[i];
        // The median shrugs off a single missed beat: gaps of 0.5, 0.5 and 1.0 give 0.5.
        plan.interval = std::min(std::max(median(diffs, count), 0.3), 1.0);
    }
    const double iv = plan.interval;

    // Shape.
    if (plan.entry) {
        plan.floor = std::max(glow_, 0.02);
        plan.rise = 0.02;
        plan.peak = 1;
        if (P_.ring > 0) {
            plan.hold = 0.3;
            plan.fall = 2.2 * iv;
        } else {
            const double ref = grid_.beats >= 8 ? grid_.period / 100 : iv;
            const double r = std::min(std::max(ref, 0.3), 1.0);
            plan.hold = std::min(std::max(0.4 * r, 0.16), 0.3);
            // The pulse ends just before the next beat: for r = 0.5 the hold is 0.2 and the fall
            // 0.255, which with the rise makes 0.475 s.
            plan.fall = std::max(0.15, 0.95 * r - 0.02 - plan.hold);
        }
    } else {
        // Quiet music gets a gentler pulse, with a lower peak and a higher floor; q is 0 at full
        // energy.
        const double q = P_.quiet * (1 - smooth(c.energyLow));
        plan.rise = 0.065 - 0.043 * h;
        plan.hold = 0.025 - 0.013 * h;
        plan.peak = lin(1 - 0.28 * q);
        plan.fall = (1.2 - 0.58 * h) * iv;
        const double f0 = 0.2 - 0.1 * h;
        plan.floor = std::max(glow_, lin(f0 + q * (0.4 - f0)));
        if (plan.beats.size() == 1 && P_.breathe > 0) plan.floor = std::max(plan.floor, 0.07074027770369604);
        if (heard.drum && fastPath && since < 0.33 && drums_.overRun >= 1 && c.gridDrums) {
            plan.fall = std::min(plan.fall, std::max(1.2 * since, 0.12));
        }
    }
    return plan;
}

// Beat pulses: tries this frame's pulse against the flash limits and plays it. Returns whether one was tried.
bool Look::beatPulses(const Cues& c, const Heard& heard) {
    bool fastPath = false;
    const Attempt attempt = chooseAttempt(c, heard, fastPath);
    if (attempt == Attempt::none) return false;
    const double t = c.t, since = c.since;
    const bool drumFlash = attempt == Attempt::drumFlash;
    const PulsePlan plan = planPulse(c, heard, attempt, fastPath);
    const bool entry = plan.entry;

    // A new pulse replaces the dips still to come.
    if (cur_ >= line_) deepDips_.removeAfter(t);

    // Fast flash within a running burst.
    bool fastNow = false;
    if (!entry && P_.fast && burst_.start && since < 0.34 && t - burst_.last <= 1) fastNow = fastOK(t, false);

    // When the fall crosses the dip line.
    const double top = std::max(plan.peak, cur_);
    const bool deep = top > line_ && plan.floor < line_;
    // Adds the share of the fall that passes before the dip line, so the dip is booked for the
    // moment the light really gets dark.
    const double dipAt = t + plan.rise + plan.hold + plan.fall * dipShare(top, plan.floor, line_);

    // Drum flashes take this path even when the dip budget has room. An entry is exempt from the
    // budget.
    if (drumFlash || (deep && slots(dipAt) >= 3 && !entry)) {
        // Only a fast flash may play.
        if (c.gridDrums && fastOK(t, true)) {
            burst_.flash(t);
            deepDips_.add(dipAt, t);
            // A flash on a drum hit is not a beat, so it leaves the beat list and interval alone.
            if (!drumFlash) {
                beat_.beats = plan.beats;
                beat_.interval = plan.interval;
            }
            fastFlashShape(t, since);
            beat_.lastBeat = t;
            mode_ = Mode::pulse;
            pulsed_ = true;
        }
        // True even when nothing was played, which also keeps a between-beat snap out of this
        // frame.
        return true;
    }

    // Commit.
    if (deep) deepDips_.add(dipAt, t);
    if (entry) {
        beat_.lastEntry = t;
        drums_.overRun = 0;
        const bool wasBursting = burst_.start.has_value();
        if (wasBursting) {
            burst_.recoverUntil = t + (burst_.last - *burst_.start);
            burst_.start.reset();
        }
        if (P_.ring <= 0 && wasBursting) {
            deepDips_.clear();
            // Clearing also removed the dip booked for this entry, so it is added again.
            if (deep) deepDips_.add(dipAt, t);
        }
    }
    // The first committed pulse uses up the arming.
    drop_.armedUntil = -1;
    beat_.beats = plan.beats;
    beat_.lastBeat = t;
    beat_.interval = plan.interval;
    if (attempt == Attempt::solid || plan.beats.size() >= 4) beat_.lastSolid = t;
    if (fastNow) {
        burst_.flash(t);
        fastFlashShape(t, since);
        mode_ = Mode::pulse;
    } else {
        pulse_.riseFrom = cur_;
        pulse_.riseStart = t;
        pulse_.rise = plan.rise;
        pulse_.hold = plan.hold;
        // The peak is at least the current light, so a pulse never opens by getting darker.
        pulse_.peak = std::max(plan.peak, cur_);
        pulse_.fall = plan.fall;
        pulse_.floor = plan.floor;
        mode_ = Mode::pulse;
        accent_.hardest = heard.level;
        accent_.plannedPeak = plan.peak;
        accent_.beatFall = plan.fall;
        accent_.on = entry ? false : (P_.accent > 0 && !onGridNow_);
        // Runs last because it adjusts the peak, hold and fall that were just stored.
        if (!entry && onGridNow_) gridAccent(plan.peak, c.gridStrength);
    }
    pulsed_ = true;
    return true;
}

// Rendering of a pulse (its accent and the between-beat snaps) and of a gap.
void Look::renderPulseAndGap(const Cues& c, const Heard& heard, bool attempted) {
    const double t = c.t;
    if (drop_.at == t && mode_ == Mode::pulse && pulse_.riseStart != t) {
        // A drop that started no pulse in its own frame.
        mode_ = Mode::rest;
        vel_ = 0;
    }
    if (mode_ == Mode::pulse) {
        if (accent_.on && t - pulse_.riseStart <= pulse_.rise) {
            accent_.hardest = std::max(accent_.hardest, heard.level);
            // The loudest level during the rise sets the peak: 0.95 gives the full planned height,
            // and 0.62 or less takes off the whole accent.
            const double ac = clamp01((accent_.hardest - 0.62) / 0.33);
            pulse_.peak =
                std::max(pulse_.riseFrom, lin(per(accent_.plannedPeak) - 0.2 * P_.accent * (1 - smooth(ac))));
        }
        if (heard.between > 0 && P_.between > 0 && !attempted && t - pulse_.riseStart > 0.1 && cur_ < 0.75) {
            const double target =
                std::min(0.7548521193550454, lin(per(cur_) + 0.45 * P_.between * heard.between));
            if (cur_ + 0.01 < target) {
                accent_.on = false;
                pulse_.riseFrom = cur_;
                pulse_.riseStart = t;
                pulse_.rise = 0.03;
                pulse_.hold = 0.01;
                pulse_.peak = std::max(target, cur_);
                // Based on the beat's own fall, not the current one, so repeated snaps do not grow
                // shorter each time.
                pulse_.fall = 0.7 * accent_.beatFall;
                mode_ = Mode::pulse;
            }
        }
        const double next = pulseAt(t);
        // Hands the pulse's speed to the spring, so the change to rest or gap has no kink.
        vel_ = (next - cur_) / 0.01;
        cur_ = next;
        // At an interval of 0.5 s, the pulse gives way to rest 0.65 s after the last beat; the
        // limits are 0.6 and 1.5 s.
        if (c.quietLong || t - beat_.lastBeat > std::max(0.6, std::min(1.5, 1.3 * beat_.interval)))
            mode_ = Mode::rest;
    }
    if (mode_ == Mode::gap) {
        const double before = cur_;
        springTo(breathLow_, 14);
        if (before >= line_ && cur_ < line_) deepDips_.add(t, t);
        if (drop_.gapUntil < t) mode_ = Mode::rest;
    }
}

// Breathing phase: four beats a breath, eight when four would be quicker than 1.6 s.
void Look::advanceBreath(const std::optional<Track>& track) {
    double p = track && grid_.beats >= 8 ? track->period : beat_.interval;
    if (!(p > 0 && std::isfinite(p))) p = beat_.interval;
    breath_.advance(p);
}

void Look::Breathing::advance(double beatPeriod) {
    // A beat of 0.5 s gives a 2 s breath, while one of 0.35 s would give 1.4 s and is doubled to
    // 2.8 s.
    double bp = 4 * beatPeriod;
    if (4 * beatPeriod < 1.6) bp *= 2;
    phase = phase + 0.01 / bp;
    phase -= std::floor(phase);
}

// Rest: the light breathes with the phase and lifts with the melody.
void Look::renderRest(const Cues& c, const Heard& heard) {
    if (mode_ != Mode::rest) return;
    const double t = c.t;
    double target;
    if (c.quietLong) {
        target = 1;
    } else {
        const double b =
            0.3 + 0.12 * heard.melLevel + 0.1 * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * breath_.phase));
        // As the melody rises from 0 to 1, the level moves from the breath value b up to 0.9. With
        // P_.breathe at 0, the light stays at lin(1).
        target = lin(P_.breathe * (b + heard.mel * (0.9 - b) - 1) + 1);
    }
    if (c.n >= 1 && heard.mel > heard.melWas + 0.1) breath_.noteUntil = t + 0.15;
    // The light follows a fresh rise of the melody quickly for 0.15 s, falls at a medium rate and
    // otherwise climbs slowly.
    const double omega = c.quietLong ? 6 : target < cur_ ? 11 : t < breath_.noteUntil ? 30 : 6;
    const double before = cur_;
    springTo(target, omega);
    if (before >= line_ && cur_ < line_) {
        if (slots(t) <= 2) {
            deepDips_.add(t, t);
        } else {
            // With three dips already near, the breath stops at the line, and its speed is cleared
            // so that it does not push on through.
            cur_ = line_;
            vel_ = 0;
        }
    }
}

} // namespace quormusic
