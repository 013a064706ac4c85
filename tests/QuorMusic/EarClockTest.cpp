// Synthesised drum music through the band ear into the beat clock.
#include "tests/QuorMusic/EarClockDriver.h"

#include "tests/support/music/Synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace quormusic {
namespace {

constexpr double rate = 48000;
constexpr int channels = 2;

struct Heard {
    double time;
    BeatClock::Beat beat;
};

struct Playback {
    double lockedAt = -1;
    double lockLostAt = -1; // first state change after the lock, before the music ends
    double barKnownAt = -1;
    double worstIntervalError = 0; // relative, from two seconds after the lock to the end
    double meanIntervalError = 0;
    std::vector<Heard> beats;
};

Playback play(const musictest::Score& score, double bpm) {
    const std::vector<float> audio = musictest::render(score, rate, channels);
    Ear ear(rate, channels, {});
    BeatClock clock({});
    const double period = 60 / bpm;
    Playback run;
    double errorSum = 0;
    int errorCount = 0;
    std::vector<Ear::Reading> readings;
    readings.reserve(8);
    std::vector<BeatClock::Event> events;
    constexpr std::size_t block = 512 * channels; // as an audio callback delivers it
    for (std::size_t i = 0; i < audio.size(); i += block) {
        readings.clear();
        ear.push(std::span<const float>(audio.data() + i, std::min(block, audio.size() - i)), readings);
        for (const Ear::Reading& r : readings) {
            events.clear();
            earclock::drive(clock, r, events);
            for (const BeatClock::Event& e : events) {
                if (const BeatClock::State* s = e.asState()) {
                    if (*s == BeatClock::State::locked && run.lockedAt < 0) {
                        run.lockedAt = r.time;
                    } else if (run.lockedAt >= 0 && run.lockLostAt < 0) {
                        run.lockLostAt = r.time;
                    }
                } else {
                    run.beats.push_back({r.time, *e.asBeat()});
                }
            }
            if (run.barKnownAt < 0 && clock.barKnown()) run.barKnownAt = r.time;
            if (run.lockedAt >= 0 && r.time > run.lockedAt + 2) {
                const double error = std::fabs(clock.interval() - period) / period;
                run.worstIntervalError = std::max(run.worstIntervalError, error);
                errorSum += error;
                ++errorCount;
            }
        }
    }
    run.meanIntervalError = errorCount > 0 ? errorSum / errorCount : std::numeric_limits<double>::infinity();
    return run;
}

double distanceToNearest(const std::vector<double>& times, double t) {
    double best = std::numeric_limits<double>::infinity();
    for (double s : times)
        best = std::min(best, std::fabs(s - t));
    return best;
}

class EarIntoBeatClock : public ::testing::TestWithParam<double> {};

TEST_P(EarIntoBeatClock, LocksOnTheFifthKickAndKeepsTheTempoAndTheBar) {
    const double bpm = GetParam();
    const double period = 60 / bpm;
    // Four on the floor with hats, the first kick of each bar 1.6 times as loud.
    const musictest::Score score = musictest::groove({.bpm = bpm, .seconds = 20, .downbeat = 1.6});
    const Playback run = play(score, bpm);

    // The gap lock needs four gaps: it comes with the fifth kick, within the ear's few frames of latency.
    ASSERT_GE(run.lockedAt, 0);
    EXPECT_GE(run.lockedAt, 4 * period);
    EXPECT_LE(run.lockedAt, 4 * period + 0.1);
    EXPECT_LT(run.lockLostAt, 0) << "lock lost at " << run.lockLostAt;

    EXPECT_LE(run.worstIntervalError, 0.02);
    EXPECT_LE(run.meanIntervalError, 0.012);

    // Every beat of the music from the lock on is fired once, close to the kick; nothing fires between beats.
    const double musicEnd = score.beats.back() + 0.05;
    for (double b : score.beats) {
        if (b < run.lockedAt + 0.05 || b > musicEnd) continue;
        const auto fired = std::count_if(run.beats.begin(), run.beats.end(), [&](const Heard& h) {
            return !h.beat.groove && std::fabs(h.time - b) < 0.05;
        });
        EXPECT_EQ(fired, 1) << "beat at " << b;
    }
    for (const Heard& h : run.beats) {
        if (h.time > run.lockedAt && h.time < musicEnd) {
            EXPECT_LT(distanceToNearest(score.beats, h.time), 0.05) << h.time;
        }
    }

    // The louder kicks mark the bar: decided two bars after the lock, and from then on the downbeats fall on
    // the bar starts and only there.
    ASSERT_GE(run.barKnownAt, 0);
    EXPECT_LE(run.barKnownAt, run.lockedAt + 8 * period + 0.1);
    for (double d : score.downbeats) {
        if (d < run.barKnownAt + 0.05 || d > musicEnd) continue;
        const bool marked = std::any_of(run.beats.begin(), run.beats.end(), [&](const Heard& h) {
            return h.beat.downbeat() && std::fabs(h.time - d) < 0.05;
        });
        EXPECT_TRUE(marked) << "downbeat at " << d;
    }
    int downbeats = 0;
    for (const Heard& h : run.beats) {
        if (!h.beat.downbeat()) continue;
        ++downbeats;
        EXPECT_LT(distanceToNearest(score.downbeats, h.time), 0.05) << h.time;
    }
    EXPECT_GE(downbeats, 3);
}

INSTANTIATE_TEST_SUITE_P(Tempos, EarIntoBeatClock,
                         ::testing::Values(90.0, 100.0, 110.0, 120.0, 128.0, 140.0, 150.0),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(info.param)) + "bpm";
                         });

} // namespace
} // namespace quormusic
