/*
 * Builds artificial music whose beat times are known exactly, and turns it into audio samples. The
 * builders return a Score that holds the hits to play next to the beats, downbeats and named marks
 * a test can compare against. Sections are joined with Score::then, which moves the second one
 * behind the first, before render mixes the hits to mono and copies the result to each channel.
 * The remaining functions work on finished sample buffers, changing their level, clipping, offset
 * or content.
 */
#include "tests/support/music/Synth.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace musictest {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// xorshift32: the only source of noise, seeded per hit so that a score renders the same every time.
class Noise {
public:
    // A state of zero would stay zero through every shift and xor, so it is replaced by a fixed
    // nonzero value.
    explicit Noise(std::uint32_t seed) : state_(seed == 0 ? 0x6d2b79f5u : seed) {}
    double next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        // The state runs from 1 to 2^32 - 1, so dividing by 2^31 and subtracting 1 gives values
        // strictly between -1 and 1; a state of 2^31 gives 0.
        return static_cast<double>(state_) / 2147483648.0 - 1.0; // -1 ... 1
    }

private:
    std::uint32_t state_;
};

std::uint32_t seedFor(std::size_t index) {
    // The multiplier is odd, so different 32-bit indices keep different seeds. The seed follows
    // the hit's position in the list: inserting a hit changes the noise of those after it.
    return static_cast<std::uint32_t>((index + 1) * 0x9e3779b9u) ^ 0x5eed1234u;
}

// How long a hit sounds (seconds) before it is below audibility.
double voiceLength(const Hit& h) {
    // Each length spans at least seven time constants of the voice's slowest decay. The kick's 0.7
    // s against 0.1 s leaves e^-7, about 0.0009 of its starting level, so the cut makes no audible
    // click. A slower decay in renderHit needs a longer time here.
    switch (h.voice) {
    case Voice::kick:
        return 0.7;
    case Voice::snare:
        return 0.6;
    case Voice::hat:
        return 0.2;
    case Voice::click:
        return 0.03;
    case Voice::tone:
        return std::max(0.0, h.length) + 0.35;
    }
    return 0.0;
}

// Adds one hit into the mono mix.
void renderHit(const Hit& h, std::size_t index, double rate, std::vector<double>& mix) {
    const auto total = static_cast<std::int64_t>(mix.size());
    const std::int64_t start = std::llround(h.time * rate);
    if (start >= total) {
        return;
    }
    const std::int64_t count = std::llround(voiceLength(h) * rate);
    Noise noise(seedFor(index));
    // The kick's pitch falls while it sounds, so its phase is summed sample by sample; multiplying
    // the current frequency by tau would bend the pitch wrongly.
    double phase = 0.0;
    double prev1 = 0.0;
    double prev2 = 0.0;
    for (std::int64_t j = 0; j < count; ++j) {
        const std::int64_t at = start + j;
        // Tails are cut at the end of the whole mix, not at the end of a section, so a hit may
        // ring on into the section joined after it.
        if (at >= total) {
            break;
        }
        const double tau = static_cast<double>(j) / rate;
        double v = 0.0;
        switch (h.voice) {
        case Voice::kick: {
            // The sweep starts at 150 Hz and settles at 50 Hz; after 30 ms it is at about 87 Hz.
            // The noise term below fades within a few milliseconds and sharpens the attack.
            const double f = 50.0 + 100.0 * std::exp(-tau / 0.03);
            v = 0.5 * std::sin(phase) * std::exp(-tau / 0.1) + 0.08 * noise.next() * std::exp(-tau / 0.003);
            phase += kTwoPi * f / rate;
            break;
        }
        case Voice::snare: {
            const double x = noise.next();
            const double high = x - prev1; // first difference: noise tilted toward the highs
            prev1 = x;
            v = 0.15 * std::sin(kTwoPi * 190.0 * tau) * std::exp(-tau / 0.06) +
                0.1 * high * std::exp(-tau / 0.08);
            break;
        }
        case Voice::hat: {
            const double x = noise.next();
            const double high = 0.5 * (x - 2.0 * prev1 + prev2); // second difference: only the highs
            // The older sample must be moved first, or both would hold the newest one and the
            // second difference would be lost.
            prev2 = prev1;
            prev1 = x;
            v = 0.08 * high * std::exp(-tau / 0.02);
            break;
        }
        case Voice::click:
            v = 0.5 * std::sin(kTwoPi * 1500.0 * tau) * std::exp(-tau / 0.004);
            break;
        case Voice::tone: {
            const double held = std::max(0.0, h.length);
            // The 10 ms ramp avoids a click at the start, and the release fades with a 50 ms
            // constant. A tone of zero length is still heard: ramp and release overlap, reaching
            // about 0.82 after 10 ms.
            double env = std::min(1.0, tau / 0.01);
            if (tau > held) {
                env *= std::exp(-(tau - held) / 0.05);
            }
            const double w = kTwoPi * h.pitch * tau;
            v = 0.05 * env * (std::sin(w) + 0.5 * std::sin(2.0 * w) + 0.25 * std::sin(3.0 * w));
            break;
        }
        }
        // Hits are summed without a limit, so dense passages can go beyond 1; setPeakDb can bring
        // the level back.
        mix[static_cast<std::size_t>(at)] += h.gain * v;
    }
}

