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

Tracker::Tracker(bool wide)
    : triple_(wide ? 1.2 : 0.0), tripleBeat_(wide ? 0.5 : 0.0), sixteenth_(wide ? 0.5 : 0.0), quarter_(wide) {
}

void Tracker::refreshWeights(double P) {
    if (P == weightsFor_) return;
    weightsFor_ = P;
    // w(k) = exp(-1/2 (tight ln(k / P))^2); the tempo guess and the placement use the same window (tight = 5).
    weights_[0] = 0.0; // never read: the nearest offset is floor(P/2 + 0.5) >= 1
    for (int k = 1; k <= kMaxReach; ++k) {
        const double t = tight_ * std::log(static_cast<double>(k) / P);
        weights_[k] = std::exp(-0.5 * (t * t));
    }
}

double Tracker::lagCorrelation(int L, int w) const {
    if (L >= w - 50) return -1.0;
    double sum = 0.0;
    for (int k = L; k <= w; ++k)
        sum += lowW_[k] * lowW_[k - L] + topW_[k] * topW_[k - L];
    return sum / (w - L);
}

void Tracker::lagCorrelation4(const int (&lags)[4], int w, double (&out)[4]) const {
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    const int first = lags[0];
    const int last = lags[3];
    // Head: frames k below the largest lag, where only some of the lags have terms.
    for (int k = first; k < last && k <= w; ++k) {
        for (int i = 0; i < 4; ++i) {
            if (k >= lags[i]) sum[i] += lowW_[k] * lowW_[k - lags[i]] + topW_[k] * topW_[k - lags[i]];
        }
    }
    for (int k = last; k <= w; ++k) {
        sum[0] += lowW_[k] * lowW_[k - lags[0]] + topW_[k] * topW_[k - lags[0]];
        sum[1] += lowW_[k] * lowW_[k - lags[1]] + topW_[k] * topW_[k - lags[1]];
        sum[2] += lowW_[k] * lowW_[k - lags[2]] + topW_[k] * topW_[k - lags[2]];
        sum[3] += lowW_[k] * lowW_[k - lags[3]] + topW_[k] * topW_[k - lags[3]];
    }
    for (int i = 0; i < 4; ++i)
        out[i] = lags[i] >= w - 50 ? -1.0 : sum[i] / (w - lags[i]);
}

double Tracker::grid(int L, int m, int bound) const {
    const int half = m / 2;
    if (L * m + half > bound) return -1.0;
    double best = static_cast<double>(lagTable_[L * m - half]);
    for (int j = -half + 1; j <= half; ++j)
        best = std::max(best, static_cast<double>(lagTable_[L * m + j]));
    return best;
}

double Tracker::onsetSync(int L, int w, std::int64_t start, std::int64_t n, double thr) const {
    if (L >= w - 50) return -1.0;
    double sum = 0.0;
    for (std::int64_t i = start + L; i <= n; ++i) {
        const double here = std::max(0.0, onPast_[i] - thr);
        double there = 0.0;
        for (int j = -2; j <= 2; ++j)
            there = std::max(there, std::max(0.0, onPast_[i - L + j] - thr));
        sum += here * there;
    }
    return (1.0 / (w - L)) * sum;
}

