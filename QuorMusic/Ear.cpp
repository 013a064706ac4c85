#include "QuorMusic/Ear.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace quormusic {

namespace {

[[noreturn]] void refuse(const std::string& why) {
    throw std::invalid_argument("Ear: " + why);
}

// max(1, whole part of v), refused when v is not a number or its whole part does not fit an int.
int wholeCount(double v, const char* what) {
    if (std::isnan(v) || v >= static_cast<double>(INT_MAX) + 1.0) {
        refuse(std::string(what) + " is not a representable count");
    }
    if (v < 1.0) return 1;
    return static_cast<int>(v);
}

void requireTimeConstant(double v, const char* what) {
    // A negative time constant turns a decay into growth and the levels overflow.
    if (!(v >= 0.0)) refuse(std::string(what) + " must be zero or more");
}

// Samples at or below this magnitude are taken as silence: they carry nothing audible and would push the
// filters into subnormal arithmetic.
constexpr float tinySample = 1e-20f;

// Samples beyond this magnitude (120 dB above full scale) are held at it: larger ones would overflow the squared
// filter outputs to infinity, and an infinite peak never comes back.
constexpr float largestSample = 1e6f;

// Mono samples are formed and filtered in runs of at most this many, so the scratch does not grow with the
// frame.
constexpr std::size_t monoChunk = 512;

} // namespace

Ear::Ear(double sampleRate, int channels, const Config& config, const DebugHook& debug)
    : config_(config), sampleRate_(sampleRate), channels_(std::max(1, channels)) {
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate))
        refuse("the sample rate must be finite and above 0");
    if (!(config.frame > 0.0) || !std::isfinite(config.frame)) refuse("frame must be finite and above 0");
    if (!(config.silence > 0.0) || !std::isfinite(config.silence))
        refuse("silence must be finite and above 0");
    if (!(config.noveltyGamma > 0.0) || !std::isfinite(config.noveltyGamma)) {
        refuse("noveltyGamma must be finite and above 0");
    }
    if (config.noveltyLag < 0 || config.noveltyLag == INT_MAX) refuse("noveltyLag must be 0 or more");
    requireTimeConstant(config.fastSeconds, "fastSeconds");
    requireTimeConstant(config.envelopeSeconds, "envelopeSeconds");
    requireTimeConstant(config.peakHalfLife, "peakHalfLife");

    frameSamples_ = wholeCount(sampleRate * config.frame, "sampleRate * frame");
    envelopeAlpha_ = 1.0 - std::exp(-config.frame / config.envelopeSeconds);
    peakDecay_ = std::exp2(-config.frame / config.peakHalfLife);
    bass_ = makeBand(config.bandLow, config.bandHigh, "bass", debug);
    snap_ = makeBand(config.snapLow, config.snapHigh, "snap", debug);
    mid_ = makeBand(config.midLow, config.midHigh, "mid", debug);
    logHistory_.resize(static_cast<std::size_t>(config.noveltyLag) + 1);
}

Ear::Band Ear::makeBand(double lo, double hi, const char* name, const DebugHook& debug) const {
    Band band;
    if (Biquad::bandPassFits(lo, hi, sampleRate_)) {
        const Biquad section = Biquad::bandPass(lo, hi, sampleRate_);
        band.sections = {section, section};
    } else {
        // All-zero sections: the band reads 0 instead of ringing up to infinity.
        band.sections = {Biquad{}, Biquad{}};
        if (debug) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "Ear: %s band %g-%g Hz makes no stable filter at %g Hz; it reads 0", name, lo, hi,
                          sampleRate_);
            debug(line);
        }
    }
    band.fastAlpha = 1.0 - std::exp(-config_.frame / config_.fastSeconds);
    band.peakDecay = std::exp2(-config_.frame / config_.peakHalfLife);
    band.pause = config_.pause;
    band.silence = config_.silence;
    band.onsetRise = config_.onsetRise;
    band.softRise = config_.softRise;
    band.minLevel = config_.minLevel;
    band.refractory = config_.refractory;
    band.pauseFrames = wholeCount(config_.pauseAfter / config_.frame, "pauseAfter / frame");
    band.dips.assign(
        static_cast<std::size_t>(wholeCount(config_.dipWindow / config_.frame, "dipWindow / frame")), 0.0);
    return band;
}