// Four chords, one per bar in turn, as fundamentals in Hz (A minor, F, C, G): each differs from the next in
// pitch classes, so harmonic change peaks at bar starts.
constexpr double kChords[4][3] = {
    {220.0, 261.63, 329.63},
    {174.61, 220.0, 261.63},
    {261.63, 329.63, 392.0},
    {196.0, 246.94, 293.66},
};

} // namespace

std::vector<double> Score::times(Voice voice) const {
    std::vector<double> out;
    for (const Hit& h : hits) {
        if (h.voice == voice) {
            out.push_back(h.time);
        }
    }
    // Hits are not stored in time order: groove adds a beat's off-beat hat before the chord tones
    // that start on the beat itself.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<double> Score::onsets() const {
    std::vector<double> all;
    all.reserve(hits.size());
    for (const Hit& h : hits) {
        all.push_back(h.time);
    }
    std::sort(all.begin(), all.end());
    std::vector<double> out;
    for (double t : all) {
        // Times are compared with the last one kept, not with their direct neighbour. Of 0, 0.0006
        // and 0.0012 s, the first and the last remain.
        if (out.empty() || t - out.back() >= 0.001) {
            out.push_back(t);
        }
    }
    return out;
}

double Score::mark(std::string_view name) const {
    for (const Mark& m : marks) {
        if (m.name == name) {
            return m.time;
        }
    }
    // NaN marks an unknown name, because 0 is a valid time. It fails every equality and ordering
    // comparison. With repeated names the first mark wins.
    return std::numeric_limits<double>::quiet_NaN();
}

Score& Score::then(const Score& next) {
    // The old length is the offset for everything appended, so a mark at 0 in a section joined to
    // 8 s of music ends up at 8 s. The length grows only after the copying.
    const double shift = seconds;
    for (Hit h : next.hits) {
        h.time += shift;
        hits.push_back(h);
    }
    for (double b : next.beats) {
        beats.push_back(b + shift);
    }
    for (double b : next.downbeats) {
        downbeats.push_back(b + shift);
    }
    for (Mark m : next.marks) {
        m.time += shift;
        marks.push_back(m);
    }
    seconds += next.seconds;
    return *this;
}

Score& Score::rest(double s) {
    // The added time holds neither hits nor beats; a negative value adds nothing.
    seconds += std::max(0.0, s);
    return *this;
}