double Tracker::induce(std::int64_t n, double P, const Ring& low, const Ring& top) {
    // 4.1
    tempoAt_ = n + 50;
    const std::int64_t start = n >= window_ ? n - window_ : 0;
    const int w = static_cast<int>(n - start);
    const int prev = inRange_;
    // 4.2
    const double clip = 4.0 * mean_ + 1.0;
    for (int j = 0; j <= w; ++j) {
        lowW_[j] = std::min(readFinite(low, start + j), clip);
        topW_[j] = std::min(readFinite(top, start + j), clip);
    }
    comb_.fill(0.0);
    marked_.fill(false);
    if (triple_ == 0.0) {
        // 4.5 narrow
        // Four candidates at a time: R of L ... L + 3, of their doubles and of their quadruples.
        int L = pMin_;
        for (; L + 3 <= pMax_; L += 4) {
            const int lags1[4] = {L, L + 1, L + 2, L + 3};
            const int lags2[4] = {2 * L, 2 * L + 2, 2 * L + 4, 2 * L + 6};
            const int lags4[4] = {4 * L, 4 * L + 4, 4 * L + 8, 4 * L + 12};
            double r1[4], r2[4], r4[4];
            lagCorrelation4(lags1, w, r1);
            lagCorrelation4(lags2, w, r2);
            lagCorrelation4(lags4, w, r4);
            for (int i = 0; i < 4; ++i)
                comb_[L + i] = combValue(r1[i], r2[i], r4[i]);
        }
        for (; L <= pMax_; ++L) {
            comb_[L] = combValue(lagCorrelation(L, w), lagCorrelation(2 * L, w), lagCorrelation(4 * L, w));
        }
    } else {
        // 4.6 wide
        const int bound = std::min(6 * pMax_ + 3, w - 51);
        lagTable_.fill(0.0f);
        int L = pMin_;
        for (; L + 3 <= bound; L += 4) {
            const int lags[4] = {L, L + 1, L + 2, L + 3};
            double r[4];
            lagCorrelation4(lags, w, r);
            for (int i = 0; i < 4; ++i)
                lagTable_[L + i] = static_cast<float>(r[i]);
        }
        for (; L <= bound; ++L)
            lagTable_[L] = static_cast<float>(lagCorrelation(L, w));
        for (int L = pMin_; L <= pMax_; ++L) {
            const double a = static_cast<double>(lagTable_[L]);
            const double duple = combValue(a, grid(L, 2, bound), grid(L, 4, bound));
            comb_[L] = duple;
            const double t3 = grid(L, 3, bound);
            const double tri = combValue(a, t3, grid(L, 6, bound));
            if (triple_ * duple < tri && t3 * tripleBeat_ <= a &&
                (!locked_ || std::abs(static_cast<double>(L - prev)) <= 0.08 * prev)) {
                comb_[L] = tri;
                marked_[L] = true;
            }
        }
    }
    // 4.7 choice: the first L with the largest s(L).
    int best = pMin_;
    double bestS = 0.0;
    for (int L = pMin_; L <= pMax_; ++L) {
        const double q = (L - prev) / (0.06 * prev);
        const double lg = std::log2(L / 50.0);
        const double s = (0.85 + 0.15 * std::exp(-0.5 * (q * q))) * std::exp(-0.5 * (lg * lg)) *
                         (0.5 * comb_[L - 1] + comb_[L] + 0.5 * comb_[L + 1]);
        if (L == pMin_ || s > bestS) {
            bestS = s;
            best = L;
        }
    }
    inRange_ = best;
    // 4.8 compound test.
    double target = 0.0;
    int lag15 = 0;
    const int L15 = static_cast<int>(floorFrames(1.5 * best + 0.5));
    if (triple_ > 0.0 && marked_[best] && L15 > pMax_) {
        const double thr = 4.0 * mean_;
        // Guard: "S(L15 - 1) (taken as -1 if lower)" is read as a running best that starts
        // at -1 (lag 0) and is replaced only by a strictly larger S, in the order L15 - 1, L15, L15 + 1; so
        // the earlier lag wins ties and lag15 stays 0 when every S is the -1 floor.
        double top3 = -1.0;
        for (int L = L15 - 1; L <= L15 + 1; ++L) {
            const double s = onsetSync(L, w, start, n, thr);
            if (s > top3) {
                top3 = s;
                lag15 = L;
            }
        }
        const double ref =
            std::max({1e-9, onsetSync(best - 1, w, start, n, thr), onsetSync(best, w, start, n, thr),
                      onsetSync(best + 1, w, start, n, thr)});
        if (top3 >= 1.3 * ref && lag15 != 0) {
            target = 1.0;
        } else {
            target = 0.0;
            lag15 = 0;
        }
    }
    // 4.9
    c6run_ += (target - c6run_) * 0.2;
    if (c6run_ > 0.7) {
        compound_ = true;
    } else if (c6run_ < 0.3) {
        compound_ = false;
    }
    // 4.10
    double tripleTarget;
    if (compound_) {
        P = lag15 != 0 ? static_cast<double>(lag15) : static_cast<double>(L15);
        tripleTarget = 0.0;
    } else {
        P = static_cast<double>(best);
        tripleTarget = 1.0;
    }
    if (!marked_[best]) tripleTarget = 0.0;
    // 4.11
    m3run_ += (tripleTarget - m3run_) * 0.12;
    if (meterNow_ == 3 && m3run_ < 0.25) {
        meterNow_ = 4;
    } else if (meterNow_ == 4 && m3run_ > 0.75) {
        meterNow_ = 3;
    }
    return P;
}

