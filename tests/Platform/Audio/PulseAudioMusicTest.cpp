// The music mode end to end through a real sound server: a private PulseAudio daemon with a null sink as the
// default output, a click track played into it by `paplay`, the light engine on the real-time loop of a
// simulated Mac. The tap meter's level and the LED duties the direct drive writes must follow the clicks.
// Bounded: the daemon starts within 10 s, the whole run within 40 s, and the daemon is killed by its pid.

#include "Platform/Audio/AudioChoice.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Platform.h"
#include "Platform/Preferences/Preferences.h"
#include "Quor/AppServices.h"
#include "Quor/Engine/LogoController.h"
#include "Quor/Sound/AudioMeter.h"
#include "tests/Platform/Audio/PrivateSoundServer.h"
#include "tests/support/music/Synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace platform::testing;

namespace quor {
// How far the engine times its light behind the tap.
class LogoControllerMusicProbe {
public:
    static double outputDelay(const LogoController& c) { return c.outputDelay_; }
};
} // namespace quor

namespace {

struct Sample {
    double at;
    double level;
};

TEST(PulseAudioMusic, TheTapHearsAClickTrackAndTheLedPulsesOnEachClick) {
    const std::string paplay = findProgram("paplay");
    PrivateSoundServer server;
    if (!server.available() || paplay.empty()) GTEST_SKIP() << "no pulseaudio or paplay program";
    std::string why;
    ASSERT_TRUE(server.start(why)) << why;

    // Sixteen clicks half a second apart after a second of silence, and a second of silence after.
    const double lead = 1.0;
    const musictest::Score score = musictest::clicks(120, 8);
    std::vector<float> track = musictest::silence(lead, 48000, 2);
    musictest::append(track, musictest::render(score, 48000, 2));
    musictest::append(track, musictest::silence(1.0, 48000, 2));
    const std::string wav = server.folder() / "clicks.wav";
    ASSERT_TRUE(writeWav(wav, track, 48000, 2));

    quor::AppServices app(quor::AppServices::Options::benchmark());
    platform::AudioChoice audio = platform::chooseAudioService(app.loop(), 2, server.server());
    ASSERT_EQ(audio.kind, platform::AudioChoice::Kind::soundServer) << audio.reason;
    app.platform().audio = audio.service.get();
    app.platform().recordPermission = audio.permission.get();
    auto& prefs = platform::defaults();
    prefs.set("oneSwitch", true);
    prefs.set("hooksDeclined", true);
    prefs.set("effect", std::string("music"));
    // On battery the guard starts only on an echo, so every duty is the drive's own write.
    app.mac().setOnBattery(true);

    auto c = quor::LogoController::make();
    c->launch();
    // A tap meter of the test's own beside the engine's, so its level can be read without taking the
    // engine's.
    auto tap = quor::SystemAudioMeter::make();
    std::optional<bool> tapListening;
    tap->start([&](bool ok) { tapListening = ok; });

    pid_t player = -1;
    double playedAt = 0;
    std::vector<Sample> levels;
    auto& loop = app.loop();
    auto& clock = app.clock();
    double deadline = clock.uptime() + 40;
    auto poll = loop.repeating(0.01, [&] {
        double t = clock.uptime();
        if (t > deadline) app.quit();
        if (player < 0 && *c->directMusicNote == "on") {
            app.mac().clearDutyEvents();
            player = spawnQuiet(paplay, {"--server=" + server.server(), wav});
            playedAt = t;
        }
        if (player > 0) {
            int status = 0;
            if (::waitpid(player, &status, WNOHANG) == player) {
                player = 0;
                // The player returns once the server has its samples, which it plays out in real time.
                deadline = std::min(deadline, t + 2.5);
            }
        }
    });
    auto meter = loop.repeating(0.01, [&] {
        if (tapListening == std::optional<bool>(true)) {
            double level = tap->level();
            if (playedAt > 0) levels.push_back({clock.uptime(), level});
        }
    });
    app.run();
    if (player > 0) waitBounded(player, 1);
    ASSERT_GT(playedAt, 0) << "the drive never ran: " << *c->directMusicNote;
    ASSERT_EQ(player, 0) << "paplay did not finish in time";

    // The LED: a rise through the middle of the lit range on each click, half a second apart.
    auto events = app.mac().dutyEvents();
    double top = 0;
    for (const auto& e : events)
        top = std::max(top, e.duty);
    std::vector<double> rises;
    double last = top;
    for (const auto& e : events) {
        if (e.source != platform::SimMac::DutyEvent::Source::controller) continue;
        if (last < 0.6 * top && e.duty >= 0.6 * top && (rises.empty() || e.at - rises.back() > 0.25))
            rises.push_back(e.at);
        last = e.duty;
    }
    const std::vector<double> clicks = score.times(musictest::Voice::click);
    // One pulse per click at most, and at least three clicks in four (the first goes to the analysis finding
    // its level; a pulse whose light stays high is no rise through the middle).
    ASSERT_GE(rises.size(), clicks.size() * 3 / 4);
    ASSERT_LE(rises.size(), clicks.size());

    // The tap's level: a peak for every click, half a second apart, quiet between.
    ASSERT_EQ(tapListening, std::optional<bool>(true));
    std::vector<double> heard;
    double quiet = 1;
    for (size_t i = 1; i + 1 < levels.size(); ++i) {
        const Sample& s = levels[i];
        if (s.level > 0.3 && s.level >= levels[i - 1].level && s.level > levels[i + 1].level &&
            (heard.empty() || s.at - heard.back() > 0.3))
            heard.push_back(s.at);
        if (!heard.empty() && s.at - heard.back() > 0.3 && s.at - heard.back() < 0.45)
            quiet = std::min(quiet, s.level);
    }
    ASSERT_EQ(heard.size(), clicks.size());
    for (size_t i = 1; i < heard.size(); ++i)
        // Polled every 10 ms on a loop shared with the engine: a poll or two of jitter.
        EXPECT_NEAR(heard[i] - heard[i - 1], 0.5, 0.03) << i;
    EXPECT_LT(quiet, 0.3);

    // Each pulse is a heard click moved by the delay the engine took from the output's latency, plus the
    // analysis's own frame or two.
    const double delay = quor::LogoControllerMusicProbe::outputDelay(*c);
    for (double r : rises) {
        double best = 1e9;
        for (double h : heard)
            if (std::abs(r - delay - h) < std::abs(best)) best = r - delay - h;
        EXPECT_GE(best, -0.01) << "pulse at " << r - playedAt;
        EXPECT_LT(best, 0.08) << "pulse at " << r - playedAt;
    }

    c->shutdown();
    tap->stop(1);
    (void)meter;
    (void)poll;
}

} // namespace
