/*
 * Checks scaling of a three-channel gamma table and the rule that it can be applied only when its
 * channels are equally long and not empty.
 */
#include "QuorKit/GammaTable.h"

#include <gtest/gtest.h>

using quorkit::GammaTable;

namespace {

TEST(GammaTable, ScaledMultipliesEveryChannel) {
    GammaTable table{{0, 0.5f, 1}, {0.25f, 1}, {1}};
    GammaTable half = table.scaled(0.5f);
    // Halves of these values are exact in binary, so plain equality works.
    EXPECT_EQ(half, (GammaTable{{0, 0.25f, 0.5f}, {0.125f, 0.5f}, {0.5f}}));
}

TEST(GammaTable, ApplicableOnlyWithEqualNonEmptyChannels) {
    EXPECT_TRUE((GammaTable{{0, 1}, {0, 1}, {0, 1}}.isApplicable()));
    EXPECT_FALSE((GammaTable{{0, 1}, {0}, {0, 1}}.isApplicable()));
    EXPECT_FALSE((GammaTable{{0, 1}, {0, 1}, {0}}.isApplicable()));
    EXPECT_FALSE((GammaTable{}.isApplicable()));
}

} // namespace
