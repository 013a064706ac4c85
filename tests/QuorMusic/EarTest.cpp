/*
 * Feeds short synthesised signals through Ear and checks the readings that come back, one for each
 * completed frame. Most tests append tones and gaps to a Signal, run it through a fresh mono Ear
 * with listen, and reduce the readings with onsetTimes or releasedAccents. Where two ways of
 * feeding the same sound must agree, whole readings are compared for exact equality instead of
 * within a tolerance. Parameterised suites cover frame sizes, bands that don't fit the sample
 * rate, configurations the constructor refuses, and novelty lags. Expected times follow from the
 * 10 ms default frame, and a reading carries the time at which its frame ends.
 */
#include "QuorMusic/Ear.h"

#include "tests/support/music/Synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quormusic {

// Short failure messages instead of byte dumps.
void PrintTo(const Ear::Reading& r, std::ostream* os) {
    *os << "reading(" << r.time << ", level " << r.level << ", onset " << r.onset << ", soft " << r.softOnset
        << ", snap " << r.snapOnset << ", novelty " << r.novelty << ", " << r.accents.size() << " accents)";
}

namespace {

constexpr double rate = 48000;
// The two geometric means are written out as literals, so they don't follow if the band edges in
// Ear::Config change.
constexpr double bassCentre = 74.83314773547883; // sqrt(40 * 140)
constexpr double midCentre = 474.341649025257;   // sqrt(150 * 1500)
constexpr double snapCentre = 4000;

// Mono test signals built from silence and steady sines.
struct Signal {
    // Segment lengths are computed from this when they are appended, so it has to be set first and
    // must match the rate given to listen.
    double sampleRate = rate;
    std::vector<float> samples;

    // Each builder appends to the end and returns the signal, so calls chain in playing order. The
    // length is rounded to the nearest sample, which absorbs floating-point error in products such
    // as 0.3 * 48000.
    Signal& silence(double seconds) {
        samples.resize(samples.size() + static_cast<std::size_t>(std::llround(seconds * sampleRate)), 0.0f);
        return *this;
    }
    // The phase starts at zero in each call, so a segment begins smoothly but can end on a step.
    // At the bass centre 0.03 s is 2.245 cycles, which stops almost at the crest; silence after it
    // is then a jump of nearly the full amplitude.
    Signal& sine(double freq, double amplitude, double seconds) {
        const auto n = static_cast<std::size_t>(std::llround(seconds * sampleRate));
        for (std::size_t i = 0; i < n; ++i) {
            samples.push_back(static_cast<float>(
                amplitude * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / sampleRate)));
        }
        return *this;
    }
    // Two sines at once.
    Signal& chord(double f1, double a1, double f2, double a2, double seconds) {
        // Both sines share one time base and simply add, without clipping: amplitudes 0.5 and 0.3
        // can peak close to 0.8.
        const auto n = static_cast<std::size_t>(std::llround(seconds * sampleRate));
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / sampleRate;
            samples.push_back(static_cast<float>(a1 * std::sin(2 * std::numbers::pi * f1 * t) +
                                                 a2 * std::sin(2 * std::numbers::pi * f2 * t)));
        }
        return *this;
    }
};

std::vector<Ear::Reading> listen(const std::vector<float>& samples, const Ear::Config& config = {},
                                 double sampleRate = rate) {
    // The whole signal goes in with a single push, and a last frame that isn't full yields no
    // reading.
    Ear ear(sampleRate, 1, config);
    return ear.push(samples);
}

// The flag is a pointer to member, so one helper serves onset, softOnset and snapOnset. The times
// are frame ends, up to one frame later than the sound itself.
std::vector<double> onsetTimes(const std::vector<Ear::Reading>& readings, bool Ear::Reading::*flag) {
    std::vector<double> times;
    for (const auto& r : readings) {
        if (r.*flag) times.push_back(r.time);
    }
    return times;
}

// Flattens the accents in the order they were released. Those still open when the signal ends are
// missing, so a signal must run on past its last onset for that accent to show up.
std::vector<Ear::Accent> releasedAccents(const std::vector<Ear::Reading>& readings) {
    std::vector<Ear::Accent> all;
    for (const auto& r : readings)
        all.insert(all.end(), r.accents.begin(), r.accents.end());
    return all;
}

