/*
 * Drives the simulated logo LED and root domain through the same service and registry interfaces
 * the rest of the program uses. A brightness level set on the service, or a duty written through a
 * PWM controller, ends up in the logo node's high and low periods, and the tests read those back
 * as a lit fraction. Time is virtual: ramps, echoes and a competing writer take effect when the
 * test advances the clock, so a test must advance it before checking for them. The remaining tests
 * inject failures and count handles, connections and writes kept by the simulated machine.
 */
#include "Platform/Machine/BrightnessService.h"
#include "Platform/Machine/PwmController.h"
#include "Platform/Machine/Registry.h"
#include "Platform/Sim/SimMac.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace platform {
namespace {

using testing::TestPlatform;

// Duty cycles are passed as integers in which 2^32 is full duty, so half duty is 0.5 * 4294967296
// = 2147483648.
constexpr double kTwo32 = 4294967296.0;

// The references point into tp, so tp has to stay the first member: members are built in
// declaration order and destroyed in reverse. gtest makes a new fixture for each test, so no
// machine state carries over from one test to the next.
struct SimPwm : ::testing::Test {
    TestPlatform tp;
    SimMac& mac = tp.mac;
    BrightnessService& service = *tp.services.brightness;
    Registry& registry = *tp.services.registry;

    void SetUp() override { mac.setAmbientLux(10000); } // limits 150...1000 nits

    // Asks the service for a fixed level. The two mapping rows give the same nits at 0 and at
    // 3.4e38, so the ambient light does not change the result. Mapping and fade length are set
    // before the power event, so that both are in place when the event arrives. With the 1000 nit
    // upper limit, 300 nits reads back as a lit fraction of 0.3.
    void light(double nits, double fade) {
        Value::Array rows{Value(Value::Array{Value(0.0), Value(nits)}), Value(Value::Array{Value(3.4e38), Value(nits)})};
        service.setProperty(Value(rows), brightness::kNitsMapping);
        service.setProperty(Value(fade), brightness::kFadeDuration);
        service.setProperty(Value(1), brightness::kPowerStateEvent);
    }

