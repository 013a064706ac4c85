// The e-mail nudge: when it shows, and its leave and confirmation steps on the virtual clock.
#include "Quor/Interface/Models/EmailNudge.h"
#include "tests/support/FakeInterfaceEngine.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

namespace {

using quor::EmailNudgeModel;

// The nudge is tested in two layers: first the static visibility rule, fed plain values from a
// table, then a live model that reads its flags from a fake engine and runs its timers on a
// virtual loop. Time moves only when a test advances the loop, so each step of leaving and
// confirming can be checked on both sides of its deadline.
TEST(EmailNudgeTest, VisibleFromThreeDaysAfterTheFirstRun) {
    const double first = 1'700'000'000;
    const double day = 86400;
    struct Case {
        const char* name;
        bool hasLogo, signedUp, done;
        double firstSeen, now;
        bool confirming, visible;
    };
    // The three-day limit is inclusive. A firstSeen of 0 means unknown and needs its own check:
    // measured from 0, the elapsed time would be decades and would pass the limit. Confirming
    // overrides the other conditions.
    const Case cases[] = {
        {"exactly three days", true, false, false, first, first + 3 * day, false, true},
        {"a second before", true, false, false, first, first + 3 * day - 1, false, false},
        {"no logo", false, false, false, first, first + 9 * day, false, false},
        {"signed up", true, true, false, first, first + 9 * day, false, false},
        {"dismissed", true, false, true, first, first + 9 * day, false, false},
        {"first run unknown", true, false, false, 0, first, false, false},
        {"confirming keeps it whatever else", false, true, true, 0, 0, true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EmailNudgeModel::visible(c.hasLogo, c.signedUp, c.done, c.firstSeen, c.now, c.confirming),
                  c.visible)
            << c.name;
}

class EmailNudgeMachineTest : public ::testing::Test {
protected:
    EmailNudgeMachineTest() {
        // The starting state makes the nudge visible. The virtual clock counts from the platform's
        // reference date while firstSeen is in seconds since 1970, hence the added offset.
        engine.current.hasLogo = true;
        // Four days before the virtual clock's now.
        engine.current.firstSeen = tp.clock.now() + platform::kUnixToReferenceDate - 4 * 86400;
        nudge.onChange = [this] { ++changes; };
    }
    platform::testing::TestPlatform tp;
    quor::testing::FakeInterfaceEngine engine;
    // Declared after the platform and the engine because its initializer uses both, and members
    // are built in declaration order.
    EmailNudgeModel nudge{engine, tp.loop};
    int changes = 0;
};

TEST_F(EmailNudgeMachineTest, TheCrossLeavesThenStoresOnce) {
    ASSERT_TRUE(nudge.visible());
    nudge.dismiss();
    EXPECT_TRUE(nudge.leaving());
    tp.loop.advance(0.1);
    nudge.dismiss(); // a second click while it leaves
    EXPECT_TRUE(engine.calls.empty());
    // This completes 0.25 seconds since the first click. Had the second click restarted the timer,
    // the model would still be leaving here and nothing would be stored.
    tp.loop.advance(0.15);
    EXPECT_EQ(engine.calls, std::vector<std::string>{"setFlag(emailNudgeDone)"});
    EXPECT_FALSE(nudge.leaving());
    tp.loop.advance(1);
    EXPECT_EQ(engine.calls.size(), 1u);
    engine.flags["emailNudgeDone"] = true;
    EXPECT_FALSE(nudge.visible());
}

TEST_F(EmailNudgeMachineTest, ASignUpConfirmsForFourSecondsThenLeaves) {
    engine.flags["emailSignedUp"] = true; // the sign-up stored it before calling back
    nudge.signedUp();
    EXPECT_TRUE(nudge.confirming());
    EXPECT_TRUE(nudge.visible()) << "the confirmation shows although the user signed up";
    tp.loop.advance(3.9);
    EXPECT_TRUE(nudge.confirming());
    EXPECT_FALSE(nudge.leaving());
    // Now four seconds have passed and leaving begins, but the nudge stays visible for the 0.25
    // seconds that it takes.
    tp.loop.advance(0.1);
    EXPECT_TRUE(nudge.leaving());
    EXPECT_TRUE(nudge.visible());
    tp.loop.advance(0.25);
    EXPECT_FALSE(nudge.confirming());
    EXPECT_FALSE(nudge.leaving());
    // With confirming over, the ordinary rule applies again and the emailSignedUp flag hides the
    // nudge.
    EXPECT_FALSE(nudge.visible());
    EXPECT_TRUE(engine.calls.empty()) << "a sign-up does not set emailNudgeDone";
    EXPECT_GE(changes, 3);
}

// The model is destroyed while its leave is pending. Advancing well past 0.25 seconds shows that
// the timer neither fires into the dead model nor stores the flag.
TEST_F(EmailNudgeMachineTest, TimersEndWithTheModel) {
    auto early = std::make_unique<EmailNudgeModel>(engine, tp.loop);
    early->dismiss();
    early.reset();
    tp.loop.advance(1);
    EXPECT_TRUE(engine.calls.empty());
}

} // namespace
