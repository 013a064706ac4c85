// The first-window rules of a launch: the 1.2 window's once-only rule, then the 1.1 window's rule with the
// launch bookkeeping, always both and in this order, as the launch chain runs them.
#include "Platform/Preferences/Preferences.h"
#include "Quor/Interface/Models/EmailAsk.h"
#include "Quor/Interface/Models/WhatsNew12.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

constexpr double kNow = 1'790'000'000; // seconds since 1970
constexpr double kEarlier = 1'700'000'000;

struct Launch {
    bool whatsNew12 = false;
    bool whatsNew11 = false;
};

class LaunchRules : public ::testing::Test {
protected:
    platform::Preferences& prefs() { return platform::defaults(); }
    // The launch chain's order: both rules, the 1.2 one first.
    Launch launch(bool hasLogo) {
        Launch shown;
        shown.whatsNew12 = quor::WhatsNew12::due(prefs(), hasLogo);
        shown.whatsNew11 = quor::EmailAsk::launched(prefs(), hasLogo, kNow);
        return shown;
    }
    bool flag(const char* key) { return prefs().boolFor(key); }

    platform::testing::TestPlatform tp;
};

struct DueCase {
    const char* name;
    std::optional<double> firstSeen;
    bool welcomed;
    bool hasLogo;
    bool whatsNew12;
    bool whatsNew11;
};

TEST_F(LaunchRules, TheFirstLaunchOfThisVersionPicksOneWindowByWhatTheUserRanBefore) {
    const DueCase cases[] = {
        {"fresh install", std::nullopt, false, true, false, false},
        {"fresh install without the LED", std::nullopt, false, false, false, false},
        {"user of 1.1", kEarlier, false, true, true, false},
        {"user of 1.1, welcomed too", kEarlier, true, true, true, false},
        {"user of an older version", std::nullopt, true, true, true, false},
        {"user of 1.1 without the LED", kEarlier, false, false, false, false},
        {"older user without the LED", std::nullopt, true, false, false, false},
    };
    for (const DueCase& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TestPlatform fresh;
        if (c.firstSeen) prefs().set("firstSeen", *c.firstSeen);
        if (c.welcomed) prefs().set("welcomed", true);

        const Launch first = launch(c.hasLogo);
        EXPECT_EQ(first.whatsNew12, c.whatsNew12);
        EXPECT_EQ(first.whatsNew11, c.whatsNew11);
        // The 1.2 decision is spent whatever it was; the 1.1 window is retired when the 1.2 one showed.
        EXPECT_TRUE(flag("whatsNew12Shown"));
        EXPECT_EQ(flag("whatsNew11Shown"), c.whatsNew12 || c.whatsNew11);
        EXPECT_EQ(flag("sleepLightNoteDone"), c.whatsNew12);
        // The nudge retires only with the 1.1 window, which carries its own sign-up.
        EXPECT_EQ(flag("emailNudgeDone"), c.whatsNew11);
        // firstSeen is recorded on every path and never moved.
        EXPECT_EQ(prefs().doubleFor("firstSeen"), c.firstSeen.value_or(kNow));

        const Launch second = launch(c.hasLogo);
        EXPECT_FALSE(second.whatsNew12) << "at most once per preferences domain";
        EXPECT_FALSE(second.whatsNew11);
    }
}

TEST_F(LaunchRules, AnUpdateFromAVersionWithoutFirstSeenGetsTheOneOneWindowWhenTheOneTwoRuleWasSpentEarlier) {
    // 1.2's rule was decided (and spent) on an earlier launch on which the LED was not found.
    prefs().set("whatsNew12Shown", true);
    prefs().set("welcomed", true);
    const Launch shown = launch(true);
    EXPECT_FALSE(shown.whatsNew12);
    EXPECT_TRUE(shown.whatsNew11);
    EXPECT_TRUE(flag("whatsNew11Shown"));
    EXPECT_TRUE(flag("emailNudgeDone"));
    EXPECT_EQ(prefs().doubleFor("firstSeen"), kNow);
    EXPECT_FALSE(launch(true).whatsNew11);
}

TEST_F(LaunchRules, TheOneOneWindowNeverShowsTwice) {
    prefs().set("whatsNew12Shown", true);
    prefs().set("welcomed", true);
    prefs().set("whatsNew11Shown", true);
    EXPECT_FALSE(launch(true).whatsNew11);
    EXPECT_FALSE(flag("emailNudgeDone")) << "the nudge is left for later";
    EXPECT_EQ(prefs().doubleFor("firstSeen"), kNow);
}

TEST_F(LaunchRules, TheLaunchChainsCallsUseTheApplicationsPreferencesAndTheClockInSecondsSince1970) {
    prefs().set("welcomed", true);
    EXPECT_TRUE(quor::whatsNew12Due(true));
    EXPECT_FALSE(quor::emailAskLaunched(true));
    EXPECT_EQ(prefs().doubleFor("firstSeen"), tp.clock.now() + platform::kUnixToReferenceDate);
    EXPECT_FALSE(quor::whatsNew12Due(true));
}

} // namespace