Score groove(const Groove& g) {
    Score s;
    const int perBar = std::max(1, g.beatsPerBar);
    const double beat = 60.0 / g.bpm;
    const double lead = std::max(0.0, g.lead);
    // Only whole bars are made, and at least one. At 120 bpm with four beats to a bar and no lead,
    // 7 s gives three bars, or 6 s. The small term keeps a length of exactly n bars from being
    // rounded down to n - 1.
    const int bars = std::max(1, static_cast<int>(std::floor((g.seconds - lead) / (beat * perBar) + 1e-9)));
    const int count = bars * perBar;
    s.seconds = lead + count * beat;
    for (int b = 0; b < count; ++b) {
        const double t = lead + b * beat;
        const int inBar = b % perBar;
        s.beats.push_back(t);
        if (inBar == 0) {
            s.downbeats.push_back(t);
        }
        const double kickGain = g.gain * (inBar == 0 ? g.downbeat : 1.0);
        const bool even = inBar % 2 == 1; // beats 2 and 4, counting from 1
        // Here the kick plays on each beat and the snare may join it at the same time. The other
        // pattern alternates the two and ignores the clap setting.
        if (g.pattern == Groove::Pattern::fourOnTheFloor) {
            s.hits.push_back({t, Voice::kick, kickGain});
            if (g.clap && even) {
                s.hits.push_back({t, Voice::snare, g.gain});
            }
        } else if (even) {
            s.hits.push_back({t, Voice::snare, g.gain});
        } else {
            s.hits.push_back({t, Voice::kick, kickGain});
        }
        if (g.hats) {
            s.hits.push_back({t, Voice::hat, 0.8 * g.gain});
            // Swing is a fraction of the beat: 0.5 puts this hat halfway, 0.25 s after the beat at
            // 120 bpm.
            s.hits.push_back({t + g.swing * beat, Voice::hat, 0.6 * g.gain});
        }
        if (g.chords && inBar == 0) {
            const auto& chord = kChords[(b / perBar) % 4];
            for (double f : chord) {
                // The tone is released 50 ms before the bar ends, so the old chord is already
                // fading when the next one starts.
                s.hits.push_back({t, Voice::tone, g.gain, f, perBar * beat - 0.05});
            }
        }
    }
    return s;
}

Score clicks(double bpm, double seconds, int beatsPerBar, double downbeat) {
    Score s;
    const int perBar = std::max(1, beatsPerBar);
    const double beat = 60.0 / bpm;
    const int bars = std::max(1, static_cast<int>(std::floor(seconds / (beat * perBar) + 1e-9)));
    const int count = bars * perBar;
    s.seconds = count * beat;
    for (int b = 0; b < count; ++b) {
        const double t = b * beat;
        s.beats.push_back(t);
        const bool first = b % perBar == 0;
        if (first) {
            s.downbeats.push_back(t);
        }
        // The downbeat value is the gain of the bar's first click itself, while groove multiplies
        // it with the general gain.
        s.hits.push_back({t, Voice::click, first ? downbeat : 1.0});
    }
    return s;
}

Score tempoStep(double fromBpm, double toBpm, double secondsEach) {
    Score s = groove({.bpm = fromBpm, .seconds = secondsEach});
    // The first part is cut to whole bars, so the step may come before secondsEach: at 100 bpm and
    // four beats to a bar, 10 s become 9.6 s. The time must be read before then() lengthens the
    // score.
    const double at = s.seconds;
    s.then(groove({.bpm = toBpm, .seconds = secondsEach}));
    s.marks.push_back({"step", at});
    return s;
}

Score buildUpAndDrop(const BuildUp& b) {
    const double beat = 60.0 / b.bpm;
    const double bar = 4.0 * beat;
    Score s = groove({.bpm = b.bpm, .seconds = b.grooveBars * bar, .clap = true});

    Score roll;
    // Three bars are the least that show all three snare densities: 4 hits in the first bar, 8 in
    // the second and 16 in each later one.
    const int bars = std::max(3, b.buildBars);
    roll.seconds = bars * bar;
    const int total = bars * 4;
    for (int i = 0; i < total; ++i) {
        roll.beats.push_back(i * beat);
        if (i % 4 == 0) {
            roll.downbeats.push_back(i * beat);
        }
    }
    for (int i = 0; i < bars; ++i) {
        const int perBeat = i == 0 ? 1 : (i == 1 ? 2 : 4);
        for (int k = 0; k < 4 * perBeat; ++k) {
            const double t = i * bar + k * beat / perBeat;
            // The gain climbs from 1.2 towards 2.4 over the roll; with four bars the last hit gets
            // about 2.38.
            roll.hits.push_back({t, Voice::snare, 1.2 + 1.2 * t / roll.seconds});
        }
    }
    roll.marks.push_back({"build", 0.0});
    s.then(roll);

    const double gap = std::max(0.0, b.gapBeats) * beat;
    Score silent;
    silent.seconds = gap;
    // The beat grid goes on through the silence although nothing sounds. The margin keeps out a
    // beat at the very end, which would double the drop's first beat.
    for (double t = 0.0; t < gap - 1e-9; t += beat) {
        silent.beats.push_back(t);
    }
    silent.marks.push_back({"gap", 0.0});
    s.then(silent);

    Score drop = groove({.bpm = b.bpm, .seconds = std::max(1, b.dropBars) * bar, .clap = true});
    drop.marks.push_back({"drop", 0.0});
    s.then(drop);
    return s;
}

