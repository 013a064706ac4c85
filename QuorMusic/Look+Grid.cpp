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
    const int total = S4_ * M_;
    double m = 0;
    for (int i = 0; i < total; ++i) m = std::max(m, static_cast<double>(slotE_[static_cast<std::size_t>(i)]));
    if (!(m > 0.05)) {
        for (int i = 0; i < 16; ++i) slotIn_[static_cast<std::size_t>(i)] = i < total && i % S4_ == 0;
        return;
    }
    const double thr = slotThreshold(M_, E0);
    const double slotLen = gP_ / S4_;
    const auto near = [&](int i, int j) {
        const int d = std::abs(i - j);
        return slotLen * std::min(d, total - d) * 0.01 < 0.32;
    };
    const auto E = [&](int i) { return static_cast<double>(slotE_[static_cast<std::size_t>(i)]); };
    const auto H = [&](int i) { return static_cast<double>(slotHit_[static_cast<std::size_t>(i)]); };

    std::array<double, 16> w{};
    std::array<int, 16> order{};
    for (int i = 0; i < total; ++i) {
        const bool beatSlot = i % S4_ == 0;
        bool yields = false;
        if (beatSlot && H(i) < 0.35) {
            for (int j = 0; j < total && !yields; ++j) {
                yields = j % S4_ != 0 && near(i, j) && H(j) >= 0.6 && E(j) >= std::max(thr, 0.6) * m;
            }
        }
        w[static_cast<std::size_t>(i)] =
            (beatSlot && !yields ? 10.0 : 0.0) + (slotIn_[static_cast<std::size_t>(i)] ? 1.15 : 1.0) * E(i);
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
        const double thrI = i % S4_ == 0 ? thr : std::max(thr, 0.6);
        const bool selected = slotIn_[static_cast<std::size_t>(i)];
        if (!(E(i) >= m * (thrI + (selected ? -0.08 : 0.08)))) continue;
        bool crowded = false;
        for (int j = 0; j < total && !crowded; ++j) crowded = chosen[static_cast<std::size_t>(j)] && near(i, j);
        if (!crowded) chosen[static_cast<std::size_t>(i)] = true;
    }
    slotIn_ = chosen;
}

Look::GridOut Look::gridStage(std::int64_t n, double t, bool fire, const Heard& heard, const Track& track) {
    const double e = heard.energy;
    gridConfidenceClocks(t, track);
    gridFollowMeter(track);
    gridTrackerBeat(n, e, track);
    gridDownbeatVote(n, heard);
    gridHeldEnergy(e);
    gridSwitch(t, heard);
    if (fire) heardAt_ = n;
    if (fire || heard.drum) anyAt_ = n;
    if (gridOn_ && t >= relockUntil_) lastOnP_ = gP_;
    gridBeatCheck(n, t, e);
    const SlotMark mark = gridSlotMark(n, track);
    const bool visiting = gridVisit(mark, fire, heard);

    GridOut out{fire, 0.7, e};
    const double r = gridHeldSlots(visiting, out);
    gridHits(t, fire, heard, visiting, r, out);
    return out;
}

// Confidence clocks: how long the tracker has been sure, or unsure.
void Look::gridConfidenceClocks(double t, const Track& track) {
    if (track.conf >= 0.5) {
        unsureSince_.reset();
        if (!sureSince_) sureSince_ = t;
    } else if (track.conf < 0.3) {
        sureSince_.reset();
        if (!unsureSince_) unsureSince_ = t;
    }
}

// Meter change (wide only). The tracker knows duple and triple; anything else counts as duple so the slot
// tables (16 slots, 4 positions) always hold a bar.
void Look::gridFollowMeter(const Track& track) {
    const int meterNow = track.meter == 3 ? 3 : 4;
    if (!P_.wide || meterNow == M_) return;
    M_ = meterNow;
    slotE_.fill(0.0f);
    slotIn_.fill(false);
    slotHit_.fill(1.0f);
    barVote_.fill(0.0f);
    cand_ = bar1_ = -1;
    noneFor_ = candFor_ = 0;
    pend_.clear();
    visit_ = -1;
}

// Tracker beat: counts it, queues its downbeat vote and (wide) chooses the slots again.
void Look::gridTrackerBeat(std::int64_t n, double e, const Track& track) {
    if (!track.beat) return;
    gBeats_ += 1;
    lastGrid_ = n;
    gP_ = track.period * 100;
    const int pos = gBeats_ % M_;
    const int downbeat = P_.bar > 0 && bar1_ >= 0 ? bar1_ : 0;
    if (pos == downbeat || !heldE_) heldTo_ = e;
    pend_.push({n + 45, pos});
    if (P_.wide) gridChooseSlots(heldE_ ? *heldE_ : e);
}