    // The lit fraction as the guard reads it back.
    double readBack(const RegistryEntry& node) {
        // A failed read returns -1, which lies outside the range of a real fraction, so a
        // comparison with an expected level fails visibly. The properties stay in a local because
        // the pointers from find are used on the next lines. Both period keys must be present, as
        // the results are dereferenced directly.
        auto p = registry.properties(node);
        if (!p) return -1;
        double high = *p->find(registry::kHighPeriod)->asNumber();
        double low = *p->find(registry::kLowPeriod)->asNumber();
        // The fraction is the high time over the whole period, for example 720 / (720 + 1680) =
        // 0.3.
        return high / (high + low);
    }
};

// The inner scope makes the handles release themselves before the final counts are read. Two
// lookups of the same node count as two handles, and the moved-from one is empty, so the three
// variables give back two handles and overReleases stays 0.
TEST_F(SimPwm, NodeIsFoundByPathAndNameAndReleasedOnce) {
    {
        RegistryEntry byPath = registry.entryAtPath(registry::kLogoPath);
        RegistryEntry byName = registry.firstMatchingName(registry::kLogoNode);
        ASSERT_TRUE(byPath);
        ASSERT_TRUE(byName);
        EXPECT_EQ(mac.outstandingEntries(), 2);
        RegistryEntry moved = std::move(byName);
        EXPECT_FALSE(byName);
        EXPECT_EQ(mac.outstandingEntries(), 2) << "a move hands the handle on, it does not release it";
        EXPECT_FALSE(registry.entryAtPath("IODeviceTree:/arm-io/pwm2/other"));
        EXPECT_FALSE(registry.firstMatchingName("kbd-backlight"));
    }
    EXPECT_EQ(mac.outstandingEntries(), 0);
    EXPECT_EQ(mac.overReleases(), 0);

    // Hiding the path leaves the name lookup working, so the two ways of finding the node can fail
    // independently.
    mac.setLogoPathPresent(false);
    EXPECT_FALSE(registry.entryAtPath(registry::kLogoPath));
    EXPECT_TRUE(registry.firstMatchingName(registry::kLogoNode));
}

TEST_F(SimPwm, RegistersFollowTheServiceLevel) {
    light(300, 0);
    RegistryEntry node = registry.firstMatchingName(registry::kLogoNode);
    auto p = registry.properties(node);
    ASSERT_TRUE(p);
    // 300 of 1000 nits is 0.3 of a 2400 tick period: 720 ticks high and 1680 low.
    EXPECT_EQ(p->find(registry::kHighPeriod)->asInteger(), 720);
    EXPECT_EQ(p->find(registry::kLowPeriod)->asInteger(), 1680);
    EXPECT_EQ(p->find(registry::kEnabled)->asInteger(), 1);
    EXPECT_EQ(*p->find(registry::kPwmFrequency)->asData(), (Value::Bytes{0x10, 0x27, 0, 0}));

    service.setProperty(Value(0), brightness::kBacklightMode);
    // The expected value is built from int64_t because Value equality also compares the kind; a
    // Bool false would not match.
    EXPECT_EQ(registry.property(node, registry::kEnabled), Value(int64_t(0)));
    // A result of 0 needs a low period above zero as well as a high period of zero, since 0 / 0
    // would give NaN and fail the check.
    EXPECT_EQ(readBack(node), 0);
}

// One read of the logo node's properties costs 50 microseconds on the virtual clock. The second
// difference is taken from the same starting time and is still 50,000 ns, which shows that reading
// the root domain adds nothing.
TEST_F(SimPwm, EachPwmReadTakesVirtualTime) {
    RegistryEntry node = registry.firstMatchingName(registry::kLogoNode);
    RegistryEntry root = registry.firstMatchingClass(registry::kRootDomainClass);
    int64_t before = tp.clock.uptimeNs();
    registry.properties(node);
    EXPECT_EQ(tp.clock.uptimeNs() - before, 50'000);
    registry.properties(root);
    EXPECT_EQ(tp.clock.uptimeNs() - before, 50'000);
}

// A controller write goes straight to the registers and stays there until the service has a change
// of its own to make. Refused writes return false and leave the last level in place.
TEST_F(SimPwm, ControllerWritesHoldUntilTheServiceActs) {
    light(300, 0);
    RegistryEntry node = registry.firstMatchingName(registry::kLogoNode);
    auto controller = mac.makeController(node);
    ASSERT_TRUE(controller);
    EXPECT_TRUE(controller->setDutyCycle(static_cast<uint64_t>(0.5 * kTwo32)));
    EXPECT_DOUBLE_EQ(readBack(node), 0.5);
    tp.clock.advance(2);
    EXPECT_DOUBLE_EQ(readBack(node), 0.5) << "a settled service does not rewrite the duty";
    // Twice full duty is 2^33, which still fits in 64 bits, so it reaches the simulated controller
    // intact and is limited there.
    EXPECT_TRUE(controller->setDutyCycle(static_cast<uint64_t>(2 * kTwo32)));
    EXPECT_DOUBLE_EQ(readBack(node), 1.0) << "more than full duty is full duty";
    service.setProperty(Value(2), brightness::kPowerStateEvent);
    EXPECT_NEAR(readBack(node), 0.3, 1e-3) << "the service's next change writes its own level";
    // The two accepted controller writes are counted; the level the service wrote in between is
    // not.
    EXPECT_EQ(mac.controllerWrites(), 2);

    mac.setDutyRefused(true);
    EXPECT_FALSE(controller->setDutyCycle(static_cast<uint64_t>(0.9 * kTwo32)));
    EXPECT_NEAR(readBack(node), 0.3, 1e-3);
}

// While the service ramps it keeps writing its own level over whatever the controller wrote. The
// test starts a ramp from 0.3 to 0.2, writes 0.8 into it and checks the timing and levels of the
// echoes that follow.
TEST_F(SimPwm, ServiceRewritesTheDutyWhileItRamps) {
    light(300, 0);
    RegistryEntry node = registry.firstMatchingName(registry::kLogoNode);
    auto controller = mac.makeController(node);
    // Echoes come about every 16.67 ms, each gap off by at most 0.8 ms, with 42 as the seed for
    // the variation.
    mac.setEchoPeriod(1.0 / 60, 0.0008, 42);
    light(200, 1.0); // a one-second ramp down
    controller->setDutyCycle(static_cast<uint64_t>(0.8 * kTwo32));
    // Drops the events of the setup and of the 0.8 write, so the list holds what happens during
    // the advance.
    mac.clearDutyEvents();
    tp.clock.advance(1.5);
    auto events = mac.dutyEvents();
    std::vector<double> times;
    for (const auto& e : events)
        if (e.source == SimMac::DutyEvent::Source::echo) {
            // Each echo must lie between the ramp's two ends. An echo near 0.8 would mean the
            // service had picked up the controller's value.
            EXPECT_GE(e.duty, 0.2 - 1e-9);
            EXPECT_LE(e.duty, 0.3 + 1e-9);
            times.push_back(e.at);
        }
    // One second of ramp at 60 echoes a second gives about 60. The upper bound also shows that
    // echoes stop with the ramp, since the full 1.5 s would give about 90.
    ASSERT_GE(times.size(), 55u);
    ASSERT_LE(times.size(), 65u);
    bool jittered = false;
    for (size_t i = 1; i < times.size(); ++i) {
        double gap = times[i] - times[i - 1];
        EXPECT_NEAR(gap, 1.0 / 60, 0.0008 + 1e-9);
        // The tolerance above would also accept perfectly even gaps, so at least one gap must
        // differ from 1/60 s by more than 10 microseconds.
        if (std::abs(gap - 1.0 / 60) > 1e-5) jittered = true;
    }
    EXPECT_TRUE(jittered);
    EXPECT_NEAR(readBack(node), 0.2, 1e-3) << "the last echo leaves the ramp's end";

    // After the ramp the service leaves a direct write alone.
    controller->setDutyCycle(static_cast<uint64_t>(0.8 * kTwo32));
    tp.clock.advance(1);
    EXPECT_NEAR(readBack(node), 0.8, 1e-3);
}

// Each run builds its own platform, so clock, echoes and seed start afresh and the times can be
// compared exactly. A different seed has to give different times.
TEST_F(SimPwm, EchoTimesRepeatForTheSameSeed) {
    auto run = [](uint64_t seed) {
        TestPlatform local;
        local.mac.setAmbientLux(10000);
        local.mac.setEchoes(SimMac::Echoes::always);
        local.mac.setEchoPeriod(1.0 / 60, 0.001, seed);
        RegistryEntry node = local.mac.firstMatchingName(registry::kLogoNode);
        auto controller = local.mac.makeController(node);
        controller->setDutyCycle(static_cast<uint64_t>(0.9 * kTwo32));
        local.clock.advance(0.5);
        std::vector<double> times;
        // The clock is read after the advance, so the offsets are zero or negative. The comparison
        // needs just the same reference point in both runs.
        double start = local.clock.uptime();
        for (const auto& e : local.mac.dutyEvents())
            if (e.source == SimMac::DutyEvent::Source::echo) times.push_back(e.at - start);
        return times;
    };
    EXPECT_EQ(run(7), run(7));
    EXPECT_NE(run(7), run(8));
    // Half a second at 60 echoes a second is about 30, so 28 leaves some room for the variation.
    EXPECT_GE(run(7).size(), 28u);
}

TEST_F(SimPwm, AlwaysEchoingServiceAndForeignWriter) {
    light(400, 0);
    RegistryEntry node = registry.firstMatchingName(registry::kLogoNode);
    auto controller = mac.makeController(node);
    mac.setEchoes(SimMac::Echoes::always);
    controller->setDutyCycle(static_cast<uint64_t>(0.2 * kTwo32));
    tp.clock.advance(0.02);
    EXPECT_NEAR(readBack(node), 0.4, 1e-3) << "the settled level comes back within one echo period";

    // Service echoes are switched off here so that the other writer is what overwrites the
    // controller's duty.
    mac.setEchoes(SimMac::Echoes::never);
    mac.setForeignWriter(0.66, 0.005);
    // The other writer's first write arrives within 1 ms, well before a full 5 ms interval has
    // passed.
    tp.clock.advance(0.001);
    EXPECT_NEAR(readBack(node), 0.66, 1e-3);
    controller->setDutyCycle(static_cast<uint64_t>(0.2 * kTwo32));
    EXPECT_NEAR(readBack(node), 0.2, 1e-3);
    // 6 ms is longer than the 5 ms interval, so at least one foreign write falls after the
    // controller's.
    tp.clock.advance(0.006);
    EXPECT_NEAR(readBack(node), 0.66, 1e-3) << "the other writer takes the LED back";
    mac.setForeignWriter(std::nullopt);
    controller->setDutyCycle(static_cast<uint64_t>(0.2 * kTwo32));
    tp.clock.advance(0.1);
    EXPECT_NEAR(readBack(node), 0.2, 1e-3);
}

// A failure at any of the listed steps gives an empty controller, including the two that concern
// the duty and configuration calls. Clearing the failure and succeeding with the same node shows
// that the node was not the cause. An empty handle and a node of another kind are refused too.
TEST_F(SimPwm, ControllerCanFailAtEveryStep) {
    RegistryEntry node = registry.firstMatchingName(registry::kLogoNode);
    for (auto step : {SimMac::PwmStep::framework, SimMac::PwmStep::controllerClass, SimMac::PwmStep::alloc,
                      SimMac::PwmStep::initWithService, SimMac::PwmStep::setDutyCycle,
                      SimMac::PwmStep::setConfiguration}) {
        mac.setPwmStepFails(step);
        EXPECT_FALSE(mac.makeController(node)) << static_cast<int>(step);
    }
    mac.setPwmStepFails(std::nullopt);
    EXPECT_TRUE(mac.makeController(node));
    EXPECT_FALSE(mac.makeController(RegistryEntry{}));
    EXPECT_FALSE(mac.makeController(registry.firstMatchingClass(registry::kRootDomainClass)));
}

TEST_F(SimPwm, RegistryFaults) {
    RegistryEntry node = registry.firstMatchingName(registry::kLogoNode);
    mac.setPropertiesReadFails(SimMac::Node::logo, true);
    EXPECT_FALSE(registry.properties(node));
    mac.setPropertiesReadFails(SimMac::Node::logo, false);
    // An override replaces a property with data of an unexpected size, here nine bytes, while
    // nullopt removes the key altogether.
    mac.overrideNodeProperty(SimMac::Node::logo, registry::kPwmFrequency, Value(Value::Bytes(9, 1)));
    mac.overrideNodeProperty(SimMac::Node::logo, registry::kEnabled, std::nullopt);
    auto p = registry.properties(node);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->find(registry::kPwmFrequency)->asData()->size(), 9u);
    EXPECT_FALSE(p->contains(registry::kEnabled));
}

TEST_F(SimPwm, RootDomainClamshellSwitch) {
    RegistryEntry root = registry.firstMatchingClass(registry::kRootDomainClass);
    ASSERT_TRUE(root);
    EXPECT_EQ(registry.property(root, registry::kClamshellState), Value(false));
    mac.setLidClosed(true);
    EXPECT_EQ(registry.property(root, registry::kClamshellState), Value(true));

    {
        // The connection closes when this scope ends, which the openConnections checks inside and
        // after it rely on.
        RegistryOpen open = registry.openUserClient(root, 0);
        ASSERT_EQ(open.status, 0);
        EXPECT_EQ(open.connection.callScalar(registry::kClamshellSleepSelector, {1}), 0);
        EXPECT_TRUE(mac.clamshellSleepDisabled());
        // The value is above the int32_t maximum when read as unsigned, so it is cast to the
        // signed status type.
        mac.setCallStatus(static_cast<int32_t>(0xE00002BC));
        EXPECT_NE(open.connection.callScalar(registry::kClamshellSleepSelector, {0}), 0);
        EXPECT_TRUE(mac.clamshellSleepDisabled()) << "a failed call changes nothing";
        mac.setCallStatus(0);
        EXPECT_EQ(open.connection.callScalar(registry::kClamshellSleepSelector, {0}), 0);
        EXPECT_FALSE(mac.clamshellSleepDisabled());
        EXPECT_EQ(mac.openConnections(), 1);
    }
    EXPECT_EQ(mac.openConnections(), 0);
    // The failed call is logged along with the two that succeeded.
    EXPECT_EQ(mac.scalarCalls().size(), 3u);

    mac.setOpenStatus(static_cast<int32_t>(0xE00002C7));
    // A refused open still returns an object. Its connection is closed, and a call through it
    // reports an error and changes nothing.
    RegistryOpen refused = registry.openUserClient(root, 0);
    EXPECT_NE(refused.status, 0);
    EXPECT_FALSE(refused.connection.isOpen());
    EXPECT_NE(refused.connection.callScalar(registry::kClamshellSleepSelector, {1}), 0);
    EXPECT_FALSE(mac.clamshellSleepDisabled());

    mac.setRootDomainPresent(false);
    EXPECT_FALSE(registry.firstMatchingClass(registry::kRootDomainClass));
}

TEST_F(SimPwm, ConcurrentReadsAndOneWriterAreSafe) {
    // The guard writes from its own queue while the main thread reads the registry; the Sim serialises both.
    RegistryEntry node = registry.firstMatchingName(registry::kLogoNode);
    auto controller = mac.makeController(node);
    mac.setEchoes(SimMac::Echoes::always);
    // The lambda captures by reference, so the thread must be joined before the controller goes
    // out of scope. Its duties run from 0 to 0.99 and repeat every 100 writes; write 250 sets 0.5.
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) controller->setDutyCycle(static_cast<uint64_t>((i % 100) / 100.0 * kTwo32));
    });
    for (int i = 0; i < 2000; ++i) {
        double r = readBack(node);
        // The lower bound also catches the -1 of a failed read.
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 1);
    }
    writer.join();
    EXPECT_EQ(mac.controllerWrites(), 2000);
    EXPECT_EQ(mac.overlappingWrites(), 0);
}

} // namespace
} // namespace platform
