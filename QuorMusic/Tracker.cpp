#include "QuorMusic/Tracker.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>

namespace quormusic {

namespace {

// floor(x) as a frame count.
inline std::int64_t floorFrames(double x) {
    return static_cast<std::int64_t>(std::floor(x));
}

// Guard: non-finite inputs are 0; finite values beyond single precision are clamped to it.
inline double sanitize(double x) {
    if (!std::isfinite(x)) return 0.0;
    return std::clamp(x, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX));
}

// Guard: a non-finite value in the engine's onset rings reads as 0.
inline double readFinite(const Tracker::Ring& ring, std::int64_t i) {
    const double v = ring[i];
    return std::isfinite(v) ? v : 0.0;
}

inline double single(double x) {
    return static_cast<double>(static_cast<float>(x));
}

// The mean of the leading entries that are >= 0 (stopping at the first negative one); 0 when the
// first is negative.
inline double combValue(double a, double b, double c) {
    if (a < 0.0) return 0.0;
    double sum = a;
    int count = 1;
    if (b >= 0.0) {
        sum += b;
        ++count;
        if (c >= 0.0) {
            sum += c;
            ++count;
        }
    }
    return sum / count;
}

} // namespace

Tracker::Tracker(bool wide) {
    fixed_.triple = wide ? 1.2 : 0.0;
    fixed_.tripleBeat = wide ? 0.5 : 0.0;
    fixed_.sixteenth = wide ? 0.5 : 0.0;
    fixed_.wide = wide;
}

void Tracker::refreshWeights(double P) {
    if (P == score_.weightsFor) return;
    score_.weightsFor = P;
    // w(k) = exp(-1/2 (tight ln(k / P))^2); the tempo guess and the placement use the same window (tight = 5).
    score_.weights[0] = 0.0; // never read: the nearest offset is floor(P/2 + 0.5) >= 1
    for (int k = 1; k <= kMaxReach; ++k) {
        const double t = fixed_.tight * std::log(static_cast<double>(k) / P);
        score_.weights[k] = std::exp(-0.5 * (t * t));
    }
}

// ---- Tempo induction ----

double Tracker::lagCorrelation(int L, int w) const {
    if (L >= w - 50) return -1.0;
    const auto& low = induction_.low;
    const auto& top = induction_.top;
    double sum = 0.0;
    for (int k = L; k <= w; ++k)
        sum += low[k] * low[k - L] + top[k] * top[k - L];
    return sum / (w - L);
}

void Tracker::lagCorrelation4(const int (&lags)[4], int w, double (&out)[4]) const {
    const auto& low = induction_.low;
    const auto& top = induction_.top;
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    const int first = lags[0];
    const int last = lags[3];
    // Head: frames k below the largest lag, where only some of the lags have terms.
    for (int k = first; k < last && k <= w; ++k) {
        for (int i = 0; i < 4; ++i) {
            if (k >= lags[i]) sum[i] += low[k] * low[k - lags[i]] + top[k] * top[k - lags[i]];
        }
    }
    for (int k = last; k <= w; ++k) {
        sum[0] += low[k] * low[k - lags[0]] + top[k] * top[k - lags[0]];
        sum[1] += low[k] * low[k - lags[1]] + top[k] * top[k - lags[1]];
        sum[2] += low[k] * low[k - lags[2]] + top[k] * top[k - lags[2]];
        sum[3] += low[k] * low[k - lags[3]] + top[k] * top[k - lags[3]];
    }
    for (int i = 0; i < 4; ++i)
        out[i] = lags[i] >= w - 50 ? -1.0 : sum[i] / (w - lags[i]);
}

double Tracker::grid(int L, int m, int bound) const {
    const int half = m / 2;
    if (L * m + half > bound) return -1.0;
    double best = static_cast<double>(induction_.lagTable[L * m - half]);
    for (int j = -half + 1; j <= half; ++j)
        best = std::max(best, static_cast<double>(induction_.lagTable[L * m + j]));
    return best;
}