// Collects the lines sent to the debug hook it hands out.
struct DebugLines {
    // The hook captures this object's address, so the object must stay in place and outlive each
    // Ear that holds the hook. The tests declare it before the Ear for that reason.
    DebugHook hook() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
    std::vector<std::string> lines;
};

// ---- Frames and sample groups ----

struct FrameCase {
    double sampleRate;
    int channels;
    // Sample groups per frame, whatever the channel count. At 22050 Hz ten milliseconds would be
    // 220.5 groups; the frame takes 220 and so lasts about 9.977 ms.
    int frameSamples;
};

class EarFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(EarFrames, FirstReadingComesWithTheLastGroupOfTheFrame) {
    const FrameCase c = GetParam();
    Ear ear(c.sampleRate, c.channels, {});
    const auto groupSamples = static_cast<std::size_t>(c.channels);
    // One group short of a frame. The frame is then completed by a second push, which shows that a
    // partly filled frame is carried from call to call.
    std::vector<float> almost((static_cast<std::size_t>(c.frameSamples) - 1) * groupSamples, 0.25f);
    EXPECT_TRUE(ear.push(almost).empty());

    // The last group of the frame plus a trailing partial group, which is ignored.
    std::vector<float> rest(groupSamples + groupSamples - 1, 0.25f);
    // With six channels this is 11 samples, one group and five left over; with one channel nothing
    // is left over.
    const auto readings = ear.push(rest);
    ASSERT_EQ(readings.size(), 1u);
    // Time is expected to count the samples really consumed, not multiples of the nominal frame
    // length; the two differ at 22050 Hz.
    const double expected = c.frameSamples / c.sampleRate;
    EXPECT_DOUBLE_EQ(readings[0].time, expected);
    EXPECT_DOUBLE_EQ(ear.time(), expected);

    // Ten more frames' worth in one call: ten readings, oldest first.
    std::vector<float> more(static_cast<std::size_t>(c.frameSamples) * 10 * groupSamples, 0.25f);
    const auto next = ear.push(more);
    ASSERT_EQ(next.size(), 10u);
    EXPECT_LT(next.front().time, next.back().time);
}

INSTANTIATE_TEST_SUITE_P(Rates, EarFrames,
                         ::testing::Values(FrameCase{48000, 1, 480}, FrameCase{48000, 2, 480},
                                           FrameCase{44100, 2, 441}, FrameCase{22050, 1, 220},
                                           FrameCase{22050, 6, 220}));

TEST(Ear, FewerSamplesThanChannelsChangeNothing) {
    const std::vector<float> music =
        musictest::render(musictest::groove({.bpm = 120, .seconds = 2}), rate, 2);
    Ear touched(rate, 2, {});
    Ear untouched(rate, 2, {});
    // A lone sample is half a stereo group. It must be dropped, not kept for the next call: kept,
    // it would pair each following sample with the wrong channel.
    EXPECT_TRUE(touched.push(std::vector<float>{0.9f}).empty());
    EXPECT_EQ(touched.time(), 0.0);
    EXPECT_EQ(touched.push(music), untouched.push(music));
}

TEST(Ear, ChannelsBelowOneCountAsOne) {
    Ear ear(rate, 0, {});
    EXPECT_EQ(ear.channels(), 1);
    // 480 samples make one frame only if the count of 0 was raised to 1.
    EXPECT_EQ(ear.push(std::vector<float>(480, 0.1f)).size(), 1u);
}

TEST(Ear, StereoIsAveragedToMono) {
    Signal left;
    left.sine(bassCentre, 0.5, 0.3).silence(0.2).sine(snapCentre, 0.4, 0.3);
    std::vector<float> stereo;
    std::vector<float> half;
    for (float s : left.samples) {
        stereo.push_back(s);
        stereo.push_back(0.0f); // a silent right channel halves the mono signal
        // Halving a float is exact for ordinary values, so the stereo mean (s + 0) / 2 and this
        // sample can agree to the bit, and the readings can be compared with ==.
        half.push_back(s / 2);
    }
    Ear ear(rate, 2, {});
    EXPECT_EQ(ear.push(stereo), listen(half));
}

