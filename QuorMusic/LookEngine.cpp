#include "QuorMusic/LookEngine.h"

#include "QuorMusic/Look.h"
#include "QuorMusic/Tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace quormusic {

namespace {

double single(double x) { return static_cast<double>(static_cast<float>(x)); }

double clamp01(double x) { return std::min(std::max(x, 0.0), 1.0); }

// Coefficient of a one-pole low-pass: 1 - exp(-x).
double onePole(double x) { return 1 - std::exp(-x); }

std::int64_t floorInt(double x) { return static_cast<std::int64_t>(std::floor(x)); }

// Per-frame decay and smoothing factors (a frame is 10 ms).
constexpr double peakFall = 0.9982686325973925;    // 2^(-1/400)
constexpr double levelFall = 0.9330329915368074;   // 2^(-1/10)
constexpr double bandTopFall = 0.995405417351527;  // 10^(-1/500)
constexpr double noteFall = 0.9692332344763441;    // e^(-1/32)
constexpr double highSmooth = 0.5654017914929218;  // 1 - e^(-1/1.2)
constexpr double tau2 = 0.3934693402873666;        // 1 - e^(-1/tau) for tau frames
constexpr double tau15 = 0.06449301496838222;
constexpr double tau25 = 0.03921056084767682;
constexpr double tau40 = 0.024690087971667274;
constexpr double tau50 = 0.019801326693244747;
constexpr double tau60 = 0.01652854617838251;
constexpr double tau100 = 0.009950166250831893;
constexpr double tau250 = 0.003992010656008516;

constexpr std::int64_t longAgo = -1'000'000'000;

} // namespace

std::unique_ptr<LookEngine> LookEngine::make(double sampleRate, int channels, const Params& params) {
    if (!(sampleRate >= minSampleRate && sampleRate <= maxSampleRate) || channels < 1) return nullptr;
    return std::make_unique<LookEngine>(sampleRate, channels, params);
}

LookEngine::LookEngine(double sampleRate, int channels, const Params& params)
    : sampleRate_(sampleRate), channels_(std::max(1, channels)), params_(params), fft_(1024), fftC_(4096) {
    // The frame grid derives from the rate: below 100 Hz a frame would end before its first sample.
    if (!(sampleRate >= 100 && std::isfinite(sampleRate))) {
        throw std::invalid_argument("LookEngine: sample rate below 100 Hz or not finite");
    }
    hop_ = sampleRate / 100;
    frameEnd_ = floorInt(sampleRate / 100);

    aB_ = onePole(942.4777960769379 / sampleRate);
    aMB_ = aB_;
    aH_ = onePole(12566.370614359172 / sampleRate);
    aE_ = onePole(1 / (0.025 * sampleRate));
    aB2_ = onePole(691.1503837897545 / sampleRate);
    aS6_ = onePole(1 / (0.006 * sampleRate));
    aB12_ = onePole(1 / (0.012 * sampleRate));
    aMA_ = onePole(4398.22971502571 / sampleRate);

    re_.assign(1024, 0.0);
    im_.assign(1024, 0.0);
    win_.resize(1024);
    for (int i = 0; i < 1024; ++i) win_[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / 1023);

    // Third-octave bands over the 1024-point spectrum, 180 Hz to 10 kHz.
    const double G = sampleRate / 1024;
    const int hiMax = static_cast<int>(std::min<std::int64_t>(floorInt(10000 / G + 0.5), 511));
    int lo = static_cast<int>(std::max<std::int64_t>(floorInt(180 / G + 0.5), 1));
    while (lo <= hiMax) {
        const int hi = static_cast<int>(
            std::min<std::int64_t>(std::max<std::int64_t>(floorInt(lo * 1.2599210498948732 + 0.5) - 1, lo), hiMax));
        const bool high = G * (lo + hi) / 2 > 2500;
        bands_.push_back({lo, hi, high});
        bandCount_[high ? 1 : 0] += 1;
        lo = hi + 1;
    }
    sA_.assign(bands_.size(), 0.0f);
    sB_.assign(bands_.size(), 0.0f);
    sC_.assign(bands_.size(), 0.0f);
    bandPower_.assign(bands_.size(), 0.0);

    cr_.assign(4096, 0.0);
    ci_.assign(4096, 0.0);
    winC_.resize(4096);
    for (int i = 0; i < 4096; ++i) winC_[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / 4095);

    // Chroma bins from 55 Hz to 1 kHz; pitch class 0 is A.
    const double C = sampleRate / 4096;
    k0_ = static_cast<int>(std::max(2.0, std::ceil(55 / C)));
    k1_ = static_cast<int>(std::min<std::int64_t>(floorInt(1000 / C), 2047));
    pitch_.assign(static_cast<std::size_t>(k1_) + 1, 0);
    for (int m = k0_; m <= k1_; ++m) {
        const std::int64_t cls = floorInt(12 * std::log2(m * C / 440) + 0.5) % 12;
        pitch_[static_cast<std::size_t>(m)] = static_cast<int>((cls + 12) % 12);
    }

    if (params.grid) tracker_ = std::make_unique<Tracker>(params.wide);
    look_ = std::make_unique<Look>(params);
}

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