double Tracker::onsetSync(int L, int w, std::int64_t start, std::int64_t n, double thr) const {
    if (L >= w - 50) return -1.0;
    double sum = 0.0;
    for (std::int64_t i = start + L; i <= n; ++i) {
        const double here = std::max(0.0, onsets_[i] - thr);
        double there = 0.0;
        for (int j = -2; j <= 2; ++j)
            there = std::max(there, std::max(0.0, onsets_[i - L + j] - thr));
        sum += here * there;
    }
    return (1.0 / (w - L)) * sum;
}

// The last w + 1 frames of both onset rings, clipped at four times the onset mean (plus one) so that a few
// huge onsets do not decide the tempo.
void Tracker::clipWindows(std::int64_t start, int w, const Ring& low, const Ring& top) {
    const double clip = 4.0 * onsetMean_ + 1.0;
    for (int j = 0; j <= w; ++j) {
        induction_.low[j] = std::min(readFinite(low, start + j), clip);
        induction_.top[j] = std::min(readFinite(top, start + j), clip);
    }
}

// Narrow: the comb of each lag over its double and quadruple.
void Tracker::combDuple(int w) {
    auto& comb = induction_.comb;
    // Four candidates at a time: R of L ... L + 3, of their doubles and of their quadruples.
    int L = fixed_.pMin;
    for (; L + 3 <= fixed_.pMax; L += 4) {
        const int lags1[4] = {L, L + 1, L + 2, L + 3};
        const int lags2[4] = {2 * L, 2 * L + 2, 2 * L + 4, 2 * L + 6};
        const int lags4[4] = {4 * L, 4 * L + 4, 4 * L + 8, 4 * L + 12};
        double r1[4], r2[4], r4[4];
        lagCorrelation4(lags1, w, r1);
        lagCorrelation4(lags2, w, r2);
        lagCorrelation4(lags4, w, r4);
        for (int i = 0; i < 4; ++i)
            comb[L + i] = combValue(r1[i], r2[i], r4[i]);
    }
    for (; L <= fixed_.pMax; ++L) {
        comb[L] = combValue(lagCorrelation(L, w), lagCorrelation(2 * L, w), lagCorrelation(4 * L, w));
    }
}

// Wide: one lag table, the duple comb over its grid and a triple comb over three and six lags; a lag whose
// triple comb wins clearly (and, while locked, near the previous lag) is marked triple.
void Tracker::combWide(int w, int prev) {
    auto& lagTable = induction_.lagTable;
    const int bound = std::min(6 * fixed_.pMax + 3, w - 51);
    lagTable.fill(0.0f);
    int L = fixed_.pMin;
    for (; L + 3 <= bound; L += 4) {
        const int lags[4] = {L, L + 1, L + 2, L + 3};
        double r[4];
        lagCorrelation4(lags, w, r);
        for (int i = 0; i < 4; ++i)
            lagTable[L + i] = static_cast<float>(r[i]);
    }
    for (; L <= bound; ++L)
        lagTable[L] = static_cast<float>(lagCorrelation(L, w));
    for (int L = fixed_.pMin; L <= fixed_.pMax; ++L) {
        const double a = static_cast<double>(lagTable[L]);
        const double duple = combValue(a, grid(L, 2, bound), grid(L, 4, bound));
        induction_.comb[L] = duple;
        const double t3 = grid(L, 3, bound);
        const double tri = combValue(a, t3, grid(L, 6, bound));
        if (fixed_.triple * duple < tri && t3 * fixed_.tripleBeat <= a &&
            (!lock_.locked || std::abs(static_cast<double>(L - prev)) <= 0.08 * prev)) {
            induction_.comb[L] = tri;
            induction_.marked[L] = true;
        }
    }
}

