// Cost of the engine's spectra: the window load from the sample ring plus the transform, the two ways side by
// side in one run (the machine may be busy, so only ratios from the same run mean much).
//
//   BM_Spectrum/<way>/<n>     one load and transform of n = 1024 or 4096 samples
//   BM_Frames/<way>           five frames as the engine runs them: 1024 samples every frame, 4096 every
//   fifth;
//                             ns_per_frame is the figure
//
// Ways:
//   today        load in sample order, then run (bit-reversal pass and butterflies), portable butterflies
//   runAvx2      the same on the AVX2 butterflies
//   slots        load straight into bit-reversed slots (as the engine does), then the butterflies alone,
//                portable
//   slotsAvx2    the same on the AVX2 butterflies
// All four give the same bits; the AVX2 ways are skipped on a processor without AVX2.
#include "QuorMusic/FFT.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace {

using quormusic::FFT;

enum Way { today, runAvx2, slots, slotsAvx2 };

constexpr std::int64_t kHop = 480; // samples a frame at 48 kHz

bool usesAvx2(Way way) {
    return way == runAvx2 || way == slotsAvx2;
}

// One spectrum as the engine keeps it: a Hann window, its transform and buffers, over a shared sample ring.
struct Spectrum {
    Spectrum(std::size_t n, Way way)
        : fft(n, usesAvx2(way) ? FFT::Path::avx2 : FFT::Path::portable), window(n), re(n), im(n),
          reordered(way == slots || way == slotsAvx2) {
        for (std::size_t i = 0; i < n; ++i)
            window[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                             static_cast<double>(n - 1));
    }

    void run(const std::array<float, 4096>& ring, std::int64_t frameEnd) {
        const auto n = static_cast<std::int64_t>(window.size());
        if (!reordered) {
            // The engine's load today.
            for (std::int64_t i = 0; i < n; ++i) {
                const std::int64_t at = frameEnd - n + i;
                const auto ui = static_cast<std::size_t>(i);
                re[ui] = at < 0 ? 0.0 : window[ui] * ring[static_cast<std::size_t>(at & 4095)];
                im[ui] = 0;
            }
            fft.run(re, im);
        } else {
            // The engine's load: the same products, each written to its sample's bit-reversed slot, the
            // window taken in plain runs (silence before the start, the ring to its end, then from its
            // start).
            const std::uint32_t* slot = fft.bitReversal().data();
            const double* w = window.data();
            double* out = re.data();
            const std::int64_t first = frameEnd - n;
            std::int64_t i = 0;
            for (; i < std::min(-first, n); ++i)
                out[slot[i]] = 0.0;
            while (i < n) {
                const std::int64_t at = (first + i) & 4095;
                const std::int64_t end = i + std::min(n - i, 4096 - at);
                const float* x = ring.data() + at;
                for (std::int64_t j = 0; i < end; ++i, ++j)
                    out[slot[i]] = w[i] * x[j];
            }
            std::fill(im.begin(), im.end(), 0.0);
            fft.runFromBitReversed(re, im);
        }
        benchmark::DoNotOptimize(re.data());
        benchmark::DoNotOptimize(im.data());
        benchmark::ClobberMemory();
    }

    FFT fft;
    std::vector<double> window, re, im;
    bool reordered;
};

std::array<float, 4096> musicRing() {
    std::array<float, 4096> ring{};
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (std::size_t i = 0; i < ring.size(); ++i)
        ring[i] = 0.4f * static_cast<float>(
                             std::sin(2 * std::numbers::pi * 110.0 * static_cast<double>(i) / 48000.0)) +
                  noise(random);
    return ring;
}

bool skipWithoutAvx2(benchmark::State& state, Way way) {
    if (usesAvx2(way) && !FFT::avx2Available()) {
        state.SkipWithError("this processor has no AVX2");
        return true;
    }
    return false;
}

void BM_Spectrum(benchmark::State& state, Way way) {
    if (skipWithoutAvx2(state, way)) return;
    const std::array<float, 4096> ring = musicRing();
    Spectrum spectrum(static_cast<std::size_t>(state.range(0)), way);
    std::int64_t frameEnd = 4096;
    for (auto _ : state) {
        spectrum.run(ring, frameEnd);
        frameEnd += kHop;
    }
}
BENCHMARK_CAPTURE(BM_Spectrum, today, today)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Spectrum, runAvx2, runAvx2)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Spectrum, slots, slots)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Spectrum, slotsAvx2, slotsAvx2)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);

void BM_Frames(benchmark::State& state, Way way) {
    if (skipWithoutAvx2(state, way)) return;
    const std::array<float, 4096> ring = musicRing();
    Spectrum frame(1024, way), chroma(4096, way);
    std::int64_t frameEnd = 4096;
    for (auto _ : state) {
        for (int k = 0; k < 5; ++k) {
            frame.run(ring, frameEnd);
            if (k == 0) chroma.run(ring, frameEnd);
            frameEnd += kHop;
        }
    }
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 5,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_Frames, today, today)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frames, runAvx2, runAvx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frames, slots, slots)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frames, slotsAvx2, slotsAvx2)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
