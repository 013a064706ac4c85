// Every way of running the transform (portable or AVX2 butterflies, reversal pass or input loaded straight
// into bit-reversed slots) must give exactly the bits of the plain one-butterfly-at-a-time loop over the same
// tables, or the analysis would no longer be the same arithmetic. Bits are compared, not values, so signed
// zeros and NaN bits count.
#include "QuorMusic/FFT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quormusic {
namespace {

struct Signal {
    std::vector<double> re, im;
};

// The reference: bit reversal, then each stage's butterflies one at a time in index order.
Signal plainTransform(const FFT& fft, Signal x) {
    const std::size_t n = fft.size();
    const auto rev = fft.bitReversal();
    for (std::size_t j = 0; j < n; ++j)
        if (j < rev[j]) {
            std::swap(x.re[j], x.re[rev[j]]);
            std::swap(x.im[j], x.im[rev[j]]);
        }
    for (std::size_t size = 2; size <= n; size *= 2)
        for (std::size_t c = 0; c < n; c += size)
            for (std::size_t i = 0; i < size / 2; ++i) {
                const double wr = fft.co()[n / size * i], wi = fft.si()[n / size * i];
                const std::size_t p = c + i, q = p + size / 2;
                const double tr = wr * x.re[q] - wi * x.im[q];
                const double ti = wi * x.re[q] + wr * x.im[q];
                x.re[q] = x.re[p] - tr;
                x.im[q] = x.im[p] - ti;
                x.re[p] = x.re[p] + tr;
                x.im[p] = x.im[p] + ti;
            }
    return x;
}

// Inputs: one kind of value per case, so that an input full of infinities does not just turn every output of
// the other cases into NaN.
using Draw = std::function<double(std::mt19937_64&)>;

double ordinary(std::mt19937_64& random) {
    return std::uniform_real_distribution<double>(-1.0, 1.0)(random);
}

double withSign(std::mt19937_64& random, double x) {
    return random() & 1 ? -x : x;
}

// Zeros of both signs: the sign of every output zero then hangs on the order of the operations.
double signedZero(std::mt19937_64& random) {
    return withSign(random, 0.0);
}

// Subnormals small enough that a whole transform of them stays subnormal, with the smallest normals among
// them: every product rounds in the subnormal range.
double subnormal(std::mt19937_64& random) {
    const double x = random() % 8 == 0 ? std::numeric_limits<double>::min() * ordinary(random)
                                       : std::bit_cast<double>(random() & ((std::uint64_t{1} << 40) - 1));
    return withSign(random, x);
}

// 1e38 and more, whose sums still fit.
double huge(std::mt19937_64& random) {
    const double scale = random() & 2 ? 1e300 : 1e38;
    return withSign(random, scale * (1.0 + 9.0 * std::abs(ordinary(random))));
}

// Near the largest double: sums overflow into infinities, whose differences are NaN.
double overflowing(std::mt19937_64& random) {
    return withSign(random, std::numeric_limits<double>::max() * (0.5 + 0.5 * std::abs(ordinary(random))));
}

double infinity(std::mt19937_64& random) {
    return random() % 8 == 0 ? withSign(random, std::numeric_limits<double>::infinity()) : ordinary(random);
}

// The NaN this processor's arithmetic makes (inf - inf): every NaN in flight is then this one, whichever
// operand an operation propagates.
double machineNan(std::mt19937_64& random) {
    volatile double inf = std::numeric_limits<double>::infinity();
    return random() % 32 == 0 ? inf - inf : ordinary(random);
}

// NaNs with payloads and signs of their own, quiet and signalling.
double payloadNan(std::mt19937_64& random) {
    if (random() % 32 != 0) return ordinary(random);
    const std::uint64_t payload = (random() & ((std::uint64_t{1} << 51) - 1)) | 1;
    const std::uint64_t quiet = random() % 4 == 0 ? 0 : std::uint64_t{1} << 51;
    return std::bit_cast<double>((std::uint64_t{0x7ff} << 52) | quiet | payload | (random() & 1) << 63);
}

double everyKind(std::mt19937_64& random) {
    static const Draw kinds[] = {ordinary, signedZero, subnormal, huge, overflowing, infinity, machineNan};
    return kinds[random() % 7](random);
}

struct InputCase {
    const char* name;
    Draw draw;
    // When two NaNs with different payloads meet, IEEE 754 leaves open which one comes out, and the compiler
    // picks the operand order of each addition and multiplication (today's code gives other NaN bits at -O0
    // than at -O2). So for those inputs only the places of the NaNs must agree; every other output, bit for
    // bit.
    bool nanPayloadsCount;
};

const std::vector<InputCase> inputCases = {
    {"ordinary", ordinary, true},        {"signed zeros", signedZero, true},
    {"subnormals", subnormal, true},     {"huge values", huge, true},
    {"overflowing", overflowing, true},  {"infinities", infinity, true},
    {"machine NaN", machineNan, true},   {"every kind", everyKind, true},
    {"NaN payloads", payloadNan, false},
};

const std::size_t sizes[] = {1, 2, 4, 8, 16, 32, 64, 256, 1024, 4096};
constexpr int trials = 6;

Signal input(const InputCase& kind, std::size_t n, std::mt19937_64& random) {
    Signal x{std::vector<double>(n), std::vector<double>(n)};
    for (auto* part : {&x.re, &x.im})
        for (double& v : *part)
            v = kind.draw(random);
    return x;
}

// The same signal written straight into bit-reversed slots, as a window load does.
Signal bitReversed(const FFT& fft, const Signal& x) {
    Signal out{std::vector<double>(x.re.size()), std::vector<double>(x.im.size())};
    const auto rev = fft.bitReversal();
    for (std::size_t j = 0; j < fft.size(); ++j) {
        out.re[rev[j]] = x.re[j];
        out.im[rev[j]] = x.im[j];
    }
    return out;
}

// Where got differs from want: the first index and both bit patterns, or "" when they agree.
std::string difference(const std::vector<double>& got, const std::vector<double>& want,
                       bool nanPayloadsCount) {
    if (!nanPayloadsCount || std::memcmp(got.data(), want.data(), want.size() * sizeof(double)) != 0) {
        for (std::size_t k = 0; k < want.size(); ++k) {
            const auto g = std::bit_cast<std::uint64_t>(got[k]), w = std::bit_cast<std::uint64_t>(want[k]);
            if (g == w || (!nanPayloadsCount && std::isnan(got[k]) && std::isnan(want[k]))) continue;
            char text[96];
            std::snprintf(text, sizeof text, "[%zu] %016llx instead of %016llx", k,
                          static_cast<unsigned long long>(g), static_cast<unsigned long long>(w));
            return text;
        }
    }
    return "";
}

void expectTheBitsOfThePlainLoop(FFT::Path path) {
    std::mt19937_64 random(7);
    for (const std::size_t n : sizes) {
        const FFT fft(n, path);
        ASSERT_EQ(fft.path(), path);
        for (const InputCase& kind : inputCases) {
            for (int trial = 0; trial < trials; ++trial) {
                SCOPED_TRACE(::testing::Message() << "n " << n << ", " << kind.name << ", trial " << trial);
                const Signal x = input(kind, n, random);
                const Signal want = plainTransform(fft, x);

                Signal viaRun = x;
                ASSERT_TRUE(fft.run(viaRun.re, viaRun.im));
                EXPECT_EQ(difference(viaRun.re, want.re, kind.nanPayloadsCount), "") << "run, re";
                EXPECT_EQ(difference(viaRun.im, want.im, kind.nanPayloadsCount), "") << "run, im";

                Signal viaSlots = bitReversed(fft, x);
                ASSERT_TRUE(fft.runFromBitReversed(viaSlots.re, viaSlots.im));
                EXPECT_EQ(difference(viaSlots.re, want.re, kind.nanPayloadsCount), "")
                    << "runFromBitReversed, re";
                EXPECT_EQ(difference(viaSlots.im, want.im, kind.nanPayloadsCount), "")
                    << "runFromBitReversed, im";
            }
        }
    }
}

TEST(FFTBits, PortableButterfliesGiveTheBitsOfThePlainLoop) {
    expectTheBitsOfThePlainLoop(FFT::Path::portable);
}

TEST(FFTBits, Avx2ButterfliesGiveTheBitsOfThePlainLoop) {
    if (!FFT::avx2Available()) GTEST_SKIP() << "this processor has no AVX2";
    expectTheBitsOfThePlainLoop(FFT::Path::avx2);
}

// Each kind of input must bring its values into the outputs at both engine sizes, or its case would prove
// less than its name says.
TEST(FFTBits, InputsReachTheValuesTheyAreNamedFor) {
    using Is = bool (*)(double);
    const Is negativeZero = [](double x) { return x == 0 && std::signbit(x); };
    const Is positiveZero = [](double x) { return x == 0 && !std::signbit(x); };
    const Is isSubnormal = [](double x) { return std::fpclassify(x) == FP_SUBNORMAL; };
    const Is isHuge = [](double x) { return std::isfinite(x) && std::abs(x) > 1e37; };
    const Is isInf = [](double x) { return std::isinf(x); };
    const Is isNan = [](double x) { return std::isnan(x); };
    // Infinities turn into NaN within a few stages (0 times infinity in the twiddled products), so they reach
    // the outputs of short transforms only.
    const std::vector<std::size_t> engineSizes = {1024, 4096}, shortSizes = {2, 4};
    const struct {
        const char* kind;
        const char* what;
        Is is;
        const std::vector<std::size_t>& at;
    } expectations[] = {
        {"signed zeros", "-0", negativeZero, engineSizes},
        {"signed zeros", "+0", positiveZero, engineSizes},
        {"subnormals", "subnormal", isSubnormal, engineSizes},
        {"huge values", "huge", isHuge, engineSizes},
        {"overflowing", "NaN", isNan, engineSizes},
        {"overflowing", "infinite", isInf, shortSizes},
        {"infinities", "NaN", isNan, engineSizes},
        {"infinities", "infinite", isInf, shortSizes},
        {"machine NaN", "NaN", isNan, engineSizes},
        {"NaN payloads", "NaN", isNan, engineSizes},
    };
    std::mt19937_64 random(11);
    for (const auto& e : expectations) {
        const auto kind = std::find_if(inputCases.begin(), inputCases.end(),
                                       [&](const InputCase& c) { return std::string(c.name) == e.kind; });
        ASSERT_NE(kind, inputCases.end()) << e.kind;
        for (const std::size_t n : e.at) {
            const FFT fft(n, FFT::Path::portable);
            // A short input may lack the value by chance: it must turn up within a few trials.
            std::size_t count = 0;
            for (int trial = 0; trial < trials; ++trial) {
                const Signal out = plainTransform(fft, input(*kind, n, random));
                for (const auto* part : {&out.re, &out.im})
                    for (double x : *part)
                        count += e.is(x) ? 1 : 0;
            }
            EXPECT_GT(count, 0u) << n << ", " << e.kind << ": no " << e.what << " output";
        }
    }
}

TEST(FFTBits, AutomaticPathTakesAvx2WhenTheProcessorHasIt) {
    EXPECT_EQ(FFT(1024).path(), FFT::avx2Available() ? FFT::Path::avx2 : FFT::Path::portable);
    EXPECT_EQ(FFT(1024, FFT::Path::portable).path(), FFT::Path::portable);
    // A forced path that quietly fell back would let a test of that path pass on the other one.
    if (FFT::avx2Available()) {
        EXPECT_EQ(FFT(4096, FFT::Path::avx2).path(), FFT::Path::avx2);
    } else {
        EXPECT_THROW(FFT(4096, FFT::Path::avx2), std::invalid_argument);
    }
}

} // namespace
} // namespace quormusic
