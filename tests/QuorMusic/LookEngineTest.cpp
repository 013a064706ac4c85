// The music analysis engine: frame grid, sample intake, tables, per-frame measures and their invariants.
#include "QuorMusic/LookEngine.h"

#include "tests/support/music/Synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <stdexcept>
#include <vector>

namespace quormusic {
namespace {

using Params = LookEngine::Params;
using Analysis = LookEngine::Analysis;
using Frame = LookEngine::Frame;

// Every frame and every per-frame record of one run.
struct Run {
    std::vector<Frame> frames;
    std::vector<Analysis> records;
};

Run analyse(const std::vector<float>& audio, double rate, int channels, const Params& p, std::size_t block,
            FFT::Path path = FFT::Path::automatic,
            LookEngine::Load load = LookEngine::Load::bitReversedSlots) {
    LookEngine e(rate, channels, p, path, load);
    Run run;
    e.onAnalysis = [&run](const Analysis& a) { run.records.push_back(a); };
    const std::size_t step = block * static_cast<std::size_t>(channels);
    for (std::size_t at = 0; at < audio.size(); at += step) {
        const std::size_t len = std::min(step, audio.size() - at);
        e.push(std::span<const float>(audio.data() + at, len),
               [&run](const Frame& f) { run.frames.push_back(f); });
    }
    return run;
}

// Four bars (7.7 s) of drums with chords, with 0.3 s of poisoned samples at 7 s.
std::vector<float> music(double rate, int channels) {
    musictest::Groove g;
    g.bpm = 124;
    g.seconds = 9;
    g.chords = true;
    g.clap = true;
    auto audio = musictest::render(musictest::groove(g), rate, channels);
    musictest::poison(audio, rate, channels, 7.0, 0.3);
    return audio;
}

TEST(LookEngine, FactoryRefusesRatesAndChannels) {
    struct Case {
        double rate;
        int channels;
        bool made;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {48000, 2, true},     {8000, 1, true},   {384000, 8, true},  {7999.99, 2, false},
        {384000.5, 2, false}, {0, 2, false},     {-48000, 2, false}, {nan, 2, false},
        {inf, 2, false},      {48000, 0, false}, {48000, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        auto e = LookEngine::make(c.rate, c.channels, Params::widerBeat);
        ASSERT_EQ(e != nullptr, c.made);
        if (e) {
            EXPECT_EQ(e->sampleRate(), c.rate);
            EXPECT_EQ(e->channels(), c.channels);
            EXPECT_EQ(e->params(), Params::widerBeat);
            EXPECT_EQ(e->frames(), 0);
        }
    }
    // The constructor itself takes a missing channel count as one and refuses rates it cannot frame.
    EXPECT_EQ(LookEngine(48000, 0, Params{}).channels(), 1);
    EXPECT_THROW(LookEngine(nan, 2, Params{}), std::invalid_argument);
    EXPECT_THROW(LookEngine(50, 2, Params{}), std::invalid_argument);
}

TEST(LookEngine, Presets) {
    const Params d;
    EXPECT_EQ(d.punch, 0.8);
    EXPECT_EQ(d.quiet, 0.7);
    EXPECT_EQ(d.flutter, 0.7);
    EXPECT_EQ(d.breathe, 1.0);
    EXPECT_EQ(d.accent, 0.5);
    EXPECT_EQ(d.between, 0.0);
    EXPECT_FALSE(d.fast);
    EXPECT_EQ(d.burst, 5.0);
    EXPECT_FALSE(d.grid);
    EXPECT_EQ(d.dark, 0.3);
    EXPECT_EQ(d.bar, 0.5);
    EXPECT_EQ(d.entry, 1.0);
    EXPECT_EQ(d.ring, 0.0);
    EXPECT_EQ(d.relock, 1.0);
    EXPECT_FALSE(d.wide);

    EXPECT_EQ(Params::newMix, d);
    Params grid = d;
    grid.grid = true;
    EXPECT_EQ(Params::onTheGrid, grid);
    grid.wide = true;
    EXPECT_EQ(Params::widerBeat, grid);
    grid.burst = 15;
    EXPECT_EQ(Params::application, grid);
}

// Frame k ends at sample floor(hop (k + 1)); its time is that count over the rate.
TEST(LookEngine, FrameGrid) {
    struct Case {
        double rate;
        std::vector<std::int64_t> lengths; // of the first frames
    };
    const Case cases[] = {
        {48000, {480, 480, 480, 480}},
        {44100, {441, 441, 441, 441}},
        {22050, {220, 221, 220, 221}},
        {8000, {80, 80, 80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        LookEngine e(c.rate, 1, Params{});
        const float one = 0.1f;
        std::int64_t pushed = 0, lastEnd = 0;
        for (std::size_t k = 0; k < c.lengths.size(); ++k) {
            std::vector<Frame> got;
            while (got.empty()) {
                got = e.push(std::span<const float>(&one, 1));
                ++pushed;
            }
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(pushed - lastEnd, c.lengths[k]) << "frame " << k;
            EXPECT_EQ(got[0].time, static_cast<double>(pushed) / c.rate);
            EXPECT_EQ(e.frames(), static_cast<std::int64_t>(k) + 1);
            lastEnd = pushed;
        }
    }
    // The first frame at 48 kHz comes with the 480th sample, at 0.01 s.
    LookEngine e(48000, 1, Params{});
    const std::vector<float> a(479, 0.0f), b(1, 0.0f);
    EXPECT_TRUE(e.push(a).empty());
    const auto f = e.push(b);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].time, 0.01);
}

// One push may finish several frames; a partial frame carries over; only whole sample groups count.
TEST(LookEngine, BlocksAndGroups) {
    LookEngine e(48000, 2, Params{});
    const std::vector<float> block(2048 * 2, 0.0f);
    EXPECT_EQ(e.push(block).size(), 4u); // 2048 groups: frames end at 480, 960, 1440, 1920
    EXPECT_EQ(e.push(block).size(), 4u); // 4096: 2400 ... 3840
    EXPECT_EQ(e.push(block).size(), 4u); // 6144: 4320 ... 5760
    EXPECT_EQ(e.push(block).size(), 5u); // 8192: 6240 ... 8160
    EXPECT_EQ(e.frames(), 17);

    // A trailing partial group is ignored, and fewer samples than one group change nothing.
    const auto reference = analyse(std::vector<float>(4 * 960 * 2, 0.25f), 48000, 2, Params{}, 960);
    LookEngine odd(48000, 2, Params{});
    std::vector<Analysis> records;
    odd.onAnalysis = [&](const Analysis& a) { records.push_back(a); };
    const std::vector<float> group(2 * 960 + 1, 0.25f), lone(1, 0.25f);
    for (int i = 0; i < 4; ++i) {
        odd.push(lone);
        odd.push(group);
    }
    ASSERT_EQ(records.size(), reference.records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i], reference.records[i]) << i;
}

// The same audio in blocks of any size gives the same frames and records, bit for bit.
TEST(LookEngine, BlockSplitInvariance) {
    for (double rate : {48000.0, 44100.0, 22050.0}) {
        const auto audio = music(rate, 2);
        for (const Params& p : {Params::widerBeat, Params::newMix}) {
            const auto whole = analyse(audio, rate, 2, p, audio.size());
            ASSERT_EQ(whole.frames.size(), 774u);
            for (std::size_t block : {1u, 7u, 480u, 512u, 4096u}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, grid " << p.grid << ", blocks of " << block);
                const auto split = analyse(audio, rate, 2, p, block);
                ASSERT_EQ(split.frames.size(), whole.frames.size());
                ASSERT_EQ(split.records.size(), whole.records.size());
                for (std::size_t i = 0; i < whole.frames.size(); ++i) {
                    ASSERT_EQ(split.frames[i], whole.frames[i]) << "frame " << i;
                    ASSERT_EQ(split.records[i], whole.records[i]) << "frame " << i;
                }
            }
        }
    }
}

TEST(LookEngine, BandTables) {
    using Band = LookEngine::Band;
    const std::vector<std::pair<int, int>> shared{
        {4, 4},   {5, 5},   {6, 7},   {8, 9},   {10, 12}, {13, 15},  {16, 19},   {20, 24},  {25, 30},
        {31, 38}, {39, 48}, {49, 61}, {62, 77}, {78, 97}, {98, 122}, {123, 154}, {155, 194}};
    std::vector<Band> at48, at44;
    for (std::size_t i = 0; i < shared.size(); ++i) {
        at48.push_back({shared[i].first, shared[i].second, i >= 11});
        at44.push_back({shared[i].first, shared[i].second, i >= 12});
    }
    at48.push_back({195, 213, true});
    at44.push_back({195, 232, true});
    EXPECT_EQ(LookEngine(48000, 2, Params{}).bands(), at48);
    EXPECT_EQ(LookEngine(44100, 2, Params{}).bands(), at44);
}

TEST(LookEngine, ChromaTables) {
    struct Case {
        double rate;
        int first, last;
    };
    for (const Case& c : {Case{48000, 5, 85}, Case{44100, 6, 92}}) {
        SCOPED_TRACE(c.rate);
        LookEngine e(c.rate, 2, Params{});
        EXPECT_EQ(e.chromaFirst(), c.first);
        EXPECT_EQ(e.chromaLast(), c.last);
        const double width = c.rate / 4096;
        for (int m = c.first; m <= c.last; ++m) {
            // The pitch class of the nearest equal-tempered note, A = 0.
            const double semis = 12 * std::log2(m * width / 440);
            const int expected = ((static_cast<int>(std::lround(semis)) % 12) + 12) % 12;
            if (std::abs(semis - std::round(semis)) < 0.49) {
                EXPECT_EQ(e.pitchClass(m), expected) << "bin " << m;
            }
            EXPECT_GE(e.pitchClass(m), 0);
            EXPECT_LT(e.pitchClass(m), 12);
        }
    }
    // Bin 38 at 48 kHz is 445 Hz (A); bin 20 is 234 Hz (A sharp, below the 247 Hz B).
    LookEngine e(48000, 2, Params{});
    EXPECT_EQ(e.pitchClass(38), 0);
    EXPECT_EQ(e.pitchClass(20), 1);
}

// Digital silence: the engine never starts, and the light decisions still run every frame.
TEST(LookEngine, SilenceFromTheStart) {
    const auto run = analyse(std::vector<float>(48000 * 5, 0.0f), 48000, 1, Params::widerBeat, 512);
    ASSERT_EQ(run.records.size(), 500u);
    for (const auto& a : run.records) {
        ASSERT_EQ(a.heard.energy, 0.0);
        ASSERT_EQ(a.heard.fast, 0.0);
        ASSERT_EQ(a.heard.level, 0.0);
        ASSERT_TRUE(a.heard.quiet);
        ASSERT_FALSE(a.heard.roll || a.heard.drum || a.heard.jump || a.pulse);
    }
    EXPECT_LT(run.frames[1].light, run.frames[0].light);    // springing down toward the glow...
    EXPECT_GT(run.frames[499].light, run.frames[99].light); // ...and back up after a quiet second
}

// Equal and opposite channels cancel; the mean of the channels is what is analysed.
TEST(LookEngine, ChannelsAreAveraged) {
    const auto mono = musictest::render(musictest::groove({.bpm = 120, .seconds = 4}), 48000, 1);
    std::vector<float> opposite, pair, meanOfPair, triple, meanOfTriple;
    for (float x : mono) {
        opposite.insert(opposite.end(), {x, -x});
        pair.insert(pair.end(), {x, 0.5f * x});
        meanOfPair.push_back((x + 0.5f * x) / 2.0f);
        triple.insert(triple.end(), {x, 0.5f * x, -0.25f * x});
        meanOfTriple.push_back((0.0f + x + 0.5f * x + -0.25f * x) / 3.0f);
    }
    const auto cancelled = analyse(opposite, 48000, 2, Params::widerBeat, 512);
    const auto silent = analyse(std::vector<float>(mono.size(), 0.0f), 48000, 1, Params::widerBeat, 512);
    ASSERT_EQ(cancelled.records.size(), silent.records.size());
    for (std::size_t i = 0; i < silent.records.size(); ++i)
        ASSERT_EQ(cancelled.records[i], silent.records[i]);

    const auto stereo = analyse(pair, 48000, 2, Params::widerBeat, 512);
    const auto averaged = analyse(meanOfPair, 48000, 1, Params::widerBeat, 512);
    ASSERT_EQ(stereo.records.size(), averaged.records.size());
    for (std::size_t i = 0; i < averaged.records.size(); ++i)
        ASSERT_EQ(stereo.records[i], averaged.records[i]);

    // A width other than one or two takes the general path.
    const auto three = analyse(triple, 48000, 3, Params::widerBeat, 512);
    const auto averagedThree = analyse(meanOfTriple, 48000, 1, Params::widerBeat, 512);
    ASSERT_EQ(three.records.size(), averagedThree.records.size());
    for (std::size_t i = 0; i < averagedThree.records.size(); ++i)
        ASSERT_EQ(three.records[i], averagedThree.records[i]);
}

// Samples that are not finite count as silence: the run equals one with zeros in their place, and every light
// stays finite. Huge finite samples keep the light finite too.
TEST(LookEngine, HostileSamples) {
    const auto clean = musictest::render(musictest::groove({.bpm = 128, .seconds = 6}), 48000, 2);
    auto poisoned = clean;
    musictest::poison(poisoned, 48000, 2, 2.0, 0.5);
    auto zeroed = poisoned;
    for (float& x : zeroed)
        if (!std::isfinite(x)) x = 0;
    const auto a = analyse(poisoned, 48000, 2, Params::widerBeat, 480);
    const auto b = analyse(zeroed, 48000, 2, Params::widerBeat, 480);
    ASSERT_EQ(a.records.size(), b.records.size());
    for (std::size_t i = 0; i < a.records.size(); ++i)
        ASSERT_EQ(a.records[i], b.records[i]) << i;

    auto huge = clean;
    for (float& x : huge)
        x *= 2e38f; // the sum of two channels overflows single precision
    musictest::addDc(huge, 1e38f);
    const auto c = analyse(huge, 48000, 2, Params::widerBeat, 480);
    for (const auto& f : c.frames) {
        ASSERT_TRUE(std::isfinite(f.light));
        ASSERT_GE(f.light, 0.0);
        ASSERT_LE(f.light, 1.0);
    }
    for (const auto& r : c.records)
        ASSERT_TRUE(std::isfinite(r.fullRms) && std::isfinite(r.onset));
}

// What the per-frame record promises, over music with hats, claps and chords.
TEST(LookEngine, RecordInvariants) {
    for (const Params& p : {Params::widerBeat, Params::newMix}) {
        SCOPED_TRACE(p.grid);
        const auto audio = music(48000, 2);
        LookEngine e(48000, 2, p);
        std::vector<Analysis> records;
        e.onAnalysis = [&](const Analysis& a) {
            EXPECT_EQ(e.frames(), static_cast<std::int64_t>(records.size())); // before the counter moves on
            records.push_back(a);
        };
        const auto frames = e.push(audio);
        ASSERT_EQ(frames.size(), records.size());
        std::int64_t lastRoll = -100, lastDrum = -100, lastSnap = -100;
        int rolls = 0, drums = 0, snaps = 0, beats = 0;
        double harmMax = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const auto& a = records[i];
            const auto k = static_cast<std::int64_t>(i);
            ASSERT_EQ(a.time, frames[i].time);
            ASSERT_EQ(a.light, frames[i].light);
            ASSERT_EQ(a.pulse, frames[i].pulse);
            ASSERT_EQ(a.onGrid, frames[i].onGrid);
            ASSERT_TRUE(a.heard.between == 0 || (a.heard.between >= 0.8 && a.heard.between <= 1)) << k;
            ASSERT_GE(a.heard.onsetLow, 0);
            ASSERT_LE(a.heard.onsetLow, 3);
            ASSERT_GE(a.heard.onsetTop, 0);
            ASSERT_LE(a.heard.onsetTop, 2.25);
            ASSERT_EQ(a.onset, static_cast<double>(static_cast<float>(a.heard.onsetLow + a.heard.onsetTop)));
            ASSERT_TRUE(a.light >= 0 && a.light <= 1);
            if (k < 50) {
                ASSERT_EQ(a.harm, 0.0) << k; // the eleventh chroma vector comes at frame 50
            }
            if (k <= 300) {
                ASSERT_FALSE(a.heard.jump) << k;
            }
            // The record's history fields come from the earlier frames.
            if (k < 300) {
                ASSERT_TRUE(std::isnan(a.heard.energyAgo)) << k;
            } else {
                ASSERT_EQ(a.heard.energyAgo, records[i - 300].heard.energy) << k;
            }
            ASSERT_EQ(a.heard.melWas, k == 0 ? 0.0 : records[i - 1].heard.mel) << k;
            ASSERT_EQ(a.heard.silent, a.fullRms < 0.001 || a.heard.quiet) << k;
            double harmPeak = 0;
            if (i >= 25) {
                for (std::size_t j = i - 25; j <= i; ++j) {
                    harmPeak = std::max(harmPeak, static_cast<double>(static_cast<float>(records[j].harm)));
                }
            }
            ASSERT_EQ(a.heard.harmPeak, harmPeak) << k;
            harmMax = std::max(harmMax, a.harm);
            if (a.heard.roll) {
                ASSERT_GE(k - lastRoll, 6);
                lastRoll = k;
                ++rolls;
            }
            if (a.heard.drum) {
                ASSERT_GE(k - lastDrum, 7);
                lastDrum = k;
                ++drums;
            }
            if (a.heard.between > 0) {
                ASSERT_GE(k - lastSnap, 20);
                lastSnap = k;
                ++snaps;
            }
            if (p.grid) {
                ASSERT_TRUE(a.meter == 3 || a.meter == 4);
                ASSERT_GT(a.period, 0);
                beats += a.beat;
            } else {
                ASSERT_FALSE(a.beat);
                ASSERT_EQ(a.period, 0.0);
                ASSERT_EQ(a.conf, 0.0);
                ASSERT_EQ(a.next, -1);
                ASSERT_EQ(a.meter, 0);
                ASSERT_FALSE(a.onGrid);
            }
        }
        // The music does exercise these measures.
        EXPECT_GT(rolls, 20);
        EXPECT_GT(drums, 10);
        EXPECT_GT(snaps, 0);
        EXPECT_GT(harmMax, 0.01);
        if (p.grid) {
            EXPECT_GT(beats, 10);
        }
    }
}

// At rates where a band group is empty (no band above 2.5 kHz at 4 kHz, no band at all at 200 Hz), its flux
// is 0 rather than 0/0.
TEST(LookEngine, EmptyBandGroupsHaveNoFlux) {
    for (double rate : {4000.0, 200.0}) {
        SCOPED_TRACE(rate);
        auto audio = musictest::render(musictest::groove({.bpm = 120, .seconds = 4}), rate, 1);
        const auto run = analyse(audio, rate, 1, Params::widerBeat, 256);
        ASSERT_EQ(run.records.size(), 400u);
        for (const auto& a : run.records) {
            ASSERT_EQ(a.heard.fluxH, 0.0);
            ASSERT_TRUE(std::isfinite(a.heard.fluxM));
            ASSERT_TRUE(std::isfinite(a.onset));
            ASSERT_TRUE(std::isfinite(a.light));
        }
    }
    EXPECT_EQ(LookEngine(200, 1, Params{}).bands().size(), 0u);
}

// setFeel between pushes stores the feel and reaches the light decisions from the next frame; setting it
// before the first frame is the same as creating the engine with it.
TEST(LookEngine, SetFeel) {
    const auto audio = musictest::render(musictest::groove({.bpm = 120, .seconds = 6}), 48000, 2);
    const std::span<const float> all(audio);
    const std::size_t half = 300 * 480 * 2; // 3 s
    LookEngine plain(48000, 2, Params::widerBeat), felt(48000, 2, Params::widerBeat);
    const auto a1 = plain.push(all.first(half));
    const auto b1 = felt.push(all.first(half));
    felt.setFeel(0.6, 0.2);
    EXPECT_EQ(felt.params().dark, 0.6);
    EXPECT_EQ(felt.params().punch, 0.2);
    EXPECT_EQ(plain.params().dark, 0.3);
    const auto a2 = plain.push(all.subspan(half));
    const auto b2 = felt.push(all.subspan(half));
    EXPECT_EQ(a1, b1);
    ASSERT_EQ(a2.size(), b2.size());
    EXPECT_NE(a2, b2);

    Params p = Params::widerBeat;
    p.dark = 0.6;
    p.punch = 0.2;
    LookEngine created(48000, 2, p), early(48000, 2, Params::widerBeat);
    early.setFeel(0.6, 0.2);
    EXPECT_EQ(created.push(audio), early.push(audio));

    early.setFeel(std::numeric_limits<double>::quiet_NaN(), 0.5);
    EXPECT_EQ(early.params().dark, 0.0);
    EXPECT_EQ(early.params().punch, 0.5);
}

// The flash limits over music with fast flashing off: kicks five times a second, each a deep pulse, never get
// more than three deep drops into 100 frames.
TEST(LookEngine, FlashLimitsOverMusic) {
    auto score = musictest::groove({.bpm = 300, .seconds = 12, .hats = false});
    score.then(musictest::buildUpAndDrop({.bpm = 150}));
    const auto audio = musictest::render(score, 48000, 2);
    for (const Params& base : {Params::widerBeat, Params::newMix}) {
        Params p = base;
        p.burst = 15;
        LookEngine e(48000, 2, p);
        const auto frames = e.push(audio);
        int most = 0;
        std::vector<std::size_t> drops;
        for (std::size_t i = 1; i < frames.size(); ++i) {
            if (frames[i - 1].light >= 0.8 && frames[i].light < 0.8) drops.push_back(i);
        }
        for (std::size_t a = 0, b = 0; b < drops.size(); ++b) {
            while (drops[b] - drops[a] >= 100)
                ++a;
            most = std::max(most, static_cast<int>(b - a + 1));
        }
        EXPECT_GT(drops.size(), 20u);
        EXPECT_LE(most, 3);
    }
}

// A 64-bit FNV-1a digest of the exact bits of every value fed to it.
class Digest {
public:
    void add(double x) { bytes(&x, sizeof x); }
    void add(bool x) { add(static_cast<std::uint64_t>(x ? 1 : 0)); }
    void add(std::int64_t x) { bytes(&x, sizeof x); }
    void add(int x) { add(static_cast<std::int64_t>(x)); }
    void add(std::uint64_t x) { bytes(&x, sizeof x); }
    std::uint64_t value() const { return h_; }

private:
    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i)
            h_ = (h_ ^ b[i]) * 0x100000001b3ull;
    }
    std::uint64_t h_ = 0xcbf29ce484222325ull;
};