std::vector<float> render(const Score& score, double sampleRate, int channels) {
    const int ch = std::max(1, channels);
    // One group is one sample for each channel, so 2 s at 48000 Hz make 96000 groups. A negative
    // length gives an empty buffer.
    const auto groups =
        static_cast<std::size_t>(std::max<long long>(0, std::llround(score.seconds * sampleRate)));
    std::vector<double> mix(groups, 0.0);
    for (std::size_t i = 0; i < score.hits.size(); ++i) {
        renderHit(score.hits[i], i, sampleRate, mix);
    }
    std::vector<float> out(groups * static_cast<std::size_t>(ch));
    for (std::size_t i = 0; i < groups; ++i) {
        const auto v = static_cast<float>(mix[i]);
        for (int c = 0; c < ch; ++c) {
            out[i * static_cast<std::size_t>(ch) + static_cast<std::size_t>(c)] = v;
        }
    }
    return out;
}

std::vector<float> silence(double seconds, double sampleRate, int channels) {
    const auto groups = static_cast<std::size_t>(std::max<long long>(0, std::llround(seconds * sampleRate)));
    return std::vector<float>(groups * static_cast<std::size_t>(std::max(1, channels)), 0.0f);
}

double peakDb(const std::vector<float>& audio) {
    double peak = 0.0;
    for (float x : audio) {
        if (std::isfinite(x)) {
            peak = std::max(peak, static_cast<double>(std::fabs(x)));
        }
    }
    // Full scale 1.0 is 0 dB and 0.5 is about -6 dB. NaN and infinite samples are skipped, and an
    // empty or silent buffer gives minus infinity.
    return peak > 0.0 ? 20.0 * std::log10(peak) : -std::numeric_limits<double>::infinity();
}

void setPeakDb(std::vector<float>& audio, double db) {
    const double now = peakDb(audio);
    // Silence has no level to scale from, so it is left as it is.
    if (!std::isfinite(now)) {
        return;
    }
    const double factor = std::pow(10.0, (db - now) / 20.0);
    for (float& x : audio) {
        x = static_cast<float>(x * factor);
    }
}

void overdrive(std::vector<float>& audio, double drive) {
    for (float& x : audio) {
        // Peaks are flattened, not scaled down: with a drive of 4, a sample of 0.5 becomes 1.
        x = static_cast<float>(std::clamp(x * drive, -1.0, 1.0));
    }
}

void addDc(std::vector<float>& audio, float offset) {
    for (float& x : audio) {
        x += offset;
    }
}

void poison(std::vector<float>& audio, double sampleRate, int channels, double from, double seconds) {
    const auto ch = static_cast<std::size_t>(std::max(1, channels));
    // Start and length are rounded to whole groups before multiplying by the channels, so the
    // damage begins on a group's first channel.
    const auto first = static_cast<std::size_t>(std::max<long long>(0, std::llround(from * sampleRate))) * ch;
    const auto count =
        static_cast<std::size_t>(std::max<long long>(0, std::llround(seconds * sampleRate))) * ch;
    const float bad[3] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
    for (std::size_t i = first; i < first + count && i < audio.size(); ++i) {
        // The three values alternate by sample, not by group: in stereo the first group gets NaN
        // and plus infinity, the second minus infinity and NaN. The loop stops at the buffer's
        // end.
        audio[i] = bad[(i - first) % 3];
    }
}

void append(std::vector<float>& a, const std::vector<float>& b) {
    // Both buffers need the same rate and channel count, since nothing is converted. Unlike
    // Score::then, this lets no tail ring across the join.
    a.insert(a.end(), b.begin(), b.end());
}

} // namespace musictest