// ---- Filters ----

TEST(Ear, BassShareTellsBassFromMid) {
    // A sine at the bass centre passes the bass band at full gain; at the mid centre the mid band dominates.
    Signal bass, mid;
    bass.sine(bassCentre, 0.5, 0.5);
    mid.sine(midCentre, 0.5, 0.5);
    // The last reading is used so that filters and smoothing have half a second to settle. A value
    // above 2 is possible because bassShare is a ratio that isn't capped at 1.
    EXPECT_GT(listen(bass.samples).back().bassShare, 2.0);
    EXPECT_LT(listen(mid.samples).back().bassShare, 0.3);
}

struct UnfitCase {
    const char* name;
    double sampleRate;
    Ear::Config config;
    // 0 is bass, 1 is mid and 2 is snap.
    int band; // index in Reading::bands
};

class EarUnfitBand : public ::testing::TestWithParam<UnfitCase> {};

TEST_P(EarUnfitBand, ReadsZeroAndIsReportedOnce) {
    const UnfitCase c = GetParam();
    DebugLines debug;
    Ear ear(c.sampleRate, 1, c.config, debug.hook());
    // The report comes from the constructor, before any sample is pushed. Unlike the
    // configurations in EarRefused, an unfit band doesn't stop the Ear from being built.
    ASSERT_EQ(debug.lines.size(), 1u);
    EXPECT_NE(debug.lines[0].find("band"), std::string::npos) << debug.lines[0];

    // Loud broadband music: the refused band stays at 0, everything stays finite, nothing more is reported.
    const auto music =
        musictest::render(musictest::groove({.bpm = 120, .seconds = 3, .clap = true}), c.sampleRate, 1);
    const auto readings = ear.push(music);
    ASSERT_FALSE(readings.empty());
    // Guards against a hollow pass: an Ear that answered zero in all three bands would satisfy the
    // other checks in the loop.
    bool otherBandHeard = false;
    for (const auto& r : readings) {
        EXPECT_EQ(r.bands[static_cast<std::size_t>(c.band)], 0.0) << r.time;
        if (c.band == 2) {
            EXPECT_FALSE(r.snapOnset);
        }
        for (double v : r.bands)
            EXPECT_TRUE(std::isfinite(v));
        EXPECT_TRUE(std::isfinite(r.level) && std::isfinite(r.novelty) && std::isfinite(r.bassShare));
        for (std::size_t i = 0; i < 3; ++i) {
            if (i != static_cast<std::size_t>(c.band) && r.bands[i] > 0.5) otherBandHeard = true;
        }
    }
    EXPECT_TRUE(otherBandHeard);
    // The copy takes the hook along, so a second report, made by copying or by pushing more music,
    // would show up in the same list.
    Ear copy = ear;
    copy.push(music);
    EXPECT_EQ(debug.lines.size(), 1u);
}

// Changes the four edges and leaves the other settings at their defaults. Nothing is checked here,
// so reversed or NaN edges reach the Ear as given.
Ear::Config withBands(double bassLo, double bassHi, double midLo, double midHi) {
    Ear::Config c;
    c.bandLow = bassLo;
    c.bandHigh = bassHi;
    c.midLow = midLo;
    c.midHigh = midHi;
    return c;
}

