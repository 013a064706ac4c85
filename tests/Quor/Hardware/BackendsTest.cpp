/*
 * Runs the brightness back ends against a simulated Mac and checks which writes reach the display
 * and in what order. The fixture puts a recorder between the code under test and the simulator,
 * serving as both the display and the brightness service, so gamma and backlight writes land in
 * one shared list. Tests read the resulting panel level straight from the simulator, and clear the
 * list after setup steps so that it holds just the writes being checked. Limits such as the dead
 * band are pinned by values on either side of them.
 */
#include "Platform/Machine/DisplayBrightness.h"
#include "Quor/Hardware/Backends.h"
#include "Quor/Hardware/Display.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <cmath>

using platform::SimMac;
using quor::BrightnessBackend;
using quor::DirectBackend;
using quor::HardwareBrightness;

namespace {

constexpr platform::DisplayId kBuiltIn = SimMac::kBuiltInDisplay;

// Passes every call on to the simulated Mac and notes the order of backlight and gamma writes.
struct OrderLog : platform::Displays, platform::DisplayBrightness {
    SimMac& mac;
    std::vector<std::string> events;
    explicit OrderLog(SimMac& m) : mac(m) {}

    std::vector<platform::DisplayId> online(uint32_t max) override { return mac.online(max); }
    bool isBuiltIn(platform::DisplayId d) override { return mac.isBuiltIn(d); }
    bool mainDisplayAsleep() override { return mac.mainDisplayAsleep(); }
    uint32_t gammaCapacity(platform::DisplayId d) override { return mac.gammaCapacity(d); }
    int32_t gamma(platform::DisplayId d, uint32_t c, platform::GammaSamples& out) override {
        return mac.gamma(d, c, out);
    }
    int32_t setGamma(platform::DisplayId d, const platform::GammaSamples& t) override {
        // Noted before the call is passed on, so a write that the simulator refuses would still
        // appear in the list.
        events.push_back("gamma");
        return mac.setGamma(d, t);
    }
    void restoreColorSyncSettings() override {
        events.push_back("restore");
        mac.restoreColorSyncSettings();
    }
    platform::Connection onReconfigure(std::function<void(platform::DisplayId, uint32_t)> fn) override {
        return mac.onReconfigure(std::move(fn));
    }
    bool has(const char* symbol) const override { return mac.has(symbol); }
    int32_t getBrightness(platform::DisplayId d, float& level) override { return mac.getBrightness(d, level); }
    int32_t setBrightness(platform::DisplayId d, float level) override {
        events.push_back("backlight");
        return mac.setBrightness(d, level);
    }
};

struct Backends : ::testing::Test {
    platform::testing::TestPlatform tp;
    SimMac& mac = tp.mac;
    // Declaration order matters: tp must exist before mac can refer to its simulator, and order is
    // then built on mac.
    OrderLog order{mac};