// The first L with the largest s(L): the smoothed comb under a log-tempo prior around 50 frames and a
// preference for the previous lag.
int Tracker::chooseLag(int prev) const {
    const auto& comb = induction_.comb;
    int best = fixed_.pMin;
    double bestS = 0.0;
    for (int L = fixed_.pMin; L <= fixed_.pMax; ++L) {
        const double q = (L - prev) / (0.06 * prev);
        const double lg = std::log2(L / 50.0);
        const double s = (0.85 + 0.15 * std::exp(-0.5 * (q * q))) * std::exp(-0.5 * (lg * lg)) *
                         (0.5 * comb[L - 1] + comb[L] + 0.5 * comb[L + 1]);
        if (L == fixed_.pMin || s > bestS) {
            bestS = s;
            best = L;
        }
    }
    return best;
}

int Tracker::compoundLag(int best, int L15, int w, std::int64_t start, std::int64_t n) const {
    const double thr = 4.0 * onsetMean_;
    // Guard: a running best that starts at -1 (lag 0) and is replaced only by a strictly larger S, in the
    // order L15 - 1, L15, L15 + 1; so the earlier lag wins ties and lag15 stays 0 when every S is the -1
    // floor.
    int lag15 = 0;
    double top3 = -1.0;
    for (int L = L15 - 1; L <= L15 + 1; ++L) {
        const double s = onsetSync(L, w, start, n, thr);
        if (s > top3) {
            top3 = s;
            lag15 = L;
        }
    }
    const double ref = std::max({1e-9, onsetSync(best - 1, w, start, n, thr),
                                 onsetSync(best, w, start, n, thr), onsetSync(best + 1, w, start, n, thr)});
    if (top3 >= 1.3 * ref && lag15 != 0) return lag15;
    return 0;
}

// The compound switch and the meter follow their smoothed evidence with hysteresis; returns the new P.
double Tracker::followCompoundAndMeter(int best, int lag15, int L15, double target) {
    meter_.compoundRun += (target - meter_.compoundRun) * 0.2;
    if (meter_.compoundRun > 0.7) {
        meter_.compound = true;
    } else if (meter_.compoundRun < 0.3) {
        meter_.compound = false;
    }
    double P;
    double tripleTarget;
    if (meter_.compound) {
        P = lag15 != 0 ? static_cast<double>(lag15) : static_cast<double>(L15);
        tripleTarget = 0.0;
    } else {
        P = static_cast<double>(best);
        tripleTarget = 1.0;
    }
    if (!induction_.marked[best]) tripleTarget = 0.0;
    meter_.tripleRun += (tripleTarget - meter_.tripleRun) * 0.12;
    if (meter_.beats == 3 && meter_.tripleRun < 0.25) {
        meter_.beats = 4;
    } else if (meter_.beats == 4 && meter_.tripleRun > 0.75) {
        meter_.beats = 3;
    }
    return P;
}

double Tracker::induce(std::int64_t n, const Ring& low, const Ring& top) {
    beats_.tempoAt = n + 50;
    const std::int64_t start = n >= fixed_.window ? n - fixed_.window : 0;
    const int w = static_cast<int>(n - start);
    const int prev = meter_.bestLag;
    clipWindows(start, w, low, top);
    induction_.comb.fill(0.0);
    induction_.marked.fill(false);
    if (fixed_.triple == 0.0) {
        combDuple(w);
    } else {
        combWide(w, prev);
    }
    const int best = chooseLag(prev);
    meter_.bestLag = best;
    // A compound beat: the best lag is marked triple and 1.5 times it is beyond the tempo range.
    double target = 0.0;
    int lag15 = 0;
    const int L15 = static_cast<int>(floorFrames(1.5 * best + 0.5));
    if (fixed_.triple > 0.0 && induction_.marked[best] && L15 > fixed_.pMax) {
        lag15 = compoundLag(best, L15, w, start, n);
        target = lag15 != 0 ? 1.0 : 0.0;
    }
    return followCompoundAndMeter(best, lag15, L15, target);
}

// ---- Beat placement ----

