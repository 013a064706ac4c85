/*
 * Tests the simulated logo LED, mainly through the properties of the brightness service. The
 * spring curve and the table lookup are checked first as plain functions. Tests that need a known
 * level set it with lightFlat, write properties, move the virtual clock where a fade is involved,
 * and read the result with appliedNits. Order matters: the mapping and the fade time are written
 * first, and the power state event after them puts them to use. The ambient light limits are taken
 * from the preferences when the brightness daemon starts, so a changed table shows only after a
 * restart.
 */
#include "Platform/Machine/BrightnessService.h"
#include "Platform/Sim/SimMac.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform {
namespace {

using testing::TestPlatform;

// Builds a table in the shape the service takes, an array of two-number arrays. In a nits mapping
// the first number is the brightness input and the second the level; in the limit tables the first
// is the ambient light.
Value rows(std::initializer_list<std::pair<double, double>> pairs) {
    Value::Array out;
    for (auto [a, b] : pairs)
        out.emplace_back(Value::Array{Value(a), Value(b)});
    return Value(std::move(out));
}

// Digs the level out of the PWM state dictionary. Gives -1 when the state, the key or the number
// is missing, so that a broken answer cannot pass for 0, which means dark.
double appliedNits(BrightnessService& service) {
    auto state = service.copyProperty(brightness::kPwmState);
    if (!state || !state->asDictionary()) return -1;
    const Value* nits = state->asDictionary()->find(brightness::kAppliedNits);
    return nits && nits->asNumber() ? *nits->asNumber() : -1;
}

// The service pointer is dereferenced while the fixture is built, so tp has to be declared first
// and the machine has to come up with its brightness service.
struct Fixture : ::testing::Test {
    TestPlatform tp;
    BrightnessService& service = *tp.services.brightness;
    SimMac& mac = tp.mac;

