#pragma once

// The music analysis engine of the direct music look: interleaved float samples in, one light frame per 10 ms of
// audio out. Per frame it measures loudness at several speeds, a bass punch level, transient hits, spectral flux
// in third-octave bands, harmonic change from a 12-class chroma and a few derived events, hands them to the light
// decisions (`Look`) together with the beat tracker's estimate when a beat grid is wanted, and returns Look's
// light as a `Frame`.
//
// Pure, deterministic and single-threaded: after construction the engine is used on one thread only and never
// locks. `push` allocates nothing, logs nothing and never throws; frames go to a sink (any callable taking
// `const Frame&`). A vector-returning overload exists for tests and tools.

#include "QuorMusic/FFT.h"
#include "QuorMusic/Look.h"
#include "QuorMusic/LookParams.h"
#include "QuorMusic/Past.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quormusic {

class Tracker;

class LookEngine final {
public:
    // Tuning of the analysis and the light decisions (LookParams.h).
    using Params = LookParams;

    struct Frame {
        double time = 0;     // seconds of audio pushed so far, at the end of this frame
        double light = 0;    // 0...1
        bool pulse = false;  // a beat pulse started in this frame
        bool onGrid = false; // the beat grid decided the hits

        friend bool operator==(const Frame&, const Frame&) = default;
    };

    // Everything measured in one frame; delivered only through `onAnalysis`. `heard` is the record the light
    // decisions were given, `mode` the state they were left in; `beat` ... `meter` are the tracker's estimate
    // (false, 0, 0, -1, 0 without a tracker); `time`, `light`, `pulse` and `onGrid` equal the frame's.
    struct Analysis {
        double time = 0;
        double fullRms = 0;
        Heard heard;
        double onset = 0; // heard.onsetLow + heard.onsetTop, single precision: the tracker's input
        double harm = 0;  // the newest harmonic change
        bool beat = false;
        double period = 0;
        double conf = 0;
        std::int64_t next = -1;
        int meter = 0;
        double light = 0;
        bool pulse = false;
        bool onGrid = false;
        Look::Mode mode = Look::Mode::rest;

        friend bool operator==(const Analysis&, const Analysis&) = default;
    };

    // Rates `make` accepts, in Hz.
    static constexpr double minSampleRate = 8000;
    static constexpr double maxSampleRate = 384000;

    // Null for a sample rate outside 8...384 kHz (or not a number) or a channel count below 1; the caller then
    // goes without the direct look.
    static std::unique_ptr<LookEngine> make(double sampleRate, int channels, const Params& params);

    // Throws std::invalid_argument for a sample rate below 100 Hz (a frame would hold no sample) or not finite;
    // `channels` below 1 is taken as 1. Rates below 8 kHz are for tests only: some bands then do not exist.
    LookEngine(double sampleRate, int channels, const Params& params);
    ~LookEngine();
    LookEngine(const LookEngine&) = delete;
    LookEngine& operator=(const LookEngine&) = delete;

    // Consumes whole groups of `channels` interleaved samples (a trailing partial group is ignored) and calls
    // `sink(const Frame&)` for every frame completed, oldest first. Non-finite samples count as 0.
    template <class Sink>
    void push(std::span<const float> samples, Sink&& sink) {
        const std::size_t width = static_cast<std::size_t>(channels_);
        const std::size_t groups = samples.size() / width;
        const float* p = samples.data();
        std::size_t done = 0;
        while (done < groups) {
            done += feed(p + done * width, groups - done);
            if (frameReady_) {
                frameReady_ = false;
                sink(static_cast<const Frame&>(frame_));
            }
        }
    }

    std::vector<Frame> push(std::span<const float> samples);
    std::vector<Frame> push(const std::vector<float>& samples) { return push(std::span<const float>(samples)); }

    // Stores the feel into `params` and hands it to the light decisions; effective from the next frame. A value
    // that is not finite counts as 0.
    void setFeel(double dark, double punch);

    // Called once at the end of every frame, on the pushing thread, after the light decision. Set it before
    // pushing (assigning it may allocate).
    std::function<void(const Analysis&)> onAnalysis;

    double sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    Params params() const { return params_; }
    std::int64_t frames() const { return frames_; }

    // A third-octave band of the 1024-point spectrum: bins lo...hi; `high` when centred above 2.5 kHz.
    struct Band {
        int lo;
        int hi;
        bool high;

