// Tempo induction from the accent history, beat scoring towards the bar, groove planning and the accent
// intake.

#include "QuorMusic/BeatClock.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>
#include <string>

namespace quormusic {

namespace {

// The tempo search runs over whole tempos in this fixed range, whatever the configured intervals.
constexpr int slowestBPM = 60;
constexpr int fastestBPM = 200;

// Rounds half away from zero, exactly as std::round, without the library call for the magnitudes the search
// meets in its inner loops.
double nearest(double v) {
    if (!(std::fabs(v) < 0x1p52)) return std::round(v);
    const double whole = static_cast<double>(static_cast<long long>(v)); // towards zero
    const double rest = v - whole;                                       // exact
    if (rest >= 0.5) return whole + 1;
    if (rest <= -0.5) return whole - 1;
    return whole;
}

// How well one tempo of the search fits the window: its score and what went into it.
struct TempoFit {
    double score;
    int bpm;
    double coverage;
    double match;
    double comb;
};

// One line for the debug hook: the four best tempos, best first; equal scores keep the search order so that
// the line is the same on every run.
std::string searchLine(double t, std::size_t accents, std::span<TempoFit> fits) {
    auto key = [](double s) { return std::isnan(s) ? -std::numeric_limits<double>::infinity() : s; };
    std::stable_sort(fits.begin(), fits.end(),
                     [&](const TempoFit& a, const TempoFit& b) { return key(a.score) > key(b.score); });
    char part[160];
    std::snprintf(part, sizeof part, "%6.2f search over %d accents: ", t, static_cast<int>(accents));
    std::string line = part;
    for (std::size_t r = 0; r < std::min<std::size_t>(fits.size(), 4); ++r) {
        const TempoFit& row = fits[r];
        std::snprintf(part, sizeof part, "%.0f bpm %.2f (cov %.2f match %.2f comb %.1f)",
                      static_cast<double>(row.bpm), row.score, row.coverage, row.match, row.comb);
        if (r > 0) line += ", ";
        line += part;
    }
    return line;
}

} // namespace

bool BeatClock::collectWindow(double t, InductionWindow& window) const {
    const Config& c = config_;
    window.count = 0;
    for (const Ear::Accent& a : accents_) {
        if (t - a.time <= c.inductionWindow) window.accents[window.count++] = &a;
    }
    if (static_cast<long long>(window.count) < c.inductionOnsets) return false;

    window.bassStrength = 0;
    window.strongSnaps = 0;
    double earliest = std::numeric_limits<double>::infinity();
    double latest = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < window.count; ++i) {
        const Ear::Accent& a = *window.accents[i];
        if (a.kind == Ear::Kind::bass) {
            window.weight[i] = 0.5 * a.strength + 0.5;
            window.bassStrength += a.strength;
        } else {
            window.weight[i] = 0.3 * a.strength + 0.2;
            if (a.strength >= c.inductionSnap) ++window.strongSnaps;
        }
        earliest = std::min(earliest, a.time);
        latest = std::max(latest, a.time);
    }
    if (!(window.bassStrength > 0)) return false;
    window.span = latest - earliest;
    return true;
}

// Comb totals: every pair of window accents (i before j in stored order) a whole number k of periods apart,
// up to four, adds w_i w_j / k to that tempo. Rather than testing every pair at all 141 tempos, each pair
// visits only the tempos near 60 k / d for k = 1...4, where the tolerance test can pass, and there runs the
// full tolerance test; each tempo still receives its pairs in stored order, so the sums are the same.
void BeatClock::combTotals(const InductionWindow& window, const TempoPeriods& periods,
                           TempoTotals& totals) const {
    totals.fill(0.0);
    const double tol = config_.inductionTolerance;
    const bool bounded = tol >= 0 && tol < 1e6; // otherwise (or NaN) every tempo is visited
    auto countPair = [&](double d, double w, int bpm, double expectedK) {
        const auto index = static_cast<std::size_t>(bpm - slowestBPM);
        const double h = periods[index];
        if (d > 4 * h) return;
        double k = expectedK;
        // d / h is within a few units in the last place of d * bpm / 60: unless that lies next to a half, it
        // already tells whether d / h rounds to the k of this visit, and the division is needed only there.
        const double estimate = d * bpm / 60;
        if (!bounded || !(std::fabs(estimate - expectedK) < 0.5 - 1e-9)) {
            k = nearest(d / h);
            if (bounded && k != expectedK) return; // that tempo belongs to another k's visit
        }
        if (k >= 1 && std::fabs(d - k * h) <= tol * h) totals[index] += w / k;
    };
    static_assert(slowestBPM == 60, "no counted distance exceeds four periods of the slowest tempo, 4 s");
    const std::size_t n = window.count;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            const double d = window.accents[j]->time - window.accents[i]->time;
            if (!(d > 0 && d <= 4.0)) continue; // a distance that rounds to zero periods never counts
            const double w = window.weight[i] * window.weight[j];
            if (!bounded) {
                for (int bpm = slowestBPM; bpm <= fastestBPM; ++bpm)
                    countPair(d, w, bpm, 0);
                continue;
            }
            for (int k = 1; k <= 4; ++k) {
                // |d - k 60/b| <= tol 60/b  <=>  60 (k - tol) / d <= b <= 60 (k + tol) / d, widened for
                // rounding.
                const double from = 60 * (k - tol) / d;
                const double to = 60 * (k + tol) / d;
                if (!(from < fastestBPM + 1) || !(to >= slowestBPM - 1)) continue;
                const int lo =
                    from < slowestBPM ? slowestBPM : std::max(slowestBPM, static_cast<int>(from) - 1);
                const int hi = to > fastestBPM ? fastestBPM : std::min(fastestBPM, static_cast<int>(to) + 2);
                for (int bpm = lo; bpm <= hi; ++bpm)
                    countPair(d, w, bpm, k);
            }
        }
    }
}

