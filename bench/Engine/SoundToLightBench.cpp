// Sound to light through a real sound server: a private PulseAudio daemon with a null sink as the default
// output, a click track of SECONDS (default 30) played into it by paplay, the light engine in the music mode
// on a simulated Mac's real-time loop. A capture of its own beside the engine's tap dates each click as the
// tap hears it; each click's pulse is the first write of the simulated LED's duty rising through the middle
// of the lit range. Reported: pulse time minus the heard time minus the reported output latency (p50, p95,
// and the same less the engine's own delay), and the clicks without a pulse.
//
//     build/bench/Engine/bench_sound_to_light [SECONDS]
#include "Platform/Audio/AudioChoice.h"
#include "Platform/Audio/AudioService.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Platform.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Preferences/Preferences.h"
#include "Quor/AppServices.h"
#include "Quor/Engine/LogoController.h"
#include "tests/Platform/Audio/PrivateSoundServer.h"
#include "tests/support/music/Synth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

namespace quor {
class LogoControllerMusicProbe {
public:
    static double outputDelay(const LogoController& c) { return c.outputDelay_; }
};
} // namespace quor

namespace {

using namespace platform::testing;

// The tap's buffers as they arrive: when, and how many sample groups.
struct Capture {
    std::mutex mutex;
    std::vector<float> left; // the first channel
    struct Arrival {
        double at;
        size_t end; // sample groups received up to and including this buffer
    };
    std::vector<Arrival> arrivals;

    platform::IOBlock block(platform::Clock& clock) {
        return [this, &clock](platform::AudioBufferList list) {
            double at = clock.uptime();
            std::lock_guard lock(mutex);
            for (const platform::AudioBuffer& b : list) {
                if (!b.data || b.channels == 0) continue;
                const auto* f = static_cast<const float*>(b.data);
                size_t n = b.byteSize / 4 / b.channels;
                for (size_t i = 0; i < n; ++i)
                    left.push_back(f[i * b.channels]);
            }
            arrivals.push_back({at, left.size()});
        };
    }

    // When the tap heard sample group i: its buffer's arrival less the groups after it in that buffer.
    double heardAt(size_t i, double rate) const {
        for (const Arrival& a : arrivals)
            if (a.end > i) return a.at - double(a.end - 1 - i) / rate;
        return NAN;
    }
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t i = size_t(std::ceil(p * double(v.size())));
    return v[std::min(i == 0 ? 0 : i - 1, v.size() - 1)];
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30;
    const std::string paplay = findProgram("paplay");
    PrivateSoundServer server;
    if (!server.available() || paplay.empty()) {
        std::printf("no pulseaudio or paplay program\n");
        return 1;
    }
    std::string why;
    if (!server.start(why)) {
        std::printf("%s\n", why.c_str());
        return 1;
    }
    const double lead = 1.0;
    const musictest::Score score = musictest::clicks(120, seconds);
    std::vector<float> track = musictest::silence(lead, 48000, 2);
    musictest::append(track, musictest::render(score, 48000, 2));
    musictest::append(track, musictest::silence(1.0, 48000, 2));
    const std::string wav = server.folder() / "clicks.wav";
    if (!writeWav(wav, track, 48000, 2)) return 1;

    quor::AppServices app(quor::AppServices::Options::benchmark());
    platform::AudioChoice audio = platform::chooseAudioService(app.loop(), 2, server.server());
    if (audio.kind != platform::AudioChoice::Kind::soundServer) {
        std::printf("no sound server: %s\n", audio.reason.c_str());
        return 1;
    }
    platform::AudioService& service = *audio.service;
    app.platform().audio = audio.service.get();
    app.platform().recordPermission = audio.permission.get();
    auto& prefs = platform::defaults();
    prefs.set("oneSwitch", true);
    prefs.set("hooksDeclined", true);
    prefs.set("effect", std::string("music"));
    app.mac().setOnBattery(true); // every duty is the drive's own write

