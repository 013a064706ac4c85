// The beat-grid stage of the light decisions: follows the tracker's beats, cuts each beat into slots (sixteenths
// when wide, eighths otherwise), learns which slots carry the music's hits, votes for the downbeat by harmonic
// change, switches the grid on and off with the tracker's confidence, relocks after a loss, and decides which
// bass triggers and drum hits count as hits while the grid is on.

#include "QuorMusic/Look.h"
#include "QuorMusic/LookShapes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quormusic {

namespace {

using namespace lookshapes;

// The slot threshold: low in a waltz, else from 0.55 in quiet music down to 0.25 in loud music.
double slotThreshold(int meter, double energy) {
    return meter == 3 ? 0.2 : 0.55 - 0.3 * smooth((energy - 0.5) / 0.35);
}

} // namespace

void Look::gridChooseSlots(double E0) {
    const int total = grid_.slotsPerBeat * grid_.meter;
    double m = 0;
    for (int i = 0; i < total; ++i)
        m = std::max(m, static_cast<double>(slots_.strength[static_cast<std::size_t>(i)]));
    if (!(m > 0.05)) {
        for (int i = 0; i < 16; ++i)
            slots_.selected[static_cast<std::size_t>(i)] = i < total && i % grid_.slotsPerBeat == 0;
        return;
    }
    const double thr = slotThreshold(grid_.meter, E0);
    const double slotLen = grid_.period / grid_.slotsPerBeat;
    const auto near = [&](int i, int j) {
        const int d = std::abs(i - j);
        return slotLen * std::min(d, total - d) * 0.01 < 0.32;
    };
    const auto E = [&](int i) { return static_cast<double>(slots_.strength[static_cast<std::size_t>(i)]); };
    const auto H = [&](int i) { return static_cast<double>(slots_.hitRate[static_cast<std::size_t>(i)]); };

    std::array<double, 16> w{};
    std::array<int, 16> order{};
    for (int i = 0; i < total; ++i) {
        const bool beatSlot = i % grid_.slotsPerBeat == 0;
        bool yields = false;
        if (beatSlot && H(i) < 0.35) {
            for (int j = 0; j < total && !yields; ++j) {
                yields = j % grid_.slotsPerBeat != 0 && near(i, j) && H(j) >= 0.6 &&
                         E(j) >= std::max(thr, 0.6) * m;
            }
        }
        w[static_cast<std::size_t>(i)] = (beatSlot && !yields ? 10.0 : 0.0) +
                                         (slots_.selected[static_cast<std::size_t>(i)] ? 1.15 : 1.0) * E(i);
        order[static_cast<std::size_t>(i)] = i;
    }
    // By weight, heaviest first, ties by index (a stable insertion sort: no buffer, at most 16 slots).
    for (int i = 1; i < total; ++i) {
        const int x = order[static_cast<std::size_t>(i)];
        int j = i;
        while (j > 0 && w[static_cast<std::size_t>(order[static_cast<std::size_t>(j - 1)])] < w[static_cast<std::size_t>(x)]) {
            order[static_cast<std::size_t>(j)] = order[static_cast<std::size_t>(j - 1)];
            --j;
        }
        order[static_cast<std::size_t>(j)] = x;
    }

    std::array<bool, 16> chosen{};
    for (int k = 0; k < total; ++k) {
        const int i = order[static_cast<std::size_t>(k)];
        const double thrI = i % grid_.slotsPerBeat == 0 ? thr : std::max(thr, 0.6);
        const bool selected = slots_.selected[static_cast<std::size_t>(i)];
        if (!(E(i) >= m * (thrI + (selected ? -0.08 : 0.08)))) continue;
        bool crowded = false;
        for (int j = 0; j < total && !crowded; ++j) crowded = chosen[static_cast<std::size_t>(j)] && near(i, j);
        if (!crowded) chosen[static_cast<std::size_t>(i)] = true;
    }
    slots_.selected = chosen;
}

