/*
 * Turns interleaved audio samples into one light decision for each 10 ms frame. feed mixes each
 * group of channels to one value, writes it into a 4096-sample ring and runs it through recursive
 * filters whose squares are summed until the frame's last sample. finishFrame then takes these
 * sums through a fixed chain of measures that fill one Heard record, and passes it, with the beat
 * track if there is a tracker, to look_. The filters, peaks, averages and histories outlive the
 * frame, so samples must arrive in order and each measure must run once per frame. Several
 * measures read what an earlier one stored for the same frame.
 */
#include "QuorMusic/LookEngine.h"

#include "QuorMusic/Look.h"
#include "QuorMusic/Tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <tuple>

namespace quormusic {

namespace {

// Rounds to float precision and widens again. Measures pass through it before they meet thresholds
// or enter histories, so adding or dropping a call can tip a comparison that lies close to its
// limit.
double single(double x) {
    return static_cast<double>(static_cast<float>(x));
}

// NaN passes through, because both comparisons with it are false.
double clamp01(double x) {
    return std::min(std::max(x, 0.0), 1.0);
}

// Coefficient of a one-pole low-pass: 1 - exp(-x).
double onePole(double x) {
    return 1 - std::exp(-x);
}

// Rounds toward minus infinity where a plain cast would round toward zero: -0.3 gives -1, not 0.
// The pitch classes below 440 Hz depend on this.
std::int64_t floorInt(double x) {
    return static_cast<std::int64_t>(std::floor(x));
}

// Per-frame decay and smoothing factors (a frame is 10 ms).
constexpr double peakFall = 0.9982686325973925;   // 2^(-1/400)
// Halves a value every 10 frames, that is every 100 ms.
constexpr double levelFall = 0.9330329915368074;  // 2^(-1/10)
// Applied to powers, this is a fall of 10 dB in 500 frames, or 5 s.
constexpr double bandTopFall = 0.995405417351527; // 10^(-1/500)
constexpr double noteFall = 0.9692332344763441;   // e^(-1/32)
constexpr double highSmooth = 0.5654017914929218; // 1 - e^(-1/1.2)
// An average moved by such a factor covers about 63 % of a step in tau frames, so tau25 follows
// within about 250 ms and tau250 within about 2.5 s.
constexpr double tau2 = 0.3934693402873666;       // 1 - e^(-1/tau) for tau frames
constexpr double tau15 = 0.06449301496838222;
constexpr double tau25 = 0.03921056084767682;
constexpr double tau40 = 0.024690087971667274;
constexpr double tau50 = 0.019801326693244747;
constexpr double tau60 = 0.01652854617838251;
constexpr double tau100 = 0.009950166250831893;
constexpr double tau250 = 0.003992010656008516;

constexpr std::int64_t longAgo = -1'000'000'000;

} // namespace

std::unique_ptr<LookEngine> LookEngine::make(double sampleRate, int channels, const Params& params,
                                             FFT::Path path, Load load) {
    // The range test is written as a negation so that a NaN rate, which fails both comparisons, is
    // refused too.
    if (!(sampleRate >= minSampleRate && sampleRate <= maxSampleRate) || channels < 1) return nullptr;
    return std::make_unique<LookEngine>(sampleRate, channels, params, path, load);
}

LookEngine::LookEngine(double sampleRate, int channels, const Params& params, FFT::Path path, Load load)
    : sampleRate_(sampleRate), channels_(std::max(1, channels)), params_(params), load_(load),
      fft_(1024, path), fftC_(4096, path) {
    // The frame grid derives from the rate: below 100 Hz a frame would end before its first sample.
    if (!(sampleRate >= 100 && std::isfinite(sampleRate))) {
        throw std::invalid_argument("LookEngine: sample rate below 100 Hz or not finite");
    }
    // hop_ keeps its fraction so that frames do not drift against the clock. At 11025 Hz it is
    // 110.25, and the frames end at samples 110, 220, 330 and 441.
    hop_ = sampleRate / 100;
    frameEnd_ = floorInt(sampleRate / 100);

    // The large numerators are 2 pi times a cutoff in Hz: 942.48 is 150 Hz, 12566.37 is 2000 Hz,
    // 691.15 is 110 Hz and 4398.23 is 700 Hz. The 1 / (seconds * rate) forms are envelopes with
    // time constants of 25, 6 and 12 ms.
    coefficients_.bass = onePole(942.4777960769379 / sampleRate);
    coefficients_.belowHigh = onePole(12566.370614359172 / sampleRate);
    coefficients_.deepEnvelope = onePole(1 / (0.025 * sampleRate));
    coefficients_.deep = onePole(691.1503837897545 / sampleRate);
    coefficients_.highTransient = onePole(1 / (0.006 * sampleRate));
    coefficients_.deepTransient = onePole(1 / (0.012 * sampleRate));
    coefficients_.below700 = onePole(4398.22971502571 / sampleRate);

    re_.assign(1024, 0.0);
    im_.assign(1024, 0.0);
    win_.resize(1024);
    for (int i = 0; i < 1024; ++i)
        win_[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / 1023);

    // Third-octave bands over the 1024-point spectrum, 180 Hz to 10 kHz.
    const double G = sampleRate / 1024;
    // Bin 511 is the last one below half the sample rate, so at low rates the bands stop there
    // instead of at 10 kHz.
    const int hiMax = static_cast<int>(std::min<std::int64_t>(floorInt(10000 / G + 0.5), 511));
    int lo = static_cast<int>(std::max<std::int64_t>(floorInt(180 / G + 0.5), 1));
    while (lo <= hiMax) {
        // A band ends one bin before the point a third of an octave above lo, but holds at least
        // one bin, which also keeps the loop moving. With lo = 4 the formula gives floor(5.54) - 1
        // = 4, a single bin; with lo = 10 it gives floor(13.1) - 1 = 12.
        const int hi = static_cast<int>(std::min<std::int64_t>(
            std::max<std::int64_t>(floorInt(lo * 1.2599210498948732 + 0.5) - 1, lo), hiMax));
        // The centre frequency picks the group; each group has its own peak and its own flux.
        const bool high = G * (lo + hi) / 2 > 2500;
        bands_.push_back({lo, hi, high});
        bandCount_[high ? 1 : 0] += 1;
        lo = hi + 1;
    }
    // The three level vectors need equal sizes, because measureBandFlux rotates them by swapping.
    bandLevels_.twoAgo.assign(bands_.size(), 0.0f);
    bandLevels_.oneAgo.assign(bands_.size(), 0.0f);
    bandLevels_.now.assign(bands_.size(), 0.0f);
    bandLevels_.power.assign(bands_.size(), 0.0);

    cr_.assign(4096, 0.0);
    ci_.assign(4096, 0.0);
    winC_.resize(4096);
    for (int i = 0; i < 4096; ++i)
        winC_[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / 4095);

    // Chroma bins from 55 Hz to 1 kHz; pitch class 0 is A.
    const double C = sampleRate / 4096;
    k0_ = static_cast<int>(std::max(2.0, std::ceil(55 / C)));
    k1_ = static_cast<int>(std::min<std::int64_t>(floorInt(1000 / C), 2047));
    // Indexed directly by spectrum bin; the entries below k0_ are only padding.
    pitch_.assign(static_cast<std::size_t>(k1_) + 1, 0);
    for (int m = k0_; m <= k1_; ++m) {
        const std::int64_t cls = floorInt(12 * std::log2(m * C / 440) + 0.5) % 12;
        // The remainder keeps the sign of its left operand, so 12 is added before the second one.
        // 415.3 Hz lies one semitone below 440: -1 % 12 is -1, which becomes class 11.
        pitch_[static_cast<std::size_t>(m)] = static_cast<int>((cls + 12) % 12);
    }

    // Without the grid there is no tracker, and look_ then receives an empty track in each frame.
    if (params.grid) tracker_ = std::make_unique<Tracker>(params.wide);
    look_ = std::make_unique<Look>(params);
}

// Defined here because destroying the unique_ptr members needs the complete Look and Tracker
// types.
LookEngine::~LookEngine() = default;

std::vector<LookEngine::Frame> LookEngine::push(std::span<const float> samples) {
    std::vector<Frame> out;
    push(samples, [&out](const Frame& f) { out.push_back(f); });
    return out;
}

void LookEngine::setFeel(double dark, double punch) {
    params_.dark = std::isfinite(dark) ? dark : 0;
    params_.punch = std::isfinite(punch) ? punch : 0;
    look_->setFeel(dark, punch);
}

// count is in groups, one sample per channel, and the result is the number of groups consumed. It
// stops right after the group that ends a frame, so the caller must pass the rest again. A frame
// may also end on the very last group, so frameReady_ tells of a frame and the returned count does
// not.
std::size_t LookEngine::feed(const float* groups, std::size_t count) {
    // The width fixed at compile time for the usual layouts, so the per-sample loop carries no test of it.
    switch (channels_) {
    case 1:
        return feedGroups<1>(groups, count);
    case 2:
        return feedGroups<2>(groups, count);
    default:
        return feedGroups<0>(groups, count);
    }
}

// `feed` for groups of `Width` channels (0: `channels_`, read at run time).
template <int Width> std::size_t LookEngine::feedGroups(const float* groups, std::size_t count) {
    const int width = Width > 0 ? Width : channels_;
    // Not-a-number or infinite samples would poison every filter for good: they count as silence.
    const auto finite = [](float s) { return std::isfinite(s) ? s : 0.0f; };
    for (std::size_t g = 0; g < count; ++g) {
        const float* s = groups + g * static_cast<std::size_t>(width);
        float x;
        if (width == 1) {
            x = finite(s[0]);
        } else {
            float sum = 0;
            for (int c = 0; c < width; ++c)
                sum += finite(s[c]);
            x = sum / static_cast<float>(width);
            if (!std::isfinite(x)) {
                // The single-precision sum overflowed; the mean itself is in range.
                double wide = 0;
                // Two channels at 3e38 add up to 6e38, beyond the float range, while their mean of
                // 3e38 still fits.
                for (int c = 0; c < width; ++c)
                    wide += finite(s[c]);
                x = static_cast<float>(wide / width);
            }
        }
        const double v = x;

        // The mask wraps the index only because the ring size is a power of two. The newest sample
        // replaces the one 4096 earlier.
        samples_[static_cast<std::size_t>(samplesSeen_ & 4095)] = x;
        samplesSeen_ += 1;

        const FilterCoefficients& c = coefficients_;
        SampleFilters& f = filters_;
        // The order of these updates matters: later stages read the values just computed for this
        // sample. The deep bass, for example, is the 150 Hz output taken through two more 110 Hz
        // stages.
        f.bass += c.bass * (v - f.bass);
        f.belowHigh += c.belowHigh * (v - f.belowHigh);
        // The input minus its 2 kHz low-pass leaves the high band, so no separate high-pass state
        // is needed.
        const double h = v - f.belowHigh;
        f.deepOnce += c.deep * (f.bass - f.deepOnce);
        f.deep += c.deep * (f.deepOnce - f.deep);
        const double d = f.deep * f.deep;
        f.deepEnvelope += c.deepEnvelope * (d - f.deepEnvelope);
        f.highTransient += c.highTransient * (h * h - f.highTransient);
        f.deepTransient += c.deepTransient * (d - f.deepTransient);
        f.below700Once += c.below700 * (v - f.below700Once);
        f.below700 += c.below700 * (f.below700Once - f.below700);
        // The first 150 Hz stage of the low mid is `bass` itself (same input, coefficient and start).
        f.below150 += c.bass * (f.bass - f.below150);
        sums_.bass += f.bass * f.bass;
        sums_.full += v * v;
        sums_.high += h * h;
        // The difference of two low-passes acts as a band-pass, here from 150 Hz to 2 kHz. The
        // next line does the same from 150 to 700 Hz with two-stage filters.
        sums_.mid += (f.belowHigh - f.bass) * (f.belowHigh - f.bass);
        sums_.lowMid += (f.below700 - f.below150) * (f.below700 - f.below150);
        sums_.deep += d;

        // Equality is enough because the count grows by one and each new frameEnd_ lies at least
        // one sample further on, which the constructor's 100 Hz minimum ensures.
        if (samplesSeen_ == frameEnd_) {
            finishFrame();
            // Done once per frame, after the measures have read the envelopes, so the sample loop
            // pays nothing for it.
            flushSubnormals();
            frameReady_ = true;
            return g + 1;
        }
    }
    return count;
}

// In silence after sound the filter states decay into subnormal numbers and stick there (each step rounds
// back to the same value), and arithmetic on subnormals is many times slower: the engine would run several
// times slower for as long as the silence lasts. Below the smallest normal double a state no longer moves any
// measure (its square and every product of two such states are 0, the envelopes are read through offsets of
// 1e-10 or a single-precision root), so setting it to 0 changes no frame and no record.
void LookEngine::flushSubnormals() {
    SampleFilters& f = filters_;
    for (double* s : {&f.bass, &f.belowHigh, &f.deepEnvelope, &f.deepOnce, &f.deep, &f.highTransient,
                      &f.deepTransient, &f.below700Once, &f.below700, &f.below150}) {
        // For floating-point types min() is the smallest positive normal number, not the most
        // negative value.
        if (std::fabs(*s) < std::numeric_limits<double>::min()) *s = 0;
    }
}

// Windows the newest samples up to frameEnd_ - 1 and transforms them in place; the window's length
// sets the size. It may run only while frameEnd_ is still the end of the samples received, so
// finishFrame moves frameEnd_ on after its last use. The load mode changes how the input is laid
// out, not which products go in.
void LookEngine::spectrum(const FFT& fft, const std::vector<double>& window, std::vector<double>& re,
                          std::vector<double>& im) const {
    const auto n = static_cast<std::int64_t>(window.size());
    if (load_ == Load::sampleOrder) {
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t at = frameEnd_ - n + i;
            const auto ui = static_cast<std::size_t>(i);
            re[ui] = at < 0 ? 0.0 : window[ui] * samples_[static_cast<std::size_t>(at & 4095)];
            im[ui] = 0;
        }
        fft.run(re, im);
        return;
    }
    // The same products in the places the reversal pass would have moved them to. The window is taken in at
    // most three plain runs, so the loop carries no test and no ring arithmetic per sample: the samples
    // before the start (silence), then the ring up to its end, then from its start.
    const std::uint32_t* slot = fft.bitReversal().data();
    const double* w = window.data();
    double* out = re.data();
    const std::int64_t first = frameEnd_ - n; // the sample under window entry 0
    std::int64_t i = 0;
    // Runs only while the window reaches back before sample 0. In the first frame at 48 kHz first
    // is 480 - 1024 = -544, so 544 slots are zeroed. Once first is 0 or more the loop is skipped.
    for (; i < std::min(-first, n); ++i)
        out[slot[i]] = 0.0;
    constexpr auto ringSize = static_cast<std::int64_t>(std::tuple_size_v<decltype(samples_)>);
    while (i < n) {
        const std::int64_t at = (first + i) & (ringSize - 1);
        // Ends the run at the window's end or the ring's end, whichever comes first. With
        // frameEnd_ 5000 and n 1024, first is 3976: 120 samples come from the end of the ring,
        // then 904 from its start.
        const std::int64_t end = i + std::min(n - i, ringSize - at);
        const float* x = samples_.data() + at;
        for (std::int64_t j = 0; i < end; ++i, ++j)
            out[slot[i]] = w[i] * x[j];
    }
    // The input is real, and im still holds the imaginary part of the previous transform.
    std::fill(im.begin(), im.end(), 0.0);
    fft.runFromBitReversed(re, im);
}

