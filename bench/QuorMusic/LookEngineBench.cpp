// Cost of the music analysis engine in the audio callback: 48 kHz stereo in blocks of 512 sample groups, with
// the application's parameters (wide tracker, beat grid on). The engine must run at least 200 times faster
// than real time on one core, average at most 100 us per 10 ms frame and never take 1 ms for a frame.
//
// BM_LookEngineMusic/<way> plays two minutes of music; BM_LookEngineMusicThenSilence plays music and then
// digital silence, as when playback is paused (the filters then decay toward zero, which must not cost more
// than music); BM_LookEngineMemory measures one engine.
//
// Ways of computing the spectra, side by side in one run (the machine may be busy, so compare ratios from the
// same run); all give the same bits:
//   sampleOrder   the former load: in sample order, then the transform's own reversal pass; portable
//                 butterflies
//   avx2SampleOrder  the former load on the AVX2 butterflies (what the engine ran before the slot load)
//   portable      each windowed sample loaded straight into its bit-reversed slot; portable butterflies
//   avx2          the same on the AVX2 butterflies (skipped on a processor without AVX2)
//   automatic     what the application runs: the slot load on the best butterflies this processor has
//
// Counters:
//   x_realtime        audio seconds analysed per CPU second (thread CPU time of the pushes)
//   mean_us, p999_us, max_us   cost of one frame: the thread CPU time from the end of one frame to the end of
//                     the next, which holds that frame's per-sample filtering and its frame analysis (CPU
//                     time, so that other work on a busy machine does not show up as engine cost)
//   induction_*_us    the frames that run a tempo induction (every 50 frames from frame 200 on)
//   placement_*_us    the frames that place the next beat ahead
//   over_1ms          frames that took 1 ms or more
//   engine_bytes      memory of one engine: the object and everything it allocates
#include "QuorMusic/LookEngine.h"
#include "tests/support/music/Synth.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace {

using quormusic::FFT;
using quormusic::LookEngine;

struct Way {
    FFT::Path path;
    LookEngine::Load load;
};
constexpr Way sampleOrder{FFT::Path::portable, LookEngine::Load::sampleOrder};
constexpr Way avx2SampleOrder{FFT::Path::avx2, LookEngine::Load::sampleOrder};
constexpr Way portable{FFT::Path::portable, LookEngine::Load::bitReversedSlots};
constexpr Way avx2{FFT::Path::avx2, LookEngine::Load::bitReversedSlots};
constexpr Way automatic{FFT::Path::automatic, LookEngine::Load::bitReversedSlots};

constexpr double kRate = 48000;
constexpr int kChannels = 2;
constexpr std::size_t kBlock = 512; // sample groups per push, as an audio callback delivers them

// Two minutes of music that keeps every stage busy: four on the floor with hats, claps and a chord change per
// bar, then a snare-roll build-up, silence and a drop.
const std::vector<float>& music() {
    static const std::vector<float> audio = [] {
        musictest::Score s =
            musictest::groove({.bpm = 126, .seconds = 80, .clap = true, .downbeat = 1.3, .chords = true});
        s.then(musictest::buildUpAndDrop({.bpm = 126, .dropBars = 8}));
        return musictest::render(s, kRate, kChannels);
    }();
    return audio;
}

// Playback paused: 20 s of music, then a minute of digital silence, through which the filters decay.
const std::vector<float>& musicThenSilence() {
    static const std::vector<float> audio = [] {
        std::vector<float> a =
            musictest::render(musictest::groove({.bpm = 126, .seconds = 20}), kRate, kChannels);
        musictest::append(a, musictest::silence(60, kRate, kChannels));
        return a;
    }();
    return audio;
}

double seconds(const std::vector<float>& audio) {
    return static_cast<double>(audio.size() / kChannels) / kRate;
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return v[std::min(i, v.size() - 1)];
}

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) {
        sum += x;
    }
    return v.empty() ? NAN : sum / static_cast<double>(v.size());
}

// Which frames run a tempo induction and which place a beat ahead, found once from the analysis records (the
// engine is deterministic, so the timed runs, which have no callback, go through the same frames).
struct FrameKinds {
    std::vector<bool> induction;
    std::vector<bool> placement;
};

template <class Sink> void pushAll(LookEngine& engine, const std::vector<float>& audio, Sink&& sink) {
    for (std::size_t at = 0; at < audio.size(); at += kBlock * kChannels) {
        const std::size_t count = std::min(kBlock * kChannels, audio.size() - at);
        engine.push(std::span<const float>(audio.data() + at, count), sink);
    }
}