    // Lights the logo at one level whatever the input is: both rows give the same nits, and the
    // last row lies far above any input set here. With a fade time of 0 event 1 takes effect at
    // once, and that 0 stays in force until a test writes another time. The ambient limits still
    // apply, so the level reached can differ from the argument.
    void lightFlat(double nits) {
        service.setProperty(rows({{0, nits}, {3.4e38, nits}}), brightness::kNitsMapping);
        service.setProperty(Value(0.0), brightness::kFadeDuration);
        service.setProperty(Value(1), brightness::kPowerStateEvent);
    }
};

using SimLed = Fixture;

TEST(SimSpring, ProgressEndsAndShapes) {
    SimSpring standard;
    EXPECT_EQ(simSpringProgress(standard, 0), 0);
    EXPECT_EQ(simSpringProgress(standard, 1), 1);
    // Time is a fraction of the fade and is held to 0..1: -1 counts as the start and 2 as the end.
    EXPECT_EQ(simSpringProgress(standard, -1), 0);
    EXPECT_EQ(simSpringProgress(standard, 2), 1);
    double last = 0;
    for (int i = 1; i < 100; ++i) {
        double p = simSpringProgress(standard, i / 100.0);
        EXPECT_GE(p, last) << i; // a (slightly over-)damped spring never turns back
        EXPECT_LE(p, 1.0);
        last = p;
    }
    EXPECT_GT(last, 0.99); // settled by the end of the fade

    // Critical damping is 2 * sqrt(mass * stiffness), here 2 * sqrt(1 * 100) = 20. A damping of 2
    // is a tenth of that, so the curve swings well past its target.
    SimSpring bouncy{1, 100, 2, 0};
    double peak = 0;
    for (int i = 1; i < 100; ++i)
        peak = std::max(peak, simSpringProgress(bouncy, i / 100.0));
    EXPECT_GT(peak, 1.05); // an underdamped spring overshoots

    SimSpring pushed = standard;
    pushed.velocity = 5;
    // Compared early, at 0.05, where a starting velocity makes a difference before the spring
    // settles.
    EXPECT_GT(simSpringProgress(pushed, 0.05), simSpringProgress(standard, 0.05));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A zero, negative or non-finite constant gives no usable curve, and progress then falls back
    // to a straight line: 0.3 of the time is 0.3 of the way. A damping of 0 counts as broken too,
    // as such a spring would never settle.
    for (SimSpring broken : {SimSpring{1, 0, 10, 0}, SimSpring{1, nan, 10, 0}, SimSpring{1, 37, inf, 0},
                             SimSpring{0, 37, 12, 0}, SimSpring{1, 37, -1, 0}, SimSpring{1, 37, 0, 0}}) {
        EXPECT_DOUBLE_EQ(simSpringProgress(broken, 0.3), 0.3) << broken.stiffness << " " << broken.damping;
    }
}

TEST(SimInterpolate, RowsAndEnds) {
    std::vector<std::vector<double>> table{{0, 10}, {100, 110}, {3.4e38, 110}};
    // No extrapolation below the first row: carrying the line on would give 5, but the row's own
    // 10 is kept.
    EXPECT_EQ(simInterpolate(table, -5), 10);
    // Halfway between 0 and 100, so 10 + 0.5 * (110 - 10) = 60.
    EXPECT_EQ(simInterpolate(table, 50), 60);
    EXPECT_EQ(simInterpolate(table, 1e30), 110);
    // With the first row dropped a single row is left, and its value holds for the input 3 as
    // well.
    EXPECT_EQ(simInterpolate({{1}, {0, 5}}, 3), 5); // a row that is not a pair is skipped
    // An empty table gives no value at all, which a caller can tell from a level of 0.
    EXPECT_FALSE(simInterpolate({}, 1));
}

TEST_F(SimLed, FadesTakeTheLastFadeTime) {
    struct Case {
        double fade;
        int event;
    } cases[] = {{0.08, 4}, {0.3, 4}, {0.5, 4}, {2.0, 4}};
    for (auto c : cases) {
        // Each round starts lit again. lightFlat also puts the fade time back to 0, so the fade
        // time of the round before does not slow the relighting.
        lightFlat(200);
        ASSERT_DOUBLE_EQ(appliedNits(service), 200);
        service.setProperty(Value(c.fade), brightness::kFadeDuration);
        service.setProperty(Value(c.event), brightness::kPowerStateEvent);
        tp.clock.advance(c.fade / 2);
        double mid = appliedNits(service);
        EXPECT_GT(mid, 0) << c.fade;
        EXPECT_LT(mid, 200) << c.fade;
        // For the 0.3 s case the readings are taken at 0.15, 0.299 and 0.3 s: light has to remain
        // 1 ms before the end and be gone exactly at it.
        tp.clock.advance(c.fade / 2 - 0.001);
        EXPECT_GT(appliedNits(service), 0) << "still fading just before the end, " << c.fade;
        tp.clock.advance(0.001);
        // Dark: the state reports 0 nits (the brightness layer reads that as no light at all).
        EXPECT_EQ(appliedNits(service), 0) << c.fade;
        EXPECT_FALSE(mac.led().fading);
    }
}

TEST_F(SimLed, ZeroFadeTimeIsInstant) {
    lightFlat(300);
    service.setProperty(Value(0.0), brightness::kFadeDuration);
    service.setProperty(Value(4), brightness::kPowerStateEvent);
    EXPECT_EQ(appliedNits(service), 0);
    // Event 2 brings back the 300 from before the darkening, with no new mapping written.
    service.setProperty(Value(2), brightness::kPowerStateEvent);
    EXPECT_DOUBLE_EQ(appliedNits(service), 300);
}

TEST_F(SimLed, FadeFollowsTheSpringWritten) {
    // The same fade with a bouncy spring overshoots the target; with the default spring it never does.
    auto peakOf = [&](double stiffness, double damping) {
        // Both runs fade from 100 up to 300, so an overshoot shows as a level above 300.
        lightFlat(100);
        service.setProperty(Value(1.0), brightness::kSpringMass);
        service.setProperty(Value(stiffness), brightness::kSpringStiffness);
        service.setProperty(Value(damping), brightness::kSpringDamping);
        service.setProperty(Value(0.0), brightness::kSpringVelocity);
        service.setProperty(rows({{0, 300}, {3.4e38, 300}}), brightness::kNitsMapping);
        service.setProperty(Value(1.0), brightness::kFadeDuration);
        service.setProperty(Value(1), brightness::kPowerStateEvent);
        double peak = 0;
        // 100 steps of 0.01 s cover the whole 1 s fade, so a peak anywhere in it is sampled
        // closely.
        for (int i = 0; i < 100; ++i) {
            tp.clock.advance(0.01);
            peak = std::max(peak, appliedNits(service));
        }
        return peak;
    };
    // 2 * sqrt(37.39) is about 12.229, so a damping of 12.23 is just over critical and does not
    // overshoot. The 1e-9 is for rounding only.
    EXPECT_LE(peakOf(37.39, 12.23), 300.0 + 1e-9);
    // 310 is 100 + 1.05 * 200, the same 5% margin the spring test asks of the bouncy curve.
    EXPECT_GT(peakOf(100, 2), 310.0);
}

TEST_F(SimLed, EventOneAppliesTheStoredMappingAndEventTwoDoesNot) {
    lightFlat(100);
    // Writing a mapping only stores it: the level in use is still the 100 set by lightFlat.
    service.setProperty(rows({{0, 250}, {3.4e38, 250}}), brightness::kNitsMapping);
    service.setProperty(Value(0.0), brightness::kFadeDuration);
    service.setProperty(Value(2), brightness::kPowerStateEvent);
    EXPECT_DOUBLE_EQ(appliedNits(service), 100) << "event 2 lights the level already worked out";
    service.setProperty(Value(1), brightness::kPowerStateEvent);
    EXPECT_DOUBLE_EQ(appliedNits(service), 250) << "event 1 works the level out from the mapping";
}

TEST_F(SimLed, ModeZeroSwitchesTheLedOff) {
    lightFlat(200);
    service.setProperty(Value(0), brightness::kBacklightMode);
    EXPECT_EQ(appliedNits(service), 0);
    EXPECT_EQ(service.copyProperty(brightness::kBacklightMode), Value(0));
    EXPECT_FALSE(mac.led().enabled);
    // Events change nothing while the LED is switched off.
    service.setProperty(Value(2), brightness::kPowerStateEvent);
    EXPECT_EQ(appliedNits(service), 0);
    // Switching the mode back is enough to light the logo at its former 200; no event is written
    // after it.
    service.setProperty(Value(2), brightness::kBacklightMode);
    EXPECT_DOUBLE_EQ(appliedNits(service), 200);
    EXPECT_TRUE(mac.led().enabled);
}

TEST_F(SimLed, MappingWorksTheLevelOutFromTheBrightnessInput) {
    // An input of 150 lies halfway between the last two rows: 50 + 0.5 * (250 - 50) = 150. An
    // input of 1000 is past the last row and keeps its 250.
    service.setProperty(rows({{0, 0}, {100, 50}, {200, 250}}), brightness::kNitsMapping);
    service.setProperty(Value(0.0), brightness::kFadeDuration);
    struct Case {
        double input, nits;
    } cases[] = {{150, 150}, {100, 50}, {200, 250}, {1000, 250}};
    for (auto c : cases) {
        mac.setBrightnessInput(c.input);
        // Written again in each round, because event 1 is what works the level out from the new
        // input.
        service.setProperty(Value(1), brightness::kPowerStateEvent);
        EXPECT_DOUBLE_EQ(appliedNits(service), c.nits) << c.input;
    }
}

TEST_F(SimLed, RestrictionTablesClampByAmbientLightUntilLifted) {
    // The limits depend on the ambient light, so a lit room is set up in which both the upper and
    // the lower one take hold.
    mac.setAmbientLux(150);
    lightFlat(1000);
    double bright = appliedNits(service);
    EXPECT_LT(bright, 1000) << "the service's own limits hold the logo below full strength";
    lightFlat(12.5);
    double dim = appliedNits(service);
    EXPECT_GT(dim, 12.5) << "and above its lowest level in a lit room";

    int starts = mac.brightnessDaemonStarts();
    auto ran = mac.runAsAdministrator({AdminAction::liftBrightnessLimits, "lift"});
    EXPECT_EQ(ran, AdminResult::ran);
    // Lifting the limits includes one daemon restart, without which the new tables would not be
    // read.
    EXPECT_EQ(mac.brightnessDaemonStarts(), starts + 1);
    EXPECT_EQ(service.copyProperty(brightness::kLuxToMinNits), rows({{0, 12.5}, {3.4e38, 12.5}}));
    EXPECT_EQ(service.copyProperty(brightness::kLuxToMaxNits), rows({{0, 1000}, {3.4e38, 1000}}));
    // 1000 and 12.5 are the very edges of the lifted range, so both have to come through
    // unchanged.
    lightFlat(1000);
    EXPECT_DOUBLE_EQ(appliedNits(service), 1000);
    lightFlat(12.5);
    EXPECT_DOUBLE_EQ(appliedNits(service), 12.5);

    // Putting them back deletes the tables from the domain; the restarted daemon uses its own limits again.
    auto back = mac.runAsAdministrator({AdminAction::restoreBrightnessLimits, "put back"});
    EXPECT_EQ(back, AdminResult::ran);
    EXPECT_FALSE(tp.preferences.domain(brightness::kDomain).hasObject(brightness::kLuxToMinNits));
    lightFlat(1000);
    // The ambient light is still 150, so the same limits have to give the very level measured at
    // the start.
    EXPECT_DOUBLE_EQ(appliedNits(service), bright);
}

TEST_F(SimLed, TablesAreReadAtDaemonStartOnly) {
    auto& domain = tp.preferences.domain(brightness::kDomain);
    // Written straight into the preferences, without the administrator script and its restart, so
    // the first lightFlat still meets the old limits.
    domain.set(brightness::kLuxToMaxNits, rows({{0, 1000}, {3.4e38, 1000}}));
    domain.set(brightness::kLuxToMinNits, rows({{0, 12.5}, {3.4e38, 12.5}}));
    lightFlat(1000);
    EXPECT_LT(appliedNits(service), 1000);
    mac.restartBrightnessDaemon();
    // Sets the level once more so that it is worked out under the tables just read.
    lightFlat(1000);
    EXPECT_DOUBLE_EQ(appliedNits(service), 1000);
}

TEST_F(SimLed, LidAndClamshellUpdateOverride) {
    lightFlat(200);
    mac.setLidClosed(true);
    EXPECT_EQ(service.copyProperty(brightness::kClamshellState), Value(true));
    EXPECT_EQ(appliedNits(service), 0) << "a closed lid darkens the logo";
    service.setProperty(Value(false), brightness::kClamshellUpdate);
    EXPECT_DOUBLE_EQ(appliedNits(service), 200) << "told the lid is open, the service lights it again";
    EXPECT_EQ(service.copyProperty(brightness::kClamshellState), Value(true)) << "the lid is still closed";
    service.setProperty(Value(true), brightness::kClamshellUpdate);
    EXPECT_EQ(appliedNits(service), 0);
    // The last update said closed, yet really opening the lid lights the logo: a lid change
    // overrules an earlier update.
    mac.setLidClosed(false);
    EXPECT_DOUBLE_EQ(appliedNits(service), 200);
}

TEST_F(SimLed, WriteLogKeepsOrderTimesAndRefusals) {
    // Emptied so that the indexes below count from the first write of this test.
    mac.clearWrites();
    service.setProperty(Value(0.3), brightness::kFadeDuration);
    tp.clock.advance(0.1);
    mac.setRefused(brightness::kPowerStateEvent, true);
    EXPECT_FALSE(service.setProperty(Value(4), brightness::kPowerStateEvent));
    EXPECT_TRUE(mac.led().lit) << "a refused write changes nothing";
    mac.setRefused(brightness::kPowerStateEvent, false);
    EXPECT_TRUE(service.setProperty(Value(4), brightness::kPowerStateEvent));
    service.setProperty(Value(true), brightness::kClamshellUpdate, 7);

    auto w = mac.writes();
    // The fade time, the refused event, the accepted event and the clamshell update: a refused
    // write is logged as well, marked as not accepted.
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0].key, brightness::kFadeDuration);
    EXPECT_EQ(w[0].value, Value(0.3));
    EXPECT_TRUE(w[0].accepted);
    EXPECT_FALSE(w[1].accepted);
    EXPECT_NEAR(w[1].at - w[0].at, 0.1, 1e-9);
    EXPECT_EQ(w[3].keyboardId, std::optional<uint64_t>(7));
    // Two keys for four writes: the event is listed once although it was tried twice, and the
    // update sent with a keyboard id is left out.
    EXPECT_EQ(mac.writtenKeys(),
              (std::vector<std::string>{brightness::kFadeDuration, brightness::kPowerStateEvent}));
}

