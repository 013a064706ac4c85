// Lateness of the 5 ms strict drive tick on the Qt main loop while the 10 ms music tick and the 1/30 s frame
// timer do their work on it, beside a bare loop that only waits on an absolute timerfd: the floor any loop on
// this machine can reach. Both run in the same process, one after the other. The direct music drive needs
// p99 <= 1 ms.
#include "Platform/Desktop/QtMainLoop.h"
#include "bench/support/BareTick.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t kPeriod = 5'000'000;

using benchtick::monotonicNs;

void spin(int64_t ns) {
    int64_t until = monotonicNs() + ns;
    while (monotonicNs() < until) {
    }
}

double percentileUs(std::vector<int64_t> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return static_cast<double>(v[std::min(i, v.size() - 1)]) / 1000.0;
}

void report(benchmark::State& state, const std::vector<int64_t>& lateness, double seconds) {
    int64_t expected = static_cast<int64_t>(seconds * 1e9) / kPeriod;
    state.counters["p50_us"] = percentileUs(lateness, 0.50);
    state.counters["p99_us"] = percentileUs(lateness, 0.99);
    state.counters["max_us"] = percentileUs(lateness, 1.0);
    state.counters["ticks"] = static_cast<double>(lateness.size());
    state.counters["missed"] =
        static_cast<double>(std::max<int64_t>(0, expected - static_cast<int64_t>(lateness.size())));
}

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "bench_qtmainloop";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

void BM_QtMainLoopStrictTick(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0));
    app();
    for (auto _ : state) {
        platform::QtMainLoop loop;
        std::vector<int64_t> lateness;
        lateness.reserve(static_cast<size_t>(seconds * 250) + 16);
        int64_t first = loop.nowNs() + kPeriod;
        auto drive = loop.repeatingStrict(0.005, 0.001, false, [&] {
            int64_t now = loop.nowNs();
            int64_t k = (now - first) / kPeriod;
            lateness.push_back(now - (first + k * kPeriod));
        });
        auto music = loop.repeating(0.010, [] { spin(50'000); });
        auto frame = loop.repeating(1.0 / 30, [] { spin(200'000); });
        auto stop = loop.after(seconds, [&] { loop.quit(); });
        loop.run();
        report(state, lateness, seconds);
    }
}

// The same tick from one absolute timerfd and a blocking read: no queue, no other timers, no event loop.
void BM_BareTimerfdStrictTick(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0));
    for (auto _ : state) {
        int64_t first = monotonicNs() + kPeriod;
        int64_t end = first - kPeriod + static_cast<int64_t>(seconds * 1e9);
        std::vector<int64_t> lateness = benchtick::bareTick(first, end, kPeriod);
        report(state, lateness, seconds);
    }
}

} // namespace

BENCHMARK(BM_QtMainLoopStrictTick)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareTimerfdStrictTick)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
