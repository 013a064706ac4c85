// The beat-grid stage of the light decisions, driven with hand-made tracker beats and frame measures.
#include "QuorMusic/Look.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quormusic {
namespace {

// A steady tracker: a beat every `period` frames from `first`. Like the tracker, `next` is -1 from a beat until
// the next one is placed half a beat later.
struct Beats {
    std::int64_t first = 10;
    std::int64_t period = 50;
    double conf = 1;
    int meter = 4;

    Track at(std::int64_t n) const {
        Track t;
        t.period = static_cast<double>(static_cast<float>(period * 0.01));
        t.conf = conf;
        t.meter = meter;
        if (n < first) {
            t.next = first;
            return t;
        }
        const std::int64_t since = (n - first) % period;
        t.beat = since == 0;
        t.next = since == 0 ? n : since < period / 2 ? -1 : n - since + period;
        return t;
    }
    // Position of the beat at frame b in the bar, as the grid counts it (the first beat is position 1).
    int position(std::int64_t b) const { return static_cast<int>(((b - first) / period + 1) % meter); }
};

Heard playing() {
    Heard h;
    h.energy = 0.5;
    h.fast = 0.5;
    h.energyAgo = 0.5;
    return h;
}

struct Drive {
    explicit Drive(const LookParams& p) : look(p) {}

    // Steps frames up to (not including) `until`; `shape` may change each frame's measures.
    void runTo(std::int64_t until, Beats& beats, const std::function<void(std::int64_t, Heard&)>& shape = {}) {
        for (; n < until; ++n) {
            Heard h = playing();
            if (shape) shape(n, h);
            const double light = look.step(n, h, beats.at(n));
            lights.push_back(light);
            onGrid.push_back(look.onGridNow());
            if (look.pulsed()) pulses.push_back(n);
        }
    }
    bool pulsedAt(std::int64_t frame) const {
        for (auto p : pulses)
            if (p == frame) return true;
        return false;
    }