        friend bool operator==(const Band&, const Band&) = default;
    };
    // The tables built for this rate, for tests and tools.
    const std::vector<Band>& bands() const { return bands_; }
    int chromaFirst() const { return k0_; }
    int chromaLast() const { return k1_; }
    // Pitch class (0 = A) of a chroma bin in chromaFirst()...chromaLast().
    int pitchClass(int bin) const { return pitch_[static_cast<std::size_t>(bin)]; }

private:

    // Feeds up to `groups` sample groups, stopping right after a group that completes a frame (then
    // `frameReady_` is set and `frame_` holds it). Returns the number of groups consumed.
    std::size_t feed(const float* groups, std::size_t count);
    void finishFrame();
    // The newest window.size() samples times the window into re (sound before the start counts as silence),
    // im cleared.
    void loadWindow(const std::vector<double>& window, std::vector<double>& re, std::vector<double>& im) const;
    void flushSubnormals();

    double sampleRate_;
    int channels_;
    Params params_;
    std::int64_t frames_ = 0;

    double hop_;
    std::int64_t samplesSeen_ = 0;
    std::int64_t frameFirst_ = 0;
    std::int64_t frameEnd_;
    std::array<float, 4096> samples_{};

    // One-pole coefficients of the per-sample filters.
    double aB_, aH_, aE_, aB2_, aS6_, aB12_, aMA_, aMB_;
    // Per-sample filter states.
    double lp_ = 0, lpH_ = 0;
    double envSq_ = 0;
    double lp2_ = 0, lp3_ = 0;
    double eS_ = 0;
    double eB_ = 0;
    double mA1_ = 0, mA2_ = 0;
    double mB1_ = 0, mB2_ = 0;
    // Per-frame power sums.
    double sb_ = 0, sf_ = 0, sh_ = 0, smid_ = 0, sLm_ = 0, sLb_ = 0;

    double peak_ = 0;
    double lv_ = 0;
    double peakS_ = 0;
    double smS_ = 0;
    double pS_ = 0, pSB_ = 0, pF_ = 0, pFB_ = 0, pSE_ = 0;
    double topF_ = -12, topB_ = -16, topE_ = -19;
    bool started_ = false;
    Past<512> slowPast_;
    Past<512> energyPast_;
    Past<4> lsPast_, lbPast_;
    std::int64_t lastH_ = -1'000'000'000;
    double tS_ = -100, tB_ = -100;
    double fmean_ = 0;
    Past<64> hitPast_;

    FFT fft_;
    std::vector<double> re_, im_;
    std::vector<double> win_;
    std::vector<Band> bands_;
    std::array<double, 2> bandCount_{};
    // Three rotating sets of band levels (dB): each frame compares with the set of two frames earlier.
    std::vector<float> sA_, sB_, sC_;
    std::vector<double> bandPower_;
    std::array<double, 2> top2_{1e-12, 1e-12};
    std::int64_t lastSn_ = -1'000'000'000;
    std::int64_t lastNote_ = -1'000'000'000;
    double mM_ = 0;
    double snPeak_ = 0;
    double mV_ = 0;
    double notePeak_ = 0;
    Past<1024> anyPast_;
    double ca_ = 0;
    double sumA_ = 0;
    double snapAvg_ = 0;
    double highFor_ = 0;
    std::int64_t lastFast_ = -1'000'000'000;
    double mp_ = 0;
    std::optional<double> loT_, hiT_;
    double sw_ = 0;
    double melWas_ = 0;
    Past<4> pbPast_, pmPast_;
    double riseTopB_ = -100, riseTopM_ = -100;
    double againstM_ = 0, againstH_ = 0;
    Past<4> fMPast_, fHPast_;
    std::int64_t lastD_ = -1'000'000'000;
    Past<1024> lowPast_, topPast_;

    FFT fftC_;
    std::vector<double> cr_, ci_;
    std::vector<double> winC_;
    int k0_ = 0, k1_ = 0;
    std::vector<int> pitch_;
    // The newest chroma vectors, at most 11, as a ring: entry i (0 = oldest) is chroma_[(chromaHead_ + i) % 11].
    static constexpr int chromaKeep = 11;
    std::array<std::array<double, 12>, chromaKeep> chroma_{};
    int chromaHead_ = 0;
    int chromaCount_ = 0;
    double harmLast_ = 0;
    Past<64> harmPast_;

    std::unique_ptr<Tracker> tracker_;
    std::unique_ptr<Look> look_;

    Frame frame_;
    bool frameReady_ = false;
};

} // namespace quormusic