// The order of the calls carries data. detectTransientHit stores the hit that measureHitRate
// counts, measureBusy needs the punch level, the bassless flag and the hit rate, snaps and onsets
// need the band flux, and completeHeard looks back into histories that must already hold frame k.
void LookEngine::finishFrame() {
    const std::int64_t k = frames_;
    Heard heard;

    const FramePowers p = takeFrameSums();
    heard.level = measureBassPunch(p.bassRms);
    const double highRel = measureHighBand(p.highRms);
    const LoudnessFlags loud = measureLoudness(k, p, heard);
    heard.roll = detectTransientHit(k, p);
    measureBandFlux(heard);
    const double noteStrength = measureSnapsAndNotes(k, heard);
    const double lagRate = measureHitRate(k, heard);
    measureBusy(k, highRel, lagRate, loud, heard);
    measureMelody(p, noteStrength, heard);
    const Rise rise = measureRises(k, p);
    const RelativeFlux rel = measureOnsets(k, rise.bass, heard);
    detectDrum(k, rise, rel, heard);
    measureHarmonicChange(k);

    // Beat tracker.
    std::optional<Track> track;
    if (tracker_) {
        track =
            tracker_->step(k, single(heard.onsetLow + heard.onsetTop), onsets_.low, onsets_.top, p.fullRms);
    }

    completeHeard(k, p.fullRms, heard);
    // Must come before frames_ moves on, because report passes frames_ to look_ as the number of
    // this frame.
    report(heard, track, p.fullRms);

    // Next frame: frame k covers samples floor(hop k) ... floor(hop (k + 1)) - 1.
    frames_ = k + 1;
    frameFirst_ = frameEnd_;
    // Computed from the frame number, not by adding hop_ repeatedly, so rounding errors do not
    // pile up. With hop_ 110.25 and k = 2 the next end is floor(441) = 441, giving frame 3 the 111
    // samples 330 to 440.
    frameEnd_ = floorInt(hop_ * static_cast<double>(k + 2));
}

