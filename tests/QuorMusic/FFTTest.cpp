#include "QuorMusic/FFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace quormusic {
namespace {

TEST(FFT, RejectsLengthsThatAreNotPowersOfTwo) {
    EXPECT_THROW(FFT(0), std::invalid_argument);
    EXPECT_THROW(FFT(3), std::invalid_argument);
    EXPECT_THROW(FFT(1000), std::invalid_argument);
    EXPECT_THROW(FFT(1025), std::invalid_argument);
    EXPECT_NO_THROW(FFT(1));
    EXPECT_NO_THROW(FFT(1024));
    EXPECT_NO_THROW(FFT(4096));
    EXPECT_FALSE(FFT::isValidLength(6));
    EXPECT_TRUE(FFT::isValidLength(2));
}

TEST(FFT, Tables) {
    FFT f(8);
    EXPECT_EQ(f.rev(), (std::vector<std::size_t>{0, 4, 2, 6, 1, 5, 3, 7}));
    ASSERT_EQ(f.co().size(), 4u);
    ASSERT_EQ(f.si().size(), 4u);
    EXPECT_EQ(f.co()[0], 1.0);
    EXPECT_EQ(f.si()[0], -0.0);
    EXPECT_EQ(f.co()[1], std::cos(2.0 * std::numbers::pi / 8.0));
    EXPECT_EQ(f.si()[2], -std::sin(2.0 * std::numbers::pi * 2.0 / 8.0));
    FFT one(1);
    EXPECT_TRUE(one.co().empty());
    EXPECT_TRUE(one.si().empty());
    EXPECT_EQ(one.rev(), (std::vector<std::size_t>{0}));
}

TEST(FFT, ImpulseIsFlat) {
    FFT f(1024);
    std::vector<double> re(1024, 0.0), im(1024, 0.0);
    re[0] = 1.0;
    ASSERT_TRUE(f.run(re, im));
    for (int k = 0; k < 1024; ++k) {
        EXPECT_EQ(re[k], 1.0) << k;
        EXPECT_EQ(im[k], 0.0) << k;
    }
}

TEST(FFT, CosineWithEightPeriods) {
    FFT f(1024);
    std::vector<double> re(1024), im(1024, 0.0);
    for (int j = 0; j < 1024; ++j)
        re[j] = std::cos(2.0 * std::numbers::pi * 8.0 * j / 1024.0);
    ASSERT_TRUE(f.run(re, im));
    for (int k = 0; k < 1024; ++k) {
        const double expected = (k == 8 || k == 1016) ? 512.0 : 0.0;
        EXPECT_NEAR(re[k], expected, 1e-9) << k;
        EXPECT_NEAR(im[k], 0.0, 1e-9) << k;
    }
}

TEST(FFT, MatchesDirectTransform) {
    FFT f(64);
    std::vector<double> re(64), im(64), r0(64), i0(64);
    for (int j = 0; j < 64; ++j) {
        re[j] = r0[j] = std::sin(0.37 * j) + 0.25 * (j % 5);
        im[j] = i0[j] = std::cos(1.3 * j) * 0.5;
    }
    ASSERT_TRUE(f.run(re, im));
    for (int k = 0; k < 64; ++k) {
        double sr = 0, si = 0;
        for (int j = 0; j < 64; ++j) {
            const double a = -2.0 * std::numbers::pi * j * k / 64.0;
            sr += r0[j] * std::cos(a) - i0[j] * std::sin(a);
            si += r0[j] * std::sin(a) + i0[j] * std::cos(a);
        }
        EXPECT_NEAR(re[k], sr, 1e-9);
        EXPECT_NEAR(im[k], si, 1e-9);
    }
}

// The transform runs two butterflies at a time; it must give exactly the bits of the plain one-at-a-time loop over
// the same tables, or the analysis would no longer be the same arithmetic.
TEST(FFT, VectorButterfliesGiveTheBitsOfThePlainLoop) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (std::size_t n : {2u, 4u, 8u, 64u, 1024u, 4096u}) {
        FFT fft(n);
        std::vector<double> re(n), im(n);
        for (auto& x : re) x = value(random);
        for (auto& x : im) x = value(random) * 1e-3;
        std::vector<double> wantRe = re, wantIm = im;
        const auto& rev = fft.rev();
        for (std::size_t j = 0; j < n; ++j)
            if (j < rev[j]) {
                std::swap(wantRe[j], wantRe[rev[j]]);
                std::swap(wantIm[j], wantIm[rev[j]]);
            }
        for (std::size_t size = 2; size <= n; size *= 2)
            for (std::size_t c = 0; c < n; c += size)
                for (std::size_t i = 0; i < size / 2; ++i) {
                    const double wr = fft.co()[n / size * i], wi = fft.si()[n / size * i];
                    const std::size_t p = c + i, q = p + size / 2;
                    const double tr = wr * wantRe[q] - wi * wantIm[q];
                    const double ti = wi * wantRe[q] + wr * wantIm[q];
                    wantRe[q] = wantRe[p] - tr;
                    wantIm[q] = wantIm[p] - ti;
                    wantRe[p] = wantRe[p] + tr;
                    wantIm[p] = wantIm[p] + ti;
                }
        ASSERT_TRUE(fft.run(re, im));
        EXPECT_EQ(std::memcmp(re.data(), wantRe.data(), n * sizeof(double)), 0) << n;
        EXPECT_EQ(std::memcmp(im.data(), wantIm.data(), n * sizeof(double)), 0) << n;
    }
}

TEST(FFT, LongerBuffersUseOnlyTheFirstN) {
    FFT f(4);
    std::vector<double> re{1, 0, 0, 0, 99}, im{0, 0, 0, 0, 77};
    ASSERT_TRUE(f.run(re, im));
    EXPECT_EQ(re, (std::vector<double>{1, 1, 1, 1, 99}));
    EXPECT_EQ(im[4], 77.0);
}

TEST(FFT, ShortBuffersAreRefusedUntouched) {
    FFT f(1024);
    std::vector<double> re(1023, 1.0), im(1024, 2.0);
    EXPECT_FALSE(f.run(re, im));
    EXPECT_EQ(re[0], 1.0);
    EXPECT_EQ(im[0], 2.0);
    std::vector<double> re2(1024, 1.0), im2(10, 2.0);
    EXPECT_FALSE(f.run(re2, im2));
    EXPECT_EQ(re2[5], 1.0);
}

TEST(FFT, LengthOneIsIdentity) {
    FFT f(1);
    std::vector<double> re{3.0}, im{-2.0};
    ASSERT_TRUE(f.run(re, im));
    EXPECT_EQ(re[0], 3.0);
    EXPECT_EQ(im[0], -2.0);
}

} // namespace
} // namespace quormusic