std::size_t LookEngine::feed(const float* groups, std::size_t count) {
    const int width = channels_;
    for (std::size_t g = 0; g < count; ++g) {
        const float* s = groups + g * static_cast<std::size_t>(width);
        // Not-a-number or infinite samples would poison every filter for good: they count as silence.
        float x;
        if (width == 1) {
            x = std::isfinite(s[0]) ? s[0] : 0.0f;
        } else {
            float sum = 0;
            for (int c = 0; c < width; ++c) sum += std::isfinite(s[c]) ? s[c] : 0.0f;
            x = sum / static_cast<float>(width);
            if (!std::isfinite(x)) {
                // The single-precision sum overflowed; the mean itself is in range.
                double wide = 0;
                for (int c = 0; c < width; ++c) wide += std::isfinite(s[c]) ? s[c] : 0.0f;
                x = static_cast<float>(wide / width);
            }
        }
        const double v = x;

        samples_[static_cast<std::size_t>(samplesSeen_ & 4095)] = x;
        samplesSeen_ += 1;

        lp_ += aB_ * (v - lp_);
        lpH_ += aH_ * (v - lpH_);
        const double h = v - lpH_;
        lp2_ += aB2_ * (lp_ - lp2_);
        lp3_ += aB2_ * (lp2_ - lp3_);
        const double d = lp3_ * lp3_;
        envSq_ += aE_ * (d - envSq_);
        eS_ += aS6_ * (h * h - eS_);
        eB_ += aB12_ * (d - eB_);
        mA1_ += aMA_ * (v - mA1_);
        mA2_ += aMA_ * (mA1_ - mA2_);
        mB1_ += aMB_ * (v - mB1_);
        mB2_ += aMB_ * (mB1_ - mB2_);
        sb_ += lp_ * lp_;
        sf_ += v * v;
        sh_ += h * h;
        smid_ += (lpH_ - lp_) * (lpH_ - lp_);
        sLm_ += (mA2_ - mB2_) * (mA2_ - mB2_);
        sLb_ += d;

        if (samplesSeen_ == frameEnd_) {
            finishFrame();
            flushSubnormals();
            frameReady_ = true;
            return g + 1;
        }
    }
    return count;
}

// In silence after sound the filter states decay into subnormal numbers and stick there (each step rounds back
// to the same value), and arithmetic on subnormals is many times slower: the engine would run several times
// slower for as long as the silence lasts. Below the smallest normal double a state no longer moves any
// measure (its square and every product of two such states are 0, the envelopes are read through offsets of
// 1e-10 or a single-precision root), so setting it to 0 changes no frame and no record.
void LookEngine::flushSubnormals() {
    for (double* s : {&lp_, &lpH_, &envSq_, &lp2_, &lp3_, &eS_, &eB_, &mA1_, &mA2_, &mB1_, &mB2_}) {
        if (std::fabs(*s) < std::numeric_limits<double>::min()) *s = 0;
    }
}

void LookEngine::loadWindow(const std::vector<double>& window, std::vector<double>& re,
                            std::vector<double>& im) const {
    const auto n = static_cast<std::int64_t>(window.size());
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t at = frameEnd_ - n + i;
        const auto ui = static_cast<std::size_t>(i);
        re[ui] = at < 0 ? 0.0 : window[ui] * samples_[static_cast<std::size_t>(at & 4095)];
        im[ui] = 0;
    }
}

