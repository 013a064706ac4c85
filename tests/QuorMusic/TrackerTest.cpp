// The tempo and beat tracker, driven with synthetic onset sequences.
#include "QuorMusic/Tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace quormusic {
namespace {

// Feeds a tracker as LookEngine does: the frame's low and top onsets go into the rings first, the onset sum
// is rounded to single precision, frame indices run 0, 1, 2, ...
struct Drive {
    explicit Drive(bool wide) : tracker(wide) {}

    Track feed(double lowOnset, double topOnset, double full = 0.1) {
        low[n] = lowOnset;
        top[n] = topOnset;
        const double onset = static_cast<double>(static_cast<float>(lowOnset + topOnset));
        last = tracker.step(n, onset, low, top, full);
        if (last.beat) beats.push_back(n);
        ++n;
        return last;
    }

    Tracker tracker;
    Tracker::Ring low, top;
    std::int64_t n = 0;
    Track last;
    std::vector<std::int64_t> beats;
};

// A pulse train: a kick-like onset (2 low, 0.8 top) on the frame nearest each multiple of `period` after
// `from`.
struct Pulses {
    double period;
    double at;
    std::vector<std::int64_t> frames;

    bool hit(std::int64_t n) {
        if (n == static_cast<std::int64_t>(std::floor(at + 0.5))) {
            frames.push_back(n);
            at += period;
            return true;
        }
        return false;
    }
};

std::int64_t distanceToNearest(const std::vector<std::int64_t>& frames, std::int64_t n) {
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    for (auto f : frames)
        best = std::min(best, f > n ? f - n : n - f);
    return best;
}

bool finiteTrack(const Track& t) {
    return std::isfinite(t.period) && std::isfinite(t.conf) && t.conf >= 0.0 && t.conf <= 1.0 &&
           t.period >= 0.38 - 1e-6 && t.period <= 1.30 + 1e-6 && (t.meter == 3 || t.meter == 4) &&
           t.next >= -1;
}

TEST(Track, DefaultIsTheNoTrackerValue) {
    Track t;
    EXPECT_FALSE(t.beat);
    EXPECT_EQ(t.period, 0.0);
    EXPECT_EQ(t.conf, 0.0);
    EXPECT_EQ(t.next, -1);
    EXPECT_EQ(t.meter, 0);
}

class TrackerBoth : public ::testing::TestWithParam<bool> {};

TEST_P(TrackerBoth, NoOnsetsFirstBeatOnFrameThreeThen28Apart) {
    Drive d(GetParam());
    Track first = d.feed(0, 0);
    EXPECT_FALSE(first.beat);
    EXPECT_EQ(first.next, 3);
    EXPECT_EQ(first.period, static_cast<double>(0.5f));
    for (int i = 1; i < 200; ++i) {
        Track t = d.feed(0, 0);
        EXPECT_EQ(t.period, static_cast<double>(0.5f)) << i; // the first 200 frames keep 50 frames
        EXPECT_EQ(t.conf, 0.0);
        EXPECT_EQ(t.meter, 4);
        if (t.beat) {
            EXPECT_EQ(t.next, d.n - 1); // next equals n on a beat frame that no flip moved
        }
    }
    ASSERT_GE(d.beats.size(), 3u);
    EXPECT_EQ(d.beats[0], 3);
    for (std::size_t i = 1; i < d.beats.size(); ++i)
        EXPECT_EQ(d.beats[i] - d.beats[i - 1], 28) << i;
}

TEST_P(TrackerBoth, LongSilenceReportsPoint38Seconds) {
    // With no onsets every lag's comb is 0: the scores tie and the strict comparison keeps the first lag
    // tried, the fastest (38 frames), so silence reports one fixed period instead of one picked by rounding
    // noise.
    Drive d(GetParam());
    for (int i = 0; i < 3000; ++i)
        d.feed(0, 0, 0);
    EXPECT_EQ(d.last.period, static_cast<double>(0.38f));
    EXPECT_EQ(d.last.conf, 0.0);
    EXPECT_EQ(d.last.meter, 4);
    EXPECT_FALSE(d.tracker.locked());
    // Beats keep coming ceil(0.55 P) frames apart.
    ASSERT_GE(d.beats.size(), 2u);
    EXPECT_EQ(d.beats.back() - d.beats[d.beats.size() - 2], 21);
}

TEST_P(TrackerBoth, NextIsMinusOneWhileTheScheduledBeatIsPast) {
    Drive d(GetParam());
    for (int i = 0; i < 400; ++i) {
        const std::int64_t n = d.n;
        Track t = d.feed(0, 0);
        if (t.next != -1) {
            EXPECT_GE(t.next, n);
            EXPECT_EQ(t.next, d.tracker.nextBeat());
        } else {
            EXPECT_LT(d.tracker.nextBeat(), n);
        }
    }
}

struct TempoCase {
    double period; // frames
    bool wide;
};

class TrackerTempo : public ::testing::TestWithParam<TempoCase> {};

TEST_P(TrackerTempo, RegularPulsesPeriodWithinOneFrameAndBeatsOnThePulses) {
    const auto c = GetParam();
    Drive d(c.wide);
    Pulses p{c.period, 50.0, {}};
    for (int i = 0; i < 3000; ++i) {
        const bool kick = p.hit(d.n);
        const std::int64_t n = d.n;
        Track t = d.feed(kick ? 2.0 : 0.0, kick ? 0.8 : 0.0);
        ASSERT_TRUE(finiteTrack(t));
        if (n >= 1500) {
            EXPECT_LE(std::abs(t.period * 100.0 - c.period), 1.0 + 1e-4) << "frame " << n;
            if (t.beat) {
                EXPECT_LE(distanceToNearest(p.frames, n), 2) << "beat at " << n;
            }
        }
    }
    EXPECT_TRUE(d.tracker.locked());
    EXPECT_GE(d.last.conf, 0.5);
    EXPECT_FALSE(d.tracker.compound());
    const auto after = std::count_if(d.beats.begin(), d.beats.end(), [](auto b) { return b >= 1500; });
    EXPECT_NEAR(static_cast<double>(after), 1500.0 / c.period, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Tempi, TrackerTempo,
                         ::testing::Values(TempoCase{40.0, false}, TempoCase{6000.0 / 140.0, false},
                                           TempoCase{46.875, false}, TempoCase{50.0, false},
                                           TempoCase{6000.0 / 110.0, false}, TempoCase{60.0, false},
                                           TempoCase{6000.0 / 90.0, false}, TempoCase{75.0, false},
                                           TempoCase{40.0, true}, TempoCase{6000.0 / 140.0, true},
                                           TempoCase{46.875, true}, TempoCase{50.0, true},
                                           TempoCase{6000.0 / 110.0, true}, TempoCase{60.0, true},
                                           TempoCase{75.0, true}, TempoCase{80.0, true}));

TEST_P(TrackerBoth, TempoStep120To100) {
    Drive d(GetParam());
    Pulses p{50.0, 50.0, {}};
    for (int i = 0; i < 2000; ++i) {
        const bool kick = p.hit(d.n);
        d.feed(kick ? 2.0 : 0.0, kick ? 0.8 : 0.0);
    }
    EXPECT_EQ(d.last.period, static_cast<double>(0.5f));
    p.period = 60.0;
    p.at = p.at - 50.0 + 60.0;
    for (int i = 0; i < 2000; ++i) {
        const bool kick = p.hit(d.n);
        const std::int64_t n = d.n;
        Track t = d.feed(kick ? 2.0 : 0.0, kick ? 0.8 : 0.0);
        if (i >= 1200) {
            EXPECT_LE(std::abs(t.period * 100.0 - 60.0), 1.0 + 1e-4) << n;
            if (t.beat) {
                EXPECT_LE(distanceToNearest(p.frames, n), 2) << "beat at " << n;
            }
        }
    }
    EXPECT_GE(d.last.conf, 0.5);
}

TEST_P(TrackerBoth, HostileValuesGiveFiniteOutputAndActLikeZero) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Drive hostile(GetParam());
    Drive clean(GetParam());
    Pulses p1{50.0, 50.0, {}}, p2{50.0, 50.0, {}};
    for (int i = 0; i < 4000; ++i) {
        const bool kick = p1.hit(hostile.n);
        p2.hit(clean.n);
        const bool burst = i >= 1000 && i < 1100;
        // Non-finite onset and full; the clean twin gets 0 for both (as the tracker's entry maps them).
        const double lowH = kick ? 2.0 : 0.0;
        const double topH = kick ? 0.8 : 0.0;
        hostile.low[hostile.n] = lowH;
        hostile.top[hostile.n] = topH;
        const double onsetH = burst ? (i % 3 == 0 ? nan : (i % 3 == 1 ? inf : -inf))
                                    : static_cast<double>(static_cast<float>(lowH + topH));
        const double fullH = burst ? (i % 2 ? nan : -inf) : 0.1;
        Track h = hostile.tracker.step(hostile.n, onsetH, hostile.low, hostile.top, fullH);
        ++hostile.n;
        hostile.last = h;
        clean.low[clean.n] = lowH;
        clean.top[clean.n] = topH;
        Track c =
            clean.tracker.step(clean.n, burst ? 0.0 : static_cast<double>(static_cast<float>(lowH + topH)),
                               clean.low, clean.top, burst ? 0.0 : 0.1);
        ++clean.n;
        ASSERT_TRUE(finiteTrack(h)) << i;
        EXPECT_EQ(h.beat, c.beat) << i;
        EXPECT_EQ(h.period, c.period) << i;
        EXPECT_EQ(h.conf, c.conf) << i;
        EXPECT_EQ(h.next, c.next) << i;
        EXPECT_EQ(h.meter, c.meter) << i;
    }
    EXPECT_EQ(hostile.last.period, static_cast<double>(0.5f)); // and it tracks again after the burst
}

TEST_P(TrackerBoth, HostileRingsAndHugeValuesStayFinite) {
    Drive d(GetParam());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < 5000; ++i) {
        double l = 0.0, t = 0.0, full = 0.1, onset;
        switch ((i / 7) % 6) {
        case 0:
            l = nan;
            t = std::numeric_limits<double>::infinity();
            break;
        case 1:
            l = 1e30;
            t = -1e30;
            break;
        case 2:
            l = -5.0;
            t = 3.0;
            break;
        case 3:
            l = 1e-40;
            t = 1e-300;
            full = 1e300;
            break;
        case 4:
            l = (i % 50 == 0) ? 3.0 : 0.0;
            break;
        default:
            break;
        }
        d.low[d.n] = l;
        d.top[d.n] = t;
        onset = (i % 11 == 0) ? 1e300 : (i % 13 == 0 ? -1e300 : l + t);
        Track tr = d.tracker.step(d.n, onset, d.low, d.top, full);
        ++d.n;
        ASSERT_TRUE(finiteTrack(tr)) << i;
        ASSERT_TRUE(std::isfinite(d.tracker.onsetMean())) << i;
    }
}