void Tracker::placeAhead(std::int64_t n, double P) {
    // The score extrapolated forward.
    const std::int64_t ahead = floorFrames(1.6 * P + 0.5);
    const std::int64_t far = floorFrames(2.0 * P + 0.5);
    const std::int64_t near = floorFrames(P / 2.0 + 0.5);
    assert(ahead + 1 <= kMaxAhead && far <= kMaxReach);
    for (std::int64_t k = 1; k <= ahead + 1; ++k) {
        const std::int64_t t = n + k;
        double best = 0.0;
        bool any = false;
        for (std::int64_t j = std::max<std::int64_t>(0, t - far); j <= t - near; ++j) {
            const double value = j <= n ? score_.score[j] : score_.predicted[j - n];
            const double v = score_.weights[t - j] * value;
            if (!any || v > best) {
                best = v;
                any = true;
            }
        }
        score_.predicted[k] = any ? best : 0.0;
    }
    const std::int64_t reference = beats_.last > -100'000'000 ? beats_.last : n - near;
    const double sigma = beats_.pinned > 0.0 ? P / 8.0 : P / 2.0;
    // The first t with the largest g: the predicted score under a window around one period after the
    // reference.
    double bestG = -1.0;
    bool found = false;
    for (std::int64_t t = n + 1; t <= n + ahead + 1; ++t) {
        const double d = static_cast<double>(t - reference);
        if (d < 0.55 * P || d > 1.5 * P) continue;
        const double z = (d - P) / sigma;
        const double g = std::exp(-0.5 * (z * z)) * score_.predicted[t - n];
        if (g > bestG) {
            bestG = g;
            beats_.next = t;
            found = true;
        }
    }
    if (!found) {
        const std::int64_t step = floorFrames(P + 0.5);
        beats_.next = reference + step;
        // Guard: when an induction has cut the period to about a third between a beat and this placement, the
        // fallback lies in the past and no beat would ever come again. Move it on by whole periods until it
        // is after n.
        if (beats_.next <= n) ++fallbackRepairs_;
        while (beats_.next <= n)
            beats_.next += step;
    }
    beats_.decideAt = beats_.next + near;
}

void Tracker::placeHome(std::int64_t n, double P, double norm) {
    // The strongest onset near the last beat (only positive values count).
    const std::int64_t last = beats_.last;
    const std::int64_t r = std::max<std::int64_t>(2, floorFrames(P / 8.0 + 0.5));
    double bestV = 0.0;
    std::int64_t bestJ = last;
    for (std::int64_t j = std::max<std::int64_t>(0, last - r); j <= std::min(last + r, n); ++j) {
        const double v = onsets_[j] / norm;
        if (v > bestV) {
            bestV = v;
            bestJ = j;
        }
    }
    // A clear onset pulls the flywheel's position and, within 4 %, its length.
    Flywheel& f = flywheel_;
    if (bestV >= 1.0) {
        const double e = static_cast<double>(bestJ) - f.position;
        f.length = std::min(1.04 * f.period, std::max(0.96 * f.period, f.length + 0.03 * e));
        f.position += 0.25 * e;
    }
    f.position += f.length;
    beats_.next = std::max(n + 1, floorFrames(f.position + 0.5));
    beats_.decideAt = beats_.next + floorFrames(P / 2.0 + 0.5);
}

void Tracker::placeBeat(std::int64_t n, double P, double norm) {
    if (!flywheel_.engaged) {
        placeAhead(n, P);
    } else {
        placeHome(n, P, norm);
    }
}

// ---- Stages of a step ----

// The running onset mean (about four seconds) and the onset scale it gives.
double Tracker::followOnsetLevel(double onset) {
    onsetMean_ += (onset - onsetMean_) * 0.0024968776025399153;
    return std::max(0.3, 3.0 * onsetMean_);
}

// The cumulative score: this frame's scaled onset plus the best weighted score about one period back.
void Tracker::accumulateScore(std::int64_t n, double onset, double norm, double P) {
    refreshWeights(P);
    const std::int64_t far = floorFrames(2.0 * P + 0.5);
    const std::int64_t near = floorFrames(P / 2.0 + 0.5);
    double best = 0.0;
    bool any = false;
    for (std::int64_t j = std::max<std::int64_t>(0, n - far); j <= n - near; ++j) {
        const double v = score_.weights[n - j] * score_.score[j];
        if (!any || v > best) {
            best = v;
            any = true;
        }
    }
    best = best * fixed_.alpha;
    score_.score[n] = (1.0 - fixed_.alpha) * onset / norm + best;
}

