/*
 * Exercises the power, lid, lock, backlight and gamma functions of the hardware layer against a
 * simulated Mac. A test first puts the simulation or the preferences into some state, then calls
 * the function and checks both its answer and what the simulation recorded, such as calls, spawned
 * processes or curves. Googletest builds a new fixture for each test, so recorded counts add up
 * within one test but not from one to the next. Inside a test the state carries over, which is why
 * the table-driven tests set every input again for each row and why the order of steps matters.
 */
#include "Platform/Machine/Power.h"
#include "Platform/Machine/Tools.h"
#include "Quor/Hardware/Display.h"
#include "Quor/Hardware/LogoHardware.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

namespace hw = quor::LogoHardware;
using platform::SimMac;
using platform::Value;

namespace {

struct Power : ::testing::Test {
    platform::testing::TestPlatform tp;
    // Members are initialised in the order they are declared, so tp must stay first: mac refers
    // into it, and the preferences are looked up once it exists.
    SimMac& mac = tp.mac;
    platform::Preferences& prefs = platform::defaults();

    // Both numbers are taken as Value, not int, so that a test can also pass a real. The default
    // type is the one that qualifies as a battery.
    static Value battery(Value current, Value max, const char* type = "InternalBattery") {
        return Value(Value::Dictionary{{"Type", Value(type)}, {"Current Capacity", std::move(current)},
                                       {"Max Capacity", std::move(max)}});
    }
    // Wraps the list twice because the override tells apart three answers: a list, a value that is
    // not a list, and no value at all.
    void sources(Value::Array list) { mac.overridePowerSources(std::optional<Value>(Value(std::move(list)))); }
};

// Only 5, 15 and 30 come back as stored. The other stored values here, 10, 0 and -5, and a missing
// key all give 30.
TEST_F(Power, ClosedMinutes) {
    const std::pair<std::optional<Value>, int> cases[] = {
        {Value(int64_t{15}), 15}, {Value(int64_t{5}), 5},   {Value(int64_t{30}), 30}, {Value(int64_t{10}), 30},
        {Value(int64_t{0}), 30},  {Value(int64_t{-5}), 30}, {std::nullopt, 30},
    };
    for (const auto& [stored, minutes] : cases) {
        // The same preferences serve every row, so the last row has to remove the key. Otherwise
        // it would read the -5 of the row before and prove nothing about a missing one.
        if (stored) prefs.set("closedMinutes", *stored);
        else prefs.remove("closedMinutes");
        EXPECT_EQ(hw::closedMinutes(), minutes) << (stored ? stored->describe() : "none");
    }
}

TEST_F(Power, BatteryCharge) {
    sources({battery(Value(int64_t{50}), Value(int64_t{100}))});
    EXPECT_EQ(hw::batteryCharge(), 0.5);
    // The quotient is clamped to the range 0 to 1: 120/100 would be 1.2 and becomes 1.0, and
    // -3/100 becomes 0.0.
    sources({battery(Value(int64_t{120}), Value(int64_t{100}))});
    EXPECT_EQ(hw::batteryCharge(), 1.0);
    sources({battery(Value(int64_t{-3}), Value(int64_t{100}))});
    EXPECT_EQ(hw::batteryCharge(), 0.0);
    // With a maximum of 0 there is no quotient, so the answer is nullopt, which a caller can tell
    // from an empty battery.
    sources({battery(Value(int64_t{50}), Value(int64_t{0}))});
    EXPECT_EQ(hw::batteryCharge(), std::nullopt);
    // Sources that do not qualify are skipped and the search goes on.
    sources({Value("junk"), battery(Value(int64_t{1}), Value(int64_t{2}), "UPS"),
             battery(Value(50.0), Value(int64_t{100})), battery(Value(int64_t{30}), Value(int64_t{40}))});
    // Only the last source counts, 30/40 = 0.75. The string is no dictionary, the UPS has the
    // wrong type, and 50.0 is a real where an integer is wanted. Either of those two dictionaries
    // would have given 0.5 if accepted.
    EXPECT_EQ(hw::batteryCharge(), 0.75);
    mac.overridePowerSources(std::optional<Value>(Value("not a list")));
    EXPECT_EQ(hw::batteryCharge(), std::nullopt);
    mac.overridePowerSources(std::optional<Value>(std::nullopt));
    EXPECT_EQ(hw::batteryCharge(), std::nullopt);
}

// Serious or critical heat is unsafe whatever the power source. Low charge is unsafe only on
// battery power, so 0.05 on mains or with an unknown source still passes.
TEST_F(Power, ClosedIsUnsafe) {
    struct Case {
        const char* what;
        std::optional<std::string> type;
        double charge;
        platform::ThermalState thermal;
        bool unsafe;
    };
    using T = platform::ThermalState;
    // The rows 0.19 and 0.2 fix the limit: the comparison is strict, and a charge of exactly 0.2
    // is still allowed.
    const Case cases[] = {
        {"mains, nearly empty", "AC Power", 0.05, T::nominal, false},
        {"battery 0.19", "Battery Power", 0.19, T::nominal, true},
        {"battery 0.2", "Battery Power", 0.2, T::nominal, false},
        {"serious heat", "AC Power", 1, T::serious, true},
        {"critical heat, no source", std::nullopt, 1, T::critical, true},
        {"fair heat", "AC Power", 1, T::fair, false},
        {"no source type", std::nullopt, 0.05, T::nominal, false},
    };
    for (const auto& c : cases) {
        mac.setBattery(c.charge);
        mac.setProvidingSourceType(c.type);
        mac.setThermalState(c.thermal);
        EXPECT_EQ(hw::closedIsUnsafe(), c.unsafe) << c.what;
    }
}

TEST_F(Power, ExternalDisplay) {
    EXPECT_FALSE(hw::hasExternalDisplay());
    mac.plugDisplay(SimMac::kExternalDisplay);
    EXPECT_TRUE(hw::hasExternalDisplay());
    // The display stays plugged in, but when the online list cannot be read the answer falls back
    // to no external display.
    mac.setOnlineFails(true);
    EXPECT_FALSE(hw::hasExternalDisplay());
}

// Follows the lidAwakeRequested marker together with the system's sleep setting. The marker is set
// by a request and goes only when the setting has really been given back.
TEST_F(Power, KeepAwakeAsksAndGivesBack) {
    EXPECT_TRUE(hw::keepAwakeWithLidClosed(true));
    EXPECT_TRUE(prefs.boolFor("lidAwakeRequested"));
    EXPECT_TRUE(mac.clamshellSleepDisabled());
    // Asked again on every call that wants it.
    EXPECT_TRUE(hw::keepAwakeWithLidClosed(true));
    // The second request is sent although the marker is already set, so two calls are on record.
    EXPECT_EQ(mac.scalarCalls().size(), 2u);

    // With another display the request waits.
    mac.plugDisplay(SimMac::kExternalDisplay);
    // False here means not given back yet. Marker and sleep setting both stay, and no call goes
    // out, as the total of 3 further down shows: two requests and one give-back.
    EXPECT_FALSE(hw::keepAwakeWithLidClosed(false));
    EXPECT_TRUE(prefs.boolFor("lidAwakeRequested"));
    EXPECT_TRUE(mac.clamshellSleepDisabled());

    mac.unplugDisplay(SimMac::kExternalDisplay);
    EXPECT_TRUE(hw::keepAwakeWithLidClosed(false));
    // Checks hasObject, not boolFor, because the key has to be gone, and a stored false would pass
    // a boolean check.
    EXPECT_FALSE(prefs.hasObject("lidAwakeRequested"));
    EXPECT_FALSE(mac.clamshellSleepDisabled());
    auto calls = mac.scalarCalls();
    ASSERT_EQ(calls.size(), 3u);
    // Giving back is selector 12 with the single input 0. Changing either number changes what is
    // asked of the system.
    EXPECT_EQ(calls.back().selector, 12u);
    EXPECT_EQ(calls.back().inputs, std::vector<uint64_t>{0});
    // Every connection and registry entry opened along the way must have been released by now,
    // including those of the two requests.
    EXPECT_EQ(mac.openConnections(), 0);
    EXPECT_EQ(mac.outstandingEntries(), 0);

    // Nothing asked, nothing to do.
    EXPECT_TRUE(hw::keepAwakeWithLidClosed(false));
    EXPECT_EQ(mac.scalarCalls().size(), 3u);
}

TEST_F(Power, FailedGiveBackKeepsTheMarker) {
    ASSERT_TRUE(hw::keepAwakeWithLidClosed(true));
    // The re-enable fails three ways; each time the marker stays so that a later call or launch repairs it.
    mac.setCallStatus(5);
    EXPECT_FALSE(hw::keepAwakeWithLidClosed(false));
    EXPECT_TRUE(prefs.boolFor("lidAwakeRequested"));
    // Each fault is cleared before the next is set, so each failure has just one cause.
    mac.setCallStatus(0);
    mac.setOpenStatus(3);
    EXPECT_FALSE(hw::keepAwakeWithLidClosed(false));
    EXPECT_TRUE(prefs.boolFor("lidAwakeRequested"));
    mac.setOpenStatus(0);
    mac.setRootDomainPresent(false);
    EXPECT_FALSE(hw::keepAwakeWithLidClosed(false));
    EXPECT_TRUE(prefs.boolFor("lidAwakeRequested"));
    // Sleep is still disabled after all three failures, so the marker that stayed behind tells the
    // truth.
    EXPECT_TRUE(mac.clamshellSleepDisabled());

    mac.setRootDomainPresent(true);
    EXPECT_TRUE(hw::keepAwakeWithLidClosed(false));
    EXPECT_FALSE(prefs.hasObject("lidAwakeRequested"));
    EXPECT_FALSE(mac.clamshellSleepDisabled());
}

TEST_F(Power, SleepNowStartsPmset) {
    hw::sleepNow();
    auto requests = mac.spawnRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].executable, "/usr/bin/pmset");
    EXPECT_EQ(requests[0].arguments, std::vector<std::string>{"sleepnow"});
    EXPECT_EQ(mac.sleepCount(), 1);
    mac.setSpawnFails(true);
    hw::sleepNow(); // silent
    // A failed spawn leaves no line in the log either.
    EXPECT_TRUE(tp.log.lines().empty());
}

