#pragma once

// The radix-2 FFT that the analysis engine runs on 1024 and 4096 samples.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quormusic {

// Forward, unscaled, iterative radix-2 decimation-in-time transform: X[k] = sum_j x[j] e^(-2 pi i jk / n).
//
// Construction: `FFT(n)` builds the tables for a length n that is a power of two (1, 2, 4, ..., 2^32). Any
// other n (0, 3, 1000, ...) is rejected: the constructor throws std::invalid_argument. Construct the
// transforms up front (never in a real-time path); `isValidLength(n)` tells in advance whether a length is
// accepted.
//
// `run` allocates nothing and never throws: it transforms re and im in place when both hold at least n
// entries and returns true; when either is shorter it touches nothing and returns false.
//
// Every path gives the same bits: each butterfly performs the same IEEE operations in the same order
// whichever code runs it (the build keeps floating-point contraction off, so there is no fused multiply-add
// either).
class FFT {
public:
    // Which butterfly code a transform runs. `automatic` takes AVX2 when the processor has it and the
    // portable code otherwise; the other two force a path, so tests and benchmarks can hold the two against
    // each other.
    enum class Path { automatic, portable, avx2 };

    // Throws std::invalid_argument for a length that is not accepted, and for Path::avx2 when
    // `avx2Available()` is false (a forced path that silently fell back would prove nothing).
    explicit FFT(std::size_t n, Path path = Path::automatic);

    static constexpr bool isValidLength(std::size_t n) {
        return n != 0 && (n & (n - 1)) == 0 && n - 1 <= UINT32_MAX;
    }

    // Whether this build has the AVX2 butterflies and this processor can run them.
    static bool avx2Available();

    std::size_t size() const { return n_; }

    // The path this transform runs: portable or avx2, never automatic.
    Path path() const { return path_; }

    // Bit-reverses re and im, then runs the butterflies.
    bool run(std::span<double> re, std::span<double> im) const;

    // The butterflies alone, for input that is already in bit-reversed order: sample j stored at
    // `bitReversal()[j]`. A caller that fills the buffers anyway (a window load) writes each sample straight
    // to its slot and saves the separate reversal pass, whose partners lie a power-of-two stride apart and
    // keep evicting each other from the cache. The result, and the contract for short buffers, are those of
    // `run`.
    bool runFromBitReversed(std::span<double> re, std::span<double> im) const;

    // n entries: the slot of sample j. The permutation is its own inverse, so entry j is also the sample that
    // slot j holds (a load may scatter or gather with it).
    std::span<const std::uint32_t> bitReversal() const { return rev_; }

    // The twiddles, for tests.
    const std::vector<double>& co() const { return co_; } // n/2 entries: cos(2 pi k / n)
    const std::vector<double>& si() const { return si_; } // n/2 entries: -sin(2 pi k / n)

private:
    void butterflies(double* re, double* im) const;

    std::size_t n_;
    Path path_;
    std::vector<std::uint32_t> rev_;
    std::vector<double> co_;
    std::vector<double> si_;
    // The same twiddles laid out per stage (the stage of half-size h at [h - 1, 2h - 1)), so the butterflies
    // read them contiguously, several at a time.
    std::vector<double> stageCo_;
    std::vector<double> stageSi_;
};

} // namespace quormusic
