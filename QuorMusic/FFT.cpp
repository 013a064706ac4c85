#include "QuorMusic/FFT.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>

namespace quormusic {

namespace {
// Two doubles in one register (SSE2 here, NEON on arm64): element-wise operations are the scalar IEEE ones.
typedef double V2 __attribute__((vector_size(16)));
} // namespace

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
    stageCo_.resize(n > 1 ? n - 1 : 0);
    stageSi_.resize(stageCo_.size());
    for (std::size_t size = 2; size <= n; size *= 2) {
        const std::size_t h = size / 2;
        const std::size_t step = n / size;
        for (std::size_t i = 0; i < h; ++i) {
            stageCo_[h - 1 + i] = co_[step * i];
            stageSi_[h - 1 + i] = si_[step * i];
        }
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
    double* xr = re.data();
    double* xi = im.data();
    for (std::size_t size = 2; size <= n; size *= 2) {
        const std::size_t half = size / 2;
        const double* wco = stageCo_.data() + (half - 1);
        const double* wsi = stageSi_.data() + (half - 1);
        for (std::size_t c = 0; c < n; c += size) {
            double* pr = xr + c;
            double* pi = xi + c;
            double* qr = xr + c + half;
            double* qi = xi + c + half;
            std::size_t i = 0;
            // Two butterflies at a time: the same IEEE operations in the same order, so the same bits.
            for (; i + 2 <= half; i += 2) {
                V2 wr, wi, ar, ai, br, bi;
                std::memcpy(&wr, wco + i, sizeof wr);
                std::memcpy(&wi, wsi + i, sizeof wi);
                std::memcpy(&ar, pr + i, sizeof ar);
                std::memcpy(&ai, pi + i, sizeof ai);
                std::memcpy(&br, qr + i, sizeof br);
                std::memcpy(&bi, qi + i, sizeof bi);
                const V2 tr = wr * br - wi * bi;
                const V2 ti = wi * br + wr * bi;
                const V2 nqr = ar - tr, nqi = ai - ti, npr = ar + tr, npi = ai + ti;
                std::memcpy(qr + i, &nqr, sizeof nqr);
                std::memcpy(qi + i, &nqi, sizeof nqi);
                std::memcpy(pr + i, &npr, sizeof npr);
                std::memcpy(pi + i, &npi, sizeof npi);
            }
            for (; i < half; ++i) {
                const double wr = wco[i];
                const double wi = wsi[i];
                const double tr = wr * qr[i] - wi * qi[i];
                const double ti = wi * qr[i] + wr * qi[i];
                qr[i] = pr[i] - tr;
                qi[i] = pi[i] - ti;
                pr[i] = pr[i] + tr;
                pi[i] = pi[i] + ti;
            }
        }
    }
    return true;
}

} // namespace quormusic
