#include "QuorMusic/Biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace quormusic {
namespace {

constexpr double rate = 48000;

double gainAt(const Biquad& s, double freq, double sampleRate) {
    const double w = 2 * std::numbers::pi * freq / sampleRate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = double(s.b0) + double(s.b1) * z1 + double(s.b2) * z2;
    const std::complex<double> den = 1.0 + double(s.a1) * z1 + double(s.a2) * z2;
    return std::abs(num / den);
}

struct BandCase {
    const char* name;
    double lo;
    double hi;
    double centre;
    double q;
};

class BandPass : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandPass, SectionPeaksAtTheCentreWithItsQ) {
    const BandCase c = GetParam();
    const double centre = std::sqrt(c.lo * c.hi);
    const double q = centre / (c.hi - c.lo);
    EXPECT_NEAR(centre, c.centre, 0.005);
    EXPECT_NEAR(q, c.q, 0.0005);
    const Biquad s = Biquad::bandPass(c.lo, c.hi, rate);
    EXPECT_EQ(s.b1, 0.0f);
    EXPECT_EQ(s.b2, -s.b0);
    EXPECT_EQ(s.z1, 0.0f);
    EXPECT_EQ(s.z2, 0.0f);

    // Unit gain at the centre, and nowhere more.
    EXPECT_NEAR(gainAt(s, centre, rate), 1.0, 1e-5);
    for (double f = 10; f < rate / 2; f *= 1.01)
        EXPECT_LE(gainAt(s, f, rate), 1.0 + 1e-5) << f;

    // Half power at the two edges, once the sampled frequency axis is taken into account: the section is the
    // analogue band-pass of this Q mapped onto the unit circle with its centre held in place. (The
    // single-precision coefficients move the bass edges by a few parts in ten thousand.)
    const double k = std::tan(std::numbers::pi * centre / rate);
    const double root = std::sqrt(1 + 1 / (4 * q * q));
    const double edgeLow = std::atan(k * (root - 1 / (2 * q))) * rate / std::numbers::pi;
    const double edgeHigh = std::atan(k * (root + 1 / (2 * q))) * rate / std::numbers::pi;
    EXPECT_NEAR(gainAt(s, edgeLow, rate), std::sqrt(0.5), 5e-4);
    EXPECT_NEAR(gainAt(s, edgeHigh, rate), std::sqrt(0.5), 5e-4);
    // Far below the rate the filter keeps the band edges it was given.
    if (c.hi < 0.05 * rate) {
        EXPECT_NEAR(edgeLow, c.lo, 0.01 * c.lo);
        EXPECT_NEAR(edgeHigh, c.hi, 0.01 * c.hi);
    }
}

INSTANTIATE_TEST_SUITE_P(EarDefaults, BandPass,
                         ::testing::Values(BandCase{"bass", 40, 140, 74.83, 0.748},
                                           BandCase{"snap", 2000, 8000, 4000, 0.667},
                                           BandCase{"mid", 150, 1500, 474.34, 0.351}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FitCase {
    const char* name;
    double lo;
    double hi;
    double sampleRate;
    bool fits;
};

class BandPassFits : public ::testing::TestWithParam<FitCase> {};

TEST_P(BandPassFits, OnlyStableBandsFit) {
    const FitCase c = GetParam();
    EXPECT_EQ(Biquad::bandPassFits(c.lo, c.hi, c.sampleRate), c.fits);
    if (!c.fits) return;
    // A band that fits rings down after an impulse instead of growing.
    Biquad s = Biquad::bandPass(c.lo, c.hi, c.sampleRate);
    float y = s.process(1.0f);
    double late = 0;
    for (int i = 0; i < 200000; ++i) {
        y = s.process(0.0f);
        EXPECT_TRUE(std::isfinite(y));
        if (i > 190000) late = std::max(late, double(std::fabs(y)));
    }
    EXPECT_LT(late, 1e-6);
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, BandPassFits,
    ::testing::Values(FitCase{"Bass", 40, 140, rate, true}, FitCase{"Snap48k", 2000, 8000, rate, true},
                      FitCase{"Snap16k", 2000, 8000, 16000, true},
                      FitCase{"SnapAtHalfOf8k", 2000, 8000, 8000, false},
                      FitCase{"CentreJustBelowTheLimit", 2000, 8000, 8889, true},
                      FitCase{"CentreJustAboveTheLimit", 2000, 8000, 8888, false},
                      FitCase{"NarrowButValid", 999, 1001, rate, true},
                      FitCase{"Reversed", 140, 40, rate, false}, FitCase{"Equal", 100, 100, rate, false},
                      FitCase{"ZeroLow", 0, 140, rate, false}, FitCase{"NegativeLow", -40, 140, rate, false},
                      FitCase{"NaNLow", nan, 140, rate, false}, FitCase{"InfiniteHigh", 40, inf, rate, false},
                      FitCase{"NaNRate", 40, 140, nan, false}, FitCase{"ZeroRate", 40, 140, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Biquad, FlushingTheTailChangesNothingAudibleAndEndsAtZero) {
    // A bass section rung by a loud burst, then fed digital silence, flushed at every 10 ms frame as the ear
    // does.
    Biquad flushed = Biquad::bandPass(40, 140, rate);
    Biquad plain = flushed;
    for (int i = 0; i < 4800; ++i) {
        const float x = std::sin(0.01f * float(i));
        EXPECT_EQ(flushed.process(x), plain.process(x));
    }
    double largestDifference = 0;
    for (int frame = 0; frame < 300; ++frame) {
        for (int i = 0; i < 480; ++i) {
            largestDifference =
                std::max(largestDifference, double(std::fabs(flushed.process(0) - plain.process(0))));
        }
        flushed.flushTinyState();
    }
    EXPECT_LT(largestDifference, 1e-14);
    EXPECT_EQ(flushed.z1, 0.0f);
    EXPECT_EQ(flushed.z2, 0.0f);
    EXPECT_EQ(flushed.process(0), 0.0f);
}

TEST(Biquad, FlushLeavesARingingSectionAlone) {
    Biquad s = Biquad::bandPass(40, 140, rate);
    s.process(1.0f);
    const Biquad before = s;
    s.flushTinyState();
    EXPECT_EQ(s, before);
}

} // namespace
} // namespace quormusic
