// The music analysis on fixed input, reduced to one digest per path: the tracker on synthetic onsets, the
// whole engine (and so the tracker and the light decisions) on synthesised music, and the band ear driven
// into the beat clock. The analysis must stay bit for bit what it is; a restructuring that moves one
// rounding, reorders one sum or drops one ring entry changes a digest, where the behavioural tests would only
// notice a large change. A digest that changes on purpose (a real change of the analysis) is updated here
// together with that change.
#include "QuorMusic/LookEngine.h"
#include "QuorMusic/Tracker.h"
#include "tests/QuorMusic/EarClockDriver.h"
#include "tests/support/music/Synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quormusic {
namespace {

// FNV-1a over the exact bit patterns of every value fed to it.
struct Digest {
    std::uint64_t h = 0xcbf29ce484222325ull;
    std::uint64_t values = 0;

    void bytes(std::uint64_t v, int count) {
        for (int i = 0; i < count; ++i) {
            h ^= (v >> (8 * i)) & 0xff;
            h *= 0x100000001b3ull;
        }
        ++values;
    }
    void add(double v) { bytes(std::bit_cast<std::uint64_t>(v), 8); }
    void add(std::int64_t v) { bytes(static_cast<std::uint64_t>(v), 8); }
    void add(int v) { add(static_cast<std::int64_t>(v)); }
    void add(bool v) { bytes(v ? 1 : 0, 1); }
    void add(const std::string& s) {
        for (unsigned char c : s)
            bytes(c, 1);
        bytes(0xff, 1);
    }
    template <class T> void add(const std::optional<T>& v) {
        add(v.has_value());
        if (v) add(*v);
    }
    std::string hex() const {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
        return text;
    }
};

// A deterministic generator of our own, so the onsets are the same on every library.
struct Lcg {
    std::uint64_t s;
    double next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(s >> 11) * 0x1p-53;
    }
};

// Onsets that walk the tracker through its paths: a steady duple beat with a half-beat bass and jitter (the
// wide tracker's flywheel), a tempo change, a non-finite stretch, silence and a restart.
struct Onsets {
    double low;
    double top;
    double full;
};
Onsets mixed(std::int64_t n, Lcg& noise) {
    const double jitter = 0.15 * noise.next();
    double low = jitter * 0.3;
    double top = jitter;
    double full = 0.1 + 0.02 * noise.next();
    if (n < 6000) {
        const std::int64_t m = n % 48;
        if (m == 0) low += 2.5 + 0.4 * noise.next();
        if (m == 24) {
            low += 1.2;
            top += 1.4;
        }
        if (m % 12 == 6) top += 0.5 * noise.next();
    } else if (n < 9000) {
        const std::int64_t m = n % 63;
        if (m == 0) low += 2.2;
        if (m == 31) top += 1.2;
        if (n >= 7000 && n < 7030) low = std::numeric_limits<double>::quiet_NaN();
        if (n == 7100) top = std::numeric_limits<double>::infinity();
    } else if (n < 10000) {
        low = top = 0.0;
        full = 0.0005;
    } else {
        const std::int64_t m = n % 55;
        if (m == 0 || m == 27) low += 2.0;
        full = 0.2;
    }
    return {low, top, full};
}

// Compound bars (strong hits at 0 and 120 of 240, weak ones at 80 and 160), then a duple pulse at 80 frames,
// then fast pulses every 38 frames: the compound switch, and an induction that cuts the period to about a
// third between a beat and its placement (the fallback repair).
Onsets compoundThenCut(std::int64_t n, Lcg&) {
    double low = 0.0;
    if (n >= 100 && n < 2500) {
        const std::int64_t m = (n - 100) % 240;
        low = (m == 0 || m == 120) ? 3.0 : (m == 80 || m == 160) ? 1.0 : 0.0;
    } else if (n >= 2500 && n < 2610) {
        low = (n - 2420) % 80 == 0 ? 2.0 : 0.0;
    } else if (n >= 2610) {
        low = (n - 2610) % 38 == 0 ? 3.0 : 0.0;
    }
    if (n >= 9000 && n < 14000) {
        const std::int64_t m = (n - 9000) % 240;
        low = (m == 0 || m == 120) ? 3.0 : (m == 80 || m == 160) ? 1.0 : 0.0;
    }
    return {low, 0.3 * low, 0.1};
}