// A beat closes the quarter cycle: each quarter's rate follows whether it had a strong onset, and the onset
// just before this beat opens the next cycle.
void Tracker::closeQuarterCycle() {
    QuarterHits<4>& q = quarters_;
    for (int i = 0; i < 4; ++i) {
        q.rate[i] += ((q.peak[i] >= 1.0 ? 1.0 : 0.0) - q.rate[i]) * 0.125;
        q.peak[i] = 0.0;
    }
    q.peak[0] = q.carry;
    q.carry = 0.0;
}

// The flywheel's counts at a beat, and its engaging and letting go.
void Tracker::followFlywheel(std::int64_t n, double P) {
    Flywheel& f = flywheel_;
    const bool good = n >= 1 && lastConf_ >= 0.5;
    if (good) f.steadyBeats += 1;
    for (int i = 0; i < 2; ++i) {
        bass_.rate[i] += ((bass_.peak[i] >= 0.5 ? 1.0 : 0.0) - bass_.rate[i]) * 0.125;
        bass_.peak[i] = 0.0;
    }
    bass_.peak[0] = bass_.carry;
    bass_.carry = 0.0;
    if (good && bass_.rate[0] >= 0.5 && bass_.rate[1] >= 0.5 && phase_.onHalf <= phase_.onBeat) {
        f.bothBeats += 1;
    } else {
        f.bothBeats = 0;
    }
    if (quarters_.rate[0] < 0.15 && quarters_.rate[2] >= 0.6) {
        f.emptyBeats += 1;
    } else {
        f.emptyBeats = 0;
    }
    beats_.frames.push(n);
    if (!f.engaged && f.steadyBeats >= 32 && f.bothBeats >= 16 && beats_.frames.size() >= 17) {
        f.engaged = true;
        f.position = static_cast<double>(n);
        f.period = f.length =
            static_cast<double>(n - beats_.frames[0]) / static_cast<double>(beats_.frames.size() - 1);
    }
    if (f.engaged) {
        if (std::abs(P - f.period) > 0.04 * f.period || !lock_.locked || f.emptyBeats >= 64) {
            f.engaged = false;
            f.steadyBeats = 0;
            f.bothBeats = 0;
        }
    }
}

// Onsets between the beats: the beat moves by half a period.
void Tracker::flipHalf(std::int64_t n, double P) {
    const std::int64_t h = floorFrames(P / 2.0 + 0.5);
    beats_.next = n + h;
    beats_.decideAt = beats_.next + h;
    beats_.sinceFlip = flywheel_.steadyBeats = flywheel_.bothBeats = 0;
    beats_.frames.clear();
    beats_.intervals.clear();
    std::swap(phase_.onBeat, phase_.onHalf);
    std::swap(quarters_.rate[0], quarters_.rate[2]);
    std::swap(quarters_.rate[1], quarters_.rate[3]);
    quarters_.peak.fill(0.0);
    quarters_.carry = 0.0;
    std::swap(bass_.rate[0], bass_.rate[1]);
    bass_.peak.fill(0.0);
    bass_.carry = 0.0;
}

// Onsets on the off quarters rather than on the beat and half beat: the beat moves by a quarter period and
// the period is pinned.
void Tracker::shiftQuarter(std::int64_t n, double P) {
    auto& rate = quarters_.rate;
    const double f = rate[3] > rate[1] ? 0.75 : 1.25;
    beats_.next = n + floorFrames(f * P + 0.5);
    beats_.decideAt = beats_.next + floorFrames(P / 2.0 + 0.5);
    beats_.sinceFlip = 0;
    beats_.intervals.clear();
    beats_.frames.clear();
    beats_.pinned = P;
    flywheel_.bothBeats = flywheel_.steadyBeats = 0;
    if (f == 0.75) {
        rate = {rate[3], rate[0], rate[1], rate[2]};
    } else {
        rate = {rate[1], rate[2], rate[3], rate[0]};
    }
    quarters_.peak.fill(0.0);
    quarters_.carry = 0.0;
    phase_.onBeat = phase_.onHalf = 0.0;
    bass_.rate.fill(0.0);
    bass_.peak.fill(0.0);
    bass_.carry = 0.0;
}

