/*
 * Checks how the logo light is detected, how its PWM channel is read and how the lid finish is
 * chosen, all against a simulated Mac and the shared preferences. Detection weighs the model
 * first, then the registry node, then signs kept in preferences; noting a logo writes one of those
 * signs for later look-ups. Steps within a test build on each other, so a model, node or
 * preference set earlier stays in force until it is changed. Handle counts are checked as well,
 * because registry entries must be released exactly once.
 */
#include "Platform/Machine/Registry.h"
#include "Quor/Hardware/LidColor.h"
#include "Quor/Hardware/LogoHardware.h"
#include "Quor/Hardware/PWMChannel.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

namespace hw = quor::LogoHardware;
using platform::SimMac;
using platform::Value;

namespace {

struct Detection : ::testing::Test {
    platform::testing::TestPlatform tp;
    SimMac& mac = tp.mac;
    // Bound after tp is built, so the preferences are looked up with the test platform already in
    // place.
    platform::Preferences& prefs = platform::defaults();
};

TEST_F(Detection, ModelBytes) {
    struct Case {
        const char* what;
        std::optional<Value::Bytes> bytes;
        std::string model;
    };
    // Text ends at the first NUL, and without one the result is empty. Each invalid byte becomes
    // U+FFFD: 0xFF can't occur in UTF-8, and the 0xC3 lacks its second byte. The expected literal
    // is split before the c, which would otherwise be read as another hex digit.
    const Case cases[] = {
        {"terminated", Value::Bytes{'M', 'a', 'c', '1', '7', ',', '1', '0', 0}, "Mac17,10"},
        {"text after the NUL", Value::Bytes{'M', 'a', 'c', 0, 'x'}, "Mac"},
        {"no NUL", Value::Bytes{'M', 'a', 'c'}, ""},
        {"unreadable", std::nullopt, ""},
        {"bad UTF-8", Value::Bytes{'M', 0xFF, 'c', 0xC3, 0}, "M\xEF\xBF\xBD" "c\xEF\xBF\xBD"},
        {"good UTF-8", Value::Bytes{0xC3, 0xA9, 0}, "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        mac.setModelBytes(c.bytes);
        EXPECT_EQ(hw::model(), c.model) << c.what;
    }
}

TEST_F(Detection, HasLogoFollowsModelThenNodeThenSigns) {
    // A model with the LED needs no registry look-up.
    mac.setModel("Mac17,11");
    mac.setLogoPresent(false);
    EXPECT_TRUE(hw::hasLogo());

    // A known model without it is never vouched for.
    mac.setModel("MacBookAir10,1");
    mac.setLogoPresent(true);
    prefs.set("logoSeen", true);
    prefs.set("logoUseAnyway", true);
    EXPECT_FALSE(hw::hasLogo());

    // A model on neither list: the node, then the remembered and user-given signs.
    mac.setModel("Mac20,1");
    EXPECT_TRUE(hw::hasLogo());
    // With the node gone, the signs are removed one at a time, so each check rests on the next one
    // in line.
    mac.setLogoPresent(false);
    EXPECT_TRUE(hw::hasLogo()); // logoSeen
    prefs.remove("logoSeen");
    EXPECT_TRUE(hw::hasLogo()); // logoUseAnyway
    prefs.remove("logoUseAnyway");
    EXPECT_FALSE(hw::hasLogo());
    prefs.set("appleLogoMapping", Value(int64_t{1}));
    EXPECT_TRUE(hw::hasLogo());
    // Look-ups that found the node must also have given its handle back.
    EXPECT_EQ(mac.outstandingEntries(), 0);
}

TEST_F(Detection, NoteLogo) {
    mac.setModel("Mac17,12");
    mac.setLogoPresent(false);
    // The node is absent, so the model alone is enough for the logo to be remembered.
    hw::noteLogo();
    EXPECT_TRUE(prefs.boolFor("logoSeen"));

    prefs.remove("logoSeen");
    mac.setModel("MacBookPro18,3");
    mac.setLogoPresent(true);
    // The node is present this time, yet a model known to lack the logo is not recorded.
    hw::noteLogo();
    EXPECT_FALSE(prefs.hasObject("logoSeen"));

    // Found by name when the path is missing; the handle is released.
    mac.setModel("Mac20,1");
    mac.setLogoPathPresent(false);
    hw::noteLogo();
    EXPECT_TRUE(prefs.boolFor("logoSeen"));
    EXPECT_EQ(mac.outstandingEntries(), 0);
    EXPECT_EQ(mac.overReleases(), 0);

    prefs.remove("logoSeen");
    mac.setLogoPresent(false);
    hw::noteLogo();
    EXPECT_FALSE(prefs.hasObject("logoSeen"));
}

TEST_F(Detection, ChannelReadsAndReleasesItsHandle) {
    {
        // The channel keeps one registry handle for its lifetime; the inner scope ends it so that
        // the release can be counted below.
        auto channel = quor::PWMChannel::make(quor::PWMChannel::logoNode);
        ASSERT_TRUE(channel);
        EXPECT_EQ(mac.outstandingEntries(), 1);
        auto reading = channel->read();
        ASSERT_TRUE(reading);
        EXPECT_GE(reading->light(), 0.0);
        EXPECT_LE(reading->light(), 1.0);

        // Without the enabled property the read still succeeds, but counts as switched off and
        // gives a light of 0.
        mac.overrideNodeProperty(SimMac::Node::logo, platform::registry::kEnabled, std::nullopt);
        reading = channel->read();
        ASSERT_TRUE(reading);
        EXPECT_FALSE(reading->enabled);
        EXPECT_EQ(reading->light(), 0);

        // A failed read gives no reading at all, which callers can tell apart from a light that is
        // off.
        mac.setPropertiesReadFails(SimMac::Node::logo, true);
        EXPECT_EQ(channel->read(), std::nullopt);
    }
    EXPECT_EQ(mac.outstandingEntries(), 0);
    EXPECT_EQ(mac.overReleases(), 0);
    mac.setLogoPresent(false);
    EXPECT_FALSE(quor::PWMChannel::make(quor::PWMChannel::logoNode));
}

TEST_F(Detection, LidFinish) {
    mac.setEnclosureColor(Value("1"));
    EXPECT_EQ(quor::LidColor::detect(), quorkit::LidFinish::silver);
    mac.setEnclosureColor(Value(int64_t{2}));
    EXPECT_EQ(quor::LidColor::detect(), quorkit::LidFinish::spaceBlack);
    mac.setEnclosureColor(Value(int64_t{1}));
    // Colour 1 as text gave silver above, but a demo run reports space black.
    mac.setArguments({"/usr/bin/Velaquor", "--demo"});
    EXPECT_EQ(quor::LidColor::detect(), quorkit::LidFinish::spaceBlack);
    mac.setArguments({"/usr/bin/Velaquor"});
    // With no source for the colour, space black is the fallback.
    mac.setGestaltPresent(false);
    EXPECT_EQ(quor::LidColor::detect(), quorkit::LidFinish::spaceBlack);

    // A finish has two colours, the first lighter than the second, both with 1 as the fourth
    // component.
    auto silver = quor::LidColor::lid(quorkit::LidFinish::silver);
    EXPECT_EQ(silver[0], (quor::LidColor::Rgb{0.42, 0.43, 0.44, 1}));
    EXPECT_EQ(silver[1], (quor::LidColor::Rgb{0.32, 0.33, 0.34, 1}));
    auto dark = quor::LidColor::lid(quorkit::LidFinish::spaceBlack);
    EXPECT_EQ(dark[0], (quor::LidColor::Rgb{0.192, 0.186, 0.192, 1}));
    EXPECT_EQ(dark[1], (quor::LidColor::Rgb{0.137, 0.132, 0.137, 1}));
}

} // namespace