// Frame sums.
LookEngine::FramePowers LookEngine::takeFrameSums() {
    // Frames can differ by one sample in length, so the sums are divided by the real count. The
    // sums are cleared here, which allows only one call per frame; the filter envelopes run on.
    const double n = static_cast<double>(std::max<std::int64_t>(1, frameEnd_ - frameFirst_));
    const FrameSums s = sums_;
    sums_ = {};
    FramePowers p;
    p.bassRms = single(std::sqrt(s.bass / n));
    p.highRms = single(std::sqrt(s.high / n));
    p.fullRms = single(std::sqrt(s.full / n));
    p.midRms = single(std::sqrt(s.mid / n));
    p.deepEnvelopeRms = single(std::sqrt(filters_.deepEnvelope));
    p.deepPower = s.deep / n;
    p.lowMidPower = s.lowMid / n;
    // The offset keeps the logarithm finite in silence and sets a floor of -100 dB.
    p.highDb = 10 * std::log10(filters_.highTransient + 1e-10);
    p.deepDb = 10 * std::log10(filters_.deepTransient + 1e-10);
    return p;
}

// Bass punch; the peak holds still while the bass stays under 5 % of it.
double LookEngine::measureBassPunch(double bassRms) {
    BassPunch& b = bassPunch_;
    // Without the hold a long break would wear the peak down, and faint bass would then count as a
    // full punch.
    if (bassRms >= 0.05 * b.peak) b.peak = std::max(b.peak * peakFall, bassRms);
    // Bass under 35 % of the peak gives 0 and bass at the peak gives 1; at 67.5 % the result is
    // 0.325 / 0.65 = 0.5. A peak of 0.002 or less gives 0, which also avoids dividing by zero.
    const double x = b.peak > 0.002 ? std::max(0.0, (std::min(bassRms / b.peak, 1.0) - 0.35) / 0.65) : 0.0;
    // Rises at once and then halves every 100 ms.
    b.level = x > b.level ? x : b.level * levelFall;
    return single(b.level);
}