// Downbeat vote: the harmonic change after each bar position, and a downbeat once one position leads clearly
// for eight votes.
void Look::gridDownbeatVote(std::int64_t n, const Heard& heard) {
    if (pend_.empty() || pend_.front().at > n) return;
    const int pos = pend_.front().pos;
    pend_.popFront();
    auto& vote = barVote_[static_cast<std::size_t>(pos)];
    vote = static_cast<float>(vote + (heard.harmPeak - vote) * 0.3);
    int best = 0;
    for (int i = 1; i < M_; ++i) {
        if (barVote_[static_cast<std::size_t>(i)] > barVote_[static_cast<std::size_t>(best)]) best = i;
    }
    double second = -1e300;
    for (int i = 0; i < M_; ++i) {
        if (i != best) second = std::max(second, static_cast<double>(barVote_[static_cast<std::size_t>(i)]));
    }
    const double top = barVote_[static_cast<std::size_t>(best)];
    const bool clear = top >= 0.04 && top >= 1.4 * second;
    if (clear && best == cand_) {
        candFor_ += 1;
        noneFor_ = 0;
        if (candFor_ >= 8) bar1_ = best;
    } else if (clear) {
        cand_ = best;
        candFor_ = 1;
        noneFor_ = 0;
    } else {
        if (cand_ == -1) {
            candFor_ += 1;
        } else {
            cand_ = -1;
            candFor_ = 1;
        }
        noneFor_ += 1;
        if (noneFor_ >= 16) bar1_ = -1;
    }
}

// Held energy: follows only rises of more than 0.15.
void Look::gridHeldEnergy(double e) {
    if (!heldE_) heldE_ = e;
    if (e - heldTo_ > 0.15) {
        heldTo_ = e;
        if (e - *heldE_ > 0.15) *heldE_ += (e - *heldE_) * 0.5;
    }
}

// Grid on and off with the tracker's confidence, and the probation after a relock.
void Look::gridSwitch(double t, const Heard& heard) {
    const double e = heard.energy;
    if (!gridOn_) {
        if (sureSince_ && t - *sureSince_ >= 0.5 && gBeats_ >= 8) {
            gridOn_ = true;
            heldE_ = e;
            heldTo_ = e;
            mayRelock_ = true;
            relockUntil_ = -1;
        }
    } else if (unsureSince_ && t - *unsureSince_ >= 0.5 && t >= relockUntil_) {
        gridOn_ = false;
    }
    if (gridOn_ && t < relockUntil_ && (mode_ == Mode::build || heard.bassless)) {
        // Probation after a relock: a build or a missing bass means the lock was wrong.
        gridOn_ = false;
        relockUntil_ = -1;
        mayRelock_ = true;
        matchRun_ = 0;
    }
}

// Beat check, six frames after the beat: runs of beats with a trigger and without any hit decide relocks.
void Look::gridBeatCheck(std::int64_t n, double t, double e) {
    if (n != lastGrid_ + 6) return;
    matchRun_ = heardAt_ < lastGrid_ - 5 ? 0 : matchRun_ + 1;
    missRun_ = anyAt_ < lastGrid_ - 5 ? missRun_ + 1 : 0;
    if (gridOn_) {
        if (t < relockUntil_ && missRun_ >= 2) {
            gridOn_ = false;
            relockUntil_ = -1;
            mayRelock_ = true;
        }
    } else if (P_.relock > 0) {
        if (mayRelock_ && matchRun_ >= 3 && lastOnP_ > 0 && std::abs(gP_ - lastOnP_) < 0.04 * lastOnP_) {
            gridOn_ = true;
            heldE_ = e;
            heldTo_ = e;
            relockUntil_ = t + 8;
            mayRelock_ = false;
        }
    }
}