// Where in the period h the bass strength of the window gathers, smoothed over three of sixteen bins; the
// middle of the best bin (the first of equal sums).
double BeatClock::phaseOf(const InductionWindow& window, double h) {
    std::array<double, 16> bins{};
    for (std::size_t i = 0; i < window.count; ++i) {
        const Ear::Accent& a = *window.accents[i];
        if (a.kind != Ear::Kind::bass) continue;
        const double f = a.time / h;
        const double frac = f - std::floor(f);
        // A tiny negative time gives a fraction that rounds up to 1; it belongs to the last bin.
        const int bin = std::min(15, static_cast<int>(frac * 16));
        bins[static_cast<std::size_t>(bin)] += a.strength;
    }
    int phaseBin = 0;
    double phaseSum = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < 16; ++k) {
        const double sum = bins[static_cast<std::size_t>((k + 15) % 16)] + bins[static_cast<std::size_t>(k)] +
                           bins[static_cast<std::size_t>((k + 1) % 16)];
        if (sum > phaseSum) {
            phaseSum = sum;
            phaseBin = k;
        }
    }
    return h * (phaseBin + 0.5) / 16;
}

BeatClock::GridCover BeatClock::coverOf(const InductionWindow& window, double h, double phase) const {
    const Config& c = config_;
    const double tolerance = c.inductionTolerance * h;
    const double expected = std::max(std::floor(window.span / h), 1.0) + 1;
    const bool snapsCount = window.strongSnaps <= c.inductionSnapDensity * expected;
    std::array<double, historySize> beats;
    std::size_t beatCount = 0;
    bool ascending = true; // accents in time order give beat numbers in order: no sort needed
    double onGrid = 0;
    for (std::size_t i = 0; i < window.count; ++i) {
        const Ear::Accent& a = *window.accents[i];
        const double v = (a.time - phase) / h;
        const double beat = nearest(v);
        if (!(std::fabs((v - beat) * h) <= tolerance)) continue;
        const bool counts = a.kind == Ear::Kind::bass || (a.strength >= c.inductionSnap && snapsCount);
        if (!counts) continue;
        if (beatCount > 0 && beat < beats[beatCount - 1]) ascending = false;
        beats[beatCount++] = beat;
        if (a.kind == Ear::Kind::bass) onGrid += a.strength;
    }
    if (!ascending) std::sort(beats.begin(), beats.begin() + static_cast<std::ptrdiff_t>(beatCount));
    const auto distinct = static_cast<double>(
        std::unique(beats.begin(), beats.begin() + static_cast<std::ptrdiff_t>(beatCount)) - beats.begin());
    return {std::min(1.0, distinct / expected), onGrid / window.bassStrength};
}

std::optional<BeatClock::Candidate> BeatClock::induce(double t) const {
    const Config& c = config_;

    static_assert(tempoCount == fastestBPM - slowestBPM + 1);
    InductionWindow window;
    if (!collectWindow(t, window)) return std::nullopt;

    TempoPeriods periods;
    for (int b = slowestBPM; b <= fastestBPM; ++b)
        periods[static_cast<std::size_t>(b - slowestBPM)] = 60.0 / b;
    TempoTotals totals;
    combTotals(window, periods, totals);

    // Every tempo with comb mass, scored by its comb under the tempo prior and the square of its coverage; a
    // tie keeps the slower tempo.
    std::array<TempoFit, tempoCount> fits;
    std::size_t fitCount = 0;
    std::optional<Candidate> best;
    double bestScore = 0;
    double bestCoverage = 0;
    double bestMatch = 0;
    for (int bpm = slowestBPM; bpm <= fastestBPM; ++bpm) {
        const double h = periods[static_cast<std::size_t>(bpm - slowestBPM)];
        const double total = totals[static_cast<std::size_t>(bpm - slowestBPM)];
        if (!(total > 0)) continue;
        const double phase = phaseOf(window, h);
        const GridCover cover = coverOf(window, h, phase);
        const double octaves = std::log2(bpm / c.priorBPM) / c.priorOctaves;
        const double prior = std::exp(-0.5 * (octaves * octaves));
        const double score = total * prior * (cover.coverage * cover.coverage);
        fits[fitCount++] = {score, bpm, cover.coverage, cover.match, total};
        if (!best || score > bestScore) {
            best = Candidate{h, phase};
            bestScore = score;
            bestCoverage = cover.coverage;
            bestMatch = cover.match;
        }
    }

    if (debug_) debug_(searchLine(t, window.count, std::span<TempoFit>(fits.data(), fitCount)));

    if (!best) return std::nullopt;
    if (bestCoverage >= c.inductionCoverage && bestMatch >= c.inductionMatch) return best;
    return std::nullopt;
}

