// The light decisions, driven directly with hand-made frame measures (no audio).
#include "QuorMusic/Look.h"

#include "QuorMusic/FallCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace quormusic {
namespace {

double lin(double x) { return std::pow(x, 2.2); }

// Steps a Look frame by frame (n = 0, 1, 2, ...) and keeps its lights.
struct Drive {
    explicit Drive(const LookParams& p = {}) : look(p) {}

    double step(const Heard& h, const std::optional<Track>& track = std::nullopt) {
        const double light = look.step(n, h, track);
        lights.push_back(light);
        if (look.pulsed()) pulses.push_back(n);
        ++n;
        return light;
    }
    void run(const Heard& h, std::int64_t frames) {
        for (std::int64_t i = 0; i < frames; ++i) step(h);
    }
    bool pulsedAt(std::int64_t frame) const {
        for (auto p : pulses)
            if (p == frame) return true;
        return false;
    }

    Look look;
    std::int64_t n = 0;
    std::vector<double> lights;
    std::vector<std::int64_t> pulses;
};

// Music that is playing: not quiet, not silent.
Heard playing(double energy = 0.5) {
    Heard h;
    h.energy = energy;
    h.fast = energy;
    h.energyAgo = energy;
    return h;
}

Heard withTrigger(Heard h) {
    h.level = 0.9;
    return h;
}

// Deep drops of a light sequence (from at least 0.8 to below it) in any window of 100 frames.
int mostDropsIn100(const std::vector<double>& lights, int* total = nullptr) {
    std::vector<std::size_t> drops;
    for (std::size_t i = 1; i < lights.size(); ++i)
        if (lights[i - 1] >= 0.8 && lights[i] < 0.8) drops.push_back(i);
    if (total) *total = static_cast<int>(drops.size());
    int most = 0;
    for (std::size_t a = 0, b = 0; b < drops.size(); ++b) {
        while (drops[b] - drops[a] >= 100) ++a;
        most = std::max(most, static_cast<int>(b - a + 1));
    }
    return most;
}

TEST(Look, FeelSetsFloors) {
    struct Case {
        double dark, glow, breathLow, flashLow;
    };
    const Case cases[] = {
        {-1, 0, 0.03, 0.04},
        {0, 0, 0.03, 0.04},
        {1e-6, lin(1e-6), lin(0.5e-6), 0.04}, // a tiny positive dark lets the gap spring go almost black
        {0.3, lin(0.3), lin(0.15), lin(0.3)},
        {0.6, lin(0.6), lin(0.3), lin(0.6)},
        {0.61, lin(0.6), lin(0.3), lin(0.6)},
        {5, lin(0.6), lin(0.3), lin(0.6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dark);
        Look look(LookParams{});
        look.setFeel(c.dark, 0.25);
        EXPECT_DOUBLE_EQ(look.glow(), c.glow);
        EXPECT_DOUBLE_EQ(look.breathLow(), c.breathLow);
        EXPECT_DOUBLE_EQ(look.flashLow(), c.flashLow);
        EXPECT_EQ(look.punchSet(), 0.25);
    }
    // A feel that is not a number counts as 0.
    Look odd(LookParams{});
    odd.setFeel(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(odd.glow(), 0.0);
    EXPECT_EQ(odd.breathLow(), 0.03);
    EXPECT_EQ(odd.punchSet(), 0.0);
    // The parameters' feel is applied at creation.
    LookParams p;
    p.dark = 0.5;
    p.punch = 0.1;
    Look look(p);
    EXPECT_DOUBLE_EQ(look.glow(), lin(0.5));
    EXPECT_DOUBLE_EQ(look.breathLow(), lin(0.25));
    EXPECT_EQ(look.punchSet(), 0.1);
}

// The shape of the first beat pulse after a quiet start, for soft and loud music, two punches and a weak bass.
TEST(Look, BeatPulseShape) {
    struct Case {
        double energy, punch, bass;
        double rise, hold, peak, fall, floor;
    };
    // h = smooth((E - 0.5) / 0.35) * punch; q = 0.7 (1 - smooth((E - 0.15) / 0.35)); a single beat has an
    // interval of 0.5 s and a floor of at least lin(0.3); a bass under 0.95 softens the peak.
    const double weak = (0.7 - 0.62) / 0.33;
    const Case cases[] = {
        {0.0, 0.8, 1.0, 0.065, 0.025, lin(1 - 0.28 * 0.7), 1.2 * 0.5, lin(0.2 + 0.7 * 0.2)},
        {1.0, 0.8, 1.0, 0.065 - 0.043 * 0.8, 0.025 - 0.013 * 0.8, 1.0, (1.2 - 0.58 * 0.8) * 0.5, lin(0.3)},
        {1.0, 0.0, 1.0, 0.065, 0.025, 1.0, 0.6, lin(0.3)},
        {1.0, 0.0, 0.7, 0.065, 0.025, lin(1 - 0.2 * 0.5 * (1 - weak * weak * (3 - 2 * weak))), 0.6, lin(0.3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "energy " << c.energy << " punch " << c.punch << " bass " << c.bass);
        LookParams p;
        p.punch = c.punch;
        Drive d(p);
        d.run(playing(c.energy), 200);
        const double before = d.look.cur();
        Heard trigger = playing(c.energy);
        trigger.level = c.bass;
        d.step(trigger);
        ASSERT_TRUE(d.look.pulsed());
        EXPECT_EQ(d.look.mode(), Look::Mode::pulse);
        const double t0 = 2.0;
        const Look& look = d.look;
        EXPECT_DOUBLE_EQ(look.pulseAt(t0), before); // the pulse starts from the light it found
        EXPECT_GT(look.pulseAt(t0 + c.rise / 2), before);
        EXPECT_LT(look.pulseAt(t0 + c.rise / 2), c.peak);
        EXPECT_NEAR(look.pulseAt(t0 + c.rise - 1e-7), c.peak, 1e-4);
        EXPECT_DOUBLE_EQ(look.pulseAt(t0 + c.rise + c.hold / 2), c.peak);
        EXPECT_LT(look.pulseAt(t0 + c.rise + c.hold + 1e-3), c.peak);
        // Half way down the fall curve stands at a quarter.
        EXPECT_NEAR(look.pulseAt(t0 + c.rise + c.hold + c.fall / 2), c.floor + 0.25 * (c.peak - c.floor), 1e-9);
        EXPECT_NEAR(look.pulseAt(t0 + c.rise + c.hold + c.fall + 1e-9), c.floor, 1e-12);
        // The next frame's light follows the shape.
        d.step(playing(c.energy));
        EXPECT_EQ(d.lights.back(), static_cast<double>(static_cast<float>(look.pulseAt(201 * 0.01))));
        EXPECT_FALSE(d.look.pulsed());
    }
}

// A bass trigger too soon after the last pulse starts nothing: 0.12 s, or 0.1 s with fast flashing.
TEST(Look, TriggerRefractory) {
    struct Case {
        bool fast;
        int gapFrames;
        bool pulses;
    };
    const Case cases[] = {
        {false, 11, false}, {false, 12, true}, {true, 9, false}, {true, 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "fast " << c.fast << " gap " << c.gapFrames);
        LookParams p;
        p.fast = c.fast;
        Drive d(p);
        d.run(playing(), 100);
        d.step(withTrigger(playing()));
        ASSERT_TRUE(d.look.pulsed());
        d.run(playing(), c.gapFrames - 1); // the bass falls back and re-arms the trigger
        d.step(withTrigger(playing()));
        EXPECT_EQ(d.look.pulsed(), c.pulses);
    }
}

// The output limiter with fast flashing off: a fourth deep drop within 100 frames is held at 0.8.
TEST(Look, LimiterHoldsTheFourthDeepDrop) {
    struct Case {
        const char* name;
        bool fast;
        std::vector<double> in;
        std::vector<double> out;
    };
    const float held = 0.8f;
    const Case cases[] = {
        {"four drops", false, {1, 0, 1, 0, 1, 0, 1, 0, 1, 0}, {1, 0, 1, 0, 1, 0, 1, held, 1, held}},
        {"to the line is no drop", false, {1, 0.8, 1, 0.8, 1, 0.8, 1, 0.8, 1, 0}, {1, held, 1, held, 1, held, 1, held, 1, 0}},
        {"fast flashing", true, {1, 0, 1, 0, 1, 0, 1, 0}, {1, 0, 1, 0, 1, 0, 1, 0}},
        {"out of range", false, {2, -1, 1.5, 0.5}, {1, 0, 1, 0.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LookParams p;
        p.fast = c.fast;
        Look look(p);
        for (std::size_t i = 0; i < c.in.size(); ++i) {
            EXPECT_EQ(look.put(static_cast<std::int64_t>(i), c.in[i]), c.out[i]) << "frame " << i;
        }
    }
    // Drops 100 frames apart leave the budget again.
    Look look(LookParams{});
    for (std::int64_t n : {0, 2, 4}) {
        look.put(n, 1);
        look.put(n + 1, 0);
    }
    look.put(99, 1);
    EXPECT_EQ(look.put(100, 0), static_cast<double>(held)); // frame 1 is 99 frames back
    look.put(101, 1);
    EXPECT_EQ(look.put(102, 0), 0.0); // frame 1 is now 101 frames back
}

TEST(Look, NotANumberHoldsTheLastLight) {
    Look look(LookParams{});
    EXPECT_EQ(look.put(0, 0.25), 0.25);
    EXPECT_EQ(look.put(1, std::numeric_limits<double>::quiet_NaN()), 0.25);
    EXPECT_EQ(look.put(2, std::numeric_limits<double>::infinity()), 1.0);
}

// Random frame measures, including non-finite values: the light is always finite and in 0...1, and with fast
// flashing off no 100 frames hold more than three deep drops.
TEST(Look, FuzzedMeasuresKeepTheLimits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (bool fast : {false, true}) {
        for (bool grid : {false, true}) {
            for (unsigned seed : {1u, 2u, 3u}) {
                SCOPED_TRACE(testing::Message() << "fast " << fast << " grid " << grid << " seed " << seed);
                std::mt19937 rng(seed);
                std::uniform_real_distribution<double> u(0, 1);
                LookParams p;
                p.fast = fast;
                p.grid = grid;
                p.wide = seed % 2 == 1;
                p.between = 1;
                Drive d(p);
                Track track;
                track.meter = 4;
                for (int i = 0; i < 30000; ++i) {
                    Heard h;
                    const double e = u(rng) < 0.001 ? 0 : 0.5 + 0.5 * std::sin(i / 700.0);
                    h.energy = e;
                    h.energyAgo = i < 300 ? nan : 0.5 + 0.5 * std::sin((i - 300) / 700.0);
                    h.fast = e;
                    h.level = u(rng) < 0.12 ? 0.5 + 0.5 * u(rng) : 0.2 * u(rng);
                    h.quiet = u(rng) < 0.02;
                    h.silent = h.quiet || u(rng) < 0.01;
                    h.jump = u(rng) < 0.002;
                    h.busy = std::sin(i / 300.0) > 0.3;
                    h.roll = u(rng) < 0.15;
                    h.bassless = std::sin(i / 170.0) > 0.5;
                    h.anyRate = 10 * u(rng);
                    h.mel = u(rng);
                    h.melWas = u(rng);
                    h.melLevel = u(rng);
                    h.between = u(rng) < 0.05 ? 0.8 + 0.2 * u(rng) : 0;
                    h.fluxM = 2 * u(rng);
                    h.fluxH = 2 * u(rng);
                    h.drum = u(rng) < 0.2;
                    h.onsetLow = 3 * u(rng);
                    h.onsetTop = 2.25 * u(rng);
                    h.harmPeak = u(rng);
                    // Now and then a measure that is not a number.
                    if (u(rng) < 0.001) h.energy = nan;
                    if (u(rng) < 0.001) h.level = inf;
                    if (u(rng) < 0.001) h.melLevel = nan;
                    if (grid) {
                        track.beat = i % 47 == 0;
                        track.period = 0.47;
                        track.conf = std::sin(i / 900.0) > -0.3 ? 1.0 : 0.1;
                        track.next = (i / 47 + 1) * 47;
                        track.meter = (i / 5000) % 2 == 0 ? 4 : 3;
                        d.step(h, track);
                    } else {
                        d.step(h);
                    }
                }
                for (double l : d.lights) {
                    ASSERT_TRUE(std::isfinite(l));
                    ASSERT_GE(l, 0.0);
                    ASSERT_LE(l, 1.0);
                }
                int total = 0;
                const int most = mostDropsIn100(d.lights, &total);
                EXPECT_GT(total, 50); // the fuzz does reach the limiter
                if (!fast) {
                    EXPECT_LE(most, 3);
                }
                EXPECT_GT(d.pulses.size(), 100u);
            }
        }
    }
}

// Fast flashes play a fourth deep pulse within a second only while the burst budget lasts; a burst that
// outlasts `burst` seconds is followed by as long a recovery without fast flashes.
TEST(Look, FastFlashBurstBudget) {
    // Loud music, a bass trigger every 0.2 s: from the fourth pulse on every pulse would be a third dip within
    // a second.
    const auto run = [](bool fast, double burst, int warmFrames) {
        LookParams p;
        p.fast = fast;
        p.burst = burst;
        Drive d(p);
        d.run(playing(1), warmFrames); // long enough for the shares of drum runs to fall
        const std::int64_t start = d.n;
        for (int i = 0; i < 600; ++i)
            d.step((i % 20 == 0) ? withTrigger(playing(1)) : playing(1));
        std::vector<bool> played;
        for (int k = 0; k < 30; ++k)
            played.push_back(d.pulsedAt(start + 20 * k));
        return std::pair{d, played};
    };

    // Without fast flashing the fourth trigger finds three dips and plays nothing.
    {
        auto [d, played] = run(false, 15, 600);
        EXPECT_TRUE(played[0] && played[1] && played[2]);
        EXPECT_FALSE(played[3]);
        EXPECT_LE(mostDropsIn100(d.lights), 3);
    }
    // With it, and the application's 15 s budget, every trigger plays.
    {
        auto [d, played] = run(true, 15, 600);
        for (int k = 0; k < 30; ++k) EXPECT_TRUE(played[static_cast<std::size_t>(k)]) << "trigger " << k;
    }
    // The shares start high: until they have fallen no burst may begin.
    {
        auto [d, played] = run(true, 15, 100);
        EXPECT_FALSE(played[3]);
    }
    // A 1 s budget: the burst starts with the fourth trigger (6.6 s) and may run to 7.6 s; the trigger at
    // 7.8 s ends it after 1.2 s and is refused, and no fast flash follows for as long.
    {
        auto [d, played] = run(true, 1, 600);
        for (int k = 3; k <= 8; ++k) EXPECT_TRUE(played[static_cast<std::size_t>(k)]) << "trigger " << k;
        EXPECT_FALSE(played[9]);
        const std::int64_t start = 600;
        for (int k = 9; k < 14; ++k) {
            const std::int64_t at = start + 20 * k;
            if (!d.pulsedAt(at)) continue;
            // A pulse in the recovery is a normal one: 9 frames on a fast flash is back at its floor.
            EXPECT_GT(d.lights[static_cast<std::size_t>(at + 9)], 0.3) << "trigger " << k;
        }
    }
}

TEST(Look, FastOKAsksForFastFlashing) {
    LookParams p;
    EXPECT_FALSE(Look(p).fastOK(1, false));
    p.fast = true;
    Look fresh(p);
    EXPECT_TRUE(fresh.fastOK(1, false));
    EXPECT_FALSE(fresh.fastOK(1, true)); // the shares of drum runs start high

    // Silence holds the shares; music lets them fall.
    Drive silent(p);
    Heard quiet;
    quiet.quiet = quiet.silent = true;
    silent.run(quiet, 1000);
    EXPECT_FALSE(silent.look.fastOK(10, true));
    Drive music(p);
    music.run(playing(), 1000);
    EXPECT_TRUE(music.look.fastOK(10, true));
}

// From digital silence the light springs from 1 down toward the breathing glow, and once the quiet has lasted a
// second back up to full.
TEST(Look, SilenceFromTheStart) {
    Drive d;
    Heard quiet;
    quiet.quiet = quiet.silent = true;
    quiet.energyAgo = std::numeric_limits<double>::quiet_NaN();
    d.run(quiet, 400);
    // Down with the spring until it meets the glow (which itself rises slowly with the breath)...
    std::size_t i = 1;
    EXPECT_LT(d.lights[0], 1.0);
    for (; d.lights[i - 1] > 0.2; ++i) EXPECT_LT(d.lights[i], d.lights[i - 1]);
    EXPECT_LT(i, 50u);
    for (std::size_t j = 50; j < 100; ++j) {
        EXPECT_GT(d.lights[j], lin(0.3) - 0.01);
        EXPECT_LT(d.lights[j], lin(0.42));
    }
    // ...and back up to full once the quiet has lasted a second.
    for (std::size_t j = 101; j < 400; ++j) EXPECT_GE(d.lights[j], d.lights[j - 1]);
    EXPECT_GT(d.lights[150], d.lights[99] + 0.1);
    EXPECT_GT(d.lights[399], 0.95);
    EXPECT_TRUE(d.pulses.empty());
    EXPECT_EQ(d.look.mode(), Look::Mode::rest);
}

// An energy build that lasts more than 12 s ends by itself and blocks the next one for 20 s.
TEST(Look, LongBuildEndsAndLocks) {
    Drive d;
    std::vector<std::pair<double, Look::Mode>> changes;
    Look::Mode last = d.look.mode();
    for (std::int64_t n = 0; n < 6000; ++n) {
        Heard h = playing(0.8);
        if (n < 300) {
            if (n % 50 == 0) h.level = 0.9; // a steady beat...
        } else {
            h.busy = true; // ...then dense hits with unsteady triggers
            if (n % 50 == 0 || n % 50 == 10) h.level = 0.9;
        }
        d.step(h);
        if (d.look.mode() != last) {
            last = d.look.mode();
            changes.emplace_back(n * 0.01, last);
        }
    }
    std::vector<double> builds, ends;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (changes[i].second == Look::Mode::build) builds.push_back(changes[i].first);
        if (i > 0 && changes[i - 1].second == Look::Mode::build) ends.push_back(changes[i].first);
    }
    ASSERT_GE(builds.size(), 2u);
    ASSERT_GE(ends.size(), 1u);
    EXPECT_GT(ends[0] - builds[0], 12.0);
    EXPECT_LE(ends[0] - builds[0], 12.02);
    EXPECT_GT(builds[1] - ends[0], 20.0);
    EXPECT_LE(builds[1] - ends[0], 20.02);
}

TEST(Look, MedianIsTheUpperMiddle) {
    EXPECT_EQ(Look::median(std::array<double, 8>{0.5}, 1), 0.5);
    EXPECT_EQ(Look::median(std::array<double, 8>{0.3, 0.1}, 2), 0.3);
    EXPECT_EQ(Look::median(std::array<double, 8>{0.9, 0.2, 0.4}, 3), 0.4);
    EXPECT_EQ(Look::median(std::array<double, 8>{0.9, 0.2, 0.4, 0.6}, 4), 0.6);
}

} // namespace
} // namespace quormusic