// High band, relative to its peak.
double LookEngine::measureHighBand(double highRms) {
    HighBand& b = highBand_;
    b.smoothed += (highRms - b.smoothed) * highSmooth;
    if (b.smoothed >= 0.05 * b.peak) b.peak = std::max(b.peak * peakFall, b.smoothed);
    return b.peak > 0.001 ? single(std::min(b.smoothed / b.peak, 1.0)) : 0.0;
}

// Powers, scores and flags; nothing moves before the first frame with sound.
LookEngine::LoudnessFlags LookEngine::measureLoudness(std::int64_t k, const FramePowers& p, Heard& heard) {
    Loudness& l = loudness_;
    const double fullSq = p.fullRms * p.fullRms;
    const double bassSq = p.bassRms * p.bassRms;
    const double envPow = p.deepEnvelopeRms * p.deepEnvelopeRms;

    if (!l.started && fullSq > 3e-5) {
        l.started = true;
        // The averages start at the first audible value instead of climbing from zero, so the
        // scores are usable immediately.
        l.slowFull = l.fastFull = fullSq;
        l.slowBass = bassSq;
        l.slowDeep = l.fastDeep = envPow;
    }
    if (l.started) {
        // Below -50 dB the slow averages stand still, so a pause does not erase the reference. The
        // fast ones keep falling, and that is how quiet and bassless notice the pause.
        if (fullSq > 1e-5) {
            l.slowFull += (fullSq - l.slowFull) * tau250;
            l.slowBass += (bassSq - l.slowBass) * tau250;
            l.slowDeep += (envPow - l.slowDeep) * tau250;
        }
        l.fastFull += (fullSq - l.fastFull) * tau25;
        l.fastDeep += (envPow - l.fastDeep) * tau50;
        // The tops follow the slow averages upward at once and sink by 0.12 dB per second here,
        // 0.15 for the two bass tops.
        l.topFull = std::max(l.topFull - 0.0012, 10 * std::log10(l.slowFull + 1e-12));
        l.topBass = std::max(l.topBass - 0.0015, 10 * std::log10(l.slowBass + 1e-12));
        l.topDeep = std::max(l.topDeep - 0.0015, 10 * std::log10(l.slowDeep + 1e-12));
    }
    const double slowDb = 10 * std::log10(l.slowFull + 1e-12);
    const double bassSlowDb = 10 * std::log10(l.slowBass + 1e-12);
    const double fastDb = 10 * std::log10(l.fastFull + 1e-12);
    const double fastDeepDb = 10 * std::log10(l.fastDeep + 1e-12);

    // Scores.
    if (l.started) {
        // The mean of two scores. A slow level 4 dB under its top gives 0.5, slow bass 3 dB under
        // its top gives 0.75, and energy becomes 0.625.
        heard.energy =
            single((clamp01((slowDb - l.topFull + 8) / 8) + clamp01((bassSlowDb - l.topBass + 12) / 12)) / 2);
        heard.fast = single(clamp01((fastDb - l.topFull + 14) / 14));
    }

    // Stored in each frame, even before sound starts, because the jump test reads the entry from
    // 300 frames earlier.
    l.slowFullDb[k] = slowDb;

    // Flags.
    LoudnessFlags flags{false, false};
    heard.quiet = true;
    if (l.started) {
        heard.quiet = fastDb < -48;
        flags.loud10 = fastDb >= l.topFull - 10;
        flags.loud6 = fastDb >= l.topFull - 6;
        heard.bassless = fastDeepDb <= l.topDeep - 9;
        // Compares the fast level now with the slow level 3 s ago: at least 4 dB louder, and
        // within 2.5 dB of the top.
        heard.jump = k > 300 && fastDb - l.slowFullDb.get(k - 300) >= 4 && fastDb >= l.topFull - 2.5;
    }

    l.energy[k] = heard.energy;
    return flags;
}

