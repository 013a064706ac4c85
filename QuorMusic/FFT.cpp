#include "QuorMusic/FFT.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#define QUOR_FFT_AVX2 1
#include <immintrin.h>
#else
#define QUOR_FFT_AVX2 0
#endif

namespace quormusic {

namespace {
// Two doubles in one register (SSE2 here, NEON on arm64): element-wise operations are the scalar IEEE ones.
typedef double V2 __attribute__((vector_size(16)));

// The stages of half-size 1, 2, 4, ... n/2 over data in bit-reversed order; the stage of half-size h reads
// its twiddles at [h - 1, 2h - 1) of sco and ssi.
void portableStages(std::size_t n, const double* sco, const double* ssi, double* xr, double* xi) {
    for (std::size_t size = 2; size <= n; size *= 2) {
        const std::size_t half = size / 2;
        const double* wco = sco + (half - 1);
        const double* wsi = ssi + (half - 1);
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
}

#if QUOR_FFT_AVX2
// Four butterflies (p, q) with twiddles w, in the portable loop's operations and order: t = w q, q = p - t,
// p = p + t. Only multiplies, adds and subtracts: target("avx2") leaves FMA off, and the build forbids
// contraction, so no product is fused into a sum.
__attribute__((target("avx2"), always_inline)) inline void butterfly4(__m256d wr, __m256d wi, __m256d& pr,
                                                                      __m256d& pi, __m256d& qr, __m256d& qi) {
    const __m256d tr = _mm256_sub_pd(_mm256_mul_pd(wr, qr), _mm256_mul_pd(wi, qi));
    const __m256d ti = _mm256_add_pd(_mm256_mul_pd(wi, qr), _mm256_mul_pd(wr, qi));
    qr = _mm256_sub_pd(pr, tr);
    qi = _mm256_sub_pd(pi, ti);
    pr = _mm256_add_pd(pr, tr);
    pi = _mm256_add_pd(pi, ti);
}

// The stages of portableStages, four butterflies at a time.
__attribute__((target("avx2"))) void avx2Stages(std::size_t n, const double* sco, const double* ssi,
                                                double* xr, double* xi) {
    if (n < 8) {
        portableStages(n, sco, ssi, xr, xi);
        return;
    }
    // Half-sizes 1 and 2 have fewer than four butterflies per block: both stages at once on eight samples,
    // shuffled so that each register holds four independent partners. Stage 1 pairs (0 1) (4 5) (2 3) (6 7),
    // stage 2 pairs (0 2) (4 6) (1 3) (5 7) with the twiddles of i = 0, 0, 1, 1.
    const __m256d w1r = _mm256_set1_pd(sco[0]);
    const __m256d w1i = _mm256_set1_pd(ssi[0]);
    const __m256d w2r = _mm256_setr_pd(sco[1], sco[1], sco[2], sco[2]);
    const __m256d w2i = _mm256_setr_pd(ssi[1], ssi[1], ssi[2], ssi[2]);
    for (std::size_t c = 0; c < n; c += 8) {
        const __m256d r0 = _mm256_loadu_pd(xr + c), r1 = _mm256_loadu_pd(xr + c + 4);
        const __m256d i0 = _mm256_loadu_pd(xi + c), i1 = _mm256_loadu_pd(xi + c + 4);
        // [x0 x4 x2 x6] and [x1 x5 x3 x7]
        __m256d pr = _mm256_unpacklo_pd(r0, r1), qr = _mm256_unpackhi_pd(r0, r1);
        __m256d pi = _mm256_unpacklo_pd(i0, i1), qi = _mm256_unpackhi_pd(i0, i1);
        butterfly4(w1r, w1i, pr, pi, qr, qi);
        // [y0 y4 y1 y5] and [y2 y6 y3 y7]
        __m256d sr = _mm256_permute2f128_pd(pr, qr, 0x20), tr = _mm256_permute2f128_pd(pr, qr, 0x31);
        __m256d si = _mm256_permute2f128_pd(pi, qi, 0x20), ti = _mm256_permute2f128_pd(pi, qi, 0x31);
        butterfly4(w2r, w2i, sr, si, tr, ti);
        // [z0 z4 z2 z6] and [z1 z5 z3 z7], then back to [z0 z1 z2 z3] and [z4 z5 z6 z7]
        const __m256d er = _mm256_permute2f128_pd(sr, tr, 0x20), orr = _mm256_permute2f128_pd(sr, tr, 0x31);
        const __m256d ei = _mm256_permute2f128_pd(si, ti, 0x20), oi = _mm256_permute2f128_pd(si, ti, 0x31);
        _mm256_storeu_pd(xr + c, _mm256_unpacklo_pd(er, orr));
        _mm256_storeu_pd(xr + c + 4, _mm256_unpackhi_pd(er, orr));
        _mm256_storeu_pd(xi + c, _mm256_unpacklo_pd(ei, oi));
        _mm256_storeu_pd(xi + c + 4, _mm256_unpackhi_pd(ei, oi));
    }
    for (std::size_t half = 4; half < n; half *= 2) {
        const double* wco = sco + (half - 1);
        const double* wsi = ssi + (half - 1);
        for (std::size_t c = 0; c < n; c += 2 * half) {
            double* pr = xr + c;
            double* pi = xi + c;
            double* qr = xr + c + half;
            double* qi = xi + c + half;
            for (std::size_t i = 0; i < half; i += 4) {
                __m256d ar = _mm256_loadu_pd(pr + i), ai = _mm256_loadu_pd(pi + i);
                __m256d br = _mm256_loadu_pd(qr + i), bi = _mm256_loadu_pd(qi + i);
                butterfly4(_mm256_loadu_pd(wco + i), _mm256_loadu_pd(wsi + i), ar, ai, br, bi);
                _mm256_storeu_pd(pr + i, ar);
                _mm256_storeu_pd(pi + i, ai);
                _mm256_storeu_pd(qr + i, br);
                _mm256_storeu_pd(qi + i, bi);
            }
        }
    }
}
#endif
} // namespace

bool FFT::avx2Available() {
#if QUOR_FFT_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

FFT::FFT(std::size_t n, Path path) : n_(n), path_(path) {
    if (!isValidLength(n)) {
        throw std::invalid_argument("FFT length must be a power of two, got " + std::to_string(n));
    }
    if (path_ == Path::avx2 && !avx2Available()) {
        throw std::invalid_argument("FFT: the AVX2 path was asked for, but this processor has no AVX2");
    }
    if (path_ == Path::automatic) path_ = avx2Available() ? Path::avx2 : Path::portable;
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
        rev_[j] = static_cast<std::uint32_t>(r);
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

void FFT::butterflies(double* re, double* im) const {
#if QUOR_FFT_AVX2
    if (path_ == Path::avx2) {
        avx2Stages(n_, stageCo_.data(), stageSi_.data(), re, im);
        return;
    }
#endif
    portableStages(n_, stageCo_.data(), stageSi_.data(), re, im);
}

bool FFT::run(std::span<double> re, std::span<double> im) const {
    if (re.size() < n_ || im.size() < n_) return false;
    for (std::size_t j = 0; j < n_; ++j) {
        const std::size_t r = rev_[j];
        if (j < r) {
            std::swap(re[j], re[r]);
            std::swap(im[j], im[r]);
        }
    }
    butterflies(re.data(), im.data());
    return true;
}

bool FFT::runFromBitReversed(std::span<double> re, std::span<double> im) const {
    if (re.size() < n_ || im.size() < n_) return false;
    butterflies(re.data(), im.data());
    return true;
}

} // namespace quormusic