void Tracker::repairPhase(std::int64_t n, double P) {
    if (phase_.onHalf > 0.1 && phase_.onHalf > 1.35 * phase_.onBeat) {
        flipHalf(n, P);
    } else if (fixed_.wide) {
        const double a = std::max(quarters_.rate[1], quarters_.rate[3]);
        const double b = std::max(quarters_.rate[0], quarters_.rate[2]);
        if (a >= b + 0.3) shiftQuarter(n, P);
    }
}

void Tracker::onBeat(std::int64_t n, double P) {
    if (beats_.last > -100'000'000) beats_.intervals.push(static_cast<double>(n - beats_.last));
    beats_.last = n;
    beats_.sinceFlip += 1;
    if (fixed_.wide) closeQuarterCycle();
    if (beats_.pinned > 0.0 && std::abs(P - beats_.pinned) > 0.04 * beats_.pinned) beats_.pinned = 0.0;
    if (fixed_.wide) followFlywheel(n, P);
    if (!flywheel_.engaged && beats_.sinceFlip >= 8) repairPhase(n, P);
}

// Onset energy on the beat and the half beat, and (wide) the peaks at the quarters, for the frame d frames
// after the last beat.
void Tracker::gatherPhase(std::int64_t n, double P, double norm, double d, double a, const Ring& low,
                          const Ring& top) {
    const double lowNow = readFinite(low, n);
    const double topNow = readFinite(top, n);
    if (!(d < 2.0 * P)) return;
    const double ph = std::fmod(d, P);
    const double x = (2.0 * lowNow + topNow) / norm;
    phase_.onBeat += ((std::min(ph, P - ph) <= 4.0 ? x : 0.0) - phase_.onBeat) * a;
    phase_.onHalf += ((std::abs(ph - P / 2.0) <= 4.0 ? x : 0.0) - phase_.onHalf) * a;
    if (!fixed_.wide) return;
    auto& peak = quarters_.peak;
    const double y = 2.0 * lowNow / norm;
    if (ph <= 4.0) {
        bass_.peak[0] = std::max(bass_.peak[0], y);
        peak[0] = std::max(peak[0], x);
    } else if (P - ph <= 4.0) {
        bass_.carry = std::max(bass_.carry, y);
        quarters_.carry = std::max(quarters_.carry, x);
    }
    if (std::abs(ph - P / 2.0) <= 4.0) {
        bass_.peak[1] = std::max(bass_.peak[1], y);
        peak[2] = std::max(peak[2], x);
    }
    if (std::abs(ph - P / 4.0) <= 4.0) peak[1] = std::max(peak[1], x);
    if (std::abs(ph - 3.0 * P / 4.0) <= 4.0) peak[3] = std::max(peak[3], x);
}

// A second below 1 % of the loudness peak lets the flywheel go (wide only).
void Tracker::watchStillness(double full) {
    if (!fixed_.wide) return;
    Flywheel& f = flywheel_;
    f.loudness = std::max(0.9996666666666667 * f.loudness, full);
    if (full < 0.01 * f.loudness) {
        f.stillFrames += 1;
        if (f.stillFrames >= 100) {
            f.engaged = false;
            f.steadyBeats = f.bothBeats = 0;
        }
    } else {
        f.stillFrames = 0;
    }
}

double Tracker::regularity() const {
    const auto& intervals = beats_.intervals;
    if (intervals.size() < 4) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < intervals.size(); ++i)
        sum += intervals[i];
    const double m = sum / static_cast<double>(intervals.size());
    double sq = 0.0;
    for (std::size_t i = 0; i < intervals.size(); ++i)
        sq += (intervals[i] - m) * (intervals[i] - m);
    const double s = std::sqrt(sq / static_cast<double>(intervals.size()));
    return std::max(0.0, 1.0 - s / (0.05 * m));
}