// Transient hit: a rise of the high or deep-bass level over two frames.
bool LookEngine::detectTransientHit(std::int64_t k, const FramePowers& p) {
    TransientHits& t = transients_;
    t.highDb[k] = single(p.highDb);
    t.deepDb[k] = single(p.deepDb);
    bool roll = false;
    if (k >= 2) {
        const double hs = single(p.highDb);
        const double ds = single(p.deepDb);
        t.highTop = std::max(t.highTop - 0.03, hs);
        t.deepTop = std::max(t.deepTop - 0.03, ds);
        double riseDb = 0;
        // A rise counts only near the slowly sinking top and above -75 dB, so large decibel steps
        // in near silence do not trigger.
        if (hs > t.highTop - 26 && hs > -75) riseDb = std::max(riseDb, hs - t.highDb.get(k - 2));
        if (ds > t.deepTop - 20 && ds > -75) riseDb = std::max(riseDb, ds - t.deepDb.get(k - 2));
        // The threshold adapts to the usual rise: a mean of 1 dB leaves it at 4 dB, a mean of 3 dB
        // lifts it to 6.6 dB. Hits lie at least 6 frames, 60 ms, apart.
        roll = riseDb >= std::max(4.0, 2.2 * t.riseMean) && k - t.last >= 6;
        if (roll) t.last = k;
        // Updated after the test, so a hit does not raise its own threshold.
        t.riseMean += (riseDb - t.riseMean) * tau40;
    }
    t.hits[k] = roll ? 1.0 : 0.0;
    return roll;
}

// Spectrum of the newest 1024 samples (sound before the start counts as silence) and the band flux against
// the levels of two frames earlier.
void LookEngine::measureBandFlux(Heard& heard) {
    BandLevels& b = bandLevels_;
    spectrum(fft_, win_, re_, im_);
    // Each group is measured against its own loudest recent band, so weak high bands are not
    // hidden by strong low ones.
    b.top[0] *= bandTopFall;
    b.top[1] *= bandTopFall;
    for (std::size_t i = 0; i < bands_.size(); ++i) {
        double p = 0;
        for (int m = bands_[i].lo; m <= bands_[i].hi; ++m) {
            const auto um = static_cast<std::size_t>(m);
            p += re_[um] * re_[um] + im_[um] * im_[um];
        }
        b.power[i] = p;
        auto& top = b.top[bands_[i].high ? 1 : 0];
        if (p > top) top = p;
    }

    std::array<double, 2> flux{0, 0};
    for (std::size_t i = 0; i < bands_.size(); ++i) {
        const auto g = static_cast<std::size_t>(bands_[i].high ? 1 : 0);
        // Decibels above 0.3 % of the group's peak, never below 0. A band at the peak reads about
        // 25.2 and a band at 0.3 % of it about 3.0, so changes far below the peak hardly count.
        b.now[i] = static_cast<float>(10 * std::log10(b.power[i] / (0.003 * b.top[g]) + 1));
        // Only rising bands add to the flux; falling ones do not cancel them.
        if (b.now[i] > b.twoAgo[i]) flux[g] += static_cast<double>(b.now[i]) - b.twoAgo[i];
    }
    std::swap(b.twoAgo, b.oneAgo); // twoAgo <- old oneAgo, oneAgo <- old twoAgo
    std::swap(b.oneAgo, b.now);    // oneAgo <- old now, now <- old twoAgo (free for the next frame)
    // A group without bands (high bands at low rates) has no flux.
    heard.fluxM = bandCount_[0] > 0 ? single(flux[0] / bandCount_[0]) : 0.0;
    heard.fluxH = bandCount_[1] > 0 ? single(flux[1] / bandCount_[1]) : 0.0;
}