Look::GridOut Look::gridStage(std::int64_t n, double t, bool fire, const Heard& heard, const Track& track) {
    const double e = heard.energy;
    lock_.followConfidence(t, track.conf);
    gridFollowMeter(track);
    gridTrackerBeat(n, e, track);
    vote_.follow(n, heard.harmPeak, grid_.meter);
    held_.follow(e);
    gridSwitch(t, heard);
    if (fire) lock_.heardAt = n;
    if (fire || heard.drum) lock_.anyAt = n;
    if (lock_.on && t >= lock_.relockUntil) lock_.settledPeriod = grid_.period;
    gridBeatCheck(n, t, e);
    const SlotMark mark = gridSlotMark(n, track);
    const bool visiting = gridVisit(mark, fire, heard);

    GridOut out{fire, 0.7, e};
    const double r = gridHeldSlots(visiting, out);
    gridHits(t, fire, heard, visiting, r, out);
    return out;
}

// Confidence clocks: how long the tracker has been sure, or unsure.
void Look::GridLock::followConfidence(double t, double conf) {
    if (conf >= 0.5) {
        unsureSince.reset();
        if (!sureSince) sureSince = t;
    } else if (conf < 0.3) {
        sureSince.reset();
        if (!unsureSince) unsureSince = t;
    }
}

// Meter change (wide only). The tracker knows duple and triple; anything else counts as duple so the slot
// tables (16 slots, 4 positions) always hold a bar.
void Look::gridFollowMeter(const Track& track) {
    const int meterNow = track.meter == 3 ? 3 : 4;
    if (!P_.wide || meterNow == grid_.meter) return;
    grid_.meter = meterNow;
    slots_.restart();
    vote_.restart();
    visit_.frame = -1;
}

// Tracker beat: counts it, queues its downbeat vote and (wide) chooses the slots again.
void Look::gridTrackerBeat(std::int64_t n, double e, const Track& track) {
    if (!track.beat) return;
    grid_.beats += 1;
    grid_.lastBeatFrame = n;
    grid_.period = track.period * 100;
    const int pos = grid_.beats % grid_.meter;
    const int downbeat = P_.bar > 0 && vote_.downbeat >= 0 ? vote_.downbeat : 0;
    if (pos == downbeat || !held_.value) held_.target = e;
    vote_.pending.push({n + 45, pos});
    if (P_.wide) gridChooseSlots(held_.value ? *held_.value : e);
}

// Downbeat vote: the harmonic change after each bar position, and a downbeat once one position leads clearly
// for eight votes.
void Look::DownbeatVote::follow(std::int64_t n, double harmPeak, int meter) {
    if (pending.empty() || pending.front().at > n) return;
    const int pos = pending.front().pos;
    pending.popFront();
    auto& vote = votes[static_cast<std::size_t>(pos)];
    vote = static_cast<float>(vote + (harmPeak - vote) * 0.3);
    int best = 0;
    for (int i = 1; i < meter; ++i) {
        if (votes[static_cast<std::size_t>(i)] > votes[static_cast<std::size_t>(best)]) best = i;
    }
    double second = -1e300;
    for (int i = 0; i < meter; ++i) {
        if (i != best) second = std::max(second, static_cast<double>(votes[static_cast<std::size_t>(i)]));
    }
    const double top = votes[static_cast<std::size_t>(best)];
    const bool clear = top >= 0.04 && top >= 1.4 * second;
    if (clear && best == candidate) {
        candidateRun += 1;
        unclearRun = 0;
        if (candidateRun >= 8) downbeat = best;
    } else if (clear) {
        candidate = best;
        candidateRun = 1;
        unclearRun = 0;
    } else {
        if (candidate == -1) {
            candidateRun += 1;
        } else {
            candidate = -1;
            candidateRun = 1;
        }
        unclearRun += 1;
        if (unclearRun >= 16) downbeat = -1;
    }
}

// Held energy: follows only rises of more than 0.15.
void Look::HeldEnergy::follow(double e) {
    if (!value) value = e;
    if (e - target > 0.15) {
        target = e;
        if (e - *value > 0.15) *value += (e - *value) * 0.5;
    }
}