    Look look;
    std::int64_t n = 0;
    std::vector<double> lights;
    std::vector<bool> onGrid;
    std::vector<std::int64_t> pulses;
};

LookParams narrow() {
    LookParams p;
    p.grid = true;
    return p;
}

LookParams wide() {
    LookParams p;
    p.grid = true;
    p.wide = true;
    return p;
}

// Bass triggers at the given frames (the bass falls back to nothing in between).
std::function<void(std::int64_t, Heard&)> triggersAt(std::vector<std::int64_t> frames) {
    return [frames](std::int64_t n, Heard& h) {
        for (auto f : frames)
            if (f == n) h.level = 0.95;
    };
}

// Before any tracker beat, and with the grid off, the light is the same as without a tracker.
TEST(LookGrid, WithoutBeatsTheLightIsTheSame) {
    Look plain(LookParams{});
    Look grid(narrow());
    Track none;
    none.meter = 4;
    for (std::int64_t n = 0; n < 3000; ++n) {
        Heard h = playing();
        h.energy = 0.5 + 0.4 * std::sin(n / 300.0);
        if (n % 37 == 0 || n % 91 == 0) h.level = 0.95;
        ASSERT_EQ(plain.step(n, h, std::nullopt), grid.step(n, h, none)) << "frame " << n;
        ASSERT_EQ(plain.pulsed(), grid.pulsed()) << "frame " << n;
        ASSERT_FALSE(grid.onGridNow());
    }
}

// On once the tracker has been sure for 0.5 s with 8 beats seen; a confidence between 0.3 and 0.5 changes
// nothing; off after 0.5 s unsure.
TEST(LookGrid, ConfidenceSwitchesTheGrid) {
    Drive d(narrow());
    Beats beats;
    d.runTo(1000, beats);
    const std::int64_t eighthBeat = beats.first + 7 * beats.period;
    EXPECT_FALSE(d.onGrid[static_cast<std::size_t>(eighthBeat - 1)]);
    for (std::int64_t n = eighthBeat; n < 1000; ++n) ASSERT_TRUE(d.onGrid[static_cast<std::size_t>(n)]) << n;

    beats.conf = 0.4;
    d.runTo(1200, beats);
    beats.conf = 0.2;
    d.runTo(1500, beats);
    for (std::int64_t n = 1000; n < 1250; ++n) ASSERT_TRUE(d.onGrid[static_cast<std::size_t>(n)]) << n;
    for (std::int64_t n = 1250; n < 1500; ++n) ASSERT_FALSE(d.onGrid[static_cast<std::size_t>(n)]) << n;

    beats.conf = 0.9;
    d.runTo(1600, beats);
    EXPECT_FALSE(d.onGrid[1549]);
    EXPECT_TRUE(d.onGrid[1550]);
}

// With the grid on (narrow), a bass trigger counts only on a beat mark: not between marks, not on the half beat.
TEST(LookGrid, OnlyTriggersOnTheBeatCount) {
    const std::int64_t beat = 510; // a beat frame well after the grid came on
    const std::vector<std::int64_t> triggers{beat, beat + 13, beat + 25, beat + 50};
    for (double conf : {1.0, 0.0}) {
        SCOPED_TRACE(conf);
        Drive d(narrow());
        Beats beats;
        beats.conf = conf;
        d.runTo(700, beats, triggersAt(triggers));
        const bool on = conf > 0.5;
        EXPECT_EQ(d.look.onGridNow(), on);
        EXPECT_TRUE(d.pulsedAt(beat));
        EXPECT_EQ(d.pulsedAt(beat + 13), !on);
        EXPECT_EQ(d.pulsedAt(beat + 25), !on);
        EXPECT_TRUE(d.pulsedAt(beat + 50));
    }
}

// The downbeat is the beat position after which the harmony changes: taken after 8 clear votes in a row,
// forgotten after 16 unclear ones. With it, pulses on the downbeat are brighter than the others.
TEST(LookGrid, DownbeatVoteAndEmphasis) {
    Drive d(narrow());
    Beats beats;
    const int downbeat = 2;
    // Each beat's vote is taken 45 frames after it from the harmonic change of that frame.
    bool harmony = true;
    const auto shape = [&](std::int64_t n, Heard& h) {
        const std::int64_t b = n - 45;
        if (harmony && b >= beats.first && (b - beats.first) % beats.period == 0 && beats.position(b) == downbeat) {
            h.harmPeak = 0.5;
        }
        if (n >= beats.first && (n - beats.first) % beats.period == 0) h.level = 0.95; // a kick on every beat
    };
    // Beat k (frame 10 + 50 k) is voted at frame 55 + 50 k; the first clear vote is the one for beat 1, the
    // eighth in a row the one for beat 8.
    d.runTo(455, beats, shape);
    EXPECT_EQ(d.look.downbeat(), -1);
    d.runTo(456, beats, shape);
    EXPECT_EQ(d.look.downbeat(), downbeat);

    // Downbeat pulses (slot 2 x downbeat) rise higher than the others.
    d.runTo(2000, beats, shape);
    double downPeak = 0, otherPeak = 0;
    for (auto p : d.pulses) {
        if (p < 600 || p + 15 >= 2000) continue;
        double top = 0;
        for (std::int64_t i = p; i < p + 15; ++i) top = std::max(top, d.lights[static_cast<std::size_t>(i)]);
        (beats.position(p) == downbeat ? downPeak : otherPeak) = top;
    }
    EXPECT_GT(downPeak, otherPeak + 0.1);
    EXPECT_GT(otherPeak, 0.5);

    // Without harmonic change the votes fade and, 16 unclear votes later, the downbeat is forgotten.
    harmony = false;
    std::int64_t forgotten = -1;
    for (std::int64_t until = 2001; until < 6000 && forgotten < 0; ++until) {
        d.runTo(until, beats, shape);
        if (d.look.downbeat() == -1) forgotten = until;
    }
    ASSERT_GT(forgotten, 0);
    EXPECT_GT(forgotten - 2000, 16 * beats.period);
}

// Wide: a change of meter restarts the slot statistics and the downbeat.
TEST(LookGrid, MeterChangeRestarts) {
    Drive d(wide());
    Beats beats;
    const auto shape = [&](std::int64_t n, Heard& h) {
        const std::int64_t b = n - 45;
        if (b >= beats.first && (b - beats.first) % beats.period == 0 && beats.position(b) == 0) h.harmPeak = 0.5;
    };
    d.runTo(1500, beats, shape);
    ASSERT_EQ(d.look.meter(), 4);
    ASSERT_EQ(d.look.downbeat(), 0);
    beats.meter = 3;
    d.runTo(1501, beats, shape);
    EXPECT_EQ(d.look.meter(), 3);
    EXPECT_EQ(d.look.downbeat(), -1);
}

// Wide slot choice at 75 beats per minute (slots 0.2 s apart): slots that carry onsets are chosen; a beat slot
// whose onsets bring no hits gives way to a regularly hit sixteenth right after it (syncopation).
TEST(LookGrid, WideSlotChoice) {
    struct Case {
        const char* name;
        int onsetSlot; // sub-slot (0...3) that carries strong onsets and drum hits
        bool beatOnsets; // the beat itself carries weaker onsets without hits
        std::vector<int> chosen, notChosen;
    };
    const Case cases[] = {
        {"beats and half beats", 2, false, {0, 2, 4, 6}, {1, 3, 5, 7}},
        {"syncopated sixteenth", 1, true, {1, 5, 9, 13}, {0, 4, 8, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Drive d(wide());
        Beats beats;
        beats.period = 80;
        const auto shape = [&](std::int64_t n, Heard& h) {
            if (n < beats.first) return;
            const std::int64_t in = (n - beats.first) % beats.period;
            if (in == 20 * c.onsetSlot) {
                h.onsetLow = 3;
                h.drum = true;
            } else if (in == 0 && (c.beatOnsets || c.onsetSlot == 2)) {
                h.onsetLow = c.beatOnsets ? 2 : 3;
                h.drum = !c.beatOnsets;
            }
        };
        d.runTo(3000, beats, shape);
        for (int s : c.chosen) EXPECT_TRUE(d.look.slotSelected(s)) << "slot " << s;
        for (int s : c.notChosen) EXPECT_FALSE(d.look.slotSelected(s)) << "slot " << s;
    }
}

} // namespace
} // namespace quormusic