// How the engine computes its spectra: the butterfly code and the load. Every way must give the same bits.
struct SpectrumWay {
    const char* name;
    FFT::Path path;
    LookEngine::Load load;
};

const SpectrumWay spectrumWays[] = {
    {"portable", FFT::Path::portable, LookEngine::Load::bitReversedSlots},
    {"avx2", FFT::Path::avx2, LookEngine::Load::bitReversedSlots},
    {"portableSampleOrder", FFT::Path::portable, LookEngine::Load::sampleOrder},
    {"avx2SampleOrder", FFT::Path::avx2, LookEngine::Load::sampleOrder},
};

class LookEngineWays : public testing::TestWithParam<SpectrumWay> {
protected:
    void SetUp() override {
        if (GetParam().path == FFT::Path::avx2 && !FFT::avx2Available()) GTEST_SKIP() << "no AVX2 here";
    }
};

// The engine's output must not drift: every frame, record and mode of fixed music, under each preset the
// application and the tools use, on every way of computing the spectra, hashes to the value recorded when the
// output was last deliberately changed. A failure here means the analysis now lights music differently, bit
// for bit (or that the C library's exp, log10 and pow round differently from the one the values were recorded
// with).
TEST_P(LookEngineWays, OutputMatchesRecordedDigest) {
    const SpectrumWay way = GetParam();
    Params fast = Params::application;
    fast.fast = true;
    musictest::Score score = musictest::groove({.bpm = 124, .seconds = 12, .clap = true, .chords = true});
    score.then(musictest::buildUpAndDrop({.bpm = 128})).then(musictest::tempoStep(126, 96, 8));
    struct Case {
        const char* name;
        double rate;
        int channels;
        Params params;
        std::uint64_t frames;
        std::uint64_t records;
        std::uint64_t modes;
    };
    const Case cases[] = {
        {"application, 48 kHz stereo", 48000, 2, Params::application, 0x1c35f1b6581ee92cull,
         0xfb145d4552cc6a40ull, 0x2afd8e493023d885ull},
        {"application with fast flashing, 44.1 kHz mono", 44100, 1, fast, 0x61d1a30ef9aaea3full,
         0xd31b353eef5951f3ull, 0xcb7a4990f1e1d424ull},
        {"on the grid, 48 kHz stereo", 48000, 2, Params::onTheGrid, 0x5b9c31a44d2f308aull,
         0x9b454092d3ac9d0dull, 0x69396a50c06c1e24ull},
        {"new mix, 22.05 kHz stereo", 22050, 2, Params::newMix, 0x075bb27ede6c77b1ull, 0x09cec68d3aad480cull,
         0x7a92baaa89033585ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = analyse(musictest::render(score, c.rate, c.channels), c.rate, c.channels, c.params,
                                 512, way.path, way.load);
        ASSERT_EQ(run.frames.size(), run.records.size());
        Digest frames, records, modes;
        for (const Frame& f : run.frames) {
            frames.add(f.time);
            frames.add(f.light);
            frames.add(f.pulse);
            frames.add(f.onGrid);
        }
        for (const Analysis& a : run.records) {
            for (double v : {a.time, a.fullRms, a.heard.level, a.heard.energy, a.heard.fast, a.heard.anyRate,
                             a.heard.mel, a.heard.melLevel, a.heard.between, a.heard.fluxM, a.heard.fluxH,
                             a.onset, a.heard.onsetLow, a.heard.onsetTop, a.harm}) {
                records.add(v);
            }
            for (bool v : {a.heard.quiet, a.heard.jump, a.heard.busy, a.heard.roll, a.heard.bassless,
                           a.heard.drum, a.beat})
                records.add(v);
            records.add(a.period);
            records.add(a.conf);
            records.add(a.next);
            records.add(a.meter);
            records.add(a.light);
            records.add(a.pulse);
            records.add(a.onGrid);
            modes.add(static_cast<int>(a.mode));
        }
        EXPECT_EQ(frames.value(), c.frames);
        EXPECT_EQ(records.value(), c.records);
        EXPECT_EQ(modes.value(), c.modes);
    }
}

INSTANTIATE_TEST_SUITE_P(Spectra, LookEngineWays, testing::ValuesIn(spectrumWays),
                         [](const testing::TestParamInfo<SpectrumWay>& info) { return info.param.name; });

} // namespace
} // namespace quormusic