// A mapping has to be a non-empty list of pairs. simInterpolate skips a row of one number, but the
// service refuses the whole write. The PWM state is refused even as a dictionary, the form in
// which it is read.
TEST_F(SimLed, WrongShapesAreRefused) {
    struct Case {
        const char* key;
        Value value;
    } cases[] = {
        {brightness::kBacklightMode, Value("on")},
        {brightness::kFadeDuration, Value(Value::Array{})},
        {brightness::kNitsMapping, Value(Value::Array{Value(1.0), Value(2.0)})},
        {brightness::kNitsMapping, Value(Value::Array{})},
        {brightness::kNitsMapping, Value(Value::Array{Value(Value::Array{Value(1.0)})})},
        {brightness::kClamshellUpdate, Value("yes")},
        {brightness::kPwmState, Value(Value::Dictionary{})},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(service.setProperty(c.value, c.key)) << c.key << " " << c.value.describe();
}

TEST_F(SimLed, SelectorsOverridesAndKeyboards) {
    EXPECT_TRUE(service.responds(brightness::kCopyProperty));
    EXPECT_FALSE(service.responds("frobnicate:"));
    // Turning a selector off makes both the question and the call fail, so a caller that does not
    // ask first gets no value.
    mac.setSelectorAnswered(brightness::kCopyProperty, false);
    EXPECT_FALSE(service.responds(brightness::kCopyProperty));
    EXPECT_FALSE(service.copyProperty(brightness::kBacklightMode));
    mac.setSelectorAnswered(brightness::kCopyProperty, true);

    mac.setSelectorAnswered(brightness::kSetProperty, false);
    EXPECT_FALSE(service.setProperty(Value(0), brightness::kBacklightMode));
    // Looks at the LED itself rather than through the service, to show that the failed write
    // changed nothing.
    EXPECT_EQ(mac.led().mode, 2);
    mac.setSelectorAnswered(brightness::kSetProperty, true);

    // An override stands in for the real answer, whatever its shape, until it is cleared; then the
    // dictionary is back.
    mac.overrideProperty(brightness::kPwmState, Value("not a dictionary"));
    EXPECT_EQ(service.copyProperty(brightness::kPwmState), Value("not a dictionary"));
    mac.clearPropertyOverride(brightness::kPwmState);
    EXPECT_TRUE(service.copyProperty(brightness::kPwmState)->asDictionary());

    EXPECT_EQ(service.copyKeyboardBacklightIDs(), Value(Value::Array{Value(1)}));
    mac.setKeyboardBacklightIds(std::nullopt);
    EXPECT_FALSE(service.copyKeyboardBacklightIDs());

    // Kept to the end of the test: after the reinstall the service pointer is null, and the
    // fixture's reference still goes back to the earlier one.
    mac.setFrameworkPresent(false);
    tp.reinstallMachine();
    EXPECT_EQ(tp.services.brightness, nullptr);
}

TEST_F(SimLed, WithoutTheLogoTheServiceHasNoLogoKeys) {
    // The service itself stays and still answers, but reads of the logo's keys give nothing, the
    // event is refused and the registry has no backlight entry.
    mac.setLogoPresent(false);
    EXPECT_FALSE(service.copyProperty(brightness::kPwmState));
    EXPECT_FALSE(service.copyProperty(brightness::kNitsMapping));
    EXPECT_FALSE(service.setProperty(Value(2), brightness::kPowerStateEvent));
    EXPECT_FALSE(tp.mac.firstMatchingName("bklb-backlight"));
}

} // namespace
} // namespace platform
