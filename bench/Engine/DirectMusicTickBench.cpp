// The direct music drive's 5 ms tick on the real Posix loop: the music mode on a simulated Mac with the LED
// plays a groove from the simulated audio service for SECONDS (default 60), with the 10 ms music tick, a
// 1/30 s timer doing a frame's work and the ramp guard against the service's rewrites. Reported: the tick's
// lateness (p50, p99, max) beside a bare absolute-timerfd loop on its own thread in the same run, the
// process CPU per second, and the allocations per tick (the tick's own, and the platform's read-backs and
// duty log counted apart).
//
//     build/bench/Engine/bench_direct_music_tick [SECONDS]
#include "Platform/Audio/AudioSource.h"
#include "Platform/Audio/SimAudio.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/PosixMainLoop.h"
#include "Platform/Machine/PwmController.h"
#include "Platform/Machine/Registry.h"
#include "Platform/Preferences/Preferences.h"
#include "Quor/AppServices.h"
#include "Quor/Engine/LogoController.h"
#include "tests/support/CountedAllocations.h"
#include "tests/support/music/Synth.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quor {
// The bench's hold on the drive's timer: the same strict 5 ms timer, measured.
class LogoControllerMusicProbe {
public:
    explicit LogoControllerMusicProbe(LogoController& c) : c_(c) {}
    bool running() const { return c_.directMusic_.has_value(); }
    bool guardRuns() const { return c_.rampGuardRuns(); }
    void stopTimer() { c_.directMusicTimer_.cancel(); }
    void tick() { c_.directMusicTick(); }

private:
    LogoController& c_;
};
} // namespace quor

namespace {

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct Figures {
    double p50, p99, max;
};

// Nearest rank, microseconds.
Figures figures(std::vector<int64_t> lateNs) {
    if (lateNs.empty()) return {NAN, NAN, NAN};
    std::sort(lateNs.begin(), lateNs.end());
    auto at = [&](double p) {
        size_t i = size_t(std::ceil(p * double(lateNs.size())));
        return double(lateNs[std::min(i == 0 ? 0 : i - 1, lateNs.size() - 1)]) / 1000.0;
    };
    return {at(0.5), at(0.99), at(1.0)};
}

// A thread of its own waiting on an absolute 5 ms timerfd: how late a bare loop wakes on this machine now.
std::vector<int64_t> bareLoop(double seconds, std::atomic<bool>& stop) {
    std::vector<int64_t> late;
    late.reserve(size_t(seconds * 200) + 16);
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    int64_t first = monotonicNs() + 5'000'000;
    itimerspec spec{};
    spec.it_value.tv_sec = first / 1'000'000'000;
    spec.it_value.tv_nsec = first % 1'000'000'000;
    spec.it_interval.tv_nsec = 5'000'000;
    timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr);
    while (!stop.load()) {
        uint64_t expirations = 0;
        if (read(fd, &expirations, sizeof expirations) != sizeof expirations) break;
        int64_t now = monotonicNs();
        int64_t k = (now - first) / 5'000'000;
        late.push_back(now - (first + k * 5'000'000));
    }
    close(fd);
    return late;
}