std::vector<Ear::Reading> Ear::push(std::span<const float> samples) {
    std::vector<Reading> out;
    const std::size_t groups = samples.size() / static_cast<std::size_t>(channels_);
    out.reserve((static_cast<std::size_t>(accCount_) + groups) / static_cast<std::size_t>(frameSamples_));
    push(samples, out);
    return out;
}

std::vector<Ear::Reading> Ear::push(const std::vector<float>& samples) {
    return push(std::span<const float>(samples));
}

void Ear::push(std::span<const float> samples, std::vector<Reading>& out) {
    const std::size_t channels = static_cast<std::size_t>(channels_);
    const std::size_t groups = samples.size() / channels;
    const float divisor = static_cast<float>(channels_);
    std::array<float, monoChunk> mono;
    std::size_t group = 0;
    while (group < groups) {
        // A run within the current frame: the mono samples first, then the filters over them.
        const std::size_t room = static_cast<std::size_t>(frameSamples_ - accCount_);
        const std::size_t n = std::min({room, groups - group, monoChunk});
        const float* in = samples.data() + group * channels;
        for (std::size_t k = 0; k < n; ++k) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c) {
                const float s = in[k * channels + c];
                // NaN and infinities count as silence.
                sum += (std::fabs(s) <= FLT_MAX) ? std::clamp(s, -largestSample, largestSample) : 0.0f;
            }
            const float x = sum / divisor;
            mono[k] = (std::fabs(x) > tinySample) ? x : 0.0f;
        }
        filter(bass_, snap_, mid_, mono.data(), static_cast<int>(n));
        accCount_ += static_cast<int>(n);
        samplesSeen_ += static_cast<std::int64_t>(n);
        group += n;
        if (accCount_ == frameSamples_) out.push_back(finishFrame());
    }
}

namespace {

// Four single-precision lanes (bass, snap, mid and an idle one) and two double lanes. Each lane computes
// exactly the scalar section's operations in the same order, so the results are those of Biquad::process.
using Lanes = float __attribute__((vector_size(16)));
using DoubleLanes = double __attribute__((vector_size(16)));

struct SectionLanes {
    Lanes b0, b1, b2, a1, a2, z1, z2;

    SectionLanes(const Biquad& bass, const Biquad& snap, const Biquad& mid)
        : b0{bass.b0, snap.b0, mid.b0, 0}, b1{bass.b1, snap.b1, mid.b1, 0}, b2{bass.b2, snap.b2, mid.b2, 0},
          a1{bass.a1, snap.a1, mid.a1, 0}, a2{bass.a2, snap.a2, mid.a2, 0}, z1{bass.z1, snap.z1, mid.z1, 0},
          z2{bass.z2, snap.z2, mid.z2, 0} {}