TEST_P(TrackerBoth, Deterministic) {
    Drive a(GetParam()), b(GetParam());
    std::uint32_t seed = 12345;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double l = ((seed >> 8) % 100 < 8) ? ((seed >> 16) % 300) / 100.0 : 0.0;
        const double t = ((seed >> 4) % 100 < 15) ? ((seed >> 20) % 200) / 100.0 : 0.0;
        Track x = a.feed(l, t);
        Track y = b.feed(l, t);
        ASSERT_EQ(x.beat, y.beat);
        ASSERT_EQ(x.period, y.period);
        ASSERT_EQ(x.conf, y.conf);
        ASSERT_EQ(x.next, y.next);
        ASSERT_EQ(x.meter, y.meter);
        ASSERT_TRUE(finiteTrack(x));
    }
}

INSTANTIATE_TEST_SUITE_P(NarrowAndWide, TrackerBoth, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "wide" : "narrow"; });

// Bars of 240 frames with strong hits at 0 and 120 and weak ones at 80 and 160; nothing before frame 0.
double compoundBar(std::int64_t k) {
    if (k < 0) return 0.0;
    const std::int64_t m = k % 240;
    if (m == 0 || m == 120) return 3.0;
    if (m == 80 || m == 160) return 1.0;
    return 0.0;
}

