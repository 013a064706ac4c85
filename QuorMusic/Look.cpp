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
    v_[count_++] = at;
}

void Look::DipTimes::removeBefore(double x) {
    std::size_t j = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        if (!(v_[i] < x)) v_[j++] = v_[i];
    }
    count_ = j;
}

void Look::DipTimes::removeAfter(double x) {
    std::size_t j = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        if (!(v_[i] > x)) v_[j++] = v_[i];
    }
    count_ = j;
}

int Look::DipTimes::countNear(double t) const {
    int c = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        if (std::abs(v_[i] - t) < 1) ++c;
    }
    return c;
}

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

int Look::DrumRuns::longestShared() const {
    int atLeast = 0;
    for (int k = 5; k >= 1; --k) {
        atLeast += count_[static_cast<std::size_t>(k - 1)];
        if (atLeast >= 2) return k;
    }
    return 0;
}

// ---- construction and feel --------------------------------------------------------------------------------

Look::Look(const LookEngine::Params& params) : P_(params), fastOn_(params.fast), S4_(params.wide ? 4 : 2) {
    slotHit_.fill(1.0f);
    setFeel(params.dark, params.punch);
}

void Look::setFeel(double dark, double punch) {
    // A feel that is not a number would poison every pulse: it counts as 0.
    if (!std::isfinite(dark)) dark = 0;
    if (!std::isfinite(punch)) punch = 0;
    glow_ = lin(std::min(std::max(dark, 0.0), 0.6));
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

double Look::pulseAt(double t) const {
    const double x = t - riseStart_;
    if (x < pRise_) {
        const double u = clamp01(x / std::max(pRise_, 0.001));
        return riseFrom_ + (3 - 2 * u) * u * u * (pPeak_ - riseFrom_);
    }
    if (x < pRise_ + pHold_) return pPeak_;
    const double lo = std::min(pPeak_, pFloor_);
    return lo + macFade(x - pRise_ - pHold_, pFall_) * (pPeak_ - lo);
}

int Look::slots(double t) {
    deepDips_.removeBefore(t - 3);
    return deepDips_.countNear(t);
}

bool Look::fastOK(double t, bool news) {
    if (!fastOn_ || t < recoverUntil_) return false;
    if (burstStart_) {
        if (t - burstLast_ > 1) {
            burstStart_.reset();
        } else {
            const double d = t - *burstStart_;
            if (d <= P_.burst) return true;
            recoverUntil_ = t + d;
            burstStart_.reset();
            return false;
        }
    }
    return !(news && (fastShare_ >= 0.35 || overShare_ >= 0.45));
}

double Look::put(std::int64_t n, double x) {
    // A light that is not a number holds the last output: it must never reach the LED.
    if (std::isnan(x)) x = lastOut_;
    x = clamp01(x);
    if (!fastOn_ && lastOut_ >= line_ && x < line_) {
        while (!outDips_.empty() && n - outDips_.front() >= 100) outDips_.popFront();
        if (outDips_.size() >= 3) {
            x = line_;
        } else {
            outDips_.push(n);
        }
    }
    lastOut_ = static_cast<double>(static_cast<float>(x));
    return lastOut_;
}

void Look::springTo(double target, double omega) {
    const double x = cur_ - target;
    const double c = vel_ + omega * x;
    const double d = std::exp(-0.01 * omega);
    cur_ = target + d * (x + 0.01 * c);
    vel_ = d * (vel_ - 0.01 * omega * c);
}

bool Look::drumsRegular(double p) const {
    if (drGaps_.size() < 3) return false;
    for (std::size_t i = 0; i < drGaps_.size(); ++i) {
        const double r = p / drGaps_[i];
        const double c = r < 3 ? 2 : 4;
        if (!(std::abs(r - c) <= 0.15 * c)) return false;
    }
    return true;
}

void Look::strobeTick(double t) {
    tick_ = t;
    tickDeep_ = true;
    tickPulse_ = false;
    if (!burstStart_) burstStart_ = t;
    burstLast_ = t;
    deepDips_.add(t + 0.06, t);
}

void Look::softTick(double t) {
    if (tickDeep_) base_ = std::min(cur_, shimmer_);
    tick_ = t;
    tickDeep_ = false;
    tickPulse_ = false;
}

void Look::fastFlashShape(double t, double since) {
    accentOn_ = false;
    riseFrom_ = cur_;
    riseStart_ = t;
    pRise_ = 0.01;
    pHold_ = since < 0.2 ? 0.02 : 0.035;
    pPeak_ = std::max(cur_, 1.0);
    pFall_ = 0.06;
    pFloor_ = flashLow_;
}

// ---- builds -----------------------------------------------------------------------------------------------

bool Look::buildUpdate(double t, const Heard& heard, bool fire, bool regularRaw, bool wasRegular, bool overdrive,
                       double h) {
    const double bt = t - buildStart_;

    // Drop test (energy builds only).
    bool drop = false;
    if (!byDrums_) {
        drop = regularRaw && (t - lastBassless_ < 0.6 || wasRegular);
        if (drop) {
            if (overdrive) {
                drop = heard.level >= 0.8;
            } else if (heard.busy) {
                drop = bt < 1 ? true : heard.level >= 0.8;
            }
        }
    }

    if (heard.busy && !byDrums_ && !wasBusy_) buildStart_ = std::max(buildStart_, t - 4);
    wasBusy_ = heard.busy;
    if (heard.busy) dense_ = true;
    runLoud_ = std::max(runLoud_, heard.fast);

    enum class Outcome { goOn, end, drop, calm, rollEnd };
    Outcome outcome = Outcome::goOn;
    bool stir = false;
    if (!byDrums_) {
        if (bt > 12) {
            outcome = Outcome::end;
        } else if (drop) {
            outcome = Outcome::drop;
        } else if (idleFor_ >= 0.2 && !overdrive) {
            outcome = Outcome::calm;
        }
    } else {
        const bool loudHold = heard.busy && heard.bassless && heard.fast >= runLoud_ - 0.2;
        const bool stopped = t - lastFastGap_ >= 0.3;
        if (bt > 12) {
            outcome = Outcome::end;
        } else if (stopped && (!loudHold || t - lastStir_ >= 0.12)) {
            outcome = Outcome::rollEnd;
        } else {
            stir = loudHold && t - lastStir_ < 0.12;
        }
    }

    const auto calm = [&] {
        if (bt >= 0.5 && dense_) armed_ = t + 2.5;
        mode_ = t <= armed_ ? Mode::gap : Mode::rest;
        dropUntil_ = t + std::min(1.5 * interval_, 0.9);
        vel_ = 0;
    };

    switch (outcome) {
    case Outcome::end:
        mode_ = tickPulse_ ? Mode::pulse : Mode::rest;
        if (byDrums_) {
            runLock_ = true;
        } else {
            buildLock_ = t + 20;
        }
        return false;
    case Outcome::drop:
        if (bt >= 0.5 && dense_) armed_ = t + 0.05;
        mode_ = t <= armed_ ? Mode::gap : Mode::pulse;
        dropUntil_ = t;
        backAt_ = t;
        return false;
    case Outcome::calm:
        calm();
        return false;
    case Outcome::rollEnd:
        if (tickPulse_) {
            mode_ = Mode::pulse;
            beats_.clear();
            beats_.push(riseStart_);
            lastBeat_ = riseStart_;
        } else if (heard.fast < runLoud_ - 0.2 || heard.quiet) {
            calm();
        } else {
            if (bt >= 1 && dense_) armed_ = t + 2.5;
            mode_ = Mode::rest;
            dropUntil_ = t + std::min(1.5 * interval_, 0.9);
            vel_ = 0;
        }
        return false;
    case Outcome::goOn:
        break;
    }

    // Ticks.
    const double dt = t - tick_;
    const bool ok = fastOK(t, false);
    bool energyTicks = !byDrums_;
    if (byDrums_ && fire && regularRaw) {
        if (slots(t + 0.2) <= 2) {
            // A full pulse inside the roll on a regular bass trigger.
            riseFrom_ = cur_;
            riseStart_ = t;
            pRise_ = 0.02;
            pHold_ = 0.012;
            pPeak_ = std::max(cur_, 1.0);
            pFall_ = (1.2 - 0.58 * h) * interval_;
            pFloor_ = std::max(glow_, lin(0.2 - 0.1 * h));
            tick_ = t;
            tickPulse_ = true;
            deepDips_.add(t + 0.2, t);
        } else {
            energyTicks = true;
        }
    } else if (byDrums_ && !ok) {
        if (heard.drum && dt >= 0.09) softTick(t);
    } else if (byDrums_) {
        const int s = std::max(1, static_cast<int>(std::ceil(std::min(0.098 / gapEst_, 1e6))));
        if (s != stride_ && (strideGap_ == 0 || std::abs(gapEst_ - strideGap_) > 0.12 * strideGap_)) {
            stride_ = s;
            strideGap_ = gapEst_;
        }
        bool strobe = false;
        if (heard.drum) {
            runPace_ = std::min(runPace_, std::max(gapEst_ * stride_, 0.1));
            const double pace = std::min(gapEst_, runPace_);
            strobe = dt >= 0.06 && dt >= (stride_ - 0.35) * pace;
        }
        if (!strobe) strobe = stir && dt >= 1.05 * runPace_;
        if (strobe) {
            if (!tickDeep_) base_ = flashLow_;
            strobeTick(t);
        }
    }
    if (energyTicks) {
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
    const double since = t - tick_;
    if (tickPulse_) {
        cur_ = pulseAt(t);
    } else if (tickDeep_) {
        const double k = since < 0.01 ? since / 0.01 : since <= 0.05 ? 1 : std::exp(-(since - 0.05) / 0.018);
        base_ = flashLow_;
        cur_ = flashLow_ + k * (1 - flashLow_);
    } else {
        const double k = since < 0.012 ? since / 0.012 : std::exp(-(since - 0.012) / 0.04);
        base_ += (shimmer_ - base_) * 0.044436963731715795;
        const double amp = base_ < 0.8 ? std::min(clamp01(0.79 - base_), 0.09) : 1 - base_;
        cur_ = base_ + k * amp * P_.flutter;
    }
    return true;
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
    if (!std::isfinite(h.energyAgo)) h.energyAgo = std::numeric_limits<double>::quiet_NaN();
    return h;
}

double Look::step(std::int64_t n, const Heard& measured, const std::optional<Track>& track) {
    const Heard heard = finite(measured);
    const double t = static_cast<double>(n) * 0.01;
    const double since = t - lastBeat_;

    // Bass trigger.
    pulsed_ = false;
    const bool fire = heard.level > 0.6 && trigArmed_;
    if (fire) {
        trigArmed_ = false;
    } else if (heard.level < 0.3) {
        trigArmed_ = true;
    }

    // Grid stage.
    GridOut grid{fire, 0.7, heard.energy};
    if (track) grid = gridStage(n, t, fire, heard, *track);
    const bool hit = grid.hit;
    const double E = grid.E;
    onGridNow_ = track ? gridOn_ : false;

    // Moments.
    if (heard.jump && t > 6) jumpAt_ = t;
    const double aE = clamp01((E - 0.5) / 0.35);
    const double bE = clamp01((E - 0.15) / 0.35);

    // Quiet and silence.
    bool quietLong = false;
    if (heard.quiet) {
        if (!quietSince_) quietSince_ = t;
        quietLong = t - *quietSince_ >= 1;
    } else {
        quietSince_.reset();
    }
    if (heard.silent) paused_ += 0.01;

    // Busy.
    busyFor_ = heard.busy ? busyFor_ + 0.01 : 0;
    idleFor_ = heard.busy ? 0 : idleFor_ + 0.01;
    if (heard.bassless) lastBassless_ = t;

    // Trigger rhythm.
    bool regularRaw = false;
    bool wasRegular = false;
    if (fire) {
        raws_.push(t);
        const double gap = t - lastRaw_;
        regularRaw = gap >= 0.75 * interval_;
        wasRegular = prevRegular_;
        prevRegular_ = regularRaw;
        lastRaw_ = t;
    }

    // Unsteady triggers.
    int quick = 0;
    for (std::size_t i = 1; i < raws_.size(); ++i) {
        if (raws_[i] > t - 1.2 && raws_[i] - raws_[i - 1] < 0.4 * interval_) ++quick;
    }
    const bool unsteady = quick >= 2 || t - lastRaw_ > 1.2 * interval_;

    // Stir.
    if (heard.fluxM >= 0.6 || heard.fluxH >= 0.6) lastStir_ = t;

    // Drum statistics.
    if (heard.drum) {
        const double gap = t - lastDrum_;
        const double minGap = heard.bassless && t - lastBeat_ > 0.9 ? 0.3 : 0.21;
        if (gap < minGap) {
            fastGapsRun_ += 1;
            lastFastGap_ = t;
            runGaps_.push(gap);
        } else {
            if (fastGapsRun_ >= 1 && fastGapsRun_ <= 5) bursts_.add(lastDrum_ - drumPaused_, fastGapsRun_);
            bursts_.keepAfter(t - paused_ - 10);
            need_ = std::max(3, bursts_.longestShared() + 1);
            fastGapsRun_ = 0;
            runGaps_.clear();
        }
        if (!runGaps_.empty()) {
            double sum = 0;
            for (std::size_t i = 0; i < runGaps_.size(); ++i) sum += runGaps_[i];
            gapEst_ = sum / static_cast<double>(runGaps_.size());
        }
        const double dg = gap;
        if (dg < 0.33) {
            lastOver_ = t;
            overRun_ += 1;
        } else {
            overRun_ = 0;
        }
        drGap_ = dg;
        drGaps_.push(dg);
        const double ratio = interval_ / drGap_;
        int cls = 0;
        for (int c : {1, 2, 4}) {
            if (std::abs(ratio - c) <= 0.15 * c) cls = c;
        }
        if (cls != 0 && cls == gapClass_) {
            classRun_ += 1;
        } else {
            if (cls != 0 && cls == 2 * gapClass_ && classRun_ >= 3) speedUpAt_ = t;
            gapClass_ = cls;
            classRun_ = cls == 0 ? 0 : 1;
        }
        lastDrum_ = t;
        drumPaused_ = paused_;
    }

    // Shares (6-second time constant).
    constexpr double a = 0.0016652785490612887;
    if (!heard.silent) {
        fastShare_ += ((t - lastFastGap_ < 0.3 && fastGapsRun_ >= 2 ? 1.0 : 0.0) - fastShare_) * a;
    }
    if (fastShare_ < 0.25) runLock_ = false;
    if (!heard.silent) overShare_ += ((t - lastOver_ < 0.4 ? 1.0 : 0.0) - overShare_) * a;

    // Drum regularity.
    const bool steadyDrums = drumsRegular(interval_);
    const bool gridDrums = !track ? true : gBeats_ >= 8 ? drumsRegular(gP_ / 100) : drumsRegular(interval_);

    // Overdrive.
    const bool overdrive =
        overRun_ >= 3 && t - lastOver_ < 0.4 && heard.bassless && steadyDrums && t - lastSolid_ < 6;
    const bool speedUp = overdrive && t - speedUpAt_ < 1.2;

    // Strength.
    const double h = smooth(aE) * punchSet_;

    // Energy build entry.
    if (mode_ != Mode::build) {
        if (P_.flutter > 0 && buildLock_ < t && !quietLong && ((busyFor_ >= 0.25 && unsteady) || speedUp) &&
            beats_.size() >= 3 && t - lastBeat_ < 4) {
            mode_ = Mode::build;
            buildStart_ = t;
            vel_ = 0;
            base_ = std::min(cur_, shimmer_);
            byDrums_ = false;
            runLoud_ = 0;
            tickPulse_ = false;
            wasBusy_ = dense_ = heard.busy;
        }
    }

    // Drum-roll entry.
    if (heard.drum && fastOn_ && !(mode_ == Mode::build && byDrums_)) {
        if (fastGapsRun_ >= need_ && !quietLong && !runLock_ && fastShare_ < 0.35 && gridDrums) {
            if (mode_ != Mode::build) {
                mode_ = Mode::build;
                buildStart_ = t - 0.25;
                vel_ = 0;
                base_ = std::min(cur_, shimmer_);
                runLoud_ = 0;
                dense_ = true;
            }
            byDrums_ = true;
            tickPulse_ = false;
            strideGap_ = 0;
            tick_ = never;
            runPace_ = 9;
        }
    }

    // Build.
    if (mode_ == Mode::build) {
        if (buildUpdate(t, heard, fire, regularRaw, wasRegular, overdrive, h)) {
            if (!std::isfinite(cur_)) cur_ = lastOut_;
            return put(n, cur_);
        }
    }

    // Beat pulses.
    bool attempted = false;
    Attempt attempt = Attempt::none;
    bool fastPath = false;
    if (fastOn_ && hit && since >= 0.1) {
        attempt = Attempt::normal;
        fastPath = true;
    } else if (!fastOn_ && hit && since >= 0.12) {
        attempt = Attempt::normal;
    } else if (fastOn_ && heard.drum && !hit) {
        const bool gridOnNow = onGridNow_;
        const bool denseDrums = overRun_ >= (gridOnNow ? 3 : 5);
        if (denseDrums && since < 0.33 &&
            (!gridOnNow || overRun_ >= 7 || t - speedUpAt_ < 4 || heard.bassless)) {
            if (gridDrums && since >= 0.1) {
                attempt = Attempt::drumFlash;
                fastPath = true;
            }
        } else if (!gridOnNow && heard.bassless && drGap_ < 0.75 && since >= 0.33 && t - lastSolid_ < 4) {
            attempt = Attempt::solid;
            fastPath = true;
        }
    }

    if (attempt != Attempt::none) {
        attempted = true;
        const bool drumFlash = attempt == Attempt::drumFlash;
        const bool entry = !drumFlash && !(heard.jump && t > 6) && t > armed_ && t - lastMoment_ >= 8 &&
                           P_.entry > 0 && t - jumpAt_ < 1 && heard.energy - heard.energyAgo >= 0.1;
        const bool armedNow = t <= armed_;

        // Beat list and interval.
        RingBuffer<double, 9> newBeats;
        if (since < 1.5) newBeats = beats_;
        newBeats.push(t);
        double iv;
        if (newBeats.size() == 1) {
            iv = armedNow ? interval_ : 0.5;
        } else {
            std::array<double, 8> diffs{};
            const std::size_t count = newBeats.size() - 1;
            for (std::size_t i = 0; i < count; ++i) diffs[i] = newBeats[i + 1] - newBeats[i];
            iv = std::min(std::max(median(diffs, count), 0.3), 1.0);
        }

        // Shape.
        double floor, rise, peak, hold, fall;
        if (entry) {
            floor = std::max(glow_, 0.02);
            rise = 0.02;
            peak = 1;
            if (P_.ring > 0) {
                hold = 0.3;
                fall = 2.2 * iv;
            } else {
                const double ref = gBeats_ >= 8 ? gP_ / 100 : iv;
                const double r = std::min(std::max(ref, 0.3), 1.0);
                hold = std::min(std::max(0.4 * r, 0.16), 0.3);
                fall = std::max(0.15, 0.95 * r - 0.02 - hold);
            }
        } else {
            const double q = P_.quiet * (1 - smooth(bE));
            rise = 0.065 - 0.043 * h;
            hold = 0.025 - 0.013 * h;
            peak = lin(1 - 0.28 * q);
            fall = (1.2 - 0.58 * h) * iv;
            const double f0 = 0.2 - 0.1 * h;
            floor = std::max(glow_, lin(f0 + q * (0.4 - f0)));
            if (newBeats.size() == 1 && P_.breathe > 0) floor = std::max(floor, 0.07074027770369604);
            if (heard.drum && fastPath && since < 0.33 && overRun_ >= 1 && gridDrums) {
                fall = std::min(fall, std::max(1.2 * since, 0.12));
            }
        }

        // A new pulse replaces the dips still to come.
        if (cur_ >= line_) deepDips_.removeAfter(t);

        // Fast flash within a running burst.
        bool fastNow = false;
        if (!entry && P_.fast && burstStart_ && since < 0.34 && t - burstLast_ <= 1) fastNow = fastOK(t, false);

        // When the fall crosses the dip line.
        const double top = std::max(peak, cur_);
        const bool deep = top > line_ && floor < line_;
        const double dipAt = t + rise + hold + fall * dipShare(top, floor, line_);

        if (drumFlash || (deep && slots(dipAt) >= 3 && !entry)) {
            // Only a fast flash may play.
            if (gridDrums && fastOK(t, true)) {
                if (!burstStart_) burstStart_ = t;
                burstLast_ = t;
                deepDips_.add(dipAt, t);
                if (!drumFlash) {
                    beats_ = newBeats;
                    interval_ = iv;
                }
                fastFlashShape(t, since);
                lastBeat_ = t;
                mode_ = Mode::pulse;
                pulsed_ = true;
            }
        } else {
            // Commit.
            if (deep) deepDips_.add(dipAt, t);
            if (entry) {
                lastMoment_ = t;
                overRun_ = 0;
                const bool wasBursting = burstStart_.has_value();
                if (wasBursting) {
                    recoverUntil_ = t + (burstLast_ - *burstStart_);
                    burstStart_.reset();
                }
                if (P_.ring <= 0 && wasBursting) {
                    deepDips_.clear();
                    if (deep) deepDips_.add(dipAt, t);
                }
            }
            armed_ = -1;
            beats_ = newBeats;
            lastBeat_ = t;
            interval_ = iv;
            if (attempt == Attempt::solid || newBeats.size() >= 4) lastSolid_ = t;
            if (fastNow) {
                if (!burstStart_) burstStart_ = t;
                burstLast_ = t;
                fastFlashShape(t, since);
                mode_ = Mode::pulse;
            } else {
                riseFrom_ = cur_;
                riseStart_ = t;
                pRise_ = rise;
                pHold_ = hold;
                pPeak_ = std::max(peak, cur_);
                pFall_ = fall;
                pFloor_ = floor;
                mode_ = Mode::pulse;
                hard_ = heard.level;
                fullTop_ = peak;
                beatFall_ = fall;
                accentOn_ = entry ? false : (P_.accent > 0 && !onGridNow_);
                if (!entry && onGridNow_) gridAccent(peak, grid.g);
            }
            pulsed_ = true;
        }
    }

    // Rendering.
    if (backAt_ == t && mode_ == Mode::pulse && riseStart_ != t) {
        // A drop that started no pulse in its own frame.
        mode_ = Mode::rest;
        vel_ = 0;
    }
    if (mode_ == Mode::pulse) {
        if (accentOn_ && t - riseStart_ <= pRise_) {
            hard_ = std::max(hard_, heard.level);
            const double ac = clamp01((hard_ - 0.62) / 0.33);
            pPeak_ = std::max(riseFrom_, lin(per(fullTop_) - 0.2 * P_.accent * (1 - smooth(ac))));
        }
        if (heard.between > 0 && P_.between > 0 && !attempted && t - riseStart_ > 0.1 && cur_ < 0.75) {
            const double target =
                std::min(0.7548521193550454, lin(per(cur_) + 0.45 * P_.between * heard.between));
            if (cur_ + 0.01 < target) {
                accentOn_ = false;
                riseFrom_ = cur_;
                riseStart_ = t;
                pRise_ = 0.03;
                pHold_ = 0.01;
                pPeak_ = std::max(target, cur_);
                pFall_ = 0.7 * beatFall_;
                mode_ = Mode::pulse;
            }
        }
        const double next = pulseAt(t);
        vel_ = (next - cur_) / 0.01;
        cur_ = next;
        if (quietLong || t - lastBeat_ > std::max(0.6, std::min(1.5, 1.3 * interval_))) mode_ = Mode::rest;
    }
    if (mode_ == Mode::gap) {
        const double before = cur_;
        springTo(breathLow_, 14);
        if (before >= line_ && cur_ < line_) deepDips_.add(t, t);
        if (dropUntil_ < t) mode_ = Mode::rest;
    }

    // Breathing phase.
    double p = track && gBeats_ >= 8 ? track->period : interval_;
    if (!(p > 0 && std::isfinite(p))) p = interval_;
    double bp = 4 * p;
    if (4 * p < 1.6) bp *= 2;
    breath_ = breath_ + 0.01 / bp;
    breath_ -= std::floor(breath_);

    if (mode_ == Mode::rest) {
        double target;
        if (quietLong) {
            target = 1;
        } else {
            const double b = 0.3 + 0.12 * heard.melLevel + 0.1 * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * breath_));
            target = lin(P_.breathe * (b + heard.mel * (0.9 - b) - 1) + 1);
        }
        if (n >= 1 && heard.mel > heard.melWas + 0.1) noteUntil_ = t + 0.15;
        const double omega = quietLong ? 6 : target < cur_ ? 11 : t < noteUntil_ ? 30 : 6;
        const double before = cur_;
        springTo(target, omega);
        if (before >= line_ && cur_ < line_) {
            if (slots(t) <= 2) {
                deepDips_.add(t, t);
            } else {
                cur_ = line_;
                vel_ = 0;
            }
        }
    }

    // A state that went non-finite (hostile measures) restarts from the light last shown.
    if (!std::isfinite(cur_) || !std::isfinite(vel_)) {
        cur_ = lastOut_;
        vel_ = 0;
    }
    return put(n, cur_);
}

} // namespace quormusic