void BeatClock::scoreBeat(double ending) {
    const Config& c = config_;

    // What was heard at the start of this beat.
    double bass = 0;
    double snare = 0;
    double novelty = 0;
    for (const Ear::Accent& a : accents_) {
        if (a.time >= beatStart_ - 0.12 && a.time < beatStart_ + 0.12) {
            if (a.kind == Ear::Kind::bass) {
                bass = std::max(bass, a.strength);
            } else {
                snare = std::max(snare, a.strength);
            }
            novelty = std::max(novelty, a.novelty);
        }
    }

    // How much the second band moved against the previous beat, relative to its usual change.
    double change = 0;
    if (beatFrames_ > 0) {
        const std::size_t length = beatBands_.size();
        const double frames = static_cast<double>(beatFrames_);
        if (hasPreviousBands_ && previousBands_.size() == length && length > 1) {
            const double moved = std::fabs(beatBands_[1] / frames - previousBands_[1]);
            differenceMean_ =
                differenceMean_ == 0 ? moved : differenceMean_ + (moved - differenceMean_) * 0.1;
            if (differenceMean_ > 0.000001) change = 0.5 * std::min(moved / differenceMean_, 2.0);
        }
        previousBands_.resize(length);
        for (std::size_t i = 0; i < length; ++i)
            previousBands_[i] = beatBands_[i] / frames;
        hasPreviousBands_ = true;
    }

    const auto r = static_cast<std::size_t>(residue(beatCount_));
    const double s = std::max(bass, snare * c.snareStrength);
    if (s > 0) {
        double& old = positionStrength_[r];
        old = old == 0 ? s : old + (s - old) * c.strengthWeight;
    }
    positionScores_[r] = positionScores_[r] * std::pow(c.barMemory, 1.0 / c.barBeats) + bass + change +
                         0.5 * novelty - 0.5 * snare;
    if (r == static_cast<std::size_t>(c.barBeats - 1)) ++barsHeard_;
    if (barKnown_ && position(beatCount_) == c.barBeats - 1) {
        for (double& g : grooveSlots_)
            g *= c.grooveMemory;
    }
    if (barsHeard_ >= c.barsToKnow) {
        const auto top = static_cast<int>(std::max_element(positionScores_.begin(), positionScores_.end()) -
                                          positionScores_.begin());
        if (!barKnown_) {
            barKnown_ = true;
            downbeatPosition_ = top;
        } else if (top != downbeatPosition_ &&
                   c.barHysteresis * positionScores_[static_cast<std::size_t>(downbeatPosition_)] <
                       positionScores_[static_cast<std::size_t>(top)]) {
            downbeatPosition_ = top;
        }
    }

    beatStart_ = ending;
    std::fill(beatBands_.begin(), beatBands_.end(), 0.0);
    beatFrames_ = 0;
}

void BeatClock::planGroove(double from) {
    pendingGroove_.clear();
    if (!barKnown_) return;
    const auto p = static_cast<std::size_t>(*position(beatCount_));
    for (int k = 1; k <= 3; ++k) {
        if (grooveSlots_[p * 4 + static_cast<std::size_t>(k)] >= config_.grooveThreshold) {
            pendingGroove_.push_back(from + interval_ * k / 4);
        }
    }
}

void BeatClock::accent(const Ear::Accent& accent) {
    if (!std::isfinite(accent.time) || !std::isfinite(accent.strength) || !std::isfinite(accent.novelty))
        return;
    accents_.push(accent); // a full history drops its oldest accent
    ++accentsHeard_;
    if (state_ != State::locked || accent.kind != Ear::Kind::bass) return;
    if (!(std::fabs(accent.time - lineNear(accent.time)) > config_.matchWindow * interval_)) return;
    if (const std::optional<int> slot = grooveSlot(accent.time)) {
        double& old = slotStrength_[static_cast<std::size_t>(*slot)];
        old = old == 0 ? accent.strength : old + config_.strengthWeight * (accent.strength - old);
    }
}

} // namespace quormusic
