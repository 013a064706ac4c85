// Cost of the band ear and the beat clock. Targets: the ear at most 50 ns a sample (per mono sample group
// after the channel mean), a tempo induction at most 1 ms.
//
//   BM_EarMusic/<channels>        48 kHz drum music in blocks of 512 sample groups; ns_per_group is the
//   figure BM_EarSilenceAfterLoud/<ch>   ten seconds of digital silence straight after loud music, through
//   which the
//                                 filters ring down (where subnormal arithmetic would show)
//   BM_BeatClockReading           the readings of 20 s of music driven into a fresh clock (locking, matching,
//                                 scoring, inductions before the lock); ns_per_reading
//   BM_BeatClockInduction         one tick that runs an induction over a full accent history (64 accents
//   within
//                                 the window: the most accent pairs the comb can see)
#include "QuorMusic/BeatClock.h"
#include "QuorMusic/Ear.h"
#include "tests/QuorMusic/EarClockDriver.h"
#include "tests/support/music/Synth.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <span>
#include <vector>

namespace {

using quormusic::BeatClock;
using quormusic::Ear;

constexpr double kRate = 48000;
constexpr std::size_t kBlock = 512; // sample groups per push, as an audio callback delivers them

std::vector<float> music(int channels, double seconds) {
    return musictest::render(
        musictest::groove({.bpm = 124, .seconds = seconds, .clap = true, .downbeat = 1.4, .chords = true}),
        kRate, channels);
}

void BM_EarMusic(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const std::vector<float> audio = music(channels, 10);
    const std::size_t block = kBlock * static_cast<std::size_t>(channels);
    Ear ear(kRate, channels, {});
    std::vector<Ear::Reading> readings;
    readings.reserve(16);
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + block > audio.size()) at = 0; // the ear only grows older; the music just starts over
        readings.clear();
        ear.push(std::span<const float>(audio.data() + at, block), readings);
        benchmark::DoNotOptimize(readings.data());
        at += block;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlock));
    state.counters["ns_per_group"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EarMusic)->Arg(1)->Arg(2);

void BM_EarSilenceAfterLoud(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    Ear loud(kRate, channels, {});
    std::vector<float> audio = music(channels, 4);
    musictest::overdrive(audio, 4.0); // as loud as a float stream gets
    loud.push(audio);
    const std::vector<float> silence = musictest::silence(10, kRate, channels);
    const std::size_t block = kBlock * static_cast<std::size_t>(channels);
    std::vector<Ear::Reading> readings;
    readings.reserve(16);
    for (auto _ : state) {
        state.PauseTiming();
        Ear ear = loud;
        state.ResumeTiming();
        for (std::size_t at = 0; at + block <= silence.size(); at += block) {
            readings.clear();
            ear.push(std::span<const float>(silence.data() + at, block), readings);
            benchmark::DoNotOptimize(readings.data());
        }
    }
    const auto groups =
        static_cast<double>(silence.size() / static_cast<std::size_t>(channels) / kBlock * kBlock);
    state.SetItemsProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * groups));
    state.counters["ns_per_group"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * groups,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EarSilenceAfterLoud)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

std::vector<Ear::Reading> readingsOf(const std::vector<float>& audio, int channels) {
    Ear ear(kRate, channels, {});
    return ear.push(audio);
}

void BM_BeatClockReading(benchmark::State& state) {
    const std::vector<Ear::Reading> readings = readingsOf(music(2, 20), 2);
    std::vector<BeatClock::Event> events;
    events.reserve(readings.size() * 2);
    for (auto _ : state) {
        state.PauseTiming();
        BeatClock clock({});
        events.clear();
        state.ResumeTiming();
        for (const Ear::Reading& r : readings)
            quormusic::earclock::drive(clock, r, events);
        benchmark::DoNotOptimize(events.data());
    }
    const auto n = static_cast<double>(state.iterations() * readings.size());
    state.SetItemsProcessed(static_cast<int64_t>(n));
    state.counters["ns_per_reading"] =
        benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BeatClockReading)->Unit(benchmark::kMicrosecond);

void BM_BeatClockInduction(benchmark::State& state) {
    // Bass on every beat and snare on the sixteenths between, all within the 8 s window, an accent every
    // 0.125 s.
    BeatClock prepared({});
    for (int i = 0; i < 64; ++i) {
        const double t = 0.125 * i;
        prepared.accent({i % 4 == 0 ? Ear::Kind::bass : Ear::Kind::snap, t, i % 4 == 0 ? 1.0 : 0.5, 0.2});
    }
    const std::vector<double> bands{0.5, 0.5, 0.5};
    prepared.tick(7.9, 0.5, bands); // silent -> flow; the next tick induces
    for (auto _ : state) {
        state.PauseTiming();
        BeatClock clock = prepared;
        state.ResumeTiming();
        benchmark::DoNotOptimize(clock.tick(7.95, 0.5, bands));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BeatClockInduction)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