// A waltz: bars of 180 frames, a strong downbeat and weaker beats two and three (the wide tracker's triple
// meter), then straight quarters (back to four).
Onsets waltzThenQuarters(std::int64_t n, Lcg& noise) {
    double low = 0.0;
    if (n >= 100 && n < 6000) {
        const std::int64_t m = (n - 100) % 180;
        low = m == 0 ? 3.0 : (m == 60 || m == 120) ? 0.5 : 0.0;
    } else if (n >= 6000) {
        low = n % 60 == 0 ? 2.0 + noise.next() : 0.0;
    }
    return {low, 0.3 * low, 0.1};
}

std::string trackerDigest(bool wide, Onsets (*onsets)(std::int64_t, Lcg&), std::int64_t frames) {
    Tracker tracker(wide);
    auto low = std::make_unique<Tracker::Ring>();
    auto top = std::make_unique<Tracker::Ring>();
    Lcg noise{wide ? 7u : 3u};
    Digest d;
    for (std::int64_t n = 0; n < frames; ++n) {
        const Onsets o = onsets(n, noise);
        (*low)[n] = o.low;
        (*top)[n] = o.top;
        const Track t =
            tracker.step(n, static_cast<double>(static_cast<float>(o.low + o.top)), *low, *top, o.full);
        d.add(t.beat);
        d.add(t.period);
        d.add(t.conf);
        d.add(t.next);
        d.add(t.meter);
        d.add(tracker.periodFrames());
        d.add(tracker.nextBeat());
        d.add(tracker.lastBeat());
        d.add(tracker.decideAt());
        d.add(tracker.locked());
        d.add(tracker.home());
        d.add(tracker.compound());
        d.add(tracker.meter());
        d.add(tracker.bestLag());
        d.add(tracker.onsetMean());
        d.add(tracker.lastConf());
        d.add(tracker.fallbackRepairs());
    }
    return d.hex();
}

std::string engineDigest(const LookEngine::Params& params, FFT::Path path) {
    musictest::Score s = musictest::groove({.bpm = 126,
                                            .seconds = 16,
                                            .pattern = musictest::Groove::Pattern::backbeat,
                                            .downbeat = 1.4,
                                            .chords = true});
    s.then(musictest::tempoStep(118, 97, 10)).rest(2).then(musictest::buildUpAndDrop({}));
    constexpr double rate = 44100;
    const std::vector<float> audio = musictest::render(s, rate, 1);
    auto engine = LookEngine::make(rate, 1, params, path);
    Digest d;
    engine->onAnalysis = [&d](const LookEngine::Analysis& a) {
        const auto& h = a.heard;
        for (double v :
             {a.time, a.fullRms, h.level, h.energy, h.fast, h.anyRate, h.mel, h.melLevel, h.between, h.fluxM,
              h.fluxH, a.onset, h.onsetLow, h.onsetTop, a.harm, a.period, a.conf, a.light})
            d.add(v);
        for (bool v : {h.quiet, h.jump, h.busy, h.roll, h.bassless, h.drum, a.beat, a.pulse, a.onGrid})
            d.add(v);
        d.add(a.next);
        d.add(a.meter);
    };
    for (std::size_t at = 0; at < audio.size(); at += 512) {
        engine->push(std::span<const float>(audio.data() + at, std::min<std::size_t>(512, audio.size() - at)),
                     [&d](const LookEngine::Frame& f) {
                         d.add(f.time);
                         d.add(f.light);
                         d.add(f.pulse);
                         d.add(f.onGrid);
                     });
    }
    return d.hex();
}

