// Lateness of the 5 ms strict drive tick on the Posix main loop while the 10 ms music tick and the 1/30 s frame
// timer share the loop. The direct music drive needs p99 <= 1 ms.
#include "Platform/Core/PosixMainLoop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

void spin(int64_t ns, platform::PosixMainLoop& loop) {
    int64_t until = loop.nowNs() + ns;
    while (loop.nowNs() < until) {
    }
}

double percentile(std::vector<int64_t> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return static_cast<double>(v[std::min(i, v.size() - 1)]) / 1000.0;
}

void BM_StrictTickLateness(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0));
    for (auto _ : state) {
        platform::PosixMainLoop loop;
        constexpr int64_t period = 5'000'000;
        std::vector<int64_t> lateness;
        lateness.reserve(static_cast<size_t>(seconds * 250));
        int64_t first = loop.nowNs() + period;
        int64_t ticks = 0;
        auto drive = loop.repeatingStrict(0.005, 0.001, false, [&] {
            int64_t now = loop.nowNs();
            int64_t k = (now - first) / period;
            lateness.push_back(now - (first + k * period));
            ++ticks;
        });
        // The other main-loop timers of the music mode, each with a little work.
        auto music = loop.repeating(0.010, [&] { spin(50'000, loop); });
        auto frame = loop.repeating(1.0 / 30, [&] { spin(200'000, loop); });
        auto stop = loop.after(seconds, [&] { loop.quit(); });
        loop.run();

        int64_t expected = static_cast<int64_t>(seconds * 1e9) / period;
        state.counters["p50_us"] = percentile(lateness, 0.50);
        state.counters["p99_us"] = percentile(lateness, 0.99);
        state.counters["max_us"] = percentile(lateness, 1.0);
        state.counters["ticks"] = static_cast<double>(ticks);
        state.counters["missed"] = static_cast<double>(std::max<int64_t>(0, expected - ticks));
    }
}

} // namespace

BENCHMARK(BM_StrictTickLateness)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
