// The ramp guard on its real 1 ms timer for 10 s against the simulated service's rewrites (about 16.7 ms
// apart, with jitter): CPU time per second, tick lateness, and how many rewrites it answered within one echo
// period.
#include "Platform/Core/Clock.h"
#include "Platform/Sim/SimMac.h"
#include "Quor/AppServices.h"
#include "Quor/Hardware/RampGuard.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

// Passes the registry on to the simulated Mac and notes when a read-back follows an idle gap: the start of a
// timer tick (reads inside a spin come back to back).
class TimedRegistry final : public platform::Registry {
public:
    TimedRegistry(platform::SimMac& mac, platform::Clock& clock) : mac_(mac), clock_(clock) {
        tickStarts.reserve(20000);
    }

    platform::RegistryEntry entryAtPath(const std::string& p) override { return mac_.entryAtPath(p); }
    platform::RegistryEntry firstMatchingName(const std::string& n) override {
        return mac_.firstMatchingName(n);
    }
    platform::RegistryEntry firstMatchingClass(const std::string& c) override {
        return mac_.firstMatchingClass(c);
    }
    std::optional<platform::Value::Dictionary> properties(const platform::RegistryEntry& e) override {
        int64_t t = clock_.uptimeNs();
        if (recording.load(std::memory_order_relaxed) && t - lastRead_ > 900'000 && tickStarts.size() < 20000)
            tickStarts.push_back(t);
        lastRead_ = t;
        return mac_.properties(e);
    }
    std::optional<platform::Value> property(const platform::RegistryEntry& e, const std::string& k) override {
        return mac_.property(e, k);
    }
    platform::RegistryOpen openUserClient(const platform::RegistryEntry& e, uint32_t type) override {
        return mac_.openUserClient(e, type);
    }

    std::atomic<bool> recording{false};
    std::vector<int64_t> tickStarts;

protected:
    // Entries and connections are the simulated Mac's own, so these are never reached.
    void releaseEntry(uint32_t) override {}
    int32_t callScalar(uint32_t, uint32_t, const std::vector<uint64_t>&) override { return -1; }
    void closeConnection(uint32_t) override {}

private:
    platform::SimMac& mac_;
    platform::Clock& clock_;
    int64_t lastRead_ = 0;
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void BM_RampGuardAgainstEchoes(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0));
    for (auto _ : state) {
        quor::AppServices app(quor::AppServices::Options::benchmark());
        platform::Clock& clock = app.clock();
        platform::SimMac& mac = app.mac();
        TimedRegistry registry(mac, clock);
        app.platform().registry = &registry;

        mac.setEchoes(platform::SimMac::Echoes::always);
        mac.setEchoPeriod(1.0 / 60, 0.0005, 42);
        std::shared_ptr<const quor::PWMChannel> channel = quor::PWMChannel::make(quor::PWMChannel::logoNode);
        std::shared_ptr<quor::DirectDrive> drive = quor::DirectDrive::make(channel);
        if (!drive) {
            state.SkipWithError("no drive");
            return;
        }
        double service = drive->channel().read()->light();
        double wanted = service * 0.8;
        quor::RampGuard guard(drive);
        drive->hold(wanted, service);
        mac.clearDutyEvents();

        double cpu0 = cpuSeconds();
        registry.recording = true;
        int64_t gridStart = clock.uptimeNs();
        guard.start(wanted, service, false);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        guard.stop();
        registry.recording = false;
        double cpu = cpuSeconds() - cpu0;

        std::vector<double> lateness;
        // The timer's grid starts a few microseconds after gridStart was read, so a tick on time shows as
        // just under a whole millisecond: such offsets count as early, not late.
        for (int64_t t : registry.tickStarts) {
            double late = static_cast<double>((t - gridStart) % 1'000'000) * 1e-3;
            lateness.push_back(late > 900 ? late - 1000 : late);
        }
        std::sort(lateness.begin(), lateness.end());
        auto events = mac.dutyEvents();
        int echoes = 0, answered = 0;
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i].source != platform::SimMac::DutyEvent::Source::echo) continue;
            ++echoes;
            for (size_t j = i + 1; j < events.size() && events[j].at - events[i].at < 1.0 / 60; ++j)
                if (events[j].source == platform::SimMac::DutyEvent::Source::controller &&
                    std::fabs(events[j].duty - wanted) < 0.004) {
                    ++answered;
                    break;
                }
        }
        auto percentile = [&](double p) {
            if (lateness.empty()) return 0.0;
            return lateness[std::min(lateness.size() - 1,
                                     static_cast<size_t>(p * static_cast<double>(lateness.size())))];
        };
        state.counters["cpu_ms_per_s"] = cpu / seconds * 1e3;
        state.counters["tick_late_p50_us"] = percentile(0.5);
        state.counters["tick_late_p99_us"] = percentile(0.99);
        state.counters["ticks_sampled"] = static_cast<double>(lateness.size());
        state.counters["echoes"] = echoes;
        state.counters["answered"] = answered;
        state.counters["answered_pct"] = echoes ? 100.0 * answered / echoes : 0;
        state.counters["period_ms"] = guard.period() * 1e3;
        state.counters["overlapping_writes"] = static_cast<double>(mac.overlappingWrites());
    }
}
BENCHMARK(BM_RampGuardAgainstEchoes)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