// Snap and note.
double LookEngine::measureSnapsAndNotes(std::int64_t k, Heard& heard) {
    SnapsAndNotes& s = snapsAndNotes_;
    double noteStrength = 0;
    // The first two frames have only the zero starting levels to compare with, so their flux would
    // look like an attack.
    if (k >= 2) {
        const double snapSum = 3 * heard.fluxM + heard.fluxH;
        // The peak takes in the current sum before it is used, so the ratio stored in between does
        // not exceed 1.
        s.snapPeak = std::max(s.snapPeak * peakFall, snapSum);
        if (snapSum >= std::max(8.0, 3.5 * s.snapMean) && snapSum >= 0.8 * s.snapPeak &&
            k - s.lastSnap >= 20) {
            heard.between = single(snapSum / s.snapPeak);
            s.lastSnap = k;
        }
        s.snapMean += (snapSum - s.snapMean) * tau100;
        s.notePeak = std::max(s.notePeak * peakFall, heard.fluxM);
        if (heard.fluxM >= std::max(1.0, 2.5 * s.noteMean) && k - s.lastNote >= 12) {
            // The power of 1.5 pushes weak notes down: half the peak flux gives 0.35.
            noteStrength = single(std::pow(heard.fluxM / s.notePeak, 1.5));
            s.lastNote = k;
        }
        s.noteMean += (heard.fluxM - s.noteMean) * tau60;
    }
    return noteStrength;
}

// Hit rate, now and between 6 s and 2 s ago.
double LookEngine::measureHitRate(std::int64_t k, Heard& heard) {
    HitRate& r = hitRate_;
    if (heard.roll) r.recent += 1;
    // Leaves the hits of frames k - 49 to k, half a second, which is why the count is doubled to
    // give hits per second.
    if (k >= 50) r.recent -= transients_.hits.get(k - 50);
    heard.anyRate = 2 * r.recent;
    r.rates[k] = heard.anyRate;
    double lagRate = 0;
    if (k >= 600) {
        // A running sum over the 400 rates from k - 599 to k - 200. While it fills, the branch
        // below divides by the number added so far: one at k = 200, 400 at k = 599.
        r.lagSum += r.rates.get(k - 200) - r.rates.get(k - 600);
        lagRate = r.lagSum / 400;
    } else if (k >= 200) {
        r.lagSum += r.rates.get(k - 200);
        lagRate = r.lagSum / static_cast<double>(k - 199);
    }
    return lagRate;
}

// Busy: dense, loud hits, held for half a second.
void LookEngine::measureBusy(std::int64_t k, double highRel, double lagRate, LoudnessFlags loud,
                             Heard& heard) {
    Busy& b = busy_;
    b.highAverage += (highRel - b.highAverage) * tau25;
    // anyRate moves in steps of 2, so 6.5 means at least four hits in half a second. With bass
    // present the rate must also be 1.6 times the earlier one: a lagRate of 5 asks for 8.
    const bool dense =
        heard.anyRate >= 6.5 && (heard.bassless || heard.anyRate >= 1.6 * std::max(1.5, lagRate));
    const bool keep = heard.bassless && loud.loud6 && b.highAverage >= 0.5;
    if (heard.level >= 0.55) {
        b.strongBassFor += 0.01;
    } else {
        b.strongBassFor = 0;
    }
    if (heard.level >= 0.55 && b.strongBassFor >= 0.35 && b.highAverage >= 0.4) {
        if (loud.loud10 && dense) {
            heard.busy = true;
            b.lastDense = k;
        } else {
            // Under strong, lasting bass, loudness alone can hold the state; otherwise keep is
            // required. Only dense frames renew lastDense, so the hold ends after 50 frames.
            heard.busy = (keep || loud.loud6) && k - b.lastDense < 51;
        }
    } else if (loud.loud10 && dense) {
        heard.busy = true;
        b.lastDense = k;
    } else {
        heard.busy = keep && k - b.lastDense < 51;
    }
}