TEST_F(Power, LockDelay) {
    struct Case {
        const char* what;
        std::optional<Value> answer;
        std::optional<int32_t> lockEnabled;
        std::optional<double> delay;
    };
    // Builds the dictionary form of the answer. The row "not a dictionary" passes the bare number
    // instead, and gets no delay.
    auto grace = [](Value v) { return Value(Value::Dictionary{{"GracePeriod", std::move(v)}}); };
    // An unknown lock state counts as on, so 300 still comes back, while a known 0 gives nullopt.
    // A real is cut to whole seconds, 60.7 to 60. Values out of range, -1 and 28801, are refused
    // and not clamped.
    const Case cases[] = {
        {"on", grace(Value(int64_t{300})), 1, 300.0},
        {"login framework missing", grace(Value(int64_t{300})), std::nullopt, 300.0},
        {"lock off", grace(Value(int64_t{300})), 0, std::nullopt},
        {"negative", grace(Value(int64_t{-1})), 1, std::nullopt},
        {"too long", grace(Value(int64_t{28801})), 1, std::nullopt},
        {"a real", grace(Value(60.7)), 1, 60.0},
        {"not a number", grace(Value("300")), 1, std::nullopt},
        {"not a dictionary", Value(int64_t{300}), 1, std::nullopt},
        {"key bag missing", std::nullopt, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        mac.setGracePeriodAnswer(c.answer);
        mac.setScreenLockEnabled(c.lockEnabled);
        EXPECT_EQ(hw::lockDelay(), c.delay) << c.what;
    }
}

TEST_F(Power, BacklightLevelIsClamped) {
    using quor::Brightness::set;
    EXPECT_TRUE(quor::Brightness::isAvailable());
    EXPECT_TRUE(set(SimMac::kBuiltInDisplay, 1.7f));
    EXPECT_EQ(mac.backlightOf(SimMac::kBuiltInDisplay), 1.0f);
    EXPECT_TRUE(set(SimMac::kBuiltInDisplay, -0.2f));
    EXPECT_EQ(mac.backlightOf(SimMac::kBuiltInDisplay), 0.0f);
    EXPECT_EQ(quor::Brightness::get(SimMac::kBuiltInDisplay), 0.0f);
    // NaN is refused, not clamped, and the level of 0 set just before stays.
    EXPECT_FALSE(set(SimMac::kBuiltInDisplay, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(mac.backlightOf(SimMac::kBuiltInDisplay), 0.0f);

    // One of the two functions is enough to lose: with only the other present, the backlight
    // counts as unavailable and set fails.
    mac.setDisplayServicesFunctions(true, false);
    EXPECT_FALSE(quor::Brightness::isAvailable());
    EXPECT_FALSE(set(SimMac::kBuiltInDisplay, 0.5f));
    mac.setDisplayServicesPresent(false);
    tp.reinstallMachine();
    EXPECT_EQ(quor::Brightness::get(SimMac::kBuiltInDisplay), std::nullopt);
}

TEST_F(Power, GammaTablesAndTheBuiltInReset) {
    EXPECT_EQ(quor::BuiltInDisplay::find(), SimMac::kBuiltInDisplay);
    mac.plugDisplay(SimMac::kExternalDisplay, false, 4);
    quorkit::GammaTable dim{{0, 0.1f, 0.2f, 0.3f}, {0, 0.1f, 0.2f, 0.3f}, {0, 0.1f, 0.2f, 0.3f}};
    // The table has four entries per channel, the same number the display was plugged in with.
    ASSERT_TRUE(quor::Gamma::apply(dim, SimMac::kExternalDisplay));
    EXPECT_EQ(quor::Gamma::current(SimMac::kExternalDisplay), dim);

    // Unequal channels are never sent.
    quorkit::GammaTable uneven{{0, 1}, {0}, {0, 1}};
    EXPECT_FALSE(quor::Gamma::apply(uneven, SimMac::kExternalDisplay));
    EXPECT_EQ(quor::Gamma::current(SimMac::kExternalDisplay), dim);

    // Keeps the original curve before it is halved. Without the dimming, the comparison after the
    // restore would pass even if nothing had been restored.
    auto builtIn = quor::Gamma::current(SimMac::kBuiltInDisplay);
    ASSERT_TRUE(builtIn);
    ASSERT_TRUE(quor::Gamma::apply(builtIn->scaled(0.5f), SimMac::kBuiltInDisplay));
    quor::DisplayCurves::restoreBuiltInOnly();
    EXPECT_EQ(mac.colorSyncRestores(), 1);
    EXPECT_EQ(quor::Gamma::current(SimMac::kBuiltInDisplay), builtIn);
    // The external display must still show its dimmed table after the restore, or resetting the
    // built-in one would make the other jump to full brightness.
    EXPECT_EQ(quor::Gamma::current(SimMac::kExternalDisplay), dim);

    mac.setGammaReadFails(SimMac::kExternalDisplay, true);
    EXPECT_EQ(quor::Gamma::current(SimMac::kExternalDisplay), std::nullopt);
    mac.setGammaCapacity(SimMac::kExternalDisplay, 0);
    EXPECT_EQ(quor::Gamma::current(SimMac::kExternalDisplay), std::nullopt);
}

TEST_F(Power, RestoreWithOnlyTheBuiltInDisplayReappliesNothing) {
    quor::DisplayCurves::restoreBuiltInOnly();
    EXPECT_EQ(mac.colorSyncRestores(), 1);
}

} // namespace
