/*
 * Checks a fixed ring of floats addressed by signed index. Indices that differ by a multiple of
 * the capacity share a slot, so a later write replaces the older value there. Values go in as
 * double, are rounded to single precision and come back as double.
 */
#include "QuorMusic/Past.h"

#include <gtest/gtest.h>

#include <type_traits>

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
    // Six writes into four slots: indices 4 and 5 land in slots 0 and 1, so 14 and 15 replace 10
    // and 11.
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
    EXPECT_EQ(p[-1], 7.0);
    p[-2] = 5.0;
    EXPECT_EQ(p[2], 5.0);
}

TEST(Past, StoresSinglePrecisionReadsDouble) {
    Past<4> p;
    p[0] = 0.1;
    static_assert(std::is_same_v<decltype(static_cast<const Past<4>&>(p)[0]), double>);
    const double back = p[0];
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

} // namespace
} // namespace quormusic
