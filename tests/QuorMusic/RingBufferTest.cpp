/*
 * Exercises two ways to address a ring: by signed index, where the caller supplies the position,
 * and as a queue, where entry 0 is the oldest value held. The queue tests read through one helper
 * that checks iteration, size, indexing and both ends against each other, so comparing contents
 * also verifies those views agree. Pushing into a full queue drops its oldest value.
 */
#include "QuorMusic/RingBuffer.h"
#include "QuorMusic/Past.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <vector>

namespace quormusic {
namespace {

TEST(Past, StartsAtZero) {
    Past<64> p;
    for (int i = -70; i < 70; ++i)
        EXPECT_EQ(p[i], 0.0);
}

TEST(Past, MaskAndCapacity) {
    EXPECT_EQ(Past<4>::mask, 3);
    EXPECT_EQ(Past<1024>::mask, 1023);
    EXPECT_EQ(Past<512>::capacity, 512u);
    static_assert(sizeof(Past<1024>) == 1024 * sizeof(float));
}

TEST(Past, FourSlotsAliasNewerIndices) {
    Past<4> p;
    for (int i = 0; i <= 5; ++i)
        p[i] = 10.0 + i;
    EXPECT_EQ(p[0], 14.0);
    EXPECT_EQ(p[1], 15.0);
    EXPECT_EQ(p[2], 12.0);
    EXPECT_EQ(p[3], 13.0);
    EXPECT_EQ(p[4], 14.0);
    EXPECT_EQ(p[5], 15.0);
}

TEST(Past, NegativeIndicesAliasByTwosComplement) {
    Past<4> p;
    p[3] = 7.0;
    // Masking with 3 turns -1 into 3 and -2 into 2; the % operator would leave them negative.
    EXPECT_EQ(p[-1], 7.0);
    p[-2] = 5.0;
    EXPECT_EQ(p[2], 5.0);
}

TEST(Past, StoresSinglePrecisionReadsDouble) {
    Past<4> p;
    p[0] = 0.1;
    static_assert(std::is_same_v<decltype(static_cast<const Past<4>&>(p)[0]), double>);
    const double back = p[0];
    // 0.1 has no exact binary form, so the float round trip gives a different double from the
    // literal.
    EXPECT_EQ(back, static_cast<double>(0.1f));
    EXPECT_NE(back, 0.1);
    p.set(1, 1.0 / 3.0);
    EXPECT_EQ(p.get(1), static_cast<double>(1.0f / 3.0f));
}

TEST(Past, SlotToSlotAssignmentCopiesValue) {
    Past<8> p;
    p[0] = 2.5;
    p[1] = p[0];
    EXPECT_EQ(p[1], 2.5);
    p.clear();
    EXPECT_EQ(p[0], 0.0);
}

// A queue ring: the newest N values, oldest first, through pushes that wrap, drops and a clear.
template <std::size_t N> std::vector<std::int64_t> contents(const RingBuffer<std::int64_t, N>& r) {
    std::vector<std::int64_t> out;
    for (std::int64_t v : r)
        out.push_back(v);
    EXPECT_EQ(out.size(), r.size());
    for (std::size_t i = 0; i < r.size(); ++i)
        EXPECT_EQ(r[i], out[i]) << "entry " << i;
    // An empty vector has no front or back to compare with, so the ends are checked only when an
    // entry exists.
    if (!r.empty()) {
        EXPECT_EQ(r.front(), out.front());
        EXPECT_EQ(r.back(), out.back());
    }
    return out;
}

TEST(RingBuffer, KeepsTheNewestOldestFirst) {
    using V = std::vector<std::int64_t>;
    RingBuffer<std::int64_t, 3> r; // not a power of two: the wrap is a true modulo
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(contents(r), V{});
    r.push(1);
    r.push(2);
    EXPECT_EQ(contents(r), (V{1, 2}));
    EXPECT_FALSE(r.full());
    r.push(3);
    EXPECT_TRUE(r.full());
    r.push(4); // drops 1
    r.push(5); // drops 2
    EXPECT_EQ(contents(r), (V{3, 4, 5}));
    // Makes room for one value: the next push drops nothing and the one after drops 4.
    r.popFront();
    EXPECT_EQ(contents(r), (V{4, 5}));
    r.push(6);
    r.push(7); // full again, across the wrap: drops 4
    EXPECT_EQ(contents(r), (V{5, 6, 7}));
    const RingBuffer<std::int64_t, 3> copy = r;
    r.clear();
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(contents(copy), (V{5, 6, 7})); // a copy is its own ring
    r.push(8);
    EXPECT_EQ(contents(r), V{8});
}

TEST(RingBuffer, QueueOfOneHoldsOnlyTheNewest) {
    RingBuffer<std::int64_t, 1> r;
    // With a single slot each push after the first replaces the only entry, which is both front
    // and back.
    for (std::int64_t v = 1; v <= 3; ++v) {
        r.push(v);
        EXPECT_EQ(contents(r), std::vector<std::int64_t>{v});
    }
}

TEST(RingBuffer, ReadByIndexAddsNothingToItsSlots) {
    static_assert(sizeof(RingBuffer<double, 8, RingOrder::byIndex>) == 8 * sizeof(double));
    RingBuffer<double, 8, RingOrder::byIndex> r; // not narrowed: exact doubles
    // With eight slots, 9 - 8 and -7 + 8 both give slot 1, so one write is seen through three
    // indices.
    r[9] = 0.1;
    EXPECT_EQ(r[1], 0.1);
    EXPECT_EQ(r.get(-7), 0.1);
}

} // namespace
} // namespace quormusic
