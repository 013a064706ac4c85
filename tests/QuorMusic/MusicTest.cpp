// The engine on synthesised music: pulses on the kicks, the tracker's tempo, the beat grid, a build-up with a
// silence before the drop, and hostile input. The music comes from the test synthesiser, which knows where
// every kick and beat is; the first group checks that the synthesiser keeps that promise.
#include "QuorMusic/Look.h"
#include "QuorMusic/LookEngine.h"
#include "tests/support/music/Synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quormusic {
namespace {

using musictest::Groove;
using musictest::Score;
using musictest::Voice;

// ---------------------------------------------------------------------------------------------------------------
// The synthesiser

std::vector<float> firstChannel(const std::vector<float>& audio, int channels) {
    std::vector<float> mono;
    for (std::size_t i = 0; i < audio.size(); i += static_cast<std::size_t>(channels)) {
        mono.push_back(audio[i]);
    }
    return mono;
}

TEST(Synth, HitsStartExactlyAtTheirKnownTimesAtAnyRateAndChannelCount) {
    struct Case {
        double rate;
        int channels;
    };
    const Score s = musictest::clicks(120, 4);
    for (const Case c : {Case{48000, 2}, Case{44100, 1}, Case{22050, 6}, Case{8000, 1}, Case{384000, 2}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        const std::vector<float> audio = musictest::render(s, c.rate, c.channels);
        const auto groups = static_cast<std::size_t>(std::llround(s.seconds * c.rate));
        ASSERT_EQ(audio.size(), groups * static_cast<std::size_t>(c.channels));
        for (std::size_t i = 0; i < groups; ++i) {
            for (int ch = 1; ch < c.channels; ++ch) {
                ASSERT_EQ(audio[i * c.channels + ch], audio[i * c.channels]) << "group " << i;
            }
        }
        const std::vector<float> mono = firstChannel(audio, c.channels);
        ASSERT_EQ(s.times(Voice::click).size(), 8u);
        for (double t : s.times(Voice::click)) {
            const auto at = static_cast<std::size_t>(std::llround(t * c.rate));
            if (at > 0) {
                EXPECT_EQ(mono[at - 1], 0.0f) << "sound before the click at " << t;
            }
            float loudest = 0;
            for (std::size_t j = at; j < at + static_cast<std::size_t>(c.rate * 0.002) + 2; ++j) {
                loudest = std::max(loudest, std::fabs(mono[j]));
            }
            EXPECT_GT(loudest, 0.05f) << "no click at " << t;
        }
    }
}

TEST(Synth, RendersTheSameSamplesEveryTime) {
    const Score s = musictest::buildUpAndDrop();
    EXPECT_EQ(musictest::render(s, 44100, 2), musictest::render(s, 44100, 2));
}

TEST(Synth, PatternsPutTheirHitsWhereTheBeatsAre) {
    const Score four = musictest::groove({.bpm = 128, .seconds = 10});
    // 10 s at 128 bpm holds 5 whole bars (9.375 s).
    EXPECT_DOUBLE_EQ(four.seconds, 20 * 60.0 / 128);
    ASSERT_EQ(four.beats.size(), 20u);
    EXPECT_EQ(four.times(Voice::kick), four.beats);
    EXPECT_EQ(four.downbeats.size(), 5u);
    // Kick and hat start together on the beat and count once; the off-beat hats come between.
    const std::vector<double> onsets = four.onsets();
    ASSERT_EQ(onsets.size(), 40u);
    EXPECT_DOUBLE_EQ(onsets[2], four.beats[1]);
    EXPECT_NEAR(onsets[3] - onsets[2], 30.0 / 128, 1e-12);
    Score longer = four;
    longer.rest(1.5).then(four);
    EXPECT_DOUBLE_EQ(longer.seconds, 2 * four.seconds + 1.5);
    ASSERT_EQ(longer.beats.size(), 40u);
    EXPECT_DOUBLE_EQ(longer.beats[20], four.seconds + 1.5);
    for (std::size_t i = 1; i < four.beats.size(); ++i) {
        EXPECT_NEAR(four.beats[i] - four.beats[i - 1], 60.0 / 128, 1e-12);
    }

    const Score back = musictest::groove({.bpm = 100, .seconds = 4.8, .pattern = Groove::Pattern::backbeat});
    const std::vector<double> kicks = back.times(Voice::kick);
    const std::vector<double> snares = back.times(Voice::snare);
    ASSERT_EQ(kicks.size(), 4u);
    ASSERT_EQ(snares.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(kicks[i], back.beats[2 * i]);
        EXPECT_DOUBLE_EQ(snares[i], back.beats[2 * i + 1]);
    }

    const Score swung = musictest::groove({.bpm = 100, .seconds = 2.4, .swing = 2.0 / 3});
    const std::vector<double> hats = swung.times(Voice::hat);
    ASSERT_EQ(hats.size(), 8u);
    EXPECT_NEAR(hats[1] - hats[0], 0.4, 1e-12); // two thirds of a 0.6 s beat

    const Score accented = musictest::groove({.bpm = 120, .seconds = 2, .downbeat = 2});
    for (const musictest::Hit& h : accented.hits) {
        if (h.voice == Voice::kick) {
            EXPECT_EQ(h.gain, h.time == 0 ? 2.0 : 1.0) << h.time;
        }
    }

    const Score step = musictest::tempoStep(120, 100, 20);
    const double at = step.mark("step");
    EXPECT_DOUBLE_EQ(at, 20);
    for (std::size_t i = 1; i < step.beats.size(); ++i) {
        const double gap = step.beats[i] - step.beats[i - 1];
        EXPECT_NEAR(gap, step.beats[i] <= at ? 0.5 : 0.6, 1e-9) << step.beats[i];
    }
    EXPECT_TRUE(std::isnan(step.mark("nothing")));
}

TEST(Synth, BuildUpSpeedsUpAndFallsSilentBeforeTheDrop) {
    const Score s = musictest::buildUpAndDrop({.bpm = 120});
    const double build = s.mark("build");
    const double gap = s.mark("gap");
    const double drop = s.mark("drop");
    EXPECT_DOUBLE_EQ(build, 16.0); // 8 bars of 2 s
    EXPECT_DOUBLE_EQ(gap, 24.0);   // 4 bars of roll
    EXPECT_DOUBLE_EQ(drop, 25.0);  // 2 beats of silence
    // No kick during the roll; the roll gets faster (quarters, eighths, sixteenths).
    for (double k : s.times(Voice::kick)) {
        EXPECT_TRUE(k < build || k >= drop) << k;
    }
    std::vector<double> roll;
    for (double t : s.times(Voice::snare)) {
        if (t >= build && t < gap) {
            roll.push_back(t);
        }
    }
    ASSERT_EQ(roll.size(), 4u + 8u + 16u + 16u);
    EXPECT_NEAR(roll[1] - roll[0], 0.5, 1e-9);
    EXPECT_NEAR(roll[5] - roll[4], 0.25, 1e-9);
    EXPECT_NEAR(roll.back() - roll[roll.size() - 2], 0.125, 1e-9);
    // Once the last roll hit has rung out the silence is digital silence, at any rate.
    for (double rate : {48000.0, 22050.0}) {
        const std::vector<float> mono = musictest::render(s, rate, 1);
        EXPECT_LT(musictest::peakDb(mono), 0.0) << "clipping";
        for (auto i = static_cast<std::size_t>(std::llround((gap + 0.5) * rate));
             i < static_cast<std::size_t>(std::llround(drop * rate)); ++i) {
            ASSERT_EQ(mono[i], 0.0f) << "sound at " << static_cast<double>(i) / rate << " s";
        }
        EXPECT_GT(std::fabs(mono[static_cast<std::size_t>(std::llround(drop * rate)) + 10]), 0.0f);
    }
}

TEST(Synth, HostileHelpers) {
    std::vector<float> a = musictest::render(musictest::groove({.bpm = 120, .seconds = 2}), 8000, 2);
    EXPECT_LT(musictest::peakDb(a), -1.0);

    std::vector<float> quiet = a;
    musictest::setPeakDb(quiet, -60);
    EXPECT_NEAR(musictest::peakDb(quiet), -60, 0.01);

    std::vector<float> loud = a;
    musictest::overdrive(loud, 10);
    EXPECT_EQ(*std::max_element(loud.begin(), loud.end()), 1.0f);
    EXPECT_EQ(*std::min_element(loud.begin(), loud.end()), -1.0f);

    std::vector<float> dc = musictest::silence(1, 8000, 2);
    ASSERT_EQ(dc.size(), 16000u);
    musictest::addDc(dc, 0.25f);
    EXPECT_TRUE(std::all_of(dc.begin(), dc.end(), [](float x) { return x == 0.25f; }));

    std::vector<float> bad = a;
    musictest::poison(bad, 8000, 2, 0.5, 0.25);
    for (std::size_t i = 0; i < bad.size(); ++i) {
        const bool inside = i >= 8000 && i < 12000; // 0.5 s ... 0.75 s of stereo at 8 kHz
        EXPECT_EQ(!std::isfinite(bad[i]), inside) << i;
    }
    EXPECT_TRUE(std::isnan(bad[8000]));
    EXPECT_EQ(bad[8001], std::numeric_limits<float>::infinity());
    EXPECT_EQ(bad[8002], -std::numeric_limits<float>::infinity());

    std::vector<float> joined = musictest::silence(0.5, 8000, 2);
    musictest::append(joined, a);
    EXPECT_EQ(joined.size(), 8000u + a.size());
}

// ---------------------------------------------------------------------------------------------------------------
// The engine on music

struct Result {
    std::vector<LookEngine::Frame> frames;
    std::vector<LookEngine::Analysis> analysis;

    std::vector<std::int64_t> pulses(double from = 0) const {
        std::vector<std::int64_t> out;
        for (std::size_t k = 0; k < frames.size(); ++k) {
            if (frames[k].pulse && static_cast<double>(k) * 0.01 >= from) {
                out.push_back(static_cast<std::int64_t>(k));
            }
        }
        return out;
    }
    // Time of the first frame at or after `from` with the grid on, or NaN.
    double gridOnAt(double from = 0) const {
        for (std::size_t k = 0; k < frames.size(); ++k) {
            if (frames[k].onGrid && static_cast<double>(k) * 0.01 >= from) {
                return static_cast<double>(k) * 0.01;
            }
        }
        return std::numeric_limits<double>::quiet_NaN();
    }
};

// Pushes the audio in blocks of 512 sample groups, as an audio callback would.
Result analyse(const std::vector<float>& audio, double rate, int channels,
               const LookEngine::Params& params = LookEngine::Params::application) {
    Result run;
    std::unique_ptr<LookEngine> engine = LookEngine::make(rate, channels, params);
    EXPECT_NE(engine, nullptr);
    if (!engine) {
        return run;
    }
    engine->onAnalysis = [&run](const LookEngine::Analysis& a) { run.analysis.push_back(a); };
    const std::size_t step = 512 * static_cast<std::size_t>(channels);
    for (std::size_t at = 0; at < audio.size(); at += step) {
        const std::size_t count = std::min(step, audio.size() - at);
        engine->push(std::span<const float>(audio.data() + at, count),
                     [&run](const LookEngine::Frame& f) { run.frames.push_back(f); });
    }
    return run;
}

Result analyse(const Score& s, double rate = 48000, int channels = 2,
               const LookEngine::Params& params = LookEngine::Params::application) {
    return analyse(musictest::render(s, rate, channels), rate, channels, params);
}

// The frame that holds the sample at time t.
std::int64_t frameOf(double t, double rate) {
    const double hop = rate / 100;
    return static_cast<std::int64_t>(std::floor(static_cast<double>(std::llround(t * rate)) / hop));
}

// How many of `want` (frames) have an entry of `have` within `tolerance` frames.
std::size_t matched(const std::vector<std::int64_t>& want, const std::vector<std::int64_t>& have,
                    std::int64_t tolerance) {
    std::size_t n = 0;
    for (std::int64_t w : want) {
        const bool near = std::any_of(have.begin(), have.end(),
                                      [&](std::int64_t h) { return std::llabs(h - w) <= tolerance; });
        n += near ? 1 : 0;
    }
    return n;
}

std::vector<std::int64_t> kickFrames(const Score& s, double rate, double from, double to = 1e9) {
    std::vector<std::int64_t> out;
    for (double t : s.times(Voice::kick)) {
        if (t >= from && t < to) {
            out.push_back(frameOf(t, rate));
        }
    }
    return out;
}

struct GrooveCase {
    const char* name;
    Groove groove;
    double rate = 48000;
    int channels = 2;
    double pulsesFrom = 2; // seconds after which every kick must pulse
};

std::vector<GrooveCase> grooves() {
    return {
        {"four on the floor 90 bpm", {.bpm = 90, .seconds = 30}},
        {"four on the floor 100 bpm", {.bpm = 100, .seconds = 30}},
        {"four on the floor 120 bpm", {.bpm = 120, .seconds = 30}},
        {"four on the floor 128 bpm, clap and chords",
         {.bpm = 128, .seconds = 30, .clap = true, .chords = true}},
        {"four on the floor 140 bpm", {.bpm = 140, .seconds = 30}},
        {"four on the floor 150 bpm", {.bpm = 150, .seconds = 30}},
        {"four on the floor 124 bpm, 44.1 kHz mono", {.bpm = 124, .seconds = 30}, 44100, 1},
        {"four on the floor 110 bpm, 22.05 kHz, 6 channels", {.bpm = 110, .seconds = 30}, 22050, 6},
        {"four on the floor 120 bpm, accented downbeats", {.bpm = 120, .seconds = 30, .downbeat = 1.3}},
        // Downbeat kicks twice as loud hold the bass peak so high that the other kicks no longer trigger;
        // once the grid is on, its slots take those kicks as drum hits.
        {"four on the floor 120 bpm, strong downbeats",
         {.bpm = 120, .seconds = 30, .downbeat = 2, .chords = true},
         48000,
         2,
         6},
        {"four on the floor 118 bpm, swung hats", {.bpm = 118, .seconds = 30, .swing = 0.62}},
    };
}

// Every kick after the first seconds starts a pulse within 2 frames, and every pulse lies within 2 frames of
// a kick (no pulses on hats, claps or chords).
TEST(Music, PulsesFollowEveryKick) {
    for (const GrooveCase& c : grooves()) {
        SCOPED_TRACE(c.name);
        const Score s = musictest::groove(c.groove);
        const Result run = analyse(s, c.rate, c.channels);
        const double from = c.pulsesFrom;
        const std::vector<std::int64_t> kicks = kickFrames(s, c.rate, from);
        const std::vector<std::int64_t> pulses = run.pulses(from);
        ASSERT_FALSE(kicks.empty());
        EXPECT_EQ(matched(kicks, pulses, 2), kicks.size()) << "kicks without a pulse";
        EXPECT_EQ(matched(pulses, kickFrames(s, c.rate, 0), 2), pulses.size())
            << "pulses away from the kicks";
    }
}

// The same with the plain defaults (no beat grid): every kick is a hit.
TEST(Music, PulsesFollowEveryKickWithoutTheGrid) {
    for (double bpm : {90.0, 120.0, 150.0}) {
        SCOPED_TRACE(bpm);
        const Score s = musictest::groove({.bpm = bpm, .seconds = 15});
        const Result run = analyse(s, 48000, 2, LookEngine::Params::newMix);
        const std::vector<std::int64_t> kicks = kickFrames(s, 48000, 1.0);
        const std::vector<std::int64_t> pulses = run.pulses(1.0);
        EXPECT_EQ(matched(kicks, pulses, 2), kicks.size());
        EXPECT_EQ(matched(pulses, kicks, 2), pulses.size());
        EXPECT_FALSE(std::any_of(run.frames.begin(), run.frames.end(), [](auto& f) { return f.onGrid; }));
    }
}

// The tracker's period is within one frame of the beat, and the grid comes on within about 10 s and stays on.
TEST(Music, TrackerFindsTheTempoAndTheGridComesOn) {
    std::vector<GrooveCase> cases = grooves();
    cases.push_back({"backbeat 100 bpm", {.bpm = 100, .seconds = 30, .pattern = Groove::Pattern::backbeat}});
    cases.push_back({"backbeat 96 bpm, triplet swing",
                     {.bpm = 96, .seconds = 30, .pattern = Groove::Pattern::backbeat, .swing = 2.0 / 3}});
    for (const GrooveCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Score s = musictest::groove(c.groove);
        const Result run = analyse(s, c.rate, c.channels);
        const double beat = 60.0 / c.groove.bpm;
        ASSERT_EQ(run.analysis.size(), run.frames.size());
        std::size_t off = 0;
        std::size_t checked = 0;
        for (std::size_t k = 1000; k < run.analysis.size(); ++k) {
            ++checked;
            off += std::fabs(run.analysis[k].period - beat) <= 0.01 ? 0 : 1;
        }
        EXPECT_EQ(off, 0u) << "frames after 10 s with the period off by more than a frame, of " << checked
                           << "; the last says " << run.analysis.back().period << " s for " << beat << " s";
        const double on = run.gridOnAt();
        EXPECT_LE(on, 10.5) << "grid on at " << on << " s";
        std::size_t offGrid = 0;
        for (std::size_t k = 1100; k < run.frames.size(); ++k) {
            offGrid += run.frames[k].onGrid ? 0 : 1;
        }
        EXPECT_EQ(offGrid, 0u) << "frames after 11 s with the grid off";
    }
}

// The tracker's beats fall on the music's beats once it is locked.
TEST(Music, TrackerBeatsFallOnTheBeats) {
    const Groove cases[] = {
        {.bpm = 90, .seconds = 30},
        {.bpm = 128, .seconds = 30},
        {.bpm = 150, .seconds = 30},
        {.bpm = 100, .seconds = 30, .pattern = Groove::Pattern::backbeat},
    };
    for (const Groove& g : cases) {
        SCOPED_TRACE(g.bpm);
        const Score s = musictest::groove(g);
        const Result run = analyse(s);
        const std::int64_t from = 1200;
        const auto to = static_cast<std::int64_t>(run.analysis.size()) - 100;
        std::vector<std::int64_t> beats;
        for (std::int64_t k = from; k < to; ++k) {
            if (run.analysis[static_cast<std::size_t>(k)].beat) {
                beats.push_back(k);
            }
        }
        // Known beats well inside the window must each have a tracker beat; tracker beats must each have a
        // known beat, which may lie just outside the window.
        std::vector<std::int64_t> inside;
        std::vector<std::int64_t> around;
        for (double t : s.beats) {
            const std::int64_t k = frameOf(t, 48000);
            if (k >= from + 2 && k < to - 2) {
                inside.push_back(k);
            }
            if (k >= from - 2 && k < to + 2) {
                around.push_back(k);
            }
        }
        ASSERT_FALSE(beats.empty());
        EXPECT_EQ(matched(inside, beats, 2), inside.size());
        EXPECT_EQ(matched(beats, around, 2), beats.size());
    }
}

// After a tempo step from 120 to 100 bpm the tracker follows within about 10 s and the pulses stay on the
// kicks.
TEST(Music, TempoStepIsFollowed) {
    const Score s = musictest::tempoStep(120, 100, 30);
    const Result run = analyse(s);
    const double step = s.mark("step");
    for (std::size_t k = 1000; k < run.analysis.size(); ++k) {
        const double t = static_cast<double>(k) * 0.01;
        if (t >= step - 0.5 && t < step + 10) {
            continue;
        }
        const double want = t < step ? 0.5 : 0.6;
        ASSERT_LE(std::fabs(run.analysis[k].period - want), 0.01) << "at " << t << " s";
    }
    const std::vector<std::int64_t> kicks = kickFrames(s, 48000, step + 10);
    EXPECT_EQ(matched(kicks, run.pulses(step + 10), 2), kicks.size());
    EXPECT_LE(run.gridOnAt(step + 10), step + 10.01);
}

// With a chord change at every bar start the grid learns where the bar begins and marks its downbeat: pulses
// on the bar's first beat peak brighter than the others. Without harmonic change there is no downbeat to
// mark.
TEST(Music, ChordChangesMarkTheDownbeat) {
    struct Case {
        bool chords;
        double downbeat;
    };
    for (const Case c : {Case{true, 1.0}, Case{true, 1.3}, Case{false, 1.0}}) {
        SCOPED_TRACE(testing::Message()
                     << (c.chords ? "chords" : "no chords") << ", downbeat kick x" << c.downbeat);
        const Score s =
            musictest::groove({.bpm = 120, .seconds = 40, .downbeat = c.downbeat, .chords = c.chords});
        const Result run = analyse(s);
        const std::vector<std::int64_t> pulses = run.pulses(20);
        std::vector<std::int64_t> downbeats;
        for (double t : s.downbeats) {
            downbeats.push_back(frameOf(t, 48000));
        }
        double sum[2] = {0, 0};
        int count[2] = {0, 0};
        for (std::int64_t p : pulses) {
            if (p + 30 > static_cast<std::int64_t>(run.frames.size())) {
                continue;
            }
            double top = 0;
            for (std::int64_t k = p; k < p + 30; ++k) {
                top = std::max(top, run.frames[static_cast<std::size_t>(k)].light);
            }
            const int onDownbeat = matched({p}, downbeats, 2) == 1 ? 1 : 0;
            sum[onDownbeat] += top;
            ++count[onDownbeat];
        }
        ASSERT_GT(count[0], 20);
        ASSERT_GT(count[1], 6);
        const double lift = sum[1] / count[1] - sum[0] / count[0];
        if (c.chords) {
            EXPECT_GT(lift, 0.1);
        } else {
            EXPECT_LT(std::fabs(lift), 0.02);
        }
    }
}

// The light decisions' mode after each frame.
std::vector<Look::Mode> modesOf(const Result& run) {
    std::vector<Look::Mode> modes;
    for (const LookEngine::Analysis& a : run.analysis) {
        modes.push_back(a.mode);
    }
    return modes;
}

// A snare-roll build-up without kick, a silence and the drop: the light plays a build, goes dark in a gap
// during the silence, and the drop's first kick starts a pulse at once.
TEST(Music, BuildUpThenGapThenDropPulse) {
    struct Case {
        const char* name;
        musictest::BuildUp b;
        LookEngine::Params params;
    };
    const std::vector<Case> cases = {
        {"application, 128 bpm", {.bpm = 128}, LookEngine::Params::application},
        {"application, 122 bpm, one beat of silence",
         {.bpm = 122, .gapBeats = 1},
         LookEngine::Params::application},
        {"no grid, 128 bpm", {.bpm = 128}, LookEngine::Params::newMix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Score s = musictest::buildUpAndDrop(c.b);
        const Result run = analyse(s, 48000, 2, c.params);
        const std::vector<Look::Mode> modes = modesOf(run);
        ASSERT_EQ(modes.size(), run.frames.size());

        const auto frame = [](double t) { return static_cast<std::size_t>(std::llround(t * 100)); };
        const std::size_t build = frame(s.mark("build"));
        const std::size_t gap = frame(s.mark("gap"));
        const std::size_t drop = frame(s.mark("drop"));
        for (std::size_t k = 0; k < build; ++k) {
            ASSERT_NE(modes[k], Look::Mode::build) << "a build before the roll, at frame " << k;
        }
        std::size_t firstBuild = 0;
        for (std::size_t k = build; k < gap && firstBuild == 0; ++k) {
            firstBuild = modes[k] == Look::Mode::build ? k : 0;
        }
        ASSERT_NE(firstBuild, 0u) << "no build during the roll";
        std::size_t firstGap = 0;
        for (std::size_t k = firstBuild; k <= drop && firstGap == 0; ++k) {
            firstGap = modes[k] == Look::Mode::gap ? k : 0;
        }
        ASSERT_NE(firstGap, 0u) << "no gap before the drop";
        EXPECT_GE(firstGap, gap) << "the gap began before the silence";
        // Dark during the gap: the light springs down toward the breathing floor.
        double darkest = 1;
        for (std::size_t k = firstGap; k < drop; ++k) {
            darkest = std::min(darkest, run.frames[k].light);
        }
        EXPECT_LT(darkest, 0.3);
        // The drop: a pulse within 2 frames of its first kick that lights up from the dark gap.
        const std::int64_t kick = frameOf(s.mark("drop"), 48000);
        std::int64_t pulse = -1;
        for (std::int64_t k = kick - 2; k <= kick + 2; ++k) {
            if (run.frames[static_cast<std::size_t>(k)].pulse) {
                pulse = k;
                break;
            }
        }
        ASSERT_GE(pulse, 0) << "no pulse at the drop";
        for (std::size_t k = firstGap; k < static_cast<std::size_t>(pulse); ++k) {
            EXPECT_NE(modes[k], Look::Mode::build)
                << "back to a build between the gap and the drop, frame " << k;
        }
        double brightest = 0;
        for (std::size_t k = static_cast<std::size_t>(pulse); k < static_cast<std::size_t>(pulse) + 12; ++k) {
            brightest = std::max(brightest, run.frames[k].light);
        }
        EXPECT_GT(brightest, darkest + 0.5) << "the drop pulse does not light up";
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Hostile input

bool allFinite(const LookEngine::Analysis& a) {
    const Heard& h = a.heard;
    for (double v : {a.time,     a.fullRms,  h.level,   h.energy, h.fast,  h.anyRate, h.mel,
                     h.melWas,   h.melLevel, h.between, h.fluxM,  h.fluxH, a.onset,   h.onsetLow,
                     h.onsetTop, h.harmPeak, a.harm,    a.period, a.conf,  a.light}) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

// Every frame comes, on time, with a finite light in 0...1 and finite measures.
void expectSane(const Result& run, double seconds) {
    ASSERT_EQ(run.frames.size(), static_cast<std::size_t>(std::floor(seconds * 100 + 1e-6)));
    ASSERT_EQ(run.analysis.size(), run.frames.size());
    for (std::size_t k = 0; k < run.frames.size(); ++k) {
        const LookEngine::Frame& f = run.frames[k];
        ASSERT_TRUE(std::isfinite(f.light) && f.light >= 0 && f.light <= 1)
            << "frame " << k << ": " << f.light;
        ASSERT_NEAR(f.time, static_cast<double>(k + 1) * 0.01, 1e-9) << "frame " << k;
        ASSERT_TRUE(allFinite(run.analysis[k])) << "frame " << k;
    }
}

struct Format {
    double rate;
    int channels;
};
constexpr Format kFormats[] = {{48000, 2}, {44100, 1}, {8000, 1}, {192000, 4}};

std::vector<float> grooveAudio(double seconds, Format f) {
    return musictest::render(musictest::groove({.bpm = 120, .seconds = seconds}), f.rate, f.channels);
}

// Music below the engine's start level never starts its loudness measures: once the quiet has lasted a second
// the light holds at full, whatever the (level-independent) flux onsets and the grid make of the music.
// Digital silence moreover gives no pulse and no grid.
TEST(Music, SilenceAndVeryQuietMusicHoldASteadyLight) {
    for (const Format f : kFormats) {
        SCOPED_TRACE(testing::Message() << f.rate << " Hz, " << f.channels << " channels");
        std::vector<float> quietAudio = grooveAudio(12, f);
        musictest::setPeakDb(quietAudio, -60);
        const Result quiet = analyse(quietAudio, f.rate, f.channels);
        const Result silent = analyse(musictest::silence(12, f.rate, f.channels), f.rate, f.channels);
        for (const Result* run : {&quiet, &silent}) {
            SCOPED_TRACE(run == &quiet ? "music at -60 dBFS" : "digital silence");
            expectSane(*run, 12);
            for (std::size_t k = 300; k < run->frames.size(); ++k) {
                ASSERT_GE(run->frames[k].light, 0.99) << "frame " << k;
            }
            for (const LookEngine::Analysis& a : run->analysis) {
                ASSERT_TRUE(a.heard.quiet);
                ASSERT_EQ(a.heard.energy, 0);
            }
        }
        EXPECT_TRUE(silent.pulses().empty());
        EXPECT_TRUE(std::isnan(silent.gridOnAt()));
    }
}

// Clipped music still pulses on its kicks. A DC offset under the music holds the bass level up, so the bass
// trigger never re-arms after the first kick; once the grid is on its drum hits carry the pulses. Pure DC
// gives at most one pulse.
TEST(Music, ClippingAndDcStayFinite) {
    for (const Format f : kFormats) {
        SCOPED_TRACE(testing::Message() << f.rate << " Hz, " << f.channels << " channels");
        const Score s = musictest::groove({.bpm = 120, .seconds = 12});
        std::vector<float> clipped = musictest::render(s, f.rate, f.channels);
        musictest::overdrive(clipped, 8);
        const Result loud = analyse(clipped, f.rate, f.channels);
        expectSane(loud, s.seconds);
        const std::vector<std::int64_t> kicks = kickFrames(s, f.rate, 2);
        EXPECT_EQ(matched(kicks, loud.pulses(2), 2), kicks.size()) << "clipped";

        std::vector<float> offset = musictest::render(s, f.rate, f.channels);
        musictest::addDc(offset, 0.3f);
        const Result shifted = analyse(offset, f.rate, f.channels);
        expectSane(shifted, s.seconds);
        const double on = shifted.gridOnAt();
        EXPECT_LE(on, 6) << "with DC";
        const std::vector<std::int64_t> later = kickFrames(s, f.rate, on + 0.5);
        EXPECT_EQ(matched(later, shifted.pulses(on + 0.5), 2), later.size()) << "with DC";

        for (float level : {1.0f, -0.5f}) {
            std::vector<float> dc = musictest::silence(6, f.rate, f.channels);
            musictest::addDc(dc, level);
            const Result run = analyse(dc, f.rate, f.channels);
            expectSane(run, 6);
            EXPECT_LE(run.pulses().size(), 1u) << "DC " << level;
        }
    }
}

// A burst of NaN and infinities in the middle of the music leaves every frame finite, and the pulses are back
// on the kicks soon after.
TEST(Music, NanBurstLeavesTheEngineWorking) {
    for (const Format f : kFormats) {
        SCOPED_TRACE(testing::Message() << f.rate << " Hz, " << f.channels << " channels");
        const Score s = musictest::groove({.bpm = 120, .seconds = 24});
        std::vector<float> audio = musictest::render(s, f.rate, f.channels);
        musictest::poison(audio, f.rate, f.channels, 10.0, 0.5);
        const Result run = analyse(audio, f.rate, f.channels);
        expectSane(run, s.seconds);
        const std::vector<std::int64_t> kicks = kickFrames(s, f.rate, 13);
        EXPECT_EQ(matched(kicks, run.pulses(13), 2), kicks.size());
        std::size_t offGrid = 0;
        for (std::size_t k = 2000; k < run.frames.size(); ++k) {
            offGrid += run.frames[k].onGrid ? 0 : 1;
        }
        EXPECT_EQ(offGrid, 0u) << "frames after 20 s with the grid off";
    }
}

// Samples at the extremes of the float range, denormals and a full-scale square wave: frames stay finite.
TEST(Music, ExtremeSamplesStayFinite) {
    const Format f{48000, 2};
    const auto groups = static_cast<std::size_t>(f.rate * 4);
    struct Case {
        const char* name;
        float (*sample)(std::size_t);
    };
    const Case cases[] = {
        {"largest floats",
         [](std::size_t i) {
             return (i / 200) % 2 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
         }},
        {"denormals", [](std::size_t i) { return i % 2 ? std::numeric_limits<float>::denorm_min() : 0.0f; }},
        {"full-scale square", [](std::size_t i) { return (i / 24) % 2 ? 1.0f : -1.0f; }},
        {"alternating infinities",
         [](std::size_t i) {
             return i % 2 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> audio(groups * 2);
        for (std::size_t i = 0; i < groups; ++i) {
            audio[2 * i] = audio[2 * i + 1] = c.sample(i);
        }
        std::vector<float> music = grooveAudio(4, f);
        musictest::append(audio, music);
        const Result run = analyse(audio, f.rate, f.channels);
        expectSane(run, 8);
    }
}

} // namespace
} // namespace quormusic