// At 8800 Hz half the rate is 4400 Hz, above the 4 kHz snap centre, yet the band is refused
// because 0.45 * 8800 = 3960 Hz is below it. NaN has a case of its own because it compares false
// with everything, so a plain "low >= high" test wouldn't catch it.
INSTANTIATE_TEST_SUITE_P(
    Cases, EarUnfitBand,
    ::testing::Values(UnfitCase{"SnapCentreAtHalfTheRate", 8000, {}, 2},
                      UnfitCase{"SnapCentreAboveTheLimit", 8800, {}, 2},
                      UnfitCase{"BassEdgesReversed", rate, withBands(140, 40, 150, 1500), 0},
                      UnfitCase{"BassEdgesEqual", rate, withBands(100, 100, 150, 1500), 0},
                      UnfitCase{"BassFromZero", rate, withBands(0, 140, 150, 1500), 0},
                      UnfitCase{"MidEdgeNotANumber", rate,
                                withBands(40, 140, std::numeric_limits<double>::quiet_NaN(), 1500), 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ear, SnapBandFitsFromTheLimitUp) {
    // 0.45 of 8900 Hz is above the 4 kHz centre: the band is kept.
    DebugLines debug;
    // 0.45 * 8900 = 4005 Hz, just enough. Together with the refused 8800 Hz case this pins the
    // limit from both sides.
    Ear ear(8900, 1, {}, debug.hook());
    EXPECT_TRUE(debug.lines.empty());
}

// ---- Refused configurations ----

struct RefusedCase {
    const char* name;
    double sampleRate;
    Ear::Config config;
};

// Takes a plain function pointer, so the lambdas passed in can't capture anything.
Ear::Config changed(void (*edit)(Ear::Config&)) {
    Ear::Config c;
    edit(c);
    return c;
}

class EarRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(EarRefused, ConstructionThrows) {
    const RefusedCase c = GetParam();
    EXPECT_THROW(Ear(c.sampleRate, 1, c.config), std::invalid_argument);
}

// These sit at namespace scope so that the captureless lambdas below can use them.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Zero is refused for the rate, frame, silence and gamma, while for the lag and the time constants
// it is the negative values that are refused. Finite positive values can fail too, through the
// counts they lead to: a frame of 1e6 s is 4.8e10 samples at 48 kHz, and a pause of 1e12 s is 1e14
// frames, both far beyond a 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Cases, EarRefused,
    ::testing::Values(
        RefusedCase{"RateZero", 0, {}}, RefusedCase{"RateNegative", -48000, {}},
        RefusedCase{"RateNaN", nan, {}}, RefusedCase{"RateInfinite", inf, {}},
        RefusedCase{"FrameZero", rate, changed([](Ear::Config& c) { c.frame = 0; })},
        RefusedCase{"FrameNegative", rate, changed([](Ear::Config& c) { c.frame = -0.01; })},
        RefusedCase{"FrameNaN", rate, changed([](Ear::Config& c) { c.frame = nan; })},
        RefusedCase{"FrameTooManySamples", rate, changed([](Ear::Config& c) { c.frame = 1e6; })},
        RefusedCase{"SilenceZero", rate, changed([](Ear::Config& c) { c.silence = 0; })},
        RefusedCase{"SilenceNegative", rate, changed([](Ear::Config& c) { c.silence = -1; })},
        RefusedCase{"GammaZero", rate, changed([](Ear::Config& c) { c.noveltyGamma = 0; })},
        RefusedCase{"GammaNegative", rate, changed([](Ear::Config& c) { c.noveltyGamma = -20; })},
        RefusedCase{"GammaInfinite", rate, changed([](Ear::Config& c) { c.noveltyGamma = inf; })},
        RefusedCase{"LagNegative", rate, changed([](Ear::Config& c) { c.noveltyLag = -1; })},
        RefusedCase{"FastSecondsNegative", rate, changed([](Ear::Config& c) { c.fastSeconds = -0.03; })},
        RefusedCase{"EnvelopeSecondsNaN", rate, changed([](Ear::Config& c) { c.envelopeSeconds = nan; })},
        RefusedCase{"PeakHalfLifeNegative", rate, changed([](Ear::Config& c) { c.peakHalfLife = -4; })},
        RefusedCase{"PauseAfterNaN", rate, changed([](Ear::Config& c) { c.pauseAfter = nan; })},
        RefusedCase{"PauseAfterTooLong", rate, changed([](Ear::Config& c) { c.pauseAfter = 1e12; })},
        RefusedCase{"DipWindowInfinite", rate, changed([](Ear::Config& c) { c.dipWindow = inf; })}),
    [](const auto& info) { return std::string(info.param.name); });

// The accepted side of the limits checked in EarRefused. The readings only have to be finite,
// since a division by a zero time constant would show up as infinity or NaN.
TEST(Ear, ZeroTimeConstantsAndShortWindowsAreAccepted) {
    Ear::Config c;
    c.fastSeconds = 0;  // no smoothing
    c.peakHalfLife = 0; // the peak is the current level
    c.pauseAfter = -1;  // one frame
    c.dipWindow = 0;    // one frame
    c.noveltyLag = 0;   // the previous frame
    Signal s;
    s.sine(bassCentre, 0.5, 0.2).silence(0.2).sine(bassCentre, 0.5, 0.2);
    for (const auto& r : listen(s.samples, c)) {
        EXPECT_TRUE(std::isfinite(r.level) && std::isfinite(r.novelty) && std::isfinite(r.envelope));
    }
}

// ---- Samples ----

TEST(Ear, NonFiniteSamplesCountAsSilence) {
    auto music = musictest::render(musictest::groove({.bpm = 124, .seconds = 4}), rate, 2);
    // Copied before the poisoning, so the two signals differ only inside the poisoned stretch.
    auto zeroed = music;
    musictest::poison(music, rate, 2, 1.0, 0.5);
    // Indices count interleaved samples, hence the factor 2: 96000 up to 144000. The range has to
    // match the one given to poison, or the comparison below fails for the wrong reason.
    for (std::size_t i = static_cast<std::size_t>(1.0 * rate) * 2;
         i < static_cast<std::size_t>(1.5 * rate) * 2; ++i) {
        zeroed[i] = 0.0f;
    }
    Ear ear(rate, 2, {});
    const auto readings = ear.push(music);
    EXPECT_EQ(readings, Ear(rate, 2, {}).push(zeroed));
    for (const auto& r : readings)
        EXPECT_TRUE(std::isfinite(r.level) && std::isfinite(r.novelty));
}

TEST(Ear, HugeFiniteSamplesDoNotPoisonTheLevels) {
    // A burst of absurd finite values would square to infinity in the filters and leave an infinite peak behind.
    // Held at the largest sample, the readings stay finite and a later tone is still heard as an onset.
    Signal s;
    s.samples.assign(static_cast<std::size_t>(rate / 2), 3e30f);
    // Every second sample swings to nearly the most negative float (about -3.4e38), so the burst
    // alternates in sign at the highest possible rate.
    for (std::size_t i = 1; i < s.samples.size(); i += 2) s.samples[i] = -3e38f;
    // The tone is huge as well because levels are judged against a slowly falling peak, and the
    // burst leaves a very high one.
    s.silence(0.5).sine(bassCentre, 5e5, 0.5);
    const auto readings = listen(s.samples);
    for (const auto& r : readings) {
        ASSERT_TRUE(std::isfinite(r.level) && std::isfinite(r.novelty) && std::isfinite(r.envelope) &&
                    std::isfinite(r.bassShare))
            << r.time;
        for (double v : r.bands) ASSERT_TRUE(std::isfinite(v)) << r.time;
    }
    const auto hard = onsetTimes(readings, &Ear::Reading::onset);
    ASSERT_FALSE(hard.empty());
    // The burst ends at 0.5 s and the silence at 1.0 s, so an onset after that belongs to the
    // tone.
    EXPECT_GT(hard.back(), 1.0);
}

TEST(Ear, CopyContinuesIdentically) {
    const auto music =
        musictest::render(musictest::groove({.bpm = 128, .seconds = 6, .clap = true}), rate, 2);
    // The extra seven stereo groups put the cut inside a frame, so the copy has to take over a
    // partly filled frame along with the filter state. The offset is a whole number of groups, as
    // a split group would lose its samples.
    const std::size_t half = music.size() / 2 + 7 * 2; // mid-frame
    Ear ear(rate, 2, {});
    ear.push(std::span<const float>(music.data(), half));
    Ear copy = ear;
    const std::span<const float> rest(music.data() + half, music.size() - half);
    const auto a = ear.push(rest);
    const auto b = copy.push(rest);
    // About three seconds remain, or some 300 frames; the check keeps two empty results from
    // counting as equal.
    ASSERT_GT(a.size(), 250u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(ear.time(), copy.time());
}

TEST(Ear, PushIntoAppendsTheSameReadings) {
    const auto music = musictest::render(musictest::groove({.bpm = 128, .seconds = 2}), rate, 1);
    Ear a(rate, 1, {});
    Ear b(rate, 1, {});
    std::vector<Ear::Reading> out;
    out.reserve(256);
    // A chunk of 1000 samples is no multiple of the 480-sample frame, so calls end in mid-frame
    // and yield two or three readings each. Out is not cleared between calls, so it must end up
    // with the same sequence as one big push.
    for (std::size_t i = 0; i < music.size(); i += 1000) {
        b.push(std::span<const float>(music.data() + i, std::min<std::size_t>(1000, music.size() - i)), out);
    }
    EXPECT_EQ(a.push(music), out);
}

// ---- Onsets ----

Ear::Config unsmoothed() {
    Ear::Config c;
    c.fastSeconds = 0; // the frame's RMS is the level: steps are steps
    return c;
}

TEST(EarOnsets, HardOnsetSuppressesTheSoftOneAndWaitsToFallBack) {
    Signal s;
    s.silence(0.1).sine(bassCentre, 0.5, 1.0); // an abrupt, held tone
    const auto readings = listen(s.samples, unsmoothed());
    const auto hard = onsetTimes(readings, &Ear::Reading::onset);
    ASSERT_EQ(hard.size(), 1u); // the held tone never falls back, so it never fires again
    // Ten silent frames end at 0.10 s, and the first frame with sound ends at 0.11 s. The
    // tolerance is just over half a frame, so neither neighbouring frame would pass.
    EXPECT_NEAR(hard[0], 0.11, 0.0051);
    EXPECT_TRUE(onsetTimes(readings, &Ear::Reading::softOnset).empty());
}

TEST(EarOnsets, ModerateRiseIsASoftOnset) {
    Signal s;
    // A loud tone sets the peak; after a pause a tone at 40 % of it rises by less than the hard threshold.
    s.sine(bassCentre, 0.5, 0.3).silence(1.5).sine(bassCentre, 0.2, 0.5);
    // The peak falls for about a second of the pause with a half-life of 4 s, to 2^(-1/4) = 0.84
    // of its value. The second tone therefore reaches about 0.4 / 0.84 = 0.48 of the peak, enough
    // for a soft onset and too little for a hard one.
    const auto readings = listen(s.samples, unsmoothed());
    const auto hard = onsetTimes(readings, &Ear::Reading::onset);
    const auto soft = onsetTimes(readings, &Ear::Reading::softOnset);
    ASSERT_EQ(hard.size(), 1u);
    EXPECT_LT(hard[0], 0.05);
    ASSERT_EQ(soft.size(), 1u);
    EXPECT_NEAR(soft[0], 1.8, 0.03);
}

TEST(EarOnsets, OneBandFiresAtMostEveryTenthOfASecond) {
    Signal s;
    for (int i = 0; i < 40; ++i)
        s.sine(bassCentre, 0.5, 0.03).silence(0.03); // bursts every 60 ms
    const auto hard = onsetTimes(listen(s.samples, unsmoothed()), &Ear::Reading::onset);
    // The next burst, 60 ms on, comes too soon and the one after, at 120 ms, may fire, so 40
    // bursts give about 20 onsets at best. The lower bound keeps the loop below from passing on an
    // empty list.
    ASSERT_GT(hard.size(), 10u);
    for (std::size_t i = 1; i < hard.size(); ++i)
        EXPECT_GT(hard[i] - hard[i - 1], 0.1);
}

TEST(EarOnsets, WeakBassUnderLoudMidDoesNotCountButSnapDoes) {
    // Bass bursts with snap bursts, over a loud held mid tone and without it.
    auto build = [](double midAmplitude) {
        // Eight rounds of 0.5 s: bass burst, snap burst, then a rest. With a mid amplitude of 0
        // the bursts keep their times and strength, so the mask is the only difference between the
        // two runs.
        Signal s;
        for (int i = 0; i < 8; ++i) {
            s.chord(midCentre, midAmplitude, bassCentre, 0.05, 0.1);
            s.chord(midCentre, midAmplitude, snapCentre, 0.05, 0.1);
            s.sine(midCentre, midAmplitude, 0.3);
        }
        return s.samples;
    };
    const auto masked = listen(build(0.5));
    EXPECT_TRUE(onsetTimes(masked, &Ear::Reading::onset).empty());
    EXPECT_TRUE(onsetTimes(masked, &Ear::Reading::softOnset).empty());
    // Bass onsets depend on the bass holding its own against the mid band; snap onsets are
    // expected regardless, although these bursts are just as weak at a tenth of the mid amplitude.
    EXPECT_GE(onsetTimes(masked, &Ear::Reading::snapOnset).size(), 7u);
    EXPECT_LT(masked.back().bassShare, 0.3);
    for (const auto& a : releasedAccents(masked))
        EXPECT_EQ(a.kind, Ear::Kind::snap);

    const auto open = listen(build(0.0));
    EXPECT_GE(onsetTimes(open, &Ear::Reading::onset).size(), 7u);
    int bassAccents = 0;
    for (const auto& a : releasedAccents(open))
        bassAccents += a.kind == Ear::Kind::bass;
    EXPECT_GE(bassAccents, 7);
}

// ---- Peaks ----

TEST(Ear, PeakStopsFallingAfterASecondOfQuiet) {
    // After the pause a tone at half the first one's amplitude is judged against the peak as it stood a
    // second into the pause, however long the pause. The level is read 0.15 s into the second tone, while the
    // peak falls again.
    auto secondLevel = [](double pause) {
        Signal s;
        s.sine(bassCentre, 0.5, 0.5).silence(pause).sine(bassCentre, 0.25, 0.5);
        for (const auto& r : listen(s.samples)) {
            // The small margin absorbs rounding in the sum, which could otherwise skip the
            // intended frame and read the level 10 ms later.
            if (r.time >= 0.5 + pause + 0.15 - 1e-9) return r.level;
        }
        return -1.0;
    };
    const double held = secondLevel(2.0);
    // Were the peak to fall throughout the pause, three more seconds would lower it by a further
    // factor of 2^(3/4) = 1.68 and the level would rise to match.
    EXPECT_NEAR(held, secondLevel(5.0), 1e-9);
    // The peak fell for a second of quiet, the few frames that took the level below 5 % of it, and 0.15 s of
    // the new tone: about 0.5 / 2^(-1.25 / 4).
    EXPECT_NEAR(held, 0.5 / std::exp2(-1.25 / 4), 0.03);
}

// ---- Novelty ----

class EarNovelty : public ::testing::TestWithParam<int> {};

TEST_P(EarNovelty, ComparesWithTheVectorLagPlusOneFramesBack) {
    const int lag = GetParam();
    Ear::Config c;
    c.noveltyLag = lag;
    // With lag 3, frames 0 to 2 are silent and frame 3 has sound but nothing four frames back to
    // compare with, so it reads 0. Frame 4 is compared with silent frame 0 and must show novelty.
    // Lag 0 still needs one silent frame, hence the minimum of 1.
    const int start = std::max(lag, 1); // the first frame with sound; all frames before it read 0
    Signal s;
    s.silence(0.01 * start).sine(bassCentre, 0.5, 0.2);
    const auto readings = listen(s.samples, c);
    for (int k = 0; k <= lag; ++k)
        EXPECT_EQ(readings[static_cast<std::size_t>(k)].novelty, 0.0) << k;
    EXPECT_GT(readings[static_cast<std::size_t>(start + 1)].bands[0], 0.0);
    EXPECT_GT(readings[static_cast<std::size_t>(std::max(lag + 1, start))].novelty, 0.1);
    for (const auto& r : readings)
        EXPECT_LE(r.novelty, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Lags, EarNovelty, ::testing::Values(0, 1, 3, 6));

// ---- Accents ----

TEST(EarAccents, ReleasedAfterTheWindowWithWhatTheyCollected) {
    Signal s;
    s.silence(0.2).sine(bassCentre, 0.5, 0.4);
    const auto readings = listen(s.samples);
    const auto hard = onsetTimes(readings, &Ear::Reading::onset);
    ASSERT_EQ(hard.size(), 1u);
    const double t0 = hard[0];

    double level = 0;
    double novelty = 0;
    const Ear::Reading* release = nullptr;
    const Ear::Reading* due = nullptr; // the first frame at least 80 ms after the onset
    for (const auto& r : readings) {
        if (r.time < t0) {
            EXPECT_TRUE(r.accents.empty());
            continue;
        }
        // The maxima are updated before the release check, because the accent also covers the
        // frame that releases it. They run from the onset frame on, and the accent must match them
        // exactly.
        level = std::max(level, r.level);
        novelty = std::max(novelty, r.novelty);
        if (!due && r.time - t0 >= 0.08) due = &r;
        if (!r.accents.empty()) {
            release = &r;
            break;
        }
    }
    ASSERT_NE(release, nullptr);
    // Both point into readings, so equal pointers mean the same frame: released neither early nor
    // late.
    EXPECT_EQ(release, due);
    // Eight frames after the onset is nominally 0.08 s, but rounding in the subtraction can leave
    // it a hair below, and then the ninth frame is the first that counts.
    EXPECT_LE(release->time - t0, 0.09 + 1e-9);
    ASSERT_EQ(release->accents.size(), 1u);
    EXPECT_EQ(release->accents[0], (Ear::Accent{Ear::Kind::bass, t0, level, novelty}));
    // The accent keeps the highest level of its window, not the one at the onset, when the
    // smoothed level is still climbing.
    EXPECT_GT(level, 0.9);
}

TEST(EarAccents, SeveralInOneFrameComeOldestFirst) {
    // A kick and a snare struck together: both open in one frame, bass first, and leave together.
    Signal s;
    s.silence(0.2).chord(bassCentre, 0.5, snapCentre, 0.3, 0.3);
    const auto readings = listen(s.samples);
    std::vector<const Ear::Reading*> releasing;
    for (const auto& r : readings) {
        if (!r.accents.empty()) releasing.push_back(&r);
    }
    ASSERT_EQ(releasing.size(), 1u);
    ASSERT_EQ(releasing[0]->accents.size(), 2u);
    EXPECT_EQ(releasing[0]->accents[0].kind, Ear::Kind::bass);
    EXPECT_EQ(releasing[0]->accents[1].kind, Ear::Kind::snap);
    // Equal times show that both opened in the same frame, so the order bass, snap comes from the
    // order within a frame and not from their age.
    EXPECT_EQ(releasing[0]->accents[0].time, releasing[0]->accents[1].time);
}

TEST(EarAccents, OpenAccentsAreCappedByReleasingTheOldestEarly) {
    Ear::Config c = unsmoothed();
    c.accentWindow = 100; // nothing would ever leave on time
    // Without a minimum gap between onsets, each burst can open its accents, which fills the list
    // quickly.
    c.refractory = 0;
    Signal s;
    for (int i = 0; i < 30; ++i)
        s.sine(bassCentre, 0.5, 0.03).silence(0.07);
    const auto readings = listen(s.samples, c);
    // Every onset opens an accent (the bursts' edges click in the snap band too), bass before snap in a
    // frame.
    std::vector<Ear::Accent> opened;
    for (const auto& r : readings) {
        // Level and novelty stay 0 because only kind and time are compared below.
        if (r.onset) opened.push_back({Ear::Kind::bass, r.time, 0, 0});
        if (r.snapOnset) opened.push_back({Ear::Kind::snap, r.time, 0, 0});
    }
    ASSERT_GE(onsetTimes(readings, &Ear::Reading::onset).size(), 30u);
    const auto accents = releasedAccents(readings);
    // The signal lasts 3 s against a window of 100 s, so an accent leaves only when the cap pushes
    // it out. The last maxPending accents are still open at the end and don't appear.
    ASSERT_EQ(accents.size(), opened.size() - Ear::maxPending);
    // The released accents must be the first ones opened, in the same order, which shows that the
    // cap pushes out the oldest and not the newest.
    for (std::size_t i = 0; i < accents.size(); ++i) {
        EXPECT_EQ(accents[i].kind, opened[i].kind) << i;
        EXPECT_EQ(accents[i].time, opened[i].time) << i;
    }
}

} // namespace
} // namespace quormusic