    void SetUp() override {
        tp.services.displays = &order;
        tp.services.displayBrightness = &order;
    }
};

// A step of 0.0003 is swallowed, one of 0.05 is written, and one of 0.2 is written and also stamps
// lastJump with the current uptime.
TEST_F(Backends, HardwareWritesThroughADeadBandAndStampsJumps) {
    HardwareBrightness hardware;
    hardware.display = kBuiltIn;
    hardware.last = 0.5003f;
    hardware.set(0.5f);
    EXPECT_TRUE(order.events.empty());

    hardware.last = 0.45f;
    double before = hardware.lastJump;
    hardware.set(0.5f);
    EXPECT_EQ(order.events.size(), 1u);
    EXPECT_EQ(hardware.lastJump, before);
    EXPECT_EQ(mac.backlightOf(kBuiltIn), 0.5f);

    hardware.last = 0.3f;
    hardware.set(0.5f);
    EXPECT_EQ(hardware.lastJump, platform::clock().uptime());
    EXPECT_EQ(hardware.last, 0.5f);

    // NaN compares false with any number, so storing it in last would spoil the distance check of
    // later calls.
    hardware.set(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(hardware.last, 0.5f);
}

TEST_F(Backends, OutsideChangesAreReportedOnceOurJumpSettled) {
    HardwareBrightness hardware;
    hardware.display = kBuiltIn;
    EXPECT_FALSE(hardware.externalChange()); // nothing known yet
    hardware.last = 0.2f;
    hardware.set(0.5f); // a jump
    tp.clock.advance(0.3);
    // The clock has moved 0.3 since the jump, so the new level is held back; at 0.6 the same level
    // is reported.
    mac.pressBrightnessKeys(kBuiltIn, 0.6f);
    EXPECT_FALSE(hardware.externalChange());
    tp.clock.advance(0.3);
    auto change = hardware.externalChange();
    ASSERT_TRUE(change);
    EXPECT_FLOAT_EQ(change->now, 0.6f);
    EXPECT_NEAR(change->delta, 0.1f, 1e-6);
    EXPECT_EQ(hardware.last, 0.6f);
    EXPECT_FALSE(hardware.externalChange());

    // A report moves last to the level it saw. From 0.6 to 0.65 is 0.05 and counts, while 0.65 to
    // 0.68 is 0.03 and does not; measured from 0.6 it would have been 0.08.
    mac.pressBrightnessKeys(kBuiltIn, 0.65f);
    EXPECT_TRUE(hardware.externalChange());
    mac.pressBrightnessKeys(kBuiltIn, 0.68f);
    EXPECT_FALSE(hardware.externalChange());
}

TEST_F(Backends, PanelNits) {
    EXPECT_DOUBLE_EQ(quor::PanelNits::at(0.5), 140);
    EXPECT_DOUBLE_EQ(quor::PanelNits::at(1.2), 1000);
    EXPECT_DOUBLE_EQ(quor::PanelNits::at(1), 1000);
    // Interpolation works on logarithms: the expected value is the geometric mean of 140 and
    // 170.4, about 154.5, where a straight line would give 155.2.
    EXPECT_NEAR(quor::PanelNits::at(0.525), std::sqrt(140 * 170.4), 1e-9);
    // Below 0.05 the curve keeps falling instead of stopping at 0.868: half a step further down
    // divides by 2 to the power 0.407, giving about 0.654.
    EXPECT_NEAR(quor::PanelNits::at(0.025), 0.868 / std::exp2(0.8149331143523721 / 2), 1e-9);
    EXPECT_DOUBLE_EQ(quor::PanelNits::at(0.05), 0.868);
    double nan = quor::PanelNits::at(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(nan, 0.868);
}

TEST_F(Backends, GammaScale) {
    // Level 0.5 is 140 nits and level 1 is 1000, a ratio of 0.14. Raised to 1/2.2 it gives a table
    // scale of about 0.409.
    EXPECT_NEAR(BrightnessBackend::gammaScale(0.5f, 1), std::pow(0.14, 1 / 2.2), 1e-6);
    // A wanted level at or above the backlight gives 1, so the table is left at full scale and not
    // stretched.
    EXPECT_EQ(BrightnessBackend::gammaScale(0.7f, 0.7f), 1);
    EXPECT_EQ(BrightnessBackend::gammaScale(0.9f, 0.7f), 1);
    auto& prefs = platform::defaults();
    prefs.set("pictureGamma", 1.0);
    EXPECT_NEAR(BrightnessBackend::gammaScale(0.5f, 1), 0.14, 1e-6);
    // Zero would divide by zero in the exponent, a negative value would turn dimming into
    // brightening, and text is no number, so each falls back to 2.2.
    for (platform::Value bad : {platform::Value(0.0), platform::Value(-1.0), platform::Value("x")}) {
        prefs.set("pictureGamma", bad);
        EXPECT_NEAR(BrightnessBackend::gammaScale(0.5f, 1), std::pow(0.14, 1 / 2.2), 1e-6) << bad.describe();
    }
    // A screen level that is not a number reads as the panel's lowest point.
    EXPECT_EQ(BrightnessBackend::gammaScale(std::numeric_limits<float>::quiet_NaN(), 1),
              BrightnessBackend::gammaScale(0.05f, 1));
}

// Raising the backlight first would briefly show the undimmed picture at the higher level, so the
// gamma table goes down before it. On the way back the backlight falls first for the same reason.
TEST_F(Backends, BacklightRisesAfterThePictureDims) {
    BrightnessBackend backend(kBuiltIn);
    auto original = quor::Gamma::current(kBuiltIn);
    ASSERT_TRUE(original);
    backend.start();
    backend.apply(0.3f, 0.3f);
    order.events.clear();

    backend.apply(0.8f, 0.3f);
    EXPECT_EQ(order.events, (std::vector<std::string>{"gamma", "backlight"}));
    EXPECT_EQ(mac.backlightOf(kBuiltIn), 0.8f);
    // The backlight now stands at 0.8 while the picture should look like 0.3, so the table is
    // scaled by the ratio between those two levels.
    float scale = BrightnessBackend::gammaScale(0.3f, 0.8f);
    EXPECT_EQ(quor::Gamma::current(kBuiltIn), original->scaled(scale));

    order.events.clear();
    backend.apply(0.3f, 0.3f);
    EXPECT_EQ(order.events, (std::vector<std::string>{"backlight", "gamma"}));
    EXPECT_EQ(quor::Gamma::current(kBuiltIn), original->scaled(1));

    // An unchanged frame writes nothing.
    order.events.clear();
    backend.apply(0.3f, 0.3f);
    EXPECT_TRUE(order.events.empty());

    // Stopping leaves the backlight at the given level, and the colour restore comes last, which
    // brings back the table read before start.
    backend.stop(0.4f);
    EXPECT_EQ(mac.backlightOf(kBuiltIn), 0.4f);
    EXPECT_EQ(order.events.back(), "restore");
    EXPECT_EQ(quor::Gamma::current(kBuiltIn), original);
}

TEST_F(Backends, WithoutAGammaTableOnlyTheBacklightMoves) {
    mac.setGammaCapacity(kBuiltIn, 0);
    BrightnessBackend backend(kBuiltIn);
    backend.start();
    order.events.clear();
    backend.apply(0.9f, 0.2f);
    EXPECT_EQ(order.events, std::vector<std::string>{"backlight"});
    EXPECT_FALSE(backend.canDimBelowScreen());
}

// The hook is a free function, so its return code and its calls live in globals. They outlast a
// single test and must be reset before use.
int32_t hookStatus = 0;
std::vector<std::pair<uint32_t, float>> hookCalls;
int32_t recordingHook(uint32_t display, float level) {
    hookCalls.emplace_back(display, level);
    return hookStatus;
}

TEST_F(Backends, DirectHookGetsTheLogoLevel) {
    hookCalls.clear();
    hookStatus = 0;
    DirectBackend backend(kBuiltIn, recordingHook);
    backend.start();
    backend.apply(0.7f, 0.4f);
    backend.apply(0.7002f, 0.4f); // within the dead band
    EXPECT_EQ(mac.backlightOf(kBuiltIn), 0.4f);
    ASSERT_EQ(hookCalls.size(), 1u);
    EXPECT_EQ(hookCalls[0], std::make_pair(kBuiltIn, 0.7f));

    // A failing hook is logged once per call and does not stop the next level from being sent.
    hookStatus = 3;
    backend.apply(0.2f, 0.4f);
    backend.apply(0.3f, 0.4f);
    EXPECT_EQ(tp.log.lines(),
              (std::vector<std::string>{"Velaquor: direct hook returned 3", "Velaquor: direct hook returned 3"}));
    backend.invalidate();
    backend.apply(0.3f, 0.4f); // forgotten: delivered again
    // The four calls are 0.7, 0.2, 0.3 and the repeated 0.3; the 0.7002 never arrived.
    EXPECT_EQ(hookCalls.size(), 4u);

    // The hook still returns 3 here, so the empty log shows that stop ignores the status while
    // still delivering the level.
    tp.log.clear();
    backend.stop(0.5f);
    EXPECT_EQ(hookCalls.back(), std::make_pair(kBuiltIn, 0.5f));
    EXPECT_EQ(mac.backlightOf(kBuiltIn), 0.5f);
    EXPECT_TRUE(tp.log.lines().empty());
}

} // namespace