// Grid on and off with the tracker's confidence, and the probation after a relock.
void Look::gridSwitch(double t, const Heard& heard) {
    const double e = heard.energy;
    if (!lock_.on) {
        if (lock_.sureSince && t - *lock_.sureSince >= 0.5 && grid_.beats >= 8) {
            lock_.on = true;
            held_.value = e;
            held_.target = e;
            lock_.mayRelock = true;
            lock_.relockUntil = -1;
        }
    } else if (lock_.unsureSince && t - *lock_.unsureSince >= 0.5 && t >= lock_.relockUntil) {
        lock_.on = false;
    }
    if (lock_.on && t < lock_.relockUntil && (mode_ == Mode::build || heard.bassless)) {
        // Probation after a relock: a build or a missing bass means the lock was wrong.
        lock_.on = false;
        lock_.relockUntil = -1;
        lock_.mayRelock = true;
        lock_.matchRun = 0;
    }
}

// Beat check, six frames after the beat: runs of beats with a trigger and without any hit decide relocks.
void Look::gridBeatCheck(std::int64_t n, double t, double e) {
    if (n != grid_.lastBeatFrame + 6) return;
    lock_.matchRun = lock_.heardAt < grid_.lastBeatFrame - 5 ? 0 : lock_.matchRun + 1;
    lock_.missRun = lock_.anyAt < grid_.lastBeatFrame - 5 ? lock_.missRun + 1 : 0;
    if (lock_.on) {
        if (t < lock_.relockUntil && lock_.missRun >= 2) {
            lock_.on = false;
            lock_.relockUntil = -1;
            lock_.mayRelock = true;
        }
    } else if (P_.relock > 0) {
        if (lock_.mayRelock && lock_.matchRun >= 3 && lock_.settledPeriod > 0 &&
            std::abs(grid_.period - lock_.settledPeriod) < 0.04 * lock_.settledPeriod) {
            lock_.on = true;
            held_.value = e;
            held_.target = e;
            lock_.relockUntil = t + 8;
            lock_.mayRelock = false;
        }
    }
}

// Slot marks around the current beat; the candidate is the closest one within the tolerance.
Look::SlotMark Look::gridSlotMark(std::int64_t n, const Track& track) const {
    const int pos = grid_.beats % grid_.meter;
    const std::int64_t next = track.next;
    const double last = static_cast<double>(grid_.lastBeatFrame);
    const double nd = static_cast<double>(n);
    SlotMark mark;
    double best = 0;
    double bestDist = 0;
    double tol;
    const auto consider = [&](double at, int slot) {
        const double dist = std::abs(nd - at);
        if (!(dist < tol)) return;
        if (!mark.found || dist < bestDist) {
            mark.found = true;
            best = at;
            mark.slot = slot;
            bestDist = dist;
        }
    };
    if (!P_.wide) {
        const double hh = grid_.period / 2;
        const int u = 2 * pos;
        tol = 6;
        consider(last, u);
        consider(last + hh, u + 1);
        if (grid_.lastBeatFrame < next) {
            consider(static_cast<double>(next), (u + 2) % (2 * grid_.meter));
            consider(static_cast<double>(next) - hh, u + 1);
        }
    } else {
        const double q = grid_.period / 4;
        const int u = 4 * pos;
        tol = std::min(6.0, q / 2);
        for (int k = 0; k < 4; ++k) consider(last + k * q, u + k);
        if (grid_.lastBeatFrame < next) {
            for (int k = 0; k < 4; ++k)
                consider(static_cast<double>(next) - k * q, (u + 4 - k) % (4 * grid_.meter));
        }
    }
    mark.frame = mark.found ? static_cast<std::int64_t>(std::floor(best + 0.5)) : 0;
    return mark;
}