void addBeat(Digest& d, const BeatClock::Beat& b) {
    d.add(b.predicted);
    d.add(b.position);
    d.add(b.groove);
    d.add(b.strength);
}

std::string earClockDigest(const musictest::Score& score, const BeatClock::Config& config) {
    constexpr double rate = 48000;
    constexpr int channels = 2;
    const std::vector<float> audio = musictest::render(score, rate, channels);
    std::vector<std::string> lines;
    const DebugHook keep = [&lines](const std::string& line) { lines.push_back(line); };
    Ear ear(rate, channels, {}, keep);
    BeatClock clock(config, keep);
    Digest d;
    std::vector<Ear::Reading> readings;
    std::vector<BeatClock::Event> events;
    for (std::size_t i = 0; i < audio.size(); i += 512 * channels) {
        readings.clear();
        ear.push(
            std::span<const float>(audio.data() + i, std::min<std::size_t>(512 * channels, audio.size() - i)),
            readings);
        for (const Ear::Reading& r : readings) {
            for (double v :
                 {r.time, r.level, r.envelope, r.novelty, r.bassShare, r.bands[0], r.bands[1], r.bands[2]})
                d.add(v);
            d.add(r.onset);
            d.add(r.softOnset);
            d.add(r.snapOnset);
            for (const Ear::Accent& a : r.accents) {
                d.add(a.kind == Ear::Kind::bass);
                d.add(a.time);
                d.add(a.strength);
                d.add(a.novelty);
            }
            events.clear();
            earclock::drive(clock, r, events);
            for (const BeatClock::Event& e : events) {
                if (const BeatClock::State* s = e.asState()) {
                    d.add(static_cast<int>(*s));
                } else {
                    addBeat(d, *e.asBeat());
                }
            }
            d.add(static_cast<int>(clock.state()));
            d.add(clock.interval());
            d.add(clock.nextBeat());
            d.add(clock.barKnown());
            d.add(clock.barConfidence());
            d.add(clock.scheduledBeat());
            d.add(clock.scheduledPosition());
            d.add(clock.lockedBy());
            for (const BeatClock::Upcoming& u : clock.upcoming()) {
                d.add(u.time);
                addBeat(d, u.beat);
            }
        }
    }
    for (const std::string& line : lines)
        d.add(line);
    d.add(static_cast<std::int64_t>(lines.size()));
    return d.hex();
}

// Accents without onsets, so only the tempo induction can lock: bass accents on a jittered grid with snares
// between, a tempo change, a stretch of scattered accents and a gap. Every induction's line goes into the
// digest.
std::string inductionDigest(std::uint64_t seed) {
    std::vector<std::string> lines;
    BeatClock clock({}, [&lines](const std::string& line) { lines.push_back(line); });
    Lcg noise{seed};
    Digest d;
    const std::vector<double> bands{0.2, 0.4, 0.1};
    double nextAccent = 0.3;
    for (int frame = 0; frame < 6000; ++frame) {
        const double t = frame * 0.01;
        const double beat = t < 25 ? 0.47 : 0.61;
        while (nextAccent <= t) {
            const bool scattered = t > 40 && t < 48;
            const bool bass = scattered ? noise.next() < 0.5 : std::fmod(nextAccent, 2 * beat) < beat;
            const Ear::Accent a{bass ? Ear::Kind::bass : Ear::Kind::snap, nextAccent + 0.01 * noise.next(),
                                0.3 + 0.7 * noise.next(), noise.next()};
            clock.accent(a);
            nextAccent += scattered ? 0.1 + 0.5 * noise.next() : beat / (noise.next() < 0.2 ? 2 : 1);
        }
        if (t > 52 && t < 55) nextAccent = 55;
        BeatClock::Events events = clock.tick(t, t > 52 && t < 54.5 ? 0.0 : 0.5, bands);
        // Now and then a soft onset near the grid: it can only nudge a lock, never make one.
        if (frame % 23 == 0) {
            for (const BeatClock::Event& e : clock.softOnset(t))
                events.push_back(e);
        }
        for (const BeatClock::Event& e : events) {
            if (const BeatClock::State* s = e.asState()) {
                d.add(static_cast<int>(*s));
            } else {
                addBeat(d, *e.asBeat());
            }
        }
        d.add(static_cast<int>(clock.state()));
        d.add(clock.interval());
        d.add(clock.nextBeat());
        d.add(clock.barConfidence());
        d.add(clock.lockedBy());
    }
    for (const std::string& line : lines)
        d.add(line);
    d.add(static_cast<std::int64_t>(lines.size()));
    return d.hex();
}