TEST(Tracker, NarrowKeepsMeterFourNoCompoundNoFlywheel) {
    Drive d(false);
    // A compound pattern that the wide tracker takes as 1.5 x 80 frames (see below).
    for (int i = 0; i < 5000; ++i) {
        const double l = compoundBar(d.n - 100);
        Track t = d.feed(l, 0.3 * l);
        ASSERT_EQ(t.meter, 4);
        ASSERT_FALSE(d.tracker.compound());
        ASSERT_FALSE(d.tracker.home());
        ASSERT_LE(t.period, 0.86 + 1e-6);
    }
}

TEST(Tracker, WideFindsTheCompoundBeat) {
    // Bars of 240 frames with strong hits at 0 and 120 and weak ones at 80 and 160: the best lag (80) is
    // marked triple and the onsets line up at 1.5 x 80, so the compound period of about 120 frames is used.
    Drive d(true);
    for (int i = 0; i < 5000; ++i) {
        const double l = compoundBar(d.n - 100);
        d.feed(l, 0.3 * l);
    }
    EXPECT_TRUE(d.tracker.compound());
    EXPECT_EQ(d.tracker.bestLag(), 80);
    EXPECT_NEAR(d.last.period, 1.2, 0.0101);
    EXPECT_TRUE(d.tracker.locked());
}