void Tracker::placeAhead(std::int64_t n, double P) {
    // 5.1 the score extrapolated forward.
    const std::int64_t ahead = floorFrames(1.6 * P + 0.5);
    const std::int64_t far = floorFrames(2.0 * P + 0.5);
    const std::int64_t near = floorFrames(P / 2.0 + 0.5);
    assert(ahead + 1 <= kMaxAhead && far <= kMaxReach);
    for (std::int64_t k = 1; k <= ahead + 1; ++k) {
        const std::int64_t t = n + k;
        double best = 0.0;
        bool any = false;
        for (std::int64_t j = std::max<std::int64_t>(0, t - far); j <= t - near; ++j) {
            const double value = j <= n ? score_[j] : predicted_[j - n];
            const double v = weights_[t - j] * value;
            if (!any || v > best) {
                best = v;
                any = true;
            }
        }
        predicted_[k] = any ? best : 0.0;
    }
    // 5.2
    const std::int64_t reference = lastBeat_ > -100'000'000 ? lastBeat_ : n - near;
    const double sigma = pinP_ > 0.0 ? P / 8.0 : P / 2.0;
    // 5.3 the first t with the largest g.
    double bestG = -1.0;
    bool found = false;
    for (std::int64_t t = n + 1; t <= n + ahead + 1; ++t) {
        const double d = static_cast<double>(t - reference);
        if (d < 0.55 * P || d > 1.5 * P) continue;
        const double z = (d - P) / sigma;
        const double g = std::exp(-0.5 * (z * z)) * predicted_[t - n];
        if (g > bestG) {
            bestG = g;
            nextBeat_ = t;
            found = true;
        }
    }
    if (!found) {
        const std::int64_t step = floorFrames(P + 0.5);
        nextBeat_ = reference + step;
        // Guard: when an induction has cut the period to about a third between a beat and this
        // placement, the fallback lies in the past and, as written, no beat would ever come again. Move it on
        // by whole periods until it is after n.
        if (nextBeat_ <= n) ++fallbackRepairs_;
        while (nextBeat_ <= n)
            nextBeat_ += step;
    }
    // 5.4
    decideAt_ = nextBeat_ + near;
}

void Tracker::placeHome(std::int64_t n, double P, double norm) {
    // 5.h1 the strongest onset near the last beat (only positive values count).
    const std::int64_t r = std::max<std::int64_t>(2, floorFrames(P / 8.0 + 0.5));
    double bestV = 0.0;
    std::int64_t bestJ = lastBeat_;
    for (std::int64_t j = std::max<std::int64_t>(0, lastBeat_ - r); j <= std::min(lastBeat_ + r, n); ++j) {
        const double v = onPast_[j] / norm;
        if (v > bestV) {
            bestV = v;
            bestJ = j;
        }
    }
    // 5.h2
    if (bestV >= 1.0) {
        const double e = static_cast<double>(bestJ) - hb_;
        homeLen_ = std::min(1.04 * homeP_, std::max(0.96 * homeP_, homeLen_ + 0.03 * e));
        hb_ += 0.25 * e;
    }
    // 5.h3
    hb_ += homeLen_;
    nextBeat_ = std::max(n + 1, floorFrames(hb_ + 0.5));
    decideAt_ = nextBeat_ + floorFrames(P / 2.0 + 0.5);
}

