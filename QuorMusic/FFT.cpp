#include "QuorMusic/FFT.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>

namespace quormusic {

FFT::FFT(std::size_t n) : n_(n) {
    if (!isValidLength(n)) {
        throw std::invalid_argument("FFT length must be a power of two, got " + std::to_string(n));
    }
    // b = the smallest number of bits with 2^b >= n.
    unsigned bits = 0;
    while ((std::size_t{1} << bits) < n)
        ++bits;
    rev_.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
        std::size_t r = 0;
        for (unsigned i = 0; i < bits; ++i) {
            if ((j >> i) & 1u) r |= std::size_t{1} << (bits - 1 - i);
        }
        rev_[j] = r;
    }
    const std::size_t half = n / 2; // empty tables for n = 1
    co_.resize(half);
    si_.resize(half);
    for (std::size_t k = 0; k < half; ++k) {
        const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
        co_[k] = std::cos(angle);
        si_[k] = -std::sin(angle);
    }
}

bool FFT::run(std::span<double> re, std::span<double> im) const {
    if (re.size() < n_ || im.size() < n_) return false;
    const std::size_t n = n_;
    if (n < 2) return true;
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t r = rev_[j];
        if (j < r) {
            std::swap(re[j], re[r]);
            std::swap(im[j], im[r]);
        }
    }
    for (std::size_t size = 2; size <= n; size *= 2) {
        const std::size_t half = size / 2;
        const std::size_t step = n / size;
        for (std::size_t c = 0; c < n; c += size) {
            for (std::size_t i = 0; i < half; ++i) {
                const double wr = co_[step * i];
                const double wi = si_[step * i];
                const std::size_t p = c + i;
                const std::size_t q = p + half;
                const double tr = wr * re[q] - wi * im[q];
                const double ti = wi * re[q] + wr * im[q];
                re[q] = re[p] - tr;
                im[q] = im[p] - ti;
                re[p] = re[p] + tr;
                im[p] = im[p] + ti;
            }
        }
    }
    return true;
}

} // namespace quormusic