// Mid level within its adaptive range, and the note pulse.
void LookEngine::measureMelody(const FramePowers& p, double noteStrength, Heard& heard) {
    Melody& m = melody_;
    const double melPow = p.midRms * p.midRms + 0.5 * p.bassRms * p.bassRms;
    // Follows a rise with a time constant of 20 ms and a fall with 150 ms, so gaps between notes
    // are bridged.
    m.power += (melPow - m.power) * (melPow > m.power ? tau2 : tau15);
    const double melDb = 10 * std::log10(m.power + 1e-10);
    // Near silence drops the range, so the next sound starts a new one at its own level. The two
    // melody fields of heard keep their initial values.
    if (melDb < -62) {
        m.floorDb.reset();
        m.ceilingDb.reset();
        m.pulse = 0;
        return;
    }
    double lo;
    if (!m.floorDb) {
        m.ceilingDb = melDb;
        lo = melDb;
    } else {
        lo = *m.floorDb;
    }
    // The ceiling sinks by 1.5 dB per second, and faster when more than 6 dB above the level: 16
    // dB above gives 9.5 dB per second. The floor rises by the same rule, and the outer max and
    // min keep the level between the two.
    m.ceilingDb =
        std::max(*m.ceilingDb - 0.01 * (0.8 * std::max(*m.ceilingDb - melDb - 6, 0.0) + 1.5), melDb);
    m.floorDb = std::min(lo + 0.01 * (0.8 * std::max(melDb - lo - 6, 0.0) + 1.5), melDb);
    const double w = *m.ceilingDb - *m.floorDb;
    // Fades the result in as the range widens from 1.5 to 4.5 dB, so a steady tone, whose range
    // closes up, ends at 0. At 3 dB s is 0.5 and the smooth step 0.5; a level at the ceiling gives
    // 3 / 6, so melLevel is 0.25.
    const double s = clamp01((w - 1.5) / 3);
    const double level = clamp01((melDb - *m.floorDb) / (w <= 6 ? 6 : w));
    heard.melLevel = single(level * s * s * (3 - 2 * s));
    if (noteStrength > 0) m.pulse = std::max(m.pulse, std::min(std::max(noteStrength, 0.12), 1.0));
    // The decay also applies in the frame of the note itself, so a full note first shows as 0.969.
    m.pulse *= noteFall;
    heard.mel = single(m.pulse);
}

// Deep-bass and low-mid rises over two frames.
LookEngine::Rise LookEngine::measureRises(std::int64_t k, const FramePowers& p) {
    Rises& r = rises_;
    r.deepPower[k] = p.deepPower;
    r.lowMidPower[k] = p.lowMidPower;
    Rise rise{0, false};
    if (k >= 3) {
        // Averaging two frames and comparing with the two before them steadies the rise, but needs
        // four frames of history.
        const double b = 10 * std::log10((r.deepPower.get(k) + r.deepPower.get(k - 1)) / 2 + 1e-10);
        r.deepTop = std::max(r.deepTop - 0.03, b);
        if (b > -75 && b > r.deepTop - 20) {
            // A rise that stays below the recent top is marked down by 0.3 dB per dB. From -32 to
            // -20 dB with the top at -18 it counts 12 - 0.6 = 11.4.
            rise.bass = single(std::max(
                0.0, b - 10 * std::log10((r.deepPower.get(k - 2) + r.deepPower.get(k - 3)) / 2 + 1e-10) -
                         0.3 * (r.deepTop - b)));
        }
        const double mdb = 10 * std::log10((r.lowMidPower.get(k) + r.lowMidPower.get(k - 1)) / 2 + 1e-10);
        r.lowMidTop = std::max(r.lowMidTop - 0.03, mdb);
        if (mdb > -75 && mdb > r.lowMidTop - 20) {
            const double midRise = single(std::max(
                0.0, mdb -
                         10 * std::log10((r.lowMidPower.get(k - 2) + r.lowMidPower.get(k - 3)) / 2 + 1e-10) -
                         0.3 * (r.lowMidTop - mdb)));
            rise.midHit = single(std::max(0.0, midRise)) >= 4;
        }
    }
    return rise;
}

// Flux relative to its adaptive references, and the onsets.
LookEngine::RelativeFlux LookEngine::measureOnsets(std::int64_t k, double bassRise, Heard& heard) {
    Onsets& o = onsets_;
    const double fluxM = heard.fluxM, fluxH = heard.fluxH;
    // Taken before the references move, so a burst is judged against the past. The minimum
    // divisors keep tiny flux in quiet passages from looking large: with a midReference of 1, a
    // flux of 6 gives 2.
    const RelativeFlux rel{single(fluxM / std::max(3 * o.midReference, 1.5)),
                           single(fluxH / std::max(2 * o.highReference, 2.0))};
    // Input is capped at three times the reference, so a single burst lifts it only a little. Near
    // zero that cap would hold the reference at zero for good, so a fixed 1.5 applies up to 0.5,
    // where both caps agree.
    o.midReference += ((o.midReference <= 0.5 ? std::min(fluxM, 1.5) : std::min(fluxM, 3 * o.midReference)) -
                       o.midReference) *
                      tau50;
    o.highReference += ((o.highReference <= 1 ? std::min(fluxH, 3.0) : std::min(fluxH, 3 * o.highReference)) -
                        o.highReference) *
                       tau50;
    o.midRelative[k] = rel.mid;
    o.highRelative[k] = rel.high;
    // The caps limit onsetLow to 3 and onsetTop to 2.25, so one extreme frame cannot swamp the
    // beat tracker.
    heard.onsetLow = single(0.25 * std::min(bassRise, 12.0));
    heard.onsetTop = single(0.6 * std::min(rel.mid, 3.0) + 0.15 * std::min(rel.high, 3.0));
    o.low[k] = heard.onsetLow;
    o.top[k] = heard.onsetTop;
    return rel;
}