// The confidence: the regularity of the last intervals times the share of strong onsets near the half-beat
// grid (wide: or the quarter-beat grid, whichever is larger).
double Tracker::confidence(double onset, double norm, double P, double d, double a) {
    const auto dist = [&](double g) {
        if (d < 4.0 * P) {
            const double r = std::abs(std::fmod(std::fmod(d, g) + g, g));
            return std::min(r, g - r);
        }
        return g - 1e9;
    };
    const double o = onset / norm;
    const double v = o <= 0.5 ? 0.0 : std::min(o, 3.0);
    // The half-beat grid.
    const double g2 = P / 2.0;
    halfGrid_.all += (v - halfGrid_.all) * a;
    halfGrid_.on += ((dist(g2) <= 5.0 ? v : 0.0) - halfGrid_.on) * a;
    const double base = std::min(11.0 / g2, 1.0);
    const double frac = halfGrid_.all <= 0.0001 ? 0.0 : halfGrid_.on / halfGrid_.all;
    const double c1 = single(std::max(0.0, (frac - base) / (1.0 - base))) / 0.4;
    const double reg = regularity();
    // The quarter-beat grid.
    const double g4 = P / 4.0;
    quarterGrid_.all += (v - quarterGrid_.all) * a;
    quarterGrid_.on += ((dist(g4) <= 3.0 ? v : 0.0) - quarterGrid_.on) * a;
    double on;
    if (fixed_.sixteenth > 0.0) {
        const double frac16 = quarterGrid_.all <= 0.0001 ? 0.0 : quarterGrid_.on / quarterGrid_.all;
        const double base16 = std::min(7.0 / g4, 1.0);
        const double c16 = single(std::max(0.0, (frac16 - base16) / (1.0 - base16))) / fixed_.sixteenth;
        on = std::min(1.0, std::max(c1, c16));
    } else {
        on = c1 > 0.0 ? std::min(1.0, c1) : 0.0;
    }
    return single(reg * on);
}

// Four seconds of confidence >= 0.5 lock; eight seconds below 0.3 unlock.
void Tracker::followLock(double conf) {
    if (conf >= 0.5) {
        lock_.sure += 1;
        lock_.unsure = 0;
        if (lock_.sure >= 400) lock_.locked = true;
    } else {
        lock_.sure = 0;
        if (conf < 0.3) {
            lock_.unsure += 1;
            if (lock_.unsure >= 800) lock_.locked = false;
        }
    }
}

Track Tracker::step(std::int64_t n, double onset, const Ring& low, const Ring& top, double full) {
    onset = sanitize(onset);
    full = sanitize(full);
    double P = beats_.period;

    onsets_[n] = onset;
    const double norm = followOnsetLevel(onset);
    accumulateScore(n, onset, norm, P);
    if (n >= 200 && n >= beats_.tempoAt) {
        P = induce(n, low, top);
        refreshWeights(P);
    }
    if (n >= beats_.decideAt) placeBeat(n, P, norm);
    const bool beat = n == beats_.next;
    if (beat) onBeat(n, P);

    // Frames since the last beat and the smoothing weight of the phase and grid statistics (about 8 beats).
    const double d = beats_.last > -100'000'000 ? static_cast<double>(n - beats_.last) : 1e9;
    const double a = 1.0 - std::exp(-1.0 / (8.0 * P));
    gatherPhase(n, P, norm, d, a, low, top);
    watchStillness(full);
    const double conf = confidence(onset, norm, P, d, a);
    followLock(conf);

    beats_.period = P;
    lastConf_ = conf;
    Track track;
    track.beat = beat;
    track.period = single(P * 0.01);
    track.conf = conf;
    track.next = beats_.next >= n ? beats_.next : -1;
    track.meter = meter_.beats;
    return track;
}

} // namespace quormusic