TEST(AnalysisDigest, TrackerOnSyntheticOnsets) {
    EXPECT_EQ(trackerDigest(false, mixed, 14000), "ea1fe63df7168027");
    EXPECT_EQ(trackerDigest(true, mixed, 14000), "8afe1ca6d641ad67");
    EXPECT_EQ(trackerDigest(false, compoundThenCut, 15000), "3bdacf7845cb8b65");
    EXPECT_EQ(trackerDigest(true, compoundThenCut, 15000), "0be50224f7c51dc1");
    EXPECT_EQ(trackerDigest(false, waltzThenQuarters, 10000), "b615aedf179fc564");
    EXPECT_EQ(trackerDigest(true, waltzThenQuarters, 10000), "2a94e8dfa97733f5");
}

// The engine's records are the same bits on the portable transform and on the AVX2 one.
class AnalysisDigestPaths : public testing::TestWithParam<FFT::Path> {};

TEST_P(AnalysisDigestPaths, EngineOnSynthesisedMusic) {
    if (GetParam() == FFT::Path::avx2 && !FFT::avx2Available()) GTEST_SKIP() << "no AVX2 here";
    EXPECT_EQ(engineDigest(LookEngine::Params::onTheGrid, GetParam()), "af545621fec432bc");
    EXPECT_EQ(engineDigest(LookEngine::Params::widerBeat, GetParam()), "c552fd21ba35faef");
}

INSTANTIATE_TEST_SUITE_P(Transforms, AnalysisDigestPaths,
                         testing::Values(FFT::Path::automatic, FFT::Path::portable, FFT::Path::avx2),
                         [](const testing::TestParamInfo<FFT::Path>& info) {
                             switch (info.param) {
                             case FFT::Path::automatic:
                                 return "automatic";
                             case FFT::Path::portable:
                                 return "portable";
                             case FFT::Path::avx2:
                                 return "avx2";
                             }
                             return "unknown";
                         });

TEST(AnalysisDigest, EarIntoBeatClockOnSynthesisedMusic) {
    musictest::Score groove =
        musictest::groove({.bpm = 124, .seconds = 20, .clap = true, .downbeat = 1.4, .chords = true});
    groove.rest(3).then(
        musictest::groove({.bpm = 124, .seconds = 8, .pattern = musictest::Groove::Pattern::backbeat}));
    EXPECT_EQ(earClockDigest(groove, {}), "9c0a2fa3941c70e2");

    musictest::Score step = musictest::tempoStep(120, 100, 12);
    step.rest(2).then(musictest::buildUpAndDrop({}));
    EXPECT_EQ(earClockDigest(step, {}), "a0e1596bb3f8a44e");

    BeatClock::Config three;
    three.barBeats = 3;
    EXPECT_EQ(
        earClockDigest(musictest::groove(
                           {.bpm = 150, .seconds = 16, .beatsPerBar = 3, .swing = 2.0 / 3, .downbeat = 1.5}),
                       three),
        "6820cb708540a39c");
}

TEST(AnalysisDigest, BeatClockInductionOnSyntheticAccents) {
    EXPECT_EQ(inductionDigest(11), "36a90866ee3c022c");
    EXPECT_EQ(inductionDigest(12), "41841f39bceba28b");
}

} // namespace
} // namespace quormusic
