#pragma once

// The radix-2 FFT that the analysis engine runs on 1024 and 4096 samples.

#include <cstddef>
#include <span>
#include <vector>

namespace quormusic {

// Forward, unscaled, iterative radix-2 decimation-in-time transform: X[k] = sum_j x[j] e^(-2 pi i jk / n).
//
// Construction: `FFT(n)` builds the tables for a length n that is a power of two (1, 2, 4, ...). Any other n
// (0, 3, 1000, ...) is rejected: the constructor throws std::invalid_argument. Construct the transforms up
// front (never in a real-time path); `isValidLength(n)` tells in advance whether a length is accepted.
//
// `run` allocates nothing and never throws: it transforms re and im in place when both hold at least n
// entries and returns true; when either is shorter it touches nothing and returns false.
class FFT {
public:
    explicit FFT(std::size_t n);

    static constexpr bool isValidLength(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

    std::size_t size() const { return n_; }

    bool run(std::span<double> re, std::span<double> im) const;

    // The tables, for tests.
    const std::vector<std::size_t>& rev() const { return rev_; } // n entries: bit-reversal permutation
    const std::vector<double>& co() const { return co_; }        // n/2 entries: cos(2 pi k / n)
    const std::vector<double>& si() const { return si_; }        // n/2 entries: -sin(2 pi k / n)

private:
    std::size_t n_;
    std::vector<std::size_t> rev_;
    std::vector<double> co_;
    std::vector<double> si_;
    // The same twiddles laid out per stage (the stage of half-size h at [h - 1, 2h - 1)), so the butterflies
    // read them contiguously, two at a time.
    std::vector<double> stageCo_;
    std::vector<double> stageSi_;
};

} // namespace quormusic