// Visits: the frames around one slot mark; a visit that ends teaches its slot its onset strength and whether
// it held a hit. Returns whether a visit is open.
bool Look::gridVisit(const SlotMark& mark, bool fire, const Heard& heard) {
    if (visit_.frame != -1 && (!mark.found || std::abs(mark.frame - visit_.frame) >= 6)) {
        auto& se = slots_.strength[static_cast<std::size_t>(visit_.slot)];
        auto& sh = slots_.hitRate[static_cast<std::size_t>(visit_.slot)];
        se = static_cast<float>(se + (visit_.strongest - se) * 0.35);
        sh = static_cast<float>(sh + ((visit_.hit ? 1.0 : 0.0) - sh) * 0.35);
        visit_.frame = -1;
    }
    if (visit_.frame == -1 && mark.found) {
        visit_.frame = mark.frame;
        visit_.slot = mark.slot;
        visit_.strongest = 0;
        visit_.fired = visit_.hit = false;
    }
    const bool visiting = visit_.frame != -1;
    if (visiting) {
        if (fire || heard.drum) visit_.hit = true;
        visit_.strongest =
            std::max(visit_.strongest, std::min(1.0, (2 * heard.onsetLow + heard.onsetTop) / 6));
    }
    return visiting;
}

// With the grid on: held energy and the narrow slot choice. Returns the visited slot's strength against the
// strongest slot.
double Look::gridHeldSlots(bool visiting, GridOut& out) {
    double r = 1;
    if (!lock_.on) return r;
    *held_.value += (held_.target - *held_.value) * (1 - std::exp(-1 / grid_.period));
    out.E = *held_.value;
    if (visiting) {
        double m = 0;
        for (int i = 0; i < grid_.slotsPerBeat * grid_.meter; ++i)
            m = std::max(m, static_cast<double>(slots_.strength[static_cast<std::size_t>(i)]));
        if (m > 0.05) {
            r = slots_.strength[static_cast<std::size_t>(visit_.slot)] / m;
            if (!(r > 0)) r = 0;
            if (r > 1) r = 1;
        }
    }
    if (!P_.wide && visiting && visit_.slot % 2 == 0) {
        const double thr = slotThreshold(grid_.meter, out.E);
        auto&& in = slots_.selected[static_cast<std::size_t>(visit_.slot)];
        if (r >= thr + 0.08) {
            in = true;
        } else if (r < thr - 0.08) {
            in = false;
        }
    }
    return r;
}

// Hits: with the grid on, a trigger or drum hit counts once per visit of a chosen slot.
void Look::gridHits(double t, bool fire, const Heard& heard, bool visiting, double r, GridOut& out) {
    if (!lock_.on) return;
    out.hit = false;
    if (!(fire || heard.drum)) return;
    bool counts;
    const bool inSlot = slots_.selected[static_cast<std::size_t>(visit_.slot)];
    if (visiting && !visit_.fired && (P_.wide || visit_.slot % 2 == 0)) {
        counts = P_.relock > 0 && fire ? (t <= drop_.armedUntil || inSlot) : inSlot;
    } else {
        counts = fire && P_.relock > 0 && t <= drop_.armedUntil && !visit_.fired;
    }
    if (counts) {
        visit_.fired = true;
        out.hit = true;
        out.g = r - 0.3;
    }
}

void Look::gridAccent(double peak, double g) {
    if (P_.accent > 0) {
        const double s = clamp01(g / 0.55);
        pulse_.peak = std::max(cur_, lin(per(peak) - 0.3 * P_.accent * (1 - smooth(s))));
    }
    if (P_.bar > 0 && vote_.downbeat >= 0) {
        const double y = per(pulse_.peak);
        if (visit_.slot == grid_.slotsPerBeat * vote_.downbeat) {
            // The downbeat: brighter, held longer, falling slower.
            pulse_.peak = std::max(pulse_.riseFrom, lin(std::min(1.0, y + 0.1 * P_.bar)));
            pulse_.hold += 0.05 * P_.bar;
            pulse_.fall *= 1 + 0.2 * P_.bar;
        } else {
            pulse_.peak = std::max(pulse_.riseFrom, lin(y - 0.16 * P_.bar));
        }
    }
}

} // namespace quormusic