// A waltz: bars of 180 frames, a strong hit on the downbeat and weaker ones on beats two and three.
double waltz(std::int64_t n) {
    const std::int64_t k = n - 100;
    if (k < 0) return 0.0;
    const std::int64_t m = k % 180;
    return m == 0 ? 3.0 : (m == 60 || m == 120) ? 0.5 : 0.0;
}

TEST(Tracker, WideHearsTripleMeterNarrowStaysDuple) {
    Drive wide(true), narrow(false);
    for (int i = 0; i < 5000; ++i) {
        const double l = waltz(wide.n);
        wide.feed(l, 0.3 * l);
        narrow.feed(l, 0.3 * l);
    }
    EXPECT_EQ(wide.last.meter, 3);
    EXPECT_EQ(wide.last.period, static_cast<double>(0.6f));
    EXPECT_FALSE(wide.tracker.compound());
    EXPECT_EQ(narrow.last.meter, 4);
    EXPECT_EQ(narrow.last.period, static_cast<double>(0.6f));
}

TEST(Tracker, FlywheelEngagesOnASteadyKickAndHalfBeatAndDropsInSilence) {
    // Kick on the beat, a softer low hit on the half-beat: regular low-band pattern on beat and half-beat.
    Drive d(true);
    Pulses kicks{50.0, 100.0, {}};
    bool engaged = false;
    for (int i = 0; i < 6000; ++i) {
        const std::int64_t n = d.n;
        double l = 0.0, t = 0.0;
        if (kicks.hit(n)) {
            l = 2.5;
            t = 0.5;
        } else if (n >= 100 && (n - 100) % 50 == 25) {
            l = 1.0;
            t = 1.0;
        }
        Track tr = d.feed(l, t, 0.1);
        if (d.tracker.home()) {
            engaged = true;
            EXPECT_EQ(tr.period, static_cast<double>(0.5f));
            if (tr.beat) {
                EXPECT_LE(distanceToNearest(kicks.frames, n), 2) << n;
            }
        }
    }
    EXPECT_TRUE(engaged);
    EXPECT_TRUE(d.tracker.home());
    EXPECT_TRUE(d.tracker.locked());
    // Below 1 % of the loudness peak for 1 s: the flywheel lets go.
    for (int i = 0; i < 99; ++i)
        d.feed(0.0, 0.0, 0.0);
    EXPECT_TRUE(d.tracker.home());
    d.feed(0.0, 0.0, 0.0);
    EXPECT_FALSE(d.tracker.home());
}

