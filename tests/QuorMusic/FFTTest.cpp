/*
 * Checks the transform against inputs whose spectra are known exactly, then against a direct sum
 * over the same samples. An FFT object is built for one length, its tables can be read back, and
 * run() then overwrites the real and imaginary buffers in place and returns whether it accepted
 * them. Buffers shorter than the length are refused, while longer ones are transformed only in
 * their first part.
 */
#include "QuorMusic/FFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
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
    // Slots are 32-bit.
    EXPECT_TRUE(FFT::isValidLength(std::size_t{1} << 32));
    EXPECT_FALSE(FFT::isValidLength(std::size_t{1} << 33));
}

TEST(FFT, Tables) {
    FFT f(8);
    const std::vector<std::uint32_t> rev(f.bitReversal().begin(), f.bitReversal().end());
    // Each index is written with its three bits reversed: 1 is 001 and becomes 100, so slot 1
    // holds 4, and 3 is 011 and becomes 110, so slot 3 holds 6.
    EXPECT_EQ(rev, (std::vector<std::uint32_t>{0, 4, 2, 6, 1, 5, 3, 7}));
    ASSERT_EQ(f.co().size(), 4u);
    ASSERT_EQ(f.si().size(), 4u);
    EXPECT_EQ(f.co()[0], 1.0);
    // -0.0 and 0.0 compare equal, so this does not pin the sign of the zero.
    EXPECT_EQ(f.si()[0], -0.0);
    EXPECT_EQ(f.co()[1], std::cos(2.0 * std::numbers::pi / 8.0));
    EXPECT_EQ(f.si()[2], -std::sin(2.0 * std::numbers::pi * 2.0 / 8.0));
    FFT one(1);
    EXPECT_TRUE(one.co().empty());
    EXPECT_TRUE(one.si().empty());
    ASSERT_EQ(one.bitReversal().size(), 1u);
    EXPECT_EQ(one.bitReversal()[0], 0u);
}

TEST(FFT, ImpulseIsFlat) {
    FFT f(1024);
    std::vector<double> re(1024, 0.0), im(1024, 0.0);
    re[0] = 1.0;
    ASSERT_TRUE(f.run(re, im));
    for (int k = 0; k < 1024; ++k) {
        // Exact comparison works here because every sum adds only zeros to the single 1.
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
        // A real cosine splits evenly between bin 8 and its mirror 1024 - 8 = 1016. The transform
        // is not scaled, so each gets half the length, 512.
        const double expected = (k == 8 || k == 1016) ? 512.0 : 0.0;
        EXPECT_NEAR(re[k], expected, 1e-9) << k;
        EXPECT_NEAR(im[k], 0.0, 1e-9) << k;
    }
}

TEST(FFT, MatchesDirectTransform) {
    FFT f(64);
    // run() works in place, so r0 and i0 keep the input for the direct sum below.
    std::vector<double> re(64), im(64), r0(64), i0(64);
    for (int j = 0; j < 64; ++j) {
        re[j] = r0[j] = std::sin(0.37 * j) + 0.25 * (j % 5);
        im[j] = i0[j] = std::cos(1.3 * j) * 0.5;
    }
    ASSERT_TRUE(f.run(re, im));
    for (int k = 0; k < 64; ++k) {
        double sr = 0, si = 0;
        for (int j = 0; j < 64; ++j) {
            // The minus sign fixes the direction as the forward transform, matching the negated
            // sines in the table.
            const double a = -2.0 * std::numbers::pi * j * k / 64.0;
            sr += r0[j] * std::cos(a) - i0[j] * std::sin(a);
            si += r0[j] * std::sin(a) + i0[j] * std::cos(a);
        }
        EXPECT_NEAR(re[k], sr, 1e-9);
        EXPECT_NEAR(im[k], si, 1e-9);
    }
}

TEST(FFT, LongerBuffersUseOnlyTheFirstN) {
    FFT f(4);
    std::vector<double> re{1, 0, 0, 0, 99}, im{0, 0, 0, 0, 77};
    ASSERT_TRUE(f.run(re, im));
    EXPECT_EQ(re, (std::vector<double>{1, 1, 1, 1, 99}));
    EXPECT_EQ(im[4], 77.0);
}

// Both entry points, on both paths.
TEST(FFT, ShortBuffersAreRefusedUntouched) {
    // The automatic path picks its code at run time, so the trace prints f.path() to show which
    // one was really used.
    for (const FFT::Path path : {FFT::Path::portable, FFT::Path::automatic}) {
        const FFT f(1024, path);
        for (const bool reordered : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "path " << static_cast<int>(f.path()) << " reordered " << reordered);
            const auto transform = [&](std::vector<double>& re, std::vector<double>& im) {
                return reordered ? f.runFromBitReversed(re, im) : f.run(re, im);
            };
            // The first pair has a real buffer one sample short, the second an imaginary one far
            // too short, so checking only one of the two lengths would not pass.
            std::vector<double> re(1023, 1.0), im(1024, 2.0);
            EXPECT_FALSE(transform(re, im));
            EXPECT_EQ(re, std::vector<double>(1023, 1.0));
            EXPECT_EQ(im, std::vector<double>(1024, 2.0));
            std::vector<double> re2(1024, 1.0), im2(10, 2.0);
            EXPECT_FALSE(transform(re2, im2));
            EXPECT_EQ(re2, std::vector<double>(1024, 1.0));
            EXPECT_EQ(im2, std::vector<double>(10, 2.0));
        }
    }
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