// Slot marks around the current beat; the candidate is the closest one within the tolerance.
Look::SlotMark Look::gridSlotMark(std::int64_t n, const Track& track) const {
    const int pos = gBeats_ % M_;
    const std::int64_t next = track.next;
    const double last = static_cast<double>(lastGrid_);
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
        const double hh = gP_ / 2;
        const int u = 2 * pos;
        tol = 6;
        consider(last, u);
        consider(last + hh, u + 1);
        if (lastGrid_ < next) {
            consider(static_cast<double>(next), (u + 2) % (2 * M_));
            consider(static_cast<double>(next) - hh, u + 1);
        }
    } else {
        const double q = gP_ / 4;
        const int u = 4 * pos;
        tol = std::min(6.0, q / 2);
        for (int k = 0; k < 4; ++k) consider(last + k * q, u + k);
        if (lastGrid_ < next) {
            for (int k = 0; k < 4; ++k) consider(static_cast<double>(next) - k * q, (u + 4 - k) % (4 * M_));
        }
    }
    mark.frame = mark.found ? static_cast<std::int64_t>(std::floor(best + 0.5)) : 0;
    return mark;
}

// Visits: the frames around one slot mark; a visit that ends teaches its slot its onset strength and whether
// it held a hit. Returns whether a visit is open.
bool Look::gridVisit(const SlotMark& mark, bool fire, const Heard& heard) {
    if (visit_ != -1 && (!mark.found || std::abs(mark.frame - visit_) >= 6)) {
        auto& se = slotE_[static_cast<std::size_t>(visitSlot_)];
        auto& sh = slotHit_[static_cast<std::size_t>(visitSlot_)];
        se = static_cast<float>(se + (visitMax_ - se) * 0.35);
        sh = static_cast<float>(sh + ((visitHit_ ? 1.0 : 0.0) - sh) * 0.35);
        visit_ = -1;
    }
    if (visit_ == -1 && mark.found) {
        visit_ = mark.frame;
        visitSlot_ = mark.slot;
        visitMax_ = 0;
        visitFired_ = visitHit_ = false;
    }
    const bool visiting = visit_ != -1;
    if (visiting) {
        if (fire || heard.drum) visitHit_ = true;
        visitMax_ = std::max(visitMax_, std::min(1.0, (2 * heard.onsetLow + heard.onsetTop) / 6));
    }
    return visiting;
}

// With the grid on: held energy and the narrow slot choice. Returns the visited slot's strength against the
// strongest slot.
double Look::gridHeldSlots(bool visiting, GridOut& out) {
    double r = 1;
    if (!gridOn_) return r;
    *heldE_ += (heldTo_ - *heldE_) * (1 - std::exp(-1 / gP_));
    out.E = *heldE_;
    if (visiting) {
        double m = 0;
        for (int i = 0; i < S4_ * M_; ++i)
            m = std::max(m, static_cast<double>(slotE_[static_cast<std::size_t>(i)]));
        if (m > 0.05) {
            r = slotE_[static_cast<std::size_t>(visitSlot_)] / m;
            if (!(r > 0)) r = 0;
            if (r > 1) r = 1;
        }
    }
    if (!P_.wide && visiting && visitSlot_ % 2 == 0) {
        const double thr = slotThreshold(M_, out.E);
        auto&& in = slotIn_[static_cast<std::size_t>(visitSlot_)];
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
    if (!gridOn_) return;
    out.hit = false;
    if (!(fire || heard.drum)) return;
    bool counts;
    const bool inSlot = slotIn_[static_cast<std::size_t>(visitSlot_)];
    if (visiting && !visitFired_ && (P_.wide || visitSlot_ % 2 == 0)) {
        counts = P_.relock > 0 && fire ? (t <= armed_ || inSlot) : inSlot;
    } else {
        counts = fire && P_.relock > 0 && t <= armed_ && !visitFired_;
    }
    if (counts) {
        visitFired_ = true;
        out.hit = true;
        out.g = r - 0.3;
    }
}

void Look::gridAccent(double peak, double g) {
    if (P_.accent > 0) {
        const double s = clamp01(g / 0.55);
        pPeak_ = std::max(cur_, lin(per(peak) - 0.3 * P_.accent * (1 - smooth(s))));
    }
    if (P_.bar > 0 && bar1_ >= 0) {
        const double y = per(pPeak_);
        if (visitSlot_ == S4_ * bar1_) {
            // The downbeat: brighter, held longer, falling slower.
            pPeak_ = std::max(riseFrom_, lin(std::min(1.0, y + 0.1 * P_.bar)));
            pHold_ += 0.05 * P_.bar;
            pFall_ *= 1 + 0.2 * P_.bar;
        } else {
            pPeak_ = std::max(riseFrom_, lin(y - 0.16 * P_.bar));
        }
    }
}

} // namespace quormusic
