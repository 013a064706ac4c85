// Lateness of a 5 ms strict tick inside the application's own set-up: the Qt main loop on an X server of its
// own (Xvfb), the tray status item with its panel, and the light engine breathing with all its timers. Beside
// it, on a thread of its own and during the same seconds, a bare loop that only waits on an absolute timerfd:
// the floor any loop on this machine reaches under the same load. Its grid is offset by half a period so the
// two never wake at the same instant. The goal is the application's p99 within 1.5 times the bare loop's.
#include "Platform/Core/Platform.h"
#include "Platform/Desktop/QtMainLoop.h"
#include "Platform/Desktop/QtStatusItem.h"
#include "Platform/Desktop/QtSymbols.h"
#include "Platform/Preferences/Preferences.h"
#include "Quor/AppServices.h"
#include "Quor/Engine/Effects.h"
#include "Quor/Engine/LogoController.h"
#include "Quor/Shell/MenuBarIcon.h"
#include "Quor/Shell/QtStatusPanel.h"
#include "tests/Platform/Desktop/XvfbServer.h"

#include "bench/support/BareTick.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t kPeriod = 5'000'000;

using benchtick::monotonicNs;

double percentileUs(std::vector<int64_t> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
    return static_cast<double>(v[std::min(i == 0 ? 0 : i - 1, v.size() - 1)]) / 1000.0;
}

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_app_tick";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

void BM_AppStrictTick(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0));
    static platform::testing::XvfbServer* server = nullptr;
    static platform::testing::Child tray;
    if (!server) {
        server = new platform::testing::XvfbServer("1280x800x24");
        if (!server->running()) {
            state.SkipWithError("Xvfb did not start");
            return;
        }
        setenv("DISPLAY", server->display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // A tray to hold the status item, when one is installed.
        tray = platform::testing::Child({"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                         "request", "--height", "24", "--SetDockType", "true"},
                                        server->display());
        app();
    }
    for (auto _ : state) {
        quor::AppServices::Options options = quor::AppServices::Options::benchmark();
        options.loop = quor::AppServices::Options::Loop::qt;
        quor::AppServices services(options);
        platform::QtStatusBar bar(platform::Symbols::statusItemDrawer(quor::MenuBarIcon::symbolPointSize));
        services.platform().statusBar = &bar;
        platform::MainLoop& loop = services.loop();

        std::shared_ptr<quor::LogoController> controller;
        std::unique_ptr<quor::StatusPanel> panel;
        std::vector<int64_t> lateness;
        lateness.reserve(static_cast<size_t>(seconds * 250) + 16);
        std::vector<int64_t> bare;
        std::thread bareThread;
        platform::TimerHandle settle, drive, stop;
        int64_t gridStart = 0, windowStart = INT64_MAX;

        loop.post([&] {
            auto& prefs = platform::defaults();
            prefs.set("oneSwitch", true);
            prefs.set("effect", platform::Value(std::string(quor::Effect(quor::Effect::breathe).rawValue())));
            prefs.set("menuBarShowsMode", true);
            controller = quor::LogoController::make();
            controller->launch();
            panel = quor::makeQtStatusPanel(quor::StatusPanel::engineOf(controller));
            // A second for the launch and the tray to settle, then both loops on their grids.
            settle = loop.after(1.0, [&] {
                // The tick's grid starts when it is made, within the two clock reads around it.
                int64_t before = loop.nowNs();
                drive = loop.repeatingStrict(0.005, 0.001, false, [&] {
                    int64_t now = loop.nowNs();
                    int64_t k = (now - gridStart) / kPeriod;
                    if (now >= windowStart) lateness.push_back(now - (gridStart + k * kPeriod));
                });
                gridStart = before + kPeriod;
                // Both measure the same seconds, from a little later on (the thread is started by then);
                // the bare loop half a period off the tick's grid.
                windowStart = gridStart + 20 * kPeriod;
                int64_t end = windowStart + static_cast<int64_t>(seconds * 1e9);
                bareThread = std::thread([&bare, first = windowStart + kPeriod / 2, end] {
                    bare = benchtick::bareTick(first, end, kPeriod);
                });
                stop = loop.fireAt(end, 0, [&] {
                    drive.cancel();
                    controller->shutdown();
                    services.quit();
                });
            });
        });
        services.run();
        if (bareThread.joinable()) bareThread.join();
        bool trayShows = panel && panel->iconIsShowing();
        panel.reset();
        controller.reset();

        double appP99 = percentileUs(lateness, 0.99), bareP99 = percentileUs(bare, 0.99);
        state.counters["app_p50_us"] = percentileUs(lateness, 0.50);
        state.counters["app_p99_us"] = appP99;
        state.counters["app_max_us"] = percentileUs(lateness, 1.0);
        state.counters["bare_p50_us"] = percentileUs(bare, 0.50);
        state.counters["bare_p99_us"] = bareP99;
        state.counters["bare_max_us"] = percentileUs(bare, 1.0);
        state.counters["p99_ratio"] = appP99 / bareP99;
        state.counters["ticks"] = static_cast<double>(lateness.size());
        // 1 when a tray held the status item.
        state.counters["tray"] = trayShows ? 1 : 0;
    }
}

} // namespace

BENCHMARK(BM_AppStrictTick)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
