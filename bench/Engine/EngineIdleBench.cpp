// The light engine idling in the breathe mode on a simulated Mac with the LED, on the real-time Posix loop
// for about 30 s: the CPU it costs per wall second, and how late each strict move of a breath reaches the
// brightness service (default period and the fastest breath).
#include "Platform/Core/Clock.h"
#include "Platform/Machine/BrightnessService.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Sim/SimMac.h"
#include "Quor/AppServices.h"
#include "Quor/Engine/Effects.h"
#include "Quor/Engine/LogoController.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace bs = platform::brightness;
using Write = platform::SimMac::Write;
using Move = quor::Effect::Move;

int64_t cpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Nearest rank, in microseconds.
double percentileUs(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
    return v[std::min(i == 0 ? 0 : i - 1, v.size() - 1)] * 1e6;
}

bool isFadeOf(const Write& w, const Move& move) {
    return w.key == bs::kFadeDuration && w.accepted && w.value.asNumber() == std::optional<double>(move.fade);
}

// The moves on the engine's grid: the first cycle at the anchor, each next one where the last one ended.
struct Deadline {
    int64_t offsetNs; // from the anchor
    const Move* move;
};

std::vector<Deadline> grid(const std::vector<Move>& moves, int64_t untilOffsetNs) {
    std::vector<Deadline> out;
    int64_t cycleStart = 0;
    while (cycleStart <= untilOffsetNs) {
        int64_t offset = cycleStart;
        for (const Move& move : moves) {
            if (offset > untilOffsetNs) return out;
            out.push_back({offset, &move});
            offset += platform::secondsToNs(move.wait);
        }
        cycleStart = offset;
    }
    return out;
}

struct Lateness {
    std::vector<double> fade;  // seconds from each move's deadline to its fade-duration write
    std::vector<double> event; // ... to the power-state event that starts the fade
    int missed = 0;            // deadlines that passed with no move written
};

// Pairs every deadline, in order, with the next fade write carrying that move's fade length and the event
// write after it. The level and shutdown writes use other keys and fade lengths, so they never pair.
Lateness matchMoves(const std::vector<Write>& writes, const std::vector<Deadline>& deadlines,
                    int64_t anchorNs) {
    Lateness out;
    size_t w = 0;
    for (const Deadline& d : deadlines) {
        double at = static_cast<double>(anchorNs + d.offsetNs) * 1e-9;
        size_t f = w;
        while (f < writes.size() && !isFadeOf(writes[f], *d.move))
            ++f;
        size_t e = f;
        while (e < writes.size() && writes[e].key != bs::kPowerStateEvent)
            ++e;
        if (e >= writes.size()) {
            ++out.missed;
            continue;
        }
        out.fade.push_back(writes[f].at - at);
        out.event.push_back(writes[e].at - at);
        w = e + 1;
    }
    return out;
}