Track Tracker::step(std::int64_t n, double onset, const Ring& low, const Ring& top, double full) {
    onset = sanitize(onset);
    full = sanitize(full);
    double P = period_;

    // 1. Store.
    onPast_[n] = onset;
    // 2. Running mean and onset scale.
    mean_ += (onset - mean_) * 0.0024968776025399153;
    const double norm = std::max(0.3, 3.0 * mean_);

    // 3. Cumulative score.
    refreshWeights(P);
    {
        const std::int64_t far = floorFrames(2.0 * P + 0.5);
        const std::int64_t near = floorFrames(P / 2.0 + 0.5);
        double best = 0.0;
        bool any = false;
        for (std::int64_t j = std::max<std::int64_t>(0, n - far); j <= n - near; ++j) {
            const double v = weights_[n - j] * score_[j];
            if (!any || v > best) {
                best = v;
                any = true;
            }
        }
        best = best * alpha_;
        score_[n] = (1.0 - alpha_) * onset / norm + best;
    }

    // 4. Tempo induction.
    if (n >= 200 && n >= tempoAt_) {
        P = induce(n, P, low, top);
        refreshWeights(P);
    }

    // 5. Beat placement.
    if (n >= decideAt_) {
        if (!home_) {
            placeAhead(n, P);
        } else {
            placeHome(n, P, norm);
        }
    }

    // 6. Beat.
    const bool beat = n == nextBeat_;
    if (beat) {
        if (lastBeat_ > -100'000'000) intervals_.push(static_cast<double>(n - lastBeat_));
        lastBeat_ = n;
        sinceFlip_ += 1;
        if (quarter_) {
            for (int q = 0; q < 4; ++q) {
                rate_[q] += ((cyc_[q] >= 1.0 ? 1.0 : 0.0) - rate_[q]) * 0.125;
                cyc_[q] = 0.0;
            }
            cyc_[0] = carry_;
            carry_ = 0.0;
        }
        if (pinP_ > 0.0 && std::abs(P - pinP_) > 0.04 * pinP_) pinP_ = 0.0;
        if (quarter_) {
            const bool good = n >= 1 && lastConf_ >= 0.5;
            if (good) steady_ += 1;
            for (int i = 0; i < 2; ++i) {
                lowR_[i] += ((lowC_[i] >= 0.5 ? 1.0 : 0.0) - lowR_[i]) * 0.125;
                lowC_[i] = 0.0;
            }
            lowC_[0] = lowCarry_;
            lowCarry_ = 0.0;
            if (good && lowR_[0] >= 0.5 && lowR_[1] >= 0.5 && onHalf_ <= onBeat_) {
                both_ += 1;
            } else {
                both_ = 0;
            }
            if (rate_[0] < 0.15 && rate_[2] >= 0.6) {
                empty_ += 1;
            } else {
                empty_ = 0;
            }
            past_.push(n);
            if (!home_ && steady_ >= 32 && both_ >= 16 && past_.size() >= 17) {
                home_ = true;
                hb_ = static_cast<double>(n);
                homeP_ = homeLen_ = static_cast<double>(n - past_[0]) / static_cast<double>(past_.size() - 1);
            }
            if (home_) {
                if (std::abs(P - homeP_) > 0.04 * homeP_ || !locked_ || empty_ >= 64) {
                    home_ = false;
                    steady_ = 0;
                    both_ = 0;
                }
            }
        }
        if (!home_ && sinceFlip_ >= 8) {
            if (onHalf_ > 0.1 && onHalf_ > 1.35 * onBeat_) {
                // Half flip.
                const std::int64_t h = floorFrames(P / 2.0 + 0.5);
                nextBeat_ = n + h;
                decideAt_ = nextBeat_ + h;
                sinceFlip_ = steady_ = both_ = 0;
                past_.clear();
                intervals_.clear();
                std::swap(onBeat_, onHalf_);
                std::swap(rate_[0], rate_[2]);
                std::swap(rate_[1], rate_[3]);
                cyc_.fill(0.0);
                carry_ = 0.0;
                std::swap(lowR_[0], lowR_[1]);
                lowC_.fill(0.0);
                lowCarry_ = 0.0;
            } else if (quarter_) {
                const double a = std::max(rate_[1], rate_[3]);
                const double b = std::max(rate_[0], rate_[2]);
                if (a >= b + 0.3) {
                    // Quarter shift.
                    const double f = rate_[3] > rate_[1] ? 0.75 : 1.25;
                    nextBeat_ = n + floorFrames(f * P + 0.5);
                    decideAt_ = nextBeat_ + floorFrames(P / 2.0 + 0.5);
                    sinceFlip_ = 0;
                    intervals_.clear();
                    past_.clear();
                    pinP_ = P;
                    both_ = steady_ = 0;
                    if (f == 0.75) {
                        rate_ = {rate_[3], rate_[0], rate_[1], rate_[2]};
                    } else {
                        rate_ = {rate_[1], rate_[2], rate_[3], rate_[0]};
                    }
                    cyc_.fill(0.0);
                    carry_ = 0.0;
                    onBeat_ = onHalf_ = 0.0;
                    lowR_.fill(0.0);
                    lowC_.fill(0.0);
                    lowCarry_ = 0.0;
                }
            }
        }
    }

    // 7. Phase statistics.
    const double lowNow = readFinite(low, n);
    const double topNow = readFinite(top, n);
    const double d = lastBeat_ > -100'000'000 ? static_cast<double>(n - lastBeat_) : 1e9;
    const double a = 1.0 - std::exp(-1.0 / (8.0 * P));
    if (d < 2.0 * P) {
        const double ph = std::fmod(d, P);
        const double x = (2.0 * lowNow + topNow) / norm;
        onBeat_ += ((std::min(ph, P - ph) <= 4.0 ? x : 0.0) - onBeat_) * a;
        onHalf_ += ((std::abs(ph - P / 2.0) <= 4.0 ? x : 0.0) - onHalf_) * a;
        if (quarter_) {
            const double y = 2.0 * lowNow / norm;
            if (ph <= 4.0) {
                lowC_[0] = std::max(lowC_[0], y);
                cyc_[0] = std::max(cyc_[0], x);
            } else if (P - ph <= 4.0) {
                lowCarry_ = std::max(lowCarry_, y);
                carry_ = std::max(carry_, x);
            }
            if (std::abs(ph - P / 2.0) <= 4.0) {
                lowC_[1] = std::max(lowC_[1], y);
                cyc_[2] = std::max(cyc_[2], x);
            }
            if (std::abs(ph - P / 4.0) <= 4.0) cyc_[1] = std::max(cyc_[1], x);
            if (std::abs(ph - 3.0 * P / 4.0) <= 4.0) cyc_[3] = std::max(cyc_[3], x);
        }
    }
    if (quarter_) {
        loud_ = std::max(0.9996666666666667 * loud_, full);
        if (full < 0.01 * loud_) {
            still_ += 1;
            if (still_ >= 100) {
                home_ = false;
                steady_ = both_ = 0;
            }
        } else {
            still_ = 0;
        }
    }

    // 8. Confidence.
    const auto dist = [&](double g) {
        if (d < 4.0 * P) {
            const double r = std::abs(std::fmod(std::fmod(d, g) + g, g));
            return std::min(r, g - r);
        }
        return g - 1e9;
    };
    const double o = onset / norm;
    const double v = o <= 0.5 ? 0.0 : std::min(o, 3.0);
    // 8.3 half-beat grid.
    const double g2 = P / 2.0;
    massAll_ += (v - massAll_) * a;
    massOn_ += ((dist(g2) <= 5.0 ? v : 0.0) - massOn_) * a;
    const double base = std::min(11.0 / g2, 1.0);
    const double frac = massAll_ <= 0.0001 ? 0.0 : massOn_ / massAll_;
    const double c1 = single(std::max(0.0, (frac - base) / (1.0 - base))) / 0.4;
    // 8.4 regularity.
    double reg = 0.0;
    if (intervals_.size() >= 4) {
        double sum = 0.0;
        for (std::size_t i = 0; i < intervals_.size(); ++i)
            sum += intervals_[i];
        const double m = sum / static_cast<double>(intervals_.size());
        double sq = 0.0;
        for (std::size_t i = 0; i < intervals_.size(); ++i)
            sq += (intervals_[i] - m) * (intervals_[i] - m);
        const double s = std::sqrt(sq / static_cast<double>(intervals_.size()));
        reg = std::max(0.0, 1.0 - s / (0.05 * m));
    }
    // 8.5 quarter-beat grid.
    const double g4 = P / 4.0;
    m16All_ += (v - m16All_) * a;
    m16On_ += ((dist(g4) <= 3.0 ? v : 0.0) - m16On_) * a;
    // 8.6
    double on;
    if (sixteenth_ > 0.0) {
        const double frac16 = m16All_ <= 0.0001 ? 0.0 : m16On_ / m16All_;
        const double base16 = std::min(7.0 / g4, 1.0);
        const double c16 = single(std::max(0.0, (frac16 - base16) / (1.0 - base16))) / sixteenth_;
        on = std::min(1.0, std::max(c1, c16));
    } else {
        on = c1 > 0.0 ? std::min(1.0, c1) : 0.0;
    }
    // 8.7
    const double conf = single(reg * on);

    // 9. Lock.
    if (conf >= 0.5) {
        sureRun_ += 1;
        unsureRun_ = 0;
        if (sureRun_ >= 400) locked_ = true;
    } else {
        sureRun_ = 0;
        if (conf < 0.3) {
            unsureRun_ += 1;
            if (unsureRun_ >= 800) locked_ = false;
        }
    }

    // 10. Result.
    period_ = P;
    lastConf_ = conf;
    Track track;
    track.beat = beat;
    track.period = single(P * 0.01);
    track.conf = conf;
    track.next = nextBeat_ >= n ? nextBeat_ : -1;
    track.meter = meterNow_;
    return track;
}

} // namespace quormusic
