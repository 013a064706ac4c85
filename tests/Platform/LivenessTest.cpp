/*
 * Checks that a token reports its owner alive until the owner is destroyed or ended, and that
 * copying an owner ties neither to the other's life.
 */
#include "Platform/Core/Liveness.h"

#include <gtest/gtest.h>

#include <optional>

using platform::Liveness;

namespace {

TEST(Liveness, TokensEndWithTheirOwnerOrAtEnd) {
    EXPECT_FALSE(Liveness::Token().alive());

    // The optional lets the test destroy the owner while the token lives on.
    std::optional<Liveness> owner(std::in_place);
    Liveness::Token before = owner->token();
    EXPECT_TRUE(before.alive());
    owner.reset();
    EXPECT_FALSE(before.alive());

    Liveness ended;
    Liveness::Token early = ended.token();
    ended.end();
    EXPECT_FALSE(early.alive());
    EXPECT_FALSE(ended.token().alive());
}

TEST(Liveness, ACopyLivesApart) {
    std::optional<Liveness> original(std::in_place);
    Liveness copy(*original);
    Liveness assigned;
    Liveness::Token assignedBefore = assigned.token();
    assigned = *original;
    Liveness::Token fromOriginal = original->token();
    original.reset();
    EXPECT_FALSE(fromOriginal.alive());
    EXPECT_TRUE(copy.token().alive());
    // Assignment leaves the target's own tokens valid, even after the source is gone.
    EXPECT_TRUE(assignedBefore.alive());
}

} // namespace