void LookEngine::finishFrame() {
    const std::int64_t k = frames_;

    // Frame sums.
    const double n = static_cast<double>(std::max<std::int64_t>(1, frameEnd_ - frameFirst_));
    const double sb = sb_, sf = sf_, sh = sh_, smid = smid_, sLm = sLm_, sLb = sLb_;
    sb_ = sf_ = sh_ = smid_ = sLm_ = sLb_ = 0;
    const double highDb = 10 * std::log10(eS_ + 1e-10);
    const double deepDb = 10 * std::log10(eB_ + 1e-10);

    // Bass punch; the peak holds still while the bass stays under 5 % of it.
    const double bassRms = single(std::sqrt(sb / n));
    if (bassRms >= 0.05 * peak_) peak_ = std::max(peak_ * peakFall, bassRms);
    const double x = peak_ > 0.002 ? std::max(0.0, (std::min(bassRms / peak_, 1.0) - 0.35) / 0.65) : 0.0;
    lv_ = x > lv_ ? x : lv_ * levelFall;
    const double level = single(lv_);

    // High band.
    const double highRms = single(std::sqrt(sh / n));
    smS_ += (highRms - smS_) * highSmooth;
    if (smS_ >= 0.05 * peakS_) peakS_ = std::max(peakS_ * peakFall, smS_);
    const double highRel = peakS_ > 0.001 ? single(std::min(smS_ / peakS_, 1.0)) : 0.0;

    // Full band.
    const double fullRms = single(std::sqrt(sf / n));
    const double envRms = single(std::sqrt(envSq_));
    const double fullSq = fullRms * fullRms;
    const double bassSq = bassRms * bassRms;
    const double envPow = envRms * envRms;

    // Powers; nothing moves before the first frame with sound.
    if (!started_ && fullSq > 3e-5) {
        started_ = true;
        pS_ = pF_ = fullSq;
        pSB_ = bassSq;
        pSE_ = pFB_ = envPow;
    }
    if (started_) {
        if (fullSq > 1e-5) {
            pS_ += (fullSq - pS_) * tau250;
            pSB_ += (bassSq - pSB_) * tau250;
            pSE_ += (envPow - pSE_) * tau250;
        }
        pF_ += (fullSq - pF_) * tau25;
        pFB_ += (envPow - pFB_) * tau50;
        topF_ = std::max(topF_ - 0.0012, 10 * std::log10(pS_ + 1e-12));
        topB_ = std::max(topB_ - 0.0015, 10 * std::log10(pSB_ + 1e-12));
        topE_ = std::max(topE_ - 0.0015, 10 * std::log10(pSE_ + 1e-12));
    }
    const double slowDb = 10 * std::log10(pS_ + 1e-12);
    const double bassSlowDb = 10 * std::log10(pSB_ + 1e-12);
    const double fastDb = 10 * std::log10(pF_ + 1e-12);
    const double fastDeepDb = 10 * std::log10(pFB_ + 1e-12);

    // Scores.
    double energy = 0, fast = 0;
    if (started_) {
        energy = single((clamp01((slowDb - topF_ + 8) / 8) + clamp01((bassSlowDb - topB_ + 12) / 12)) / 2);
        fast = single(clamp01((fastDb - topF_ + 14) / 14));
    }

    slowPast_[k] = slowDb;

    // Flags.
    bool quiet = true, loud10 = false, loud6 = false, bassless = false, jump = false;
    if (started_) {
        quiet = fastDb < -48;
        loud10 = fastDb >= topF_ - 10;
        loud6 = fastDb >= topF_ - 6;
        bassless = fastDeepDb <= topE_ - 9;
        jump = k > 300 && fastDb - slowPast_.get(k - 300) >= 4 && fastDb >= topF_ - 2.5;
    }

    energyPast_[k] = energy;
    lsPast_[k] = single(highDb);
    lbPast_[k] = single(deepDb);

    // Transient hit: a rise of the high or deep-bass level over two frames.
    bool roll = false;
    if (k >= 2) {
        const double hs = single(highDb);
        const double ds = single(deepDb);
        tS_ = std::max(tS_ - 0.03, hs);
        tB_ = std::max(tB_ - 0.03, ds);
        double riseDb = 0;
        if (hs > tS_ - 26 && hs > -75) riseDb = std::max(riseDb, hs - lsPast_.get(k - 2));
        if (ds > tB_ - 20 && ds > -75) riseDb = std::max(riseDb, ds - lbPast_.get(k - 2));
        roll = riseDb >= std::max(4.0, 2.2 * fmean_) && k - lastH_ >= 6;
        if (roll) lastH_ = k;
        fmean_ += (riseDb - fmean_) * tau40;
    }
    hitPast_[k] = roll ? 1.0 : 0.0;

    // Spectrum of the newest 1024 samples (sound before the start counts as silence).
    loadWindow(win_, re_, im_);
    fft_.run(re_, im_);
    top2_[0] *= bandTopFall;
    top2_[1] *= bandTopFall;
    for (std::size_t i = 0; i < bands_.size(); ++i) {
        double p = 0;
        for (int m = bands_[i].lo; m <= bands_[i].hi; ++m) {
            const auto um = static_cast<std::size_t>(m);
            p += re_[um] * re_[um] + im_[um] * im_[um];
        }
        bandPower_[i] = p;
        auto& top = top2_[bands_[i].high ? 1 : 0];
        if (p > top) top = p;
    }

    // Band flux against the levels of two frames earlier.
    std::array<double, 2> flux{0, 0};
    for (std::size_t i = 0; i < bands_.size(); ++i) {
        const int g = bands_[i].high ? 1 : 0;
        sC_[i] = static_cast<float>(10 * std::log10(bandPower_[i] / (0.003 * top2_[static_cast<std::size_t>(g)]) + 1));
        if (sC_[i] > sA_[i]) flux[static_cast<std::size_t>(g)] += static_cast<double>(sC_[i]) - sA_[i];
    }
    std::swap(sA_, sB_); // sA <- old sB, sB <- old sA
    std::swap(sB_, sC_); // sB <- old sC, sC <- old sA
    // A group without bands (high bands at low rates) has no flux.
    const double fluxM = bandCount_[0] > 0 ? single(flux[0] / bandCount_[0]) : 0.0;
    const double fluxH = bandCount_[1] > 0 ? single(flux[1] / bandCount_[1]) : 0.0;

    // Snap and note.
    double between = 0, noteStrength = 0;
    if (k >= 2) {
        const double snapSum = 3 * fluxM + fluxH;
        snPeak_ = std::max(snPeak_ * peakFall, snapSum);
        if (snapSum >= std::max(8.0, 3.5 * mV_) && snapSum >= 0.8 * snPeak_ && k - lastSn_ >= 20) {
            between = single(snapSum / snPeak_);
            lastSn_ = k;
        }
        mV_ += (snapSum - mV_) * tau100;
        notePeak_ = std::max(notePeak_ * peakFall, fluxM);
        if (fluxM >= std::max(1.0, 2.5 * mM_) && k - lastNote_ >= 12) {
            noteStrength = single(std::pow(fluxM / notePeak_, 1.5));
            lastNote_ = k;
        }
        mM_ += (fluxM - mM_) * tau60;
    }

    // Hit rate, now and between 6 s and 2 s ago.
    if (roll) ca_ += 1;
    if (k >= 50) ca_ -= hitPast_.get(k - 50);
    const double anyRate = 2 * ca_;
    anyPast_[k] = anyRate;
    double lagRate = 0;
    if (k >= 600) {
        sumA_ += anyPast_.get(k - 200) - anyPast_.get(k - 600);
        lagRate = sumA_ / 400;
    } else if (k >= 200) {
        sumA_ += anyPast_.get(k - 200);
        lagRate = sumA_ / static_cast<double>(k - 199);
    }

    // Busy.
    snapAvg_ += (highRel - snapAvg_) * tau25;
    const bool dense = anyRate >= 6.5 && (bassless || anyRate >= 1.6 * std::max(1.5, lagRate));
    const bool keep = bassless && loud6 && snapAvg_ >= 0.5;
    if (level >= 0.55) {
        highFor_ += 0.01;
    } else {
        highFor_ = 0;
    }
    bool busy;
    if (level >= 0.55 && highFor_ >= 0.35 && snapAvg_ >= 0.4) {
        if (loud10 && dense) {
            busy = true;
            lastFast_ = k;
        } else {
            busy = (keep || loud6) && k - lastFast_ < 51;
        }
    } else if (loud10 && dense) {
        busy = true;
        lastFast_ = k;
    } else {
        busy = keep && k - lastFast_ < 51;
    }

    // Mid level within its adaptive range, and the note pulse.
    const double midRms = single(std::sqrt(smid / n));
    const double melPow = midRms * midRms + 0.5 * bassRms * bassRms;
    mp_ += (melPow - mp_) * (melPow > mp_ ? tau2 : tau15);
    const double melDb = 10 * std::log10(mp_ + 1e-10);
    double mel = 0, melLevel = 0;
    if (melDb < -62) {
        loT_.reset();
        hiT_.reset();
        sw_ = 0;
    } else {
        double lo;
        if (!loT_) {
            hiT_ = melDb;
            lo = melDb;
        } else {
            lo = *loT_;
        }
        hiT_ = std::max(*hiT_ - 0.01 * (0.8 * std::max(*hiT_ - melDb - 6, 0.0) + 1.5), melDb);
        loT_ = std::min(lo + 0.01 * (0.8 * std::max(melDb - lo - 6, 0.0) + 1.5), melDb);
        const double w = *hiT_ - *loT_;
        const double s = clamp01((w - 1.5) / 3);
        const double p = clamp01((melDb - *loT_) / (w <= 6 ? 6 : w));
        melLevel = single(p * s * s * (3 - 2 * s));
        if (noteStrength > 0) sw_ = std::max(sw_, std::min(std::max(noteStrength, 0.12), 1.0));
        sw_ *= noteFall;
        mel = single(sw_);
    }

    // Deep-bass and low-mid rises over two frames.
    pbPast_[k] = sLb / n;
    pmPast_[k] = sLm / n;
    double bassRise = 0;
    bool midHit = false;
    if (k >= 3) {
        const double b = 10 * std::log10((pbPast_.get(k) + pbPast_.get(k - 1)) / 2 + 1e-10);
        riseTopB_ = std::max(riseTopB_ - 0.03, b);
        if (b > -75 && b > riseTopB_ - 20) {
            bassRise = single(std::max(
                0.0, b - 10 * std::log10((pbPast_.get(k - 2) + pbPast_.get(k - 3)) / 2 + 1e-10) - 0.3 * (riseTopB_ - b)));
        }
        const double mdb = 10 * std::log10((pmPast_.get(k) + pmPast_.get(k - 1)) / 2 + 1e-10);
        riseTopM_ = std::max(riseTopM_ - 0.03, mdb);
        if (mdb > -75 && mdb > riseTopM_ - 20) {
            const double midRise = single(std::max(
                0.0, mdb - 10 * std::log10((pmPast_.get(k - 2) + pmPast_.get(k - 3)) / 2 + 1e-10) - 0.3 * (riseTopM_ - mdb)));
            midHit = single(std::max(0.0, midRise)) >= 4;
        }
    }

    // Flux relative to its adaptive references, and the onsets.
    const double relM = single(fluxM / std::max(3 * againstM_, 1.5));
    const double relH = single(fluxH / std::max(2 * againstH_, 2.0));
    againstM_ += ((againstM_ <= 0.5 ? std::min(fluxM, 1.5) : std::min(fluxM, 3 * againstM_)) - againstM_) * tau50;
    againstH_ += ((againstH_ <= 1 ? std::min(fluxH, 3.0) : std::min(fluxH, 3 * againstH_)) - againstH_) * tau50;
    fMPast_[k] = relM;
    fHPast_[k] = relH;
    const double onsetLow = single(0.25 * std::min(bassRise, 12.0));
    const double onsetTop = single(0.6 * std::min(relM, 3.0) + 0.15 * std::min(relH, 3.0));
    lowPast_[k] = onsetLow;
    topPast_[k] = onsetTop;

    // Drum hit.
    bool drum = false;
    if (k >= 3) {
        const double mMax = std::max({relM, fMPast_.get(k - 1), fMPast_.get(k - 2)});
        const double hMax = std::max({relH, fHPast_.get(k - 1), fHPast_.get(k - 2)});
        const bool candidate = (bassRise >= 4 && (mMax >= 0.9 || bassRise >= 8)) ||
                               (midHit && std::max(mMax, hMax) >= 0.6) || (relM >= 1 && hMax >= 0.5);
        drum = candidate && k - lastD_ >= 7;
        if (drum) lastD_ = k;
    }

    // Chroma of the whole sample ring every fifth frame; harmonic change between the older and the newer
    // half second.
    if (k % 5 == 0) {
        loadWindow(winC_, cr_, ci_);
        fftC_.run(cr_, ci_);
        std::array<double, 12> c{};
        for (int m = k0_; m <= k1_; ++m) {
            const auto um = static_cast<std::size_t>(m);
            c[static_cast<std::size_t>(pitch_[um])] += std::sqrt(cr_[um] * cr_[um] + ci_[um] * ci_[um]);
        }
        const double least = *std::min_element(c.begin(), c.end());
        for (double& v : c) v -= least;
        if (chromaCount_ == chromaKeep) {
            // Appending the twelfth drops the oldest.
            chroma_[static_cast<std::size_t>(chromaHead_)] = c;
            chromaHead_ = (chromaHead_ + 1) % chromaKeep;
        } else {
            chroma_[static_cast<std::size_t>((chromaHead_ + chromaCount_) % chromaKeep)] = c;
            ++chromaCount_;
        }
        if (chromaCount_ == chromaKeep) {
            std::array<double, 12> a{}, b{};
            for (int j = 0; j < 5; ++j) {
                const auto& older = chroma_[static_cast<std::size_t>((chromaHead_ + j) % chromaKeep)];
                const auto& newer = chroma_[static_cast<std::size_t>((chromaHead_ + 6 + j) % chromaKeep)];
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
            harmLast_ = aa > 1e-9 && bb > 1e-9 ? 1 - ab / std::sqrt(aa * bb) : 0.0;
        }
    }

    harmPast_[k] = harmLast_;

    // Beat tracker.
    std::optional<Track> track;
    if (tracker_) track = tracker_->step(k, single(onsetLow + onsetTop), lowPast_, topPast_, fullRms);

    double harmPeak = 0;
    if (k >= 25) {
        for (std::int64_t j = k - 25; j <= k; ++j) harmPeak = std::max(harmPeak, harmPast_.get(j));
    }
    const double energyAgo = k >= 300 ? energyPast_.get(k - 300) : std::numeric_limits<double>::quiet_NaN();
    const bool silent = fullRms < 0.001 || quiet;

    // Light decision.
    Heard heard;
    heard.energy = energy;
    heard.energyAgo = energyAgo;
    heard.level = level;
    heard.fast = fast;
    heard.quiet = quiet;
    heard.jump = jump;
    heard.busy = busy;
    heard.roll = roll;
    heard.bassless = bassless;
    heard.anyRate = anyRate;
    heard.mel = mel;
    heard.melWas = melWas_;
    heard.melLevel = melLevel;
    heard.between = between;
    heard.fluxM = fluxM;
    heard.fluxH = fluxH;
    heard.drum = drum;
    heard.onsetLow = onsetLow;
    heard.onsetTop = onsetTop;
    heard.silent = silent;
    heard.harmPeak = harmPeak;
    melWas_ = mel;
    const double light = look_->step(k, heard, track);

    const double time = static_cast<double>(samplesSeen_) / sampleRate_;
    frame_ = Frame{time, light, look_->pulsed(), look_->onGridNow()};

    if (onAnalysis) {
        Analysis a;
        a.time = time;
        a.fullRms = fullRms;
        a.heard = heard;
        a.onset = single(onsetLow + onsetTop);
        a.harm = harmLast_;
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
        onAnalysis(a);
    }

    // Next frame: frame k covers samples floor(hop k) ... floor(hop (k + 1)) - 1.
    frames_ = k + 1;
    frameFirst_ = frameEnd_;
    frameEnd_ = floorInt(hop_ * static_cast<double>(k + 2));
}

} // namespace quormusic
