#pragma once

// The music analysis engine of the direct music look: interleaved float samples in, one light frame per 10 ms
// of audio out. Per frame it measures loudness at several speeds, a bass punch level, transient hits,
// spectral flux in third-octave bands, harmonic change from a 12-class chroma and a few derived events, hands
// them to the light decisions (`Look`) together with the beat tracker's estimate when a beat grid is wanted,
// and returns Look's light as a `Frame`.
//
// Pure, deterministic and single-threaded: after construction the engine is used on one thread only and never
// locks. `push` allocates nothing, logs nothing and never throws; frames go to a sink (any callable taking
// `const Frame&`). A vector-returning overload exists for tests and tools.

#include "QuorMusic/FFT.h"
#include "QuorMusic/Look.h"
#include "QuorMusic/LookParams.h"
#include "QuorMusic/Past.h"
#include "QuorMusic/RingBuffer.h"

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

    // How the spectra are loaded. Both give the same bits: `bitReversedSlots` writes each windowed sample
    // straight to its slot and runs the butterflies alone; `sampleOrder` loads in order and lets the
    // transform reorder, the former way, kept so that benchmarks can hold the two against each other in one
    // binary.
    enum class Load { bitReversedSlots, sampleOrder };

    // Null for a sample rate outside 8...384 kHz (or not a number) or a channel count below 1; the caller
    // then goes without the direct look. `path` picks the transforms' butterfly code (FFT::Path); every path
    // gives the same frames, bit for bit.
    static std::unique_ptr<LookEngine> make(double sampleRate, int channels, const Params& params,
                                            FFT::Path path = FFT::Path::automatic,
                                            Load load = Load::bitReversedSlots);

    // Throws std::invalid_argument for a sample rate below 100 Hz (a frame would hold no sample) or not
    // finite, and for FFT::Path::avx2 on a processor without AVX2; `channels` below 1 is taken as 1. Rates
    // below 8 kHz are for tests only: some bands then do not exist.
    LookEngine(double sampleRate, int channels, const Params& params, FFT::Path path = FFT::Path::automatic,
               Load load = Load::bitReversedSlots);
    ~LookEngine();
    LookEngine(const LookEngine&) = delete;
    LookEngine& operator=(const LookEngine&) = delete;

    // Consumes whole groups of `channels` interleaved samples (a trailing partial group is ignored) and calls
    // `sink(const Frame&)` for every frame completed, oldest first. Non-finite samples count as 0.
    template <class Sink> void push(std::span<const float> samples, Sink&& sink) {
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
    std::vector<Frame> push(const std::vector<float>& samples) {
        return push(std::span<const float>(samples));
    }

    // Stores the feel into `params` and hands it to the light decisions; effective from the next frame. A
    // value that is not finite counts as 0.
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
    // One-pole coefficients of the per-sample filters, one for each filter state of `SampleFilters` it
    // drives.
    struct FilterCoefficients {
        double bass;          // 150 Hz
        double belowHigh;     // 2 kHz
        double deepEnvelope;  // 25 ms
        double deep;          // 110 Hz
        double highTransient; // 6 ms
        double deepTransient; // 12 ms
        double below700;      // 700 Hz
    };
    // Per-sample filter states.
    struct SampleFilters {
        double bass = 0;          // the input low-passed at 150 Hz
        double belowHigh = 0;     // the input low-passed at 2 kHz; the input minus it is the high band
        double deepOnce = 0;      // `bass` low-passed at 110 Hz...
        double deep = 0;          // ...and once more: the deep bass
        double deepEnvelope = 0;  // 25 ms average of the deep-bass power
        double highTransient = 0; // 6 ms average of the high-band power
        double deepTransient = 0; // 12 ms average of the deep-bass power
        double below700Once = 0, below700 = 0; // the input low-passed twice at 700 Hz
        // `bass` low-passed once more at 150 Hz: its difference from `below700` is the low mid.
        double below150 = 0;
    };
    // Power summed over the samples of the current frame, per band.
    struct FrameSums {
        double bass = 0, full = 0, high = 0, mid = 0, lowMid = 0, deep = 0;
    };
    // The frame's band levels taken from the sums.
    struct FramePowers {
        double bassRms, highRms, fullRms, midRms, deepEnvelopeRms;
        double deepPower, lowMidPower; // mean power per sample
        double highDb, deepDb;         // the transient envelopes, dB
    };

    // Bass punch: the bass level against its decaying peak.
    struct BassPunch {
        double peak = 0;
        double level = 0;
    };
    // The smoothed high-band level against its decaying peak.
    struct HighBand {
        double smoothed = 0;
        double peak = 0;
    };
    // Loudness at a slow and a fast speed against the slowly falling tops of the slow levels (dB); nothing
    // moves before the first frame with sound.
    struct Loudness {
        double slowFull = 0, slowBass = 0, slowDeep = 0; // powers
        double fastFull = 0, fastDeep = 0;
        double topFull = -12, topBass = -16, topDeep = -19;
        bool started = false;
        Past<512> slowFullDb;
        Past<512> energy;
    };
    // What the loudness stage decides besides the record's fields.
    struct LoudnessFlags {
        bool loud10;
        bool loud6;
    };
    // Transient hits: rises of the high and deep-bass envelopes over two frames.
    struct TransientHits {
        Past<4> highDb, deepDb;
        double highTop = -100, deepTop = -100; // falling tops, dB
        double riseMean = 0;
        std::int64_t last = -1'000'000'000;
        Past<64> hits; // 1 on a hit frame
    };
    // Third-octave band levels (dB) in three rotating sets: each frame compares with the set of two frames
    // earlier.
    struct BandLevels {
        std::vector<float> twoAgo, oneAgo, now;
        std::vector<double> power;
        std::array<double, 2> top{1e-12, 1e-12}; // falling peak band power, low and high group
    };
    // Snaps (sudden flux across the bands) and note events (mid flux), each against its running mean.
    struct SnapsAndNotes {
        double snapPeak = 0, snapMean = 0;
        double notePeak = 0, noteMean = 0;
        std::int64_t lastSnap = -1'000'000'000;
        std::int64_t lastNote = -1'000'000'000;
    };
    // Hits per second over the last half second, and its mean between 6 s and 2 s ago.
    struct HitRate {
        double recent = 0; // hits among the last 50 frames
        double lagSum = 0;
        Past<1024> rates;
    };
    struct Busy {
        double highAverage = 0;   // smoothed relative high level
        double strongBassFor = 0; // seconds the bass punch has stayed at 0.55 or above
        std::int64_t lastDense = -1'000'000'000;
    };
    // The mid level within its adaptive range, and the decaying note pulse.
    struct Melody {
        double power = 0;
        std::optional<double> floorDb, ceilingDb;
        double pulse = 0;
        double previous = 0; // the previous frame's pulse, single precision
    };
    // Deep-bass and low-mid rises over two frames.
    struct Rises {
        Past<4> deepPower, lowMidPower;
        double deepTop = -100, lowMidTop = -100; // falling tops of their two-frame levels, dB
    };
    struct Rise {
        double bass;
        bool midHit;
    };
    // Band flux relative to its adaptive references, and the onsets the tracker reads.
    struct Onsets {
        double midReference = 0, highReference = 0;
        Past<4> midRelative, highRelative;
        Past<1024> low, top;
    };
    struct RelativeFlux {
        double mid;
        double high;
    };
    // Harmonic change between the older and the newer half second of 12-class chroma.
    struct HarmonicChange {
        // The newest chroma vectors, at most 11, oldest first.
        static constexpr std::size_t keep = 11;
        RingBuffer<std::array<double, 12>, keep> chroma;
        double last = 0;
        Past<64> past;
    };

    // Feeds up to `groups` sample groups, stopping right after a group that completes a frame (then
    // `frameReady_` is set and `frame_` holds it). Returns the number of groups consumed.
    std::size_t feed(const float* groups, std::size_t count);
    template <int Width> std::size_t feedGroups(const float* groups, std::size_t count);
    void finishFrame();

    // The stages of a frame, in their order; each fills its fields of the record.
    FramePowers takeFrameSums();
    double measureBassPunch(double bassRms);
    double measureHighBand(double highRms);
    LoudnessFlags measureLoudness(std::int64_t k, const FramePowers& p, Heard& heard);
    bool detectTransientHit(std::int64_t k, const FramePowers& p);
    void measureBandFlux(Heard& heard);
    double measureSnapsAndNotes(std::int64_t k, Heard& heard); // the note strength
    double measureHitRate(std::int64_t k, Heard& heard);       // the lagged rate
    void measureBusy(std::int64_t k, double highRel, double lagRate, LoudnessFlags loud, Heard& heard);
    void measureMelody(const FramePowers& p, double noteStrength, Heard& heard);
    Rise measureRises(std::int64_t k, const FramePowers& p);
    RelativeFlux measureOnsets(std::int64_t k, double bassRise, Heard& heard);
    void detectDrum(std::int64_t k, Rise rise, RelativeFlux rel, Heard& heard);
    void measureHarmonicChange(std::int64_t k);
    void completeHeard(std::int64_t k, double fullRms, Heard& heard);
    void report(const Heard& heard, const std::optional<Track>& track, double fullRms);

    // The newest window.size() samples times the window, transformed into re and im (sound before the start
    // counts as silence).
    void spectrum(const FFT& fft, const std::vector<double>& window, std::vector<double>& re,
                  std::vector<double>& im) const;
    void flushSubnormals();

    double sampleRate_;
    int channels_;
    Params params_;
    Load load_;
    std::int64_t frames_ = 0;

    double hop_;
    std::int64_t samplesSeen_ = 0;
    std::int64_t frameFirst_ = 0;
    std::int64_t frameEnd_;
    std::array<float, 4096> samples_{};

    FilterCoefficients coefficients_;
    SampleFilters filters_;
    FrameSums sums_;

    BassPunch bassPunch_;
    HighBand highBand_;
    Loudness loudness_;
    TransientHits transients_;

    FFT fft_;
    std::vector<double> re_, im_;
    std::vector<double> win_;
    std::vector<Band> bands_;
    std::array<double, 2> bandCount_{};
    BandLevels bandLevels_;
    SnapsAndNotes snapsAndNotes_;
    HitRate hitRate_;
    Busy busy_;
    Melody melody_;
    Rises rises_;
    Onsets onsets_;
    std::int64_t lastDrum_ = -1'000'000'000;

    FFT fftC_;
    std::vector<double> cr_, ci_;
    std::vector<double> winC_;
    int k0_ = 0, k1_ = 0;
    std::vector<int> pitch_;
    HarmonicChange harmonic_;

    std::unique_ptr<Tracker> tracker_;
    std::unique_ptr<Look> look_;

    Frame frame_;
    bool frameReady_ = false;
};

} // namespace quormusic