void spin(int64_t ns) {
    int64_t until = monotonicNs() + ns;
    while (monotonicNs() < until) {
    }
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    quor::AppServices app(quor::AppServices::Options::benchmark());
    platform::SimMac& mac = app.mac();
    alloccount::MarkedRegistry registry(mac);
    alloccount::MarkedPwm pwm(mac);
    app.platform().registry = &registry;
    app.platform().pwm = &pwm;
    platform::SimAudio audio(app.loop());
    app.platform().audio = &audio;
    musictest::Groove groove;
    groove.bpm = 124;
    groove.seconds = seconds + 20;
    audio.setSystemOutput(
        std::make_shared<platform::SampleSource>(musictest::render(musictest::groove(groove), 48000, 2), 2));

    auto& prefs = platform::defaults();
    prefs.set("oneSwitch", true);
    prefs.set("hooksDeclined", true);
    prefs.set("effect", std::string("music"));
    auto c = quor::LogoController::make();
    quor::LogoControllerMusicProbe probe(*c);
    c->launch();

    auto& loop = app.loop();
    std::vector<int64_t> tickLate;
    tickLate.reserve(size_t(seconds * 200) + 16);
    long ticks = 0, own = 0, fromPlatform = 0, guardTicks = 0;
    int64_t gridStart = 0;
    double cpu0 = 0, wall0 = 0;
    std::atomic<bool> bareStop{false};
    std::vector<int64_t> bareLate;
    std::thread bare;
    platform::TimerHandle measured, frames, end, waitForRun;

    auto begin = [&] {
        // Probed: from now on the service rewrites the duty every 1/60 s and the guard answers it (on mains
        // it also runs ahead of any echo at low light).
        mac.setEchoes(platform::SimMac::Echoes::always);
        probe.stopTimer();
        gridStart = loop.nowNs();
        measured = loop.repeatingStrict(0.005, 0.001, true, [&] {
            int64_t now = loop.nowNs();
            int64_t k = (now - gridStart) / 5'000'000;
            tickLate.push_back(now - (gridStart + k * 5'000'000));
            alloccount::counted = 0;
            alloccount::countedAside = 0;
            alloccount::counting = true;
            probe.tick();
            alloccount::counting = false;
            own += alloccount::counted.load();
            fromPlatform += alloccount::countedAside.load();
            ++ticks;
            guardTicks += probe.guardRuns() ? 1 : 0;
        });
        // The frame timer's work on a Mac without the LED, beside the music tick the engine runs itself.
        frames = loop.repeating(1.0 / 30, [] { spin(200'000); });
        bare = std::thread([&] { bareLate = bareLoop(seconds + 1, bareStop); });
        cpu0 = cpuSeconds();
        wall0 = double(loop.nowNs()) * 1e-9;
        end = loop.after(seconds, [&] { app.quit(); });
    };
    waitForRun = loop.repeating(0.05, [&] {
        if (probe.running() && !measured.active()) {
            waitForRun.cancel();
            begin();
        }
    });
    auto giveUp = loop.after(seconds + 30, [&] { app.quit(); });
    app.run();
    double cpu = cpuSeconds() - cpu0;
    double wall = double(loop.nowNs()) * 1e-9 - wall0;
    bareStop = true;
    if (bare.joinable()) bare.join();
    c->shutdown();

    if (ticks == 0) {
        std::printf("the drive never ran: %s\n", c->directMusicNote->c_str());
        return 1;
    }
    Figures drive = figures(tickLate), bareFigures = figures(bareLate);
    std::printf("direct music tick, %.0f s of music on the Posix loop (10 ms music tick, 1/30 s frame work, "
                "guard against echoes)\n",
                wall);
    std::printf("  ticks %ld (expected %.0f), guard running in %.0f %% of them\n", ticks, wall / 0.005,
                100.0 * double(guardTicks) / double(ticks));
    std::printf("  lateness us     p50 %7.1f  p99 %7.1f  max %8.1f\n", drive.p50, drive.p99, drive.max);
    std::printf("  bare timerfd us p50 %7.1f  p99 %7.1f  max %8.1f  (%zu wakes, same run)\n", bareFigures.p50,
                bareFigures.p99, bareFigures.max, bareLate.size());
    std::printf("  p99 ratio %.2f\n", drive.p99 / bareFigures.p99);
    std::printf("  CPU %.1f ms per s (whole process: engine, meter, analysis, guard, simulated Mac)\n",
                cpu / wall * 1e3);
    std::printf("  allocations per tick: own %.4f, platform read-backs and duty log %.2f\n",
                double(own) / double(ticks), double(fromPlatform) / double(ticks));
    return 0;
}
