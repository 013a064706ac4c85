/*
 * Checks how the brightness limits are lifted and put back through an administrator script, and
 * when that counts as done. setFullRange builds a shell command, wraps it with a prompt through
 * adminScript and has it run. The simulated Mac records the run and its effect on the tables and
 * the brightness service, which hasFullRange and the start count then show. The scripts are
 * compared word for word, because they run with administrator rights.
 */
#include "Platform/Machine/BrightnessService.h"
#include "Quor/Hardware/LogoHardware.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

namespace hw = quor::LogoHardware;
using platform::AdminResult;
using platform::SimMac;

namespace {

struct Limits : ::testing::Test {
    platform::testing::TestPlatform tp;
    SimMac& mac = tp.mac;
};

TEST_F(Limits, LiftingWritesTheTablesAndRestartsTheService) {
    int starts = mac.brightnessDaemonStarts();
    EXPECT_TRUE(hw::setFullRange(true));
    EXPECT_TRUE(hw::hasFullRange());
    // Lifting limits that are already lifted runs the script again and restarts the service again,
    // hence the two starts below.
    EXPECT_TRUE(hw::setFullRange(true));
    EXPECT_TRUE(hw::hasFullRange());
    EXPECT_EQ(mac.brightnessDaemonStarts(), starts + 2);

    auto runs = mac.adminRuns();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].action, platform::AdminAction::liftBrightnessLimits);
    // Each table holds the same nits at 0 and at 3.4e38 lux, so it is flat: 12.5 for the lower
    // limit and 1000 for the upper. The && chain ends the service only when both writes have
    // succeeded.
    EXPECT_EQ(runs[0].source,
              "do shell script \"/usr/bin/defaults write com.apple.CoreBrightness "
              "LEPWMLuxToMinNitsRestrictionMapping "
              "-array '<array><real>0</real><real>12.5</real></array>' "
              "'<array><real>3.4e38</real><real>12.5</real></array>' && /usr/bin/defaults write "
              "com.apple.CoreBrightness LEPWMLuxToMaxNitsRestrictionMapping -array "
              "'<array><real>0</real><real>1000</real></array>' "
              "'<array><real>3.4e38</real><real>1000</real></array>' "
              "&& /usr/bin/killall corebrightnessd\" with prompt \"Velaquor wants to lift the brightness "
              "limits macOS "
              "puts on your logo, so it can glow at full strength in any room. These limits are a system "
              "setting, so "
              "macOS asks for your password once.\" with administrator privileges");
}

TEST_F(Limits, PuttingBackAlwaysRestartsTheService) {
    int starts = mac.brightnessDaemonStarts();
    // Nothing has been lifted yet, and putting back still succeeds and restarts the service.
    EXPECT_TRUE(hw::setFullRange(false));
    EXPECT_EQ(mac.brightnessDaemonStarts(), starts + 1);
    EXPECT_TRUE(hw::setFullRange(true));
    EXPECT_TRUE(hw::setFullRange(false));
    EXPECT_FALSE(hw::hasFullRange());
    EXPECT_EQ(mac.adminRuns().back().action, platform::AdminAction::restoreBrightnessLimits);
    // Deleting a key that is absent fails. The semicolons pass over that, and true gives the && a
    // success to go on from, so the service is restarted whether or not the tables were there.
    EXPECT_EQ(
        mac.adminRuns().back().source,
        "do shell script \"/usr/bin/defaults delete com.apple.CoreBrightness "
        "LEPWMLuxToMinNitsRestrictionMapping 2>/dev/null; /usr/bin/defaults delete com.apple.CoreBrightness "
        "LEPWMLuxToMaxNitsRestrictionMapping 2>/dev/null; true && /usr/bin/killall corebrightnessd\" with "
        "prompt "
        "\"Velaquor wants to put back the brightness limits macOS puts on your logo. These limits are a "
        "system "
        "setting, so macOS asks for your password.\" with administrator privileges");
}

TEST_F(Limits, OnlyARunThatRanCounts) {
    // After either answer the call must report false and the limits must still be in place.
    for (AdminResult answer : {AdminResult::runError, AdminResult::notMade}) {
        mac.setAdminAnswer(answer);
        EXPECT_FALSE(hw::setFullRange(true));
        EXPECT_FALSE(hw::hasFullRange());
    }
}

TEST_F(Limits, ScriptQuoting) {
    // Both texts end up inside AppleScript string literals, where a bare quote would close the
    // literal early. Each quote gets a backslash and each backslash is doubled, so a\b becomes
    // a\\b.
    EXPECT_EQ(hw::adminScript("echo \"a\\b\"", "say \"hi\""),
              "do shell script \"echo \\\"a\\\\b\\\"\" with prompt \"say \\\"hi\\\"\" with administrator "
              "privileges");
    EXPECT_EQ(hw::adminScript("true", "p"),
              "do shell script \"true\" with prompt \"p\" with administrator privileges");
}

} // namespace
