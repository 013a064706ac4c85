#pragma once

#include "QuorMusic/Biquad.h"
#include "QuorMusic/InlineList.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace quormusic {

// Where an ear or a beat clock sends its notes (a band it cannot filter, a raised configuration value, one
// line per tempo induction), given to each at construction; empty for none. Called on the owner's thread.
using DebugHook = std::function<void(const std::string&)>;

// A band analyser of an interleaved float sample stream: three fourth-order band-pass filters (bass, snap,
// mid), levels relative to each band's slowly falling peak, hard and soft onsets, a slow bass envelope, a
// novelty measure and accents, one Reading per frame. A value: a copy is an independent analyser, filters
// included.
class Ear {
public:
    struct Config {
        double bandLow = 40; // bass band, Hz
        double bandHigh = 140;
        double snapLow = 2000; // snap band, Hz
        double snapHigh = 8000;
        double midLow = 150; // mid band, Hz
        double midHigh = 1500;
        double frame = 0.01;          // frame length, seconds
        double fastSeconds = 0.03;    // time constant of each band's fast level
        double envelopeSeconds = 1.5; // time constant of the bass envelope
        double peakHalfLife = 4.0;    // half-life of the band peaks and of the novelty rise peaks, seconds
        double pause = 0.05;          // a fast level below this share of the peak is a quiet frame
        double pauseAfter = 1.0;      // seconds of quiet frames after which a peak stops falling
        double onsetRise = 0.35;      // rise needed for a hard onset
        double dipWindow = 0.1;       // seconds over which the dip is taken
        double minLevel = 0.2;        // level a band must exceed for any onset
        double softRise = 0.12;       // rise needed for a soft onset
        double bassShare = 0.3;       // smallest bass-to-mid peak ratio at which bass onsets count
        double refractory = 0.1;      // seconds after a band's onset before its next
        double silence = 0.002;       // a peak at or below this gives level 0
        double accentWindow = 0.08;   // seconds an accent collects strength before it is released
        int noveltyLag = 3;           // length of the novelty history minus one
        double noveltyGamma = 20.0;   // compression factor of the logarithmic band values
    };

    enum class Kind { bass, snap };

    struct Accent {
        Kind kind = Kind::bass;
        double time = 0;     // seconds of the onset frame
        double strength = 0; // largest band level seen while collecting
        double novelty = 0;  // largest novelty seen while collecting
        bool operator==(const Accent&) const = default;
    };

    // Accents still collecting strength. Each band can open one every other frame at most, so with the
    // default windows two are ever open; odd configurations (a long window, no refractory time) are held to
    // this many by releasing the oldest early.
    static constexpr std::size_t maxPending = 16;
    // A frame releases what had to make room for its own new accents plus every collecting one.
    using Accents = InlineList<Accent, maxPending + 2>;

    struct Reading {
        double time = 0;               // seconds of audio at the frame's end
        double level = 0;              // the bass band's level, 0...1
        double envelope = 0;           // the slow bass envelope
        bool onset = false;            // counted bass hard onset
        bool softOnset = false;        // counted bass soft onset
        bool snapOnset = false;        // snap hard onset
        double novelty = 0;            // 0...1
        std::array<double, 3> bands{}; // compressed levels of bass, mid and snap
        Accents accents;               // released in this frame, oldest first
        double bassShare = 0;          // bass peak over mid peak
        bool operator==(const Reading&) const = default;
    };

    // Throws std::invalid_argument for a sample rate or configuration the arithmetic cannot run on (see
    // Ear.cpp). A band whose edges make no stable filter at this rate reads 0 throughout and is reported
    // once, to `debug`.
    Ear(double sampleRate, int channels, const Config& config, const DebugHook& debug = {});

    // Feeds interleaved samples; only whole groups of `channels` samples are used. Returns the readings
    // completed during the call, oldest first.
    std::vector<Reading> push(std::span<const float> samples);
    std::vector<Reading> push(const std::vector<float>& samples);
    // The same, appending to `out`: allocation-free once `out` has room, for callers on a real-time thread.
    void push(std::span<const float> samples, std::vector<Reading>& out);

    const Config& config() const { return config_; }
    double sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    // Seconds of audio pushed.
    double time() const { return static_cast<double>(samplesSeen_) / sampleRate_; }

private:
    struct Band {
        std::array<Biquad, 2> sections{};
        double acc = 0; // sum of squared outputs this frame
        int count = 0;  // samples summed
        double fastAlpha = 0;
        double peakDecay = 0;
        double pause = 0;
        int pauseFrames = 1;
        int quietFrames = 0;
        double silence = 0;
        double onsetRise = 0;
        double softRise = 0;
        double minLevel = 0;
        double refractory = 0;
        bool softOnset = false;
        bool softArmed = true;
        double fast = 0; // smoothed RMS
        double peak = 0;
        double level = 0;
        std::vector<double> dips; // ring of recent levels
        std::size_t dipIndex = 0;
        bool armed = true;
        double lastOnset = -1; // time of the last hard onset

        bool finishFrame(double t);
    };

    struct Pending {
        Kind kind = Kind::bass;
        double time = 0;
        double strength = 0;
        double novelty = 0;
    };

    Band makeBand(double lo, double hi, const char* name, const DebugHook& debug) const;
    // Runs n mono samples through the three bands.
    static void filter(Band& bass, Band& snap, Band& mid, const float* x, int n);
    Reading finishFrame();

    Config config_;
    double sampleRate_;
    int channels_;
    Band bass_;
    Band snap_;
    Band mid_;
    int frameSamples_ = 1;
    int accCount_ = 0;
    std::int64_t samplesSeen_ = 0;
    double envelopeAlpha_ = 0;
    double peakDecay_ = 0;
    double envelope_ = 0;
    // The last noveltyLag + 1 band vectors as a ring: logCount_ of them, the oldest at logHead_ once full.
    std::vector<std::array<double, 3>> logHistory_;
    std::size_t logCount_ = 0;
    std::size_t logHead_ = 0;
    std::array<double, 3> risePeaks_{};
    InlineList<Pending, maxPending> pending_;
};

} // namespace quormusic