FrameKinds frameKinds(const std::vector<float>& audio) {
    FrameKinds k;
    auto engine = LookEngine::make(kRate, kChannels, LookEngine::Params::application);
    std::int64_t lastNext = -1;
    std::int64_t n = 0;
    engine->onAnalysis = [&](const LookEngine::Analysis& a) {
        k.induction.push_back(n >= 200 && n % 50 == 0);
        // A placement schedules a beat that was not scheduled before.
        k.placement.push_back(a.next > n && a.next != lastNext);
        if (a.next >= 0) {
            lastNext = a.next;
        }
        ++n;
    };
    pushAll(*engine, audio, [](const LookEngine::Frame&) {});
    return k;
}

void run(benchmark::State& state, const std::vector<float>& audio, Way way = automatic) {
    if (way.path == FFT::Path::avx2 && !FFT::avx2Available()) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    const FrameKinds kinds = frameKinds(audio);
    std::vector<double> cost; // microseconds per frame, over every iteration
    std::vector<double> induction;
    std::vector<double> placement;
    double cpu = 0;
    double audioSeconds = 0;
    std::int64_t checksum = 0;
    // Room for every iteration's frames, so that recording a cost never allocates inside a timed frame.
    const auto runs = static_cast<std::size_t>(std::max<benchmark::IterationCount>(1, state.max_iterations));
    cost.reserve(kinds.induction.size() * runs);
    induction.reserve(kinds.induction.size() * runs);
    placement.reserve(kinds.placement.size() * runs);

    for (auto _ : state) {
        state.PauseTiming();
        auto engine = LookEngine::make(kRate, kChannels, LookEngine::Params::application, way.path, way.load);
        std::size_t frame = 0;
        state.ResumeTiming();

        const double cpuStart = threadCpuSeconds();
        double last = cpuStart;
        const auto sink = [&](const LookEngine::Frame& f) {
            const double now = threadCpuSeconds();
            const double us = (now - last) * 1e6;
            last = now;
            cost.push_back(us);
            if (frame < kinds.induction.size() && kinds.induction[frame]) {
                induction.push_back(us);
            }
            if (frame < kinds.placement.size() && kinds.placement[frame]) {
                placement.push_back(us);
            }
            checksum += f.pulse ? 1 : 0;
            ++frame;
        };
        pushAll(*engine, audio, sink);
        cpu += threadCpuSeconds() - cpuStart;
        audioSeconds += seconds(audio);
        benchmark::DoNotOptimize(checksum);
    }

    state.counters["x_realtime"] = audioSeconds / cpu;
    state.counters["mean_us"] = mean(cost);
    state.counters["p999_us"] = percentile(cost, 0.999);
    state.counters["max_us"] = percentile(cost, 1.0);
    state.counters["over_1ms"] =
        static_cast<double>(std::count_if(cost.begin(), cost.end(), [](double us) { return us >= 1000.0; }));
    state.counters["induction_mean_us"] = mean(induction);
    state.counters["induction_max_us"] = percentile(induction, 1.0);
    state.counters["placement_mean_us"] = mean(placement);
    state.counters["placement_max_us"] = percentile(placement, 1.0);
    state.counters["frames"] = static_cast<double>(cost.size());
    state.counters["pulses"] = static_cast<double>(checksum);
}

void BM_LookEngineMusic(benchmark::State& state, Way way) {
    run(state, music(), way);
}
void BM_LookEngineMusicThenSilence(benchmark::State& state) {
    run(state, musicThenSilence());
}

// Heap in use by this process (small-block arena plus large mapped blocks).
std::size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

void BM_LookEngineMemory(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        auto engine = LookEngine::make(kRate, kChannels, LookEngine::Params::application);
        bytes = heapInUse() - before;
        benchmark::DoNotOptimize(engine.get());
    }
    state.counters["engine_bytes"] = static_cast<double>(bytes);
    state.counters["object_bytes"] = static_cast<double>(sizeof(LookEngine));
}

} // namespace

BENCHMARK_CAPTURE(BM_LookEngineMusic, sampleOrder, sampleOrder)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LookEngineMusic, avx2SampleOrder, avx2SampleOrder)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LookEngineMusic, portable, portable)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LookEngineMusic, avx2, avx2)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LookEngineMusic, automatic, automatic)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookEngineMusicThenSilence)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookEngineMemory)->Iterations(3);

BENCHMARK_MAIN();