// Drum hit.
void LookEngine::detectDrum(std::int64_t k, Rise rise, RelativeFlux rel, Heard& heard) {
    if (k < 3) return;
    const Onsets& o = onsets_;
    // Flux from the last two frames also counts, since it may peak slightly before the power rise
    // does.
    const double mMax = std::max({rel.mid, o.midRelative.get(k - 1), o.midRelative.get(k - 2)});
    const double hMax = std::max({rel.high, o.highRelative.get(k - 1), o.highRelative.get(k - 2)});
    const bool candidate = (rise.bass >= 4 && (mMax >= 0.9 || rise.bass >= 8)) ||
                           (rise.midHit && std::max(mMax, hMax) >= 0.6) || (rel.mid >= 1 && hMax >= 0.5);
    // At least 70 ms between drums: after one at frame 100 the next can come at 107.
    heard.drum = candidate && k - lastDrum_ >= 7;
    if (heard.drum) lastDrum_ = k;
}

// Chroma of the whole sample ring every fifth frame; harmonic change between the older and the newer
// half second.
void LookEngine::measureHarmonicChange(std::int64_t k) {
    HarmonicChange& h = harmonic_;
    if (k % 5 == 0) {
        spectrum(fftC_, winC_, cr_, ci_);
        std::array<double, 12> c{};
        for (int m = k0_; m <= k1_; ++m) {
            const auto um = static_cast<std::size_t>(m);
            c[static_cast<std::size_t>(pitch_[um])] += std::sqrt(cr_[um] * cr_[um] + ci_[um] * ci_[um]);
        }
        // Removing the smallest class takes away the share common to all twelve, such as broadband
        // noise, which would make any two chromas look alike.
        const double least = *std::min_element(c.begin(), c.end());
        for (double& v : c)
            v -= least;
        h.chroma.push(c); // the twelfth drops the oldest
        if (h.chroma.full()) {
            std::array<double, 12> a{}, b{};
            for (std::size_t j = 0; j < 5; ++j) {
                const auto& older = h.chroma[j];
                // Of the eleven entries 0 to 4 form the older half and 6 to 10 the newer; entry 5
                // in the middle belongs to neither.
                const auto& newer = h.chroma[6 + j];
                for (std::size_t q = 0; q < 12; ++q) {
                    a[q] += older[q];
                    b[q] += newer[q];
                }
            }
            double ab = 0, aa = 0, bb = 0;
            for (std::size_t q = 0; q < 12; ++q) {
                ab += a[q] * b[q];
                aa += a[q] * a[q];
                bb += b[q] * b[q];
            }
            // One minus the cosine of the two sums: 0 for the same mix of pitch classes, 1 for
            // none in common. All energy in one class against an equal split between that class
            // and another gives 1 - 0.707 = 0.293. An almost empty half counts as no change.
            h.last = aa > 1e-9 && bb > 1e-9 ? 1 - ab / std::sqrt(aa * bb) : 0.0;
        }
    }
    // The last value is repeated between chroma frames, so the history has an entry for each
    // frame.
    h.past[k] = h.last;
}

// The record's fields that look back over earlier frames.
void LookEngine::completeHeard(std::int64_t k, double fullRms, Heard& heard) {
    if (k >= 25) {
        for (std::int64_t j = k - 25; j <= k; ++j)
            heard.harmPeak = std::max(heard.harmPeak, harmonic_.past.get(j));
    }
    // NaN marks that there is no frame 3 s back; 0 would look like a real, low energy. Ordered
    // comparisons with it are false.
    heard.energyAgo = k >= 300 ? loudness_.energy.get(k - 300) : std::numeric_limits<double>::quiet_NaN();
    heard.silent = fullRms < 0.001 || heard.quiet;
    // Read before it is overwritten, so melWas is the value of the frame before.
    heard.melWas = melody_.previous;
    melody_.previous = heard.mel;
}

// Light decision, the frame and its record.
void LookEngine::report(const Heard& heard, const std::optional<Track>& track, double fullRms) {
    // Runs whether or not anyone listens, because look_ moves on with each step; the pulse and
    // grid flags are read after it.
    const double light = look_->step(frames_, heard, track);
    // The time of the frame's end: 0.01 s for the first frame at 48 kHz.
    const double time = static_cast<double>(samplesSeen_) / sampleRate_;
    frame_ = Frame{time, light, look_->pulsed(), look_->onGridNow()};
    if (!onAnalysis) return;
    Analysis a;
    a.time = time;
    a.fullRms = fullRms;
    a.heard = heard;
    a.onset = single(heard.onsetLow + heard.onsetTop);
    a.harm = harmonic_.last;
    // Without a track the beat fields keep their initial values.
    if (track) {
        a.beat = track->beat;
        a.period = track->period;
        a.conf = track->conf;
        a.next = track->next;
        a.meter = track->meter;
    }
    a.light = light;
    a.pulse = frame_.pulse;
    a.onGrid = frame_.onGrid;
    a.mode = look_->mode();
    // Called in the middle of feed, before frames_ and frameEnd_ move on, so the listener must not
    // push samples from here.
    onAnalysis(a);
}

} // namespace quormusic