    Lanes process(Lanes x) {
        const Lanes y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void store(int lane, Biquad& section) const {
        section.z1 = z1[lane];
        section.z2 = z2[lane];
    }
};

} // namespace

void Ear::filter(Band& bass, Band& snap, Band& mid, const float* x, int n) {
    // The three bands side by side in one vector: their recursions are independent, so this costs about what
    // one band alone would.
    SectionLanes first(bass.sections[0], snap.sections[0], mid.sections[0]);
    SectionLanes second(bass.sections[1], snap.sections[1], mid.sections[1]);
    DoubleLanes bassSnap{bass.acc, snap.acc};
    DoubleLanes midIdle{mid.acc, 0};
    for (int k = 0; k < n; ++k) {
        const Lanes in{x[k], x[k], x[k], x[k]};
        const Lanes y = second.process(first.process(in));
        const Lanes squared = y * y; // in single precision, summed in double
        bassSnap += __builtin_convertvector(__builtin_shufflevector(squared, squared, 0, 1), DoubleLanes);
        midIdle += __builtin_convertvector(__builtin_shufflevector(squared, squared, 2, 3), DoubleLanes);
    }
    Band* bands[3] = {&bass, &snap, &mid};
    for (int lane = 0; lane < 3; ++lane) {
        first.store(lane, bands[lane]->sections[0]);
        second.store(lane, bands[lane]->sections[1]);
        bands[lane]->count += n;
    }
    bass.acc = bassSnap[0];
    snap.acc = bassSnap[1];
    mid.acc = midIdle[0];
}

bool Ear::Band::finishFrame(double t) {
    const double rms = count >= 1 ? std::sqrt(acc / count) : 0.0;
    acc = 0;
    count = 0;
    for (Biquad& s : sections)
        s.flushTinyState();

    fast += fastAlpha * (rms - fast);
    // Saturating: only "fewer than pauseFrames" matters, and a count that kept growing would overflow.
    quietFrames = fast < pause * peak ? std::min(quietFrames + 1, pauseFrames) : 0;
    double held = peak;
    if (quietFrames < pauseFrames) held = peak * peakDecay;
    peak = std::max(held, fast);
    level = peak > silence ? std::min(fast / peak, 1.0) : 0.0;

    const double dip = *std::min_element(dips.begin(), dips.end());
    dips[dipIndex] = level;
    dipIndex = dipIndex + 1 == dips.size() ? 0 : dipIndex + 1;
    const double rise = level * level - dip * dip;

    softOnset = false;
    bool hit = false;
    if (armed) {
        if (rise > onsetRise && level > minLevel && t - lastOnset > refractory) {
            hit = true;
            armed = false;
            lastOnset = t;
        }
    } else if (rise < onsetRise / 2) {
        armed = true;
    }
    if (softArmed) {
        if (rise > softRise && level > minLevel && level / 2 > dip && t - lastOnset > refractory) {
            softOnset = true;
            softArmed = false;
        }
    } else if (rise < softRise / 2) {
        softArmed = true;
    }
    return hit;
}

Ear::Reading Ear::finishFrame() {
    const double t = static_cast<double>(samplesSeen_) / sampleRate_;
    const bool bassHit = bass_.finishFrame(t);
    const bool snapHit = snap_.finishFrame(t);
    mid_.finishFrame(t);

    const double share = bass_.peak / std::max(mid_.peak, 1e-9);
    const bool counts = share >= config_.bassShare;
    accCount_ = 0;
    envelope_ += envelopeAlpha_ * (bass_.level - envelope_);

    const double logScale = std::log(config_.noveltyGamma + 1.0);
    auto compressed = [&](const Band& b) {
        return std::log(config_.noveltyGamma * b.fast / std::max(config_.silence, b.peak) + 1.0) / logScale;
    };
    const std::array<double, 3> v{compressed(bass_), compressed(mid_), compressed(snap_)};

    double novelty = 0;
    const std::size_t historySize = logHistory_.size();
    if (logCount_ == historySize) {
        const std::array<double, 3>& old = logHistory_[logHead_];
        double shares = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            const double d = std::max(0.0, v[i] - old[i]);
            risePeaks_[i] = std::max(risePeaks_[i] * peakDecay_, d);
            shares += risePeaks_[i] > 1e-6 ? std::min(d / risePeaks_[i], 1.0) : 0.0;
        }
        novelty = shares / 3;
        logHistory_[logHead_] = v; // the oldest gives way to the newest
        logHead_ = logHead_ + 1 == historySize ? 0 : logHead_ + 1;
    } else {
        logHistory_[logCount_++] = v;
    }

    Reading reading;
    // Accents: the open ones collect this frame's band level and novelty, new ones open, and those whose
    // window has passed are released oldest first.
    for (Pending& p : pending_) {
        p.strength = std::max(p.strength, p.kind == Kind::bass ? bass_.level : snap_.level);
        p.novelty = std::max(p.novelty, novelty);
    }
    auto open = [&](Kind kind, double level) {
        if (pending_.full()) {
            const Pending& oldest = pending_.front();
            reading.accents.push_back({oldest.kind, oldest.time, oldest.strength, oldest.novelty});
            pending_.erase(0);
        }
        pending_.push_back({kind, t, std::max(0.0, level), std::max(0.0, novelty)});
    };
    if (bassHit && counts) open(Kind::bass, bass_.level);
    if (snapHit) open(Kind::snap, snap_.level);
    while (!pending_.empty() && t - pending_.front().time >= config_.accentWindow) {
        const Pending& p = pending_.front();
        reading.accents.push_back({p.kind, p.time, p.strength, p.novelty});
        pending_.erase(0);
    }

    reading.time = t;
    reading.level = bass_.level;
    reading.envelope = envelope_;
    reading.onset = bassHit && counts;
    reading.softOnset = bass_.softOnset && counts;
    reading.snapOnset = snapHit;
    reading.novelty = novelty;
    reading.bands = v;
    reading.bassShare = share;
    return reading;
}

} // namespace quormusic