TEST(Tracker, NarrowNeverEngagesTheFlywheel) {
    Drive d(false);
    Pulses kicks{50.0, 100.0, {}};
    for (int i = 0; i < 6000; ++i) {
        const std::int64_t n = d.n;
        double l = 0.0, t = 0.0;
        if (kicks.hit(n)) {
            l = 2.5;
            t = 0.5;
        } else if (n >= 100 && (n - 100) % 50 == 25) {
            l = 1.0;
            t = 1.0;
        }
        d.feed(l, t, 0.1);
        ASSERT_FALSE(d.tracker.home());
        ASSERT_EQ(d.last.meter, 4);
    }
    EXPECT_EQ(d.last.period, static_cast<double>(0.5f));
}

// Beat placement: an induction that cuts the period to about a third between a beat and its placement
// left the look-ahead with no admissible frame, and the fallback reference + floor(P + 0.5) lay in the past:
// beats stopped for good. The repaired fallback adds floor(P + 0.5) until it is after n.
//
// The case is reached naturally: a compound beat (P about 120), then a duple pulse at 80 frames (best lag 80,
// P stays 1.5 x 80 while the compound switch decays), then fast pulses every 38 frames; an induction switches
// the compound off and sets P = 38 a few frames after a beat that was placed with P = 120.
struct CutRun {
    std::int64_t repairs = 0;
    std::vector<std::int64_t> beats;
    std::int64_t maxGapAfter = 0;
    double finalPeriod = 0.0;
    bool allFinite = true;
};

CutRun runCut(std::int64_t startDuple, std::int64_t startFast, std::int64_t frames) {
    Drive d(true);
    std::vector<std::int64_t> hits;
    std::vector<double> levels;
    std::int64_t at = 100;
    for (; at < startDuple; at += 240) {
        for (auto [off, lv] : {std::pair{0, 3.0}, {80, 1.0}, {120, 3.0}, {160, 1.0}}) {
            hits.push_back(at + off);
            levels.push_back(lv);
        }
    }
    for (at = hits.back() + 80; at < startFast; at += 80) {
        hits.push_back(at);
        levels.push_back(2.0);
    }
    for (at = startFast; at < frames; at += 38) {
        hits.push_back(at);
        levels.push_back(3.0);
    }
    std::size_t e = 0;
    CutRun r;
    for (std::int64_t i = 0; i < frames; ++i) {
        while (e < hits.size() && hits[e] < d.n)
            ++e;
        const double l = (e < hits.size() && hits[e] == d.n) ? levels[e] : 0.0;
        Track t = d.feed(l, 0.3 * l);
        r.allFinite = r.allFinite && finiteTrack(t);
    }
    r.repairs = d.tracker.fallbackRepairs();
    r.beats = d.beats;
    for (std::size_t i = 1; i < d.beats.size(); ++i) {
        if (d.beats[i] >= startFast) r.maxGapAfter = std::max(r.maxGapAfter, d.beats[i] - d.beats[i - 1]);
    }
    r.finalPeriod = d.last.period;
    return r;
}

TEST(Tracker, FallbackAfterAPeriodCutToAThirdKeepsBeatsComing) {
    const CutRun r = runCut(2500, 2610, 9000);
    EXPECT_TRUE(r.allFinite);
    EXPECT_GE(r.repairs, 1); // the case did happen
    ASSERT_FALSE(r.beats.empty());
    EXPECT_GE(r.beats.back(), 9000 - 2 * 38); // beats until the end
    EXPECT_LE(r.maxGapAfter, 2 * 121);
    EXPECT_EQ(r.finalPeriod, static_cast<double>(0.38f));
    // Without the fallback repair the last beat of this run would be frame 2845.
    EXPECT_GT(std::count_if(r.beats.begin(), r.beats.end(), [](auto b) { return b > 2845; }), 150);
}

TEST(Tracker, FallbackRepairOverAScanOfSwitchTimes) {
    int cases = 0;
    for (std::int64_t startFast = 2600; startFast <= 2740; startFast += 10) {
        const CutRun r = runCut(2500, startFast, 6000);
        EXPECT_TRUE(r.allFinite) << startFast;
        if (r.repairs > 0) ++cases;
        ASSERT_FALSE(r.beats.empty());
        EXPECT_GE(r.beats.back(), 6000 - 2 * 38) << startFast;
        EXPECT_LE(r.maxGapAfter, 2 * 121) << startFast;
    }
    EXPECT_GE(cases, 3);
}

} // namespace
} // namespace quormusic