void BM_BreatheIdle(benchmark::State& state, std::optional<double> breatheSpeed) {
    // Long enough for a few dozen moves: a breath has only two per period.
    const double seconds = 30;
    for (auto _ : state) {
        // No home folder: the engine leaves the agent hooks in the real one alone.
        quor::AppServices app(quor::AppServices::Options::benchmark());
        platform::MainLoop& loop = app.loop();
        platform::SimMac& mac = app.mac();

        std::shared_ptr<quor::LogoController> controller;
        std::vector<Move> moves;
        double period = 0;
        int64_t launchStart = 0, launchEnd = 0, startNs = 0, stopNs = 0, endNs = 0, cpuStart = 0, cpuEnd = 0;
        platform::TimerHandle stop, finish;

        // The first cycle is anchored at a loop time read inside launch(), which the engine keeps to itself.
        // Every later deadline is that anchor plus whole nanoseconds of the move table, and the loop runs its
        // entries in deadline order, so one-shots spread over the launch window around a move after the
        // measured stretch find it: those that saw its write were due at or after its deadline. The anchor
        // comes out at most one probe step (>= 250 ns) late, so lateness is understated by less than that.
        struct Probe {
            int64_t deadline;
            size_t writesSeen = 0;
        };
        std::vector<Probe> probes;
        std::vector<platform::TimerHandle> probeTimers;
        std::optional<Deadline> probed;

        loop.post([&] {
            auto& prefs = platform::defaults();
            // Already on the single switch, so the stored mode is kept.
            prefs.set("oneSwitch", true);
            prefs.set("effect", platform::Value(std::string(quor::Effect(quor::Effect::breathe).rawValue())));
            if (breatheSpeed) prefs.set("breatheSpeed", platform::Value(*breatheSpeed));
            controller = quor::LogoController::make();
            launchStart = loop.nowNs();
            controller->launch();
            launchEnd = loop.nowNs();
            quor::Effect::Motion motion = controller->directTarget().motion;
            period = motion.period();
            moves = quor::Effect::cycle(motion);

            startNs = loop.nowNs();
            cpuStart = cpuNs();
            stopNs = startNs + platform::secondsToNs(seconds);
            stop = loop.fireAt(stopNs, 0, [&] {
                cpuEnd = cpuNs();
                endNs = loop.nowNs();
                // The first move due comfortably after now, by the earliest anchor it can have.
                for (const Deadline& d :
                     grid(moves, endNs - launchStart + 10 * platform::secondsToNs(period)))
                    if (launchStart + d.offsetNs > endNs + 5'000'000) {
                        probed = d;
                        break;
                    }
                if (!probed) {
                    app.quit();
                    return;
                }
                int64_t window = launchEnd - launchStart;
                int64_t step = std::max<int64_t>(250, window / 2000);
                int64_t first = launchStart + probed->offsetNs - 1000;
                int64_t last = launchEnd + probed->offsetNs + 1000;
                probes.reserve(static_cast<size_t>((last - first) / step + 1));
                for (int64_t t = first; t <= last; t += step) {
                    size_t j = probes.size();
                    probes.push_back({t});
                    probeTimers.push_back(
                        loop.fireAt(t, 0, [&, j] { probes[j].writesSeen = mac.writes().size(); }));
                }
                finish = loop.fireAt(last + 2'000'000, 0, [&] {
                    controller->shutdown();
                    app.quit();
                });
            });
        });
        app.run();

        if (!controller || moves.empty() || !probed) {
            state.SkipWithError("the engine did not run a breath");
            return;
        }
        std::vector<Write> writes = mac.writes();

        // The probed move's deadline is the first probe that saw its fade write, to within one probe step.
        std::optional<int64_t> anchor;
        double probedAt = static_cast<double>(launchStart + probed->offsetNs) * 1e-9;
        size_t fadeIndex = 0;
        while (fadeIndex < writes.size() &&
               !(writes[fadeIndex].at >= probedAt && isFadeOf(writes[fadeIndex], *probed->move)))
            ++fadeIndex;
        for (size_t j = 1; j < probes.size() && fadeIndex < writes.size(); ++j)
            if (probes[j].writesSeen > fadeIndex) {
                if (probes[j - 1].writesSeen <= fadeIndex) anchor = probes[j].deadline - probed->offsetNs;
                break;
            }
        if (!anchor) {
            state.SkipWithError("the first cycle's anchor was not found");
            return;
        }

        std::erase_if(writes, [&](const Write& w) { return w.at < static_cast<double>(*anchor) * 1e-9; });
        // Every move due before the stop timer ran before it.
        Lateness late = matchMoves(writes, grid(moves, stopNs - 1 - *anchor), *anchor);
        double wall = static_cast<double>(endNs - startNs) * 1e-9;
        double cpu = static_cast<double>(cpuEnd - cpuStart) * 1e-9;
        controller.reset();

        state.SetIterationTime(wall);
        state.counters["period_s"] = period;
        state.counters["cpu_s_per_s"] = cpu / wall;
        state.counters["cpu_us_per_s"] = cpu / wall * 1e6;
        state.counters["fade_p50_us"] = percentileUs(late.fade, 0.50);
        state.counters["fade_p99_us"] = percentileUs(late.fade, 0.99);
        state.counters["fade_max_us"] = percentileUs(late.fade, 1.0);
        state.counters["event_p50_us"] = percentileUs(late.event, 0.50);
        state.counters["event_p99_us"] = percentileUs(late.event, 0.99);
        state.counters["event_max_us"] = percentileUs(late.event, 1.0);
        state.counters["moves"] = static_cast<double>(late.fade.size());
        state.counters["missed"] = late.missed;
        // Where in launch() the first cycle was anchored.
        state.counters["anchor_us"] = static_cast<double>(*anchor - launchStart) * 1e-3;
        state.counters["launch_us"] = static_cast<double>(launchEnd - launchStart) * 1e-3;
    }
}

} // namespace

BENCHMARK_CAPTURE(BM_BreatheIdle, default_period, std::optional<double>())
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_BreatheIdle, fastest_breath, std::optional<double>(1.0))
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

BENCHMARK_MAIN();
