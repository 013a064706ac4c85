/*
 * Drives MenuIcon's once-a-second poll on the test platform's virtual loop, so three minutes pass
 * in one advance call. Each poll test hands update a closure from Item, moves the clock and
 * compares Item's count of questions with the icon's hidden and polling state. The last test reads
 * MenuVisibility's open flag and needs no clock.
 */
#include "Quor/Shell/MenuIcon.h"

#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

using namespace quor;

namespace {

// A status item that shows again from a given poll on (0: never), counting the questions.
struct Item {
    int showsFromCall = 0;
    int calls = 0;
    std::function<bool()> check() {
        // The closure keeps a pointer to this Item, so the Item must outlive any poll that can
        // still ask it.
        return [this] {
            ++calls;
            // Without the first test, 0 would mean "shows at once", since calls >= 0 holds from
            // the first question.
            return showsFromCall > 0 && calls >= showsFromCall;
        };
    }
};

class MenuIconTest : public ::testing::Test {
protected:
    // Declared before icon, so the platform exists before the icon and outlives it.
    platform::testing::TestPlatform p;
    MenuIcon icon;
};

TEST_F(MenuIconTest, AnItemThatShowsAgainClearsHiddenAtTheNextPoll) {
    Item item{5};
    icon.update(true, item.check());
    EXPECT_TRUE(*icon.hidden);
    // Questions fall at 1, 2, 3 and 4 s; the fifth, which gets the yes, is due at 5 s.
    p.loop.advance(4.5);
    EXPECT_EQ(item.calls, 4);
    EXPECT_TRUE(*icon.hidden);
    p.loop.advance(0.5);
    EXPECT_EQ(item.calls, 5);
    EXPECT_FALSE(*icon.hidden);
    EXPECT_FALSE(icon.polling());
    p.loop.advance(10);
    EXPECT_EQ(item.calls, 5) << "the poll ended";
}

TEST_F(MenuIconTest, AnItemThatNeverShowsStopsThePollAfterThreeMinutes) {
    Item item;
    icon.update(true, item.check());
    p.loop.advance(180);
    EXPECT_TRUE(icon.polling());
    EXPECT_EQ(item.calls, 180);
    p.loop.advance(1);
    EXPECT_FALSE(icon.polling());
    EXPECT_EQ(item.calls, 180) << "past 180 s it stops without asking";
    EXPECT_TRUE(*icon.hidden);
    p.loop.advance(60);
    EXPECT_EQ(item.calls, 180);
}

TEST_F(MenuIconTest, ASecondUpdateLeavesOnePollStartedFromIt) {
    Item first, second;
    icon.update(true, first.check());
    p.loop.advance(0.5);
    icon.update(true, second.check());
    // The clock is at 1.1 s: the first poll was due at 1.0, the second, started at 0.5, is due at
    // 1.5.
    p.loop.advance(0.6);
    EXPECT_EQ(first.calls, 0) << "the first poll was replaced before it fired";
    EXPECT_EQ(second.calls, 0) << "the second fires a second after it started";
    p.loop.advance(0.4);
    EXPECT_EQ(second.calls, 1);
    // Its three minutes count from the second call.
    p.loop.advance(179);
    EXPECT_TRUE(icon.polling());
    p.loop.advance(1);
    EXPECT_FALSE(icon.polling());
}

TEST_F(MenuIconTest, UpdateWithFalseStopsThePollAtOnce) {
    Item item;
    icon.update(true, item.check());
    p.loop.advance(2);
    icon.update(false, item.check());
    EXPECT_FALSE(*icon.hidden);
    EXPECT_FALSE(icon.polling());
    p.loop.advance(5);
    EXPECT_EQ(item.calls, 2);
}

TEST(MenuVisibilityTest, ADemoRunStartsOpen) {
    EXPECT_TRUE(*MenuVisibility(true).open);
    MenuVisibility normal(false);
    EXPECT_FALSE(*normal.open);
    MenuVisibility demo(true);
    demo.open = false; // the first close
    EXPECT_FALSE(*demo.open);
}

} // namespace