    // The reference capture: a tap of its own on the system output.
    platform::SerialQueue captureQueue{"bench.capture", platform::SerialQueue::Qos::UserInteractive};
    Capture capture;
    platform::AudioObjectId tap = 0, device = 0;
    platform::IOProcId proc = 0;
    platform::Value::Dictionary tapEntry{{platform::audio::kSubTapDrift, true},
                                         {platform::audio::kSubUID, "bench-tap"}};
    const platform::Value description = platform::Value::Dictionary{
        {platform::audio::kAggregateName, "Bench"},
        {platform::audio::kAggregateUID, "bench-aggregate"},
        {platform::audio::kAggregatePrivate, true},
        {platform::audio::kAggregateStacked, false},
        {platform::audio::kAggregateTapAutoStart, true},
        {platform::audio::kAggregateTaps, platform::Value::Array{platform::Value(tapEntry)}}};
    if (service.createProcessTap({"bench-tap", "Bench", true, 0, false, {}}, tap) ||
        service.createAggregateDevice(description, device) ||
        service.createIOProc(device, captureQueue, capture.block(app.clock()), proc) ||
        service.start(device, proc)) {
        std::printf("the reference capture did not open\n");
        return 1;
    }

    auto c = quor::LogoController::make();
    c->launch();
    pid_t player = -1;
    double deadline = app.clock().uptime() + seconds + 40;
    auto poll = app.loop().repeating(0.01, [&] {
        double t = app.clock().uptime();
        if (t > deadline) app.quit();
        if (player < 0 && *c->directMusicNote == "on") {
            app.mac().clearDutyEvents();
            player = spawnQuiet(paplay, {"--server=" + server.server(), wav});
        }
        int status = 0;
        if (player > 0 && ::waitpid(player, &status, WNOHANG) == player) {
            player = 0;
            deadline = std::min(deadline, t + 3);
        }
    });
    app.run();
    if (player > 0) waitBounded(player, 1);
    const double delay = quor::LogoControllerMusicProbe::outputDelay(*c);
    const double latency = delay + 0.02;
    c->shutdown();
    service.stop(device, proc);
    captureQueue.sync([] {});
    service.destroyIOProc(device, proc);
    service.destroyAggregateDevice(device);
    service.destroyProcessTap(tap);
    if (player != 0) {
        std::printf("the drive never ran or paplay did not finish: %s\n", c->directMusicNote->c_str());
        return 1;
    }

    // Clicks as heard: the first sample above half the peak after 0.2 s below it.
    std::vector<double> heard;
    {
        std::lock_guard lock(capture.mutex);
        float peak = 0;
        for (float x : capture.left)
            peak = std::max(peak, std::fabs(x));
        long quietSince = -1000000;
        for (size_t i = 0; i < capture.left.size(); ++i) {
            bool loud = std::fabs(capture.left[i]) > 0.5f * peak;
            if (loud && long(i) - quietSince > long(0.2 * 48000)) heard.push_back(capture.heardAt(i, 48000));
            if (loud) quietSince = long(i);
        }
    }
    auto events = app.mac().dutyEvents();
    double top = 0;
    for (const auto& e : events)
        top = std::max(top, e.duty);
    std::vector<double> rises;
    double last = top;
    for (const auto& e : events) {
        if (e.source != platform::SimMac::DutyEvent::Source::controller) continue;
        if (last < 0.6 * top && e.duty >= 0.6 * top) rises.push_back(e.at);
        last = e.duty;
    }
    std::vector<double> errors, errorsToDelay;
    int missed = 0;
    for (double h : heard) {
        // The pulse of this click: the first rise from a little before it is due to before the next click.
        auto it = std::find_if(rises.begin(), rises.end(), [&](double r) { return r >= h + delay - 0.1; });
        if (it == rises.end() || *it > h + delay + 0.4) {
            ++missed;
            continue;
        }
        errors.push_back(*it - h - latency);
        errorsToDelay.push_back(*it - h - delay);
    }
    auto ms = [](double s) { return s * 1e3; };
    std::printf("sound to light through PulseAudio: %zu clicks heard (%zu played), output latency reported "
                "%.1f ms, engine delay %.1f ms\n",
                heard.size(), score.times(musictest::Voice::click).size(), ms(latency), ms(delay));
    std::printf("  pulse - heard - latency: p50 %.1f ms  p95 %.1f ms  (min %.1f, max %.1f)\n",
                ms(percentile(errors, 0.5)), ms(percentile(errors, 0.95)), ms(percentile(errors, 0.0)),
                ms(percentile(errors, 1.0)));
    std::printf("  pulse - heard - engine delay: p50 %.1f ms  p95 %.1f ms\n",
                ms(percentile(errorsToDelay, 0.5)), ms(percentile(errorsToDelay, 0.95)));
    std::printf("  missed clicks %d\n", missed);
    return 0;
}
