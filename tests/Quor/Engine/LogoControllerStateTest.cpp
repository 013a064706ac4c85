// The controller's loaded settings, the move to the single switch, the on/off switch and the repair of what a
// crashed run left behind, against the simulated Mac on the virtual clock.
#include "Platform/Machine/BrightnessService.h"
#include "Quor/Engine/LogoController.h"
#include "Quor/Hardware/LogoHardware.h"
#include "QuorKit/FadeSpring.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/Quor/Engine/LogoControllerProbe.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace bs = platform::brightness;
using platform::Value;
using quor::Effect;
using quor::LogoController;
using quor::LogoControllerProbe;
using Quit = quor::LogoController::QuitWithLogoOff;
using Status = platform::LoginItems::Status;

constexpr double kInf = std::numeric_limits<double>::infinity();
// Both reach the preferences through storeNonFinite, since the ordinary setter turns such numbers
// down.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using enginetest::makeRingMachine;

// Switches the LED off in the service as the user's own setting would, leaving no trace in the write log.
void turnLogoOffInService(platform::SimMac& mac) {
    // Mode 0 is off and mode 2 is on, as the switch tests below check. A failing ASSERT here
    // leaves this helper but not the calling test, which would carry on with the LED still lit.
    ASSERT_TRUE(mac.setProperty(Value(int64_t{0}), bs::kBacklightMode));
    // Clearing the log makes the controller's own first write the first entry, which the prefix
    // and writesBefore checks rely on.
    mac.clearWrites();
}

// The service reports this applied luminance, whatever the LED does.
void reportNits(platform::SimMac& mac, std::optional<double> nits) {
    // No value and zero are different inputs: nullopt makes the whole property absent, while 0.0
    // still gives a dictionary holding a level of zero. The migration table has a case for each.
    if (!nits) {
        mac.overrideProperty(bs::kPwmState, std::nullopt);
        return;
    }
    mac.overrideProperty(bs::kPwmState, Value(Value::Dictionary{{bs::kAppliedNits, Value(*nits)}}));
}

// The preferences refuse a non-finite number, but the file behind them can still hold one (written by hand or
// by another program): put it straight into the store.
void storeNonFinite(const std::string& key, double value) {
    // The refusal is checked as well, so a setter that began to accept NaN or infinity would fail
    // here instead of quietly making the detour through the store pointless.
    EXPECT_FALSE(platform::defaults().set(key, Value(value)));
    EXPECT_TRUE(platform::defaults().store().write(key, Value(value)));
}

// The accepted whole-service writes, in order.
std::vector<std::pair<std::string, Value>> accepted(platform::SimMac& mac) {
    // Refused writes and those addressed to a keyboard are dropped, so the result can be shorter
    // than mac.writes(). Use the raw log when an attempt that failed matters.
    std::vector<std::pair<std::string, Value>> out;
    for (const auto& w : mac.writes())
        if (w.accepted && !w.keyboardId) out.emplace_back(w.key, w.value);
    return out;
}

// Builds the nested array, one inner array of doubles per row, that the mapping write must equal,
// so the expected mapping can be compared with the logged value by plain equality.
Value rowsValue(const quor::LogoHardware::Rows& rows) {
    Value::Array array;
    for (const auto& row : rows) {
        Value::Array cells;
        for (double v : row) cells.emplace_back(v);
        array.emplace_back(std::move(cells));
    }
    return Value(std::move(array));
}

// Records each change of the watched keys with how many service writes had been made by then, so a marker's
// removal can be placed within the repair's writes.
class PrefChanges {
public:
    // A change with present == false is a removal. writesBefore is an index into the raw log, so
    // refused and keyboard writes count too, and clearing the log restarts it from zero.
    struct Change {
        std::string key;
        bool present;
        size_t writesBefore;
    };

    // Create it after the markers are set; otherwise the first change recorded would be the
    // setting of the marker and not its removal. The callbacks hold this object's address and a
    // reference to the Mac, so the object has to stay where it is and the Mac has to outlive it.
    PrefChanges(platform::SimMac& mac, std::initializer_list<const char*> keys) {
        for (const char* key : keys) {
            std::string k = key;
            // The key is captured as its own string copy, because the callback runs long after
            // this loop iteration has ended.
            connections_.push_back(platform::defaults().observe(k, [this, &mac, k] {
                changes.push_back({k, platform::defaults().hasObject(k), mac.writes().size()});
            }));
        }
    }

    // The first change of the key, if any.
    std::optional<Change> first(const std::string& key) const {
        // Changes are appended as they are notified, so the first match is the earliest one. It is
        // returned as a copy and stays valid if the vector grows.
        for (const auto& c : changes)
            if (c.key == key) return c;
        return std::nullopt;
    }

    std::vector<Change> changes;

private:
    // Declared after `changes`, so the connections are destroyed first, while the vector their
    // callbacks append to still exists.
    std::vector<platform::Connection> connections_;
};

// Member order matters: tp is built before mac is bound to its member, and it is destroyed after
// the controller. The destructor also calls stop(), so a test that ends early still shuts its
// controller down while the simulated machine exists.
struct ControllerState : ::testing::Test {
    platform::testing::TestPlatform tp;
    platform::SimMac& mac = tp.mac;
    platform::Preferences& prefs = platform::defaults();
    std::shared_ptr<LogoController> c;

    ControllerState() { enginetest::withoutSound(tp); }
    ~ControllerState() override { stop(); }

    // Overwrites the previous pointer without shutting that controller down, so a test that starts
    // twice has to call stop() in between. Preferences and machine state carry over, which is how
    // a relaunch is played.
    LogoController& start() {
        c = LogoController::make();
        c->launch();
        return *c;
    }
    // Does nothing without a controller. It also runs for controllers that were never launched
    // (the Loading tests) and for one already shut down by its test, so shutdown() has to cope
    // with both.
    void stop() {
        if (c) c->shutdown();
        c.reset();
    }
    double t() const { return tp.clock.uptime(); }
};

// ---- Construction ------------------------------------------------------------------------------------------

struct LoadCase {
    // `arrange` runs before the controller is made and `expect` on a controller that has not been
    // launched, so a case sees what the constructor loaded and none of the launch work.
    const char* name;
    std::function<void(platform::testing::TestPlatform&)> arrange;
    std::function<void(LogoController&)> expect;
};

// Lets GoogleTest print the case's name in a failure message; without it the parameter would be
// shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const LoadCase& c) { return out << c.name; }

struct Loading : ControllerState, ::testing::WithParamInterface<LoadCase> {};

// Captures by value, because the table is built at static initialisation and the lambda runs only
// when its test does.
auto stored(const char* key, Value value) {
    return [key, value](platform::testing::TestPlatform&) { platform::defaults().set(key, value); };
}
// The system version has to be set before construction, since the loaded mode depends on it:
// "music" loads as music on 14.2 but as steady on 14.1.
auto onOs(platform::OsVersion os, const char* effect) {
    return [os, effect](platform::testing::TestPlatform& tp) {
        tp.mac.setOsVersion(os);
        platform::defaults().set("effect", effect);
    };
}
auto nothing() {
    return [](platform::testing::TestPlatform&) {};
}
auto effectIs(Effect e) {
    return [e](LogoController& c) { EXPECT_EQ(*c.effect, e) << c.effect->rawValue(); };
}
// Exact equality fits here, as the number is expected to come through unchanged or to be replaced
// by a default that doubles hold exactly.
auto logoIs(double v) {
    return [v](LogoController& c) { EXPECT_EQ(*c.logo, v); };
}
auto feelIs(double v) {
    return [v](LogoController& c) { EXPECT_EQ(*c.musicBetaFeel, v); };
}
auto speedIs(double v) {
    return [v](LogoController& c) { EXPECT_EQ(*c.breatheSpeed, v); };
}
auto ringIs(bool v) {
    return [v](LogoController& c) { EXPECT_EQ(*c.ringOn, v); };
}
auto quitIs(Quit q) {
    return [q](LogoController& c) { EXPECT_EQ(*c.quitWithLogoOff, q); };
}
auto lookIs(quorkit::ClosedLook l) {
    return [l](LogoController& c) { EXPECT_EQ(*c.closedLook, l); };
}
auto loginAs(Status s) {
    return [s](platform::testing::TestPlatform& tp) { tp.loginItems.setStatus(s); };
}
auto openAtLoginIs(bool v) {
    return [v](LogoController& c) { EXPECT_EQ(*c.openAtLogin, v); };
}
auto onBatteryIs(bool v) {
    return [v](LogoController& c) { EXPECT_EQ(LogoControllerProbe(c).onBattery(), v); };
}

const LoadCase kLoadCases[] = {
    // The mode: exact raw values, musicBeta as music, music only where the system-audio tap exists.
    {"musicBetaOnMacOS15LoadsMusic", onOs({15, 0, 0}, "musicBeta"), effectIs(Effect::music)},
    {"musicBetaOnMacOS14_1LoadsSteady", onOs({14, 1, 0}, "musicBeta"), effectIs(Effect::steady)},
    {"musicOnMacOS14_1LoadsSteady", onOs({14, 1, 0}, "music"), effectIs(Effect::steady)},
    {"musicOnMacOS14_2LoadsMusic", onOs({14, 2, 0}, "music"), effectIs(Effect::music)},
    {"capitalisedMusicLoadsSteady", onOs({15, 0, 0}, "Music"), effectIs(Effect::steady)},
    {"breatheLoadsBreathe", stored("effect", "breathe"), effectIs(Effect::breathe)},
    {"agentsLoadsAgents", stored("effect", "agents"), effectIs(Effect::agents)},
    {"numberUnderEffectLoadsSteady", stored("effect", Value(3)), effectIs(Effect::steady)},
    {"missingEffectLoadsSteady", nothing(), effectIs(Effect::steady)},

    // Numbers: the feel is clamped, the speed and the brightness are not.
    {"feelAboveOneLoadsOne", stored("musicBetaFeel", Value(3.0)), feelIs(1.0)},
    {"feelBelowZeroLoadsZero", stored("musicBetaFeel", Value(-2.0)), feelIs(0.0)},
    {"feelKeptInRange", stored("musicBetaFeel", Value(0.8)), feelIs(0.8)},
    {"missingFeelLoadsStandard", nothing(), feelIs(0.5)},
    {"nanFeelLoadsStandard", [](auto&) { storeNonFinite("musicBetaFeel", kNaN); }, feelIs(0.5)},
    {"breatheSpeedThreeLoadsThree", stored("breatheSpeed", Value(3.0)), speedIs(3.0)},
    {"missingBreatheSpeedLoadsDefault", nothing(), speedIs(Effect::defaultBreatheSpeed)},
    {"textBreatheSpeedLoadsDefault", stored("breatheSpeed", "fast"), speedIs(Effect::defaultBreatheSpeed)},
    {"infiniteBreatheSpeedLoadsDefault", [](auto&) { storeNonFinite("breatheSpeed", kInf); },
     speedIs(Effect::defaultBreatheSpeed)},
    {"logoAboveOneLoadsUnclamped", stored("logo", Value(1.7)), logoIs(1.7)},
    {"integerLogoLoadsAsNumber", stored("logo", Value(0)), logoIs(0.0)},
    {"textUnderLogoLoadsFull", stored("logo", "0.4"), logoIs(1.0)},
    {"missingLogoLoadsFull", nothing(), logoIs(1.0)},
    {"infiniteLogoLoadsFull", [](auto&) { storeNonFinite("logo", -kInf); }, logoIs(1.0)},
    {"nanMusicIntensityLoadsHalf", [](auto&) { storeNonFinite("musicIntensity", kNaN); },
     [](LogoController& c) { EXPECT_EQ(*c.musicIntensity, 0.5); }},

    // The ring's switch: only a Bool counts.
    {"missingRingOnIsOn", nothing(), ringIs(true)},
    {"ringOnFalseIsOff", stored("ringOn", false), ringIs(false)},
    {"ringOnTrueIsOn", stored("ringOn", true), ringIs(true)},
    {"ringOnZeroIsNotABool", stored("ringOn", Value(0)), ringIs(true)},
    {"ringOnTextIsNotABool", stored("ringOn", "NO"), ringIs(true)},

    {"quitKeepOff", stored("quitWithLogoOff", "keepOff"), quitIs(Quit::keepOff)},
    {"quitTurnOn", stored("quitWithLogoOff", "turnOn"), quitIs(Quit::turnOn)},
    {"quitCapitalisedAsks", stored("quitWithLogoOff", "TurnOn"), quitIs(Quit::ask)},
    {"quitMissingAsks", nothing(), quitIs(Quit::ask)},

    {"closedLookSleepLight", stored("closedLook", "sleepLight"), lookIs(quorkit::ClosedLook::sleepLight)},
    {"closedLookCapitalisedIsSame", stored("closedLook", "SleepLight"), lookIs(quorkit::ClosedLook::same)},
    {"closedLookMissingIsSame", nothing(), lookIs(quorkit::ClosedLook::same)},

    {"litClosedOnPowerOnlyTrue", stored("litClosedOnPowerOnly", true),
     [](LogoController& c) { EXPECT_TRUE(*c.closedOnPowerOnly); }},
    {"litClosedOnPowerOnlyMissing", nothing(), [](LogoController& c) { EXPECT_FALSE(*c.closedOnPowerOnly); }},

    {"loginItemEnabledOpensAtLogin", loginAs(Status::enabled), openAtLoginIs(true)},
    {"loginItemAwaitingApprovalDoesNot", loginAs(Status::requiresApproval), openAtLoginIs(false)},
    {"loginItemNotRegisteredDoesNot", loginAs(Status::notRegistered), openAtLoginIs(false)},

    {"ledMachineHasLogo", nothing(), [](LogoController& c) { EXPECT_TRUE(*c.hasLogo); }},
    {"ringMachineHasNoLogo", [](auto& tp) { makeRingMachine(tp.mac); },
     [](LogoController& c) {
         EXPECT_FALSE(*c.hasLogo);
         // On a ring machine isOn() follows the ring's switch. Nothing is stored here, so that
         // switch has its default, on; only launching for the first time turns it off.
         EXPECT_EQ(c.isOn(), *c.ringOn);
     }},

    {"onBatteryPower", [](auto& tp) { tp.mac.setOnBattery(true); }, onBatteryIs(true)},
    {"onAdapterPower", [](auto& tp) { tp.mac.setOnBattery(false); }, onBatteryIs(false)},
    {"noPowerSourceTypeIsNotBattery", [](auto& tp) { tp.mac.setProvidingSourceType(std::nullopt); },
     onBatteryIs(false)},
};

TEST_P(Loading, ReadsTheSettingAndTouchesNothing) {
    GetParam().arrange(tp);
    // Taken after `arrange`, so the case's own stored value belongs to the baseline and any
    // difference later comes from the controller. It is a copy, not a view of the live store.
    auto before = *prefs.store().snapshot();

    // Made directly and not through start(), which would also launch it and run the migration.
    c = LogoController::make();
    GetParam().expect(*c);

    // Nothing runs before launch: no write now, none later, and the migration has not happened.
    tp.loop.advance(5);
    EXPECT_TRUE(mac.writes().empty());
    EXPECT_EQ(*prefs.store().snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Settings, Loading, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The move to the single switch -------------------------------------------------------------------------

struct LedMigrationCase {
    // `expected` is evaluated after `arrange` but before the launch, so it can read the service's
    // level before the controller has written anything.
    const char* name;
    std::function<void(platform::SimMac&)> arrange;
    // The brightness the steady light should start at; nullopt: the stored one stays.
    std::function<std::optional<double>(platform::SimMac&)> expected;
};

std::ostream& operator<<(std::ostream& out, const LedMigrationCase& c) { return out << c.name; }

struct LedMigration : ControllerState, ::testing::WithParamInterface<LedMigrationCase> {};

auto reported(std::optional<double> nits) {
    return [nits](platform::SimMac& mac) { reportNits(mac, nits); };
}
// Brightness is logarithmic in nits, with 0 at 12.5. For 200 nits: ln(200 / 12.5) = 2.7726,
// divided by 4.3820 gives about 0.6327. 2000 nits gives about 1.158 and is clamped to 1; 5 nits
// gives a negative number and is clamped to 0. The divisor is about 1.9e-6 less than ln 80.
auto brightnessOf(double nits) {
    return [nits](platform::SimMac&) -> std::optional<double> {
        return std::clamp(std::log(nits / 12.5) / 4.382024735066867, 0.0, 1.0);
    };
}
// nullopt tells the test to expect the stored 0.3 unchanged.
auto keepsStored() {
    return [](platform::SimMac&) -> std::optional<double> { return std::nullopt; };
}

// A reported level of 0.0 must be caught before the formula: its logarithm is minus infinity,
// which the clamp would turn into brightness 0, whereas the stored brightness is expected to stay.
// A low but positive level such as 5 nits does go through the formula and gives 0.
const LedMigrationCase kLedMigrationCases[] = {
    {"takesTheReportedLevel", reported(200.0), brightnessOf(200.0)},
    {"clampsBrightLevelsToFull", reported(2000.0), brightnessOf(2000.0)},
    {"clampsDimLevelsToZero", reported(5.0), brightnessOf(5.0)},
    {"takesWhatTheServiceShowsNow", [](platform::SimMac&) {},
     [](platform::SimMac& mac) -> std::optional<double> { return brightnessOf(mac.led().appliedNits)(mac); }},
    {"noLevelKeepsTheBrightness", reported(0.0), keepsStored()},
    {"noPwmStateKeepsTheBrightness", reported(std::nullopt), keepsStored()},
    {"logoOffKeepsTheBrightness",
     [](platform::SimMac& mac) {
         turnLogoOffInService(mac);
         // A usable level is reported although the LED is off, so it is the off state, not a
         // missing level, that has to keep the stored brightness.
         reportNits(mac, 200.0);
     },
     keepsStored()},
};

TEST_P(LedMigration, FirstStartIsSteadyAtTheSystemsBrightness) {
    // Both values differ from the defaults (steady and 1.0), so a setting that was kept can be
    // told from one that was lost and loaded afresh.
    prefs.set("effect", "breathe");
    prefs.set("logo", 0.3);
    GetParam().arrange(mac);
    // Read before start(), because the controller's own output could change the level the service
    // shows.
    std::optional<double> expected = GetParam().expected(mac);

    start();

    // The migration leaves this key behind as its mark; a later launch that finds it skips the
    // move.
    EXPECT_TRUE(prefs.boolFor("oneSwitch"));
    EXPECT_EQ(*c->effect, Effect::steady);
    EXPECT_EQ(prefs.stringFor("effect"), "steady");
    if (expected) {
        // Tight enough to tell the level chain's exponent from ln 80.
        EXPECT_NEAR(*c->logo, *expected, 1e-12);
        EXPECT_NEAR(prefs.doubleFor("logo"), *expected, 1e-12);
    } else {
        // Compared exactly: the stored number must not have taken a round trip through the level
        // formula.
        EXPECT_EQ(*c->logo, 0.3);
        EXPECT_EQ(prefs.doubleFor("logo"), 0.3);
    }
    // The ring's switch is not the LED machine's business.
    EXPECT_FALSE(prefs.hasObject("ringOn"));
    EXPECT_TRUE(*c->ringOn);
}

INSTANTIATE_TEST_SUITE_P(OneSwitch, LedMigration, ::testing::ValuesIn(kLedMigrationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A missing "ringOn" loads as true, so the false seen after launch, in the property and in the
// store, can only come from the migration. The LED machine gets no such write.
TEST_F(ControllerState, RingFirstStartSwitchesTheRingOff) {
    makeRingMachine(mac);
    prefs.set("effect", "breathe");

    start();
    LogoControllerProbe p(*c);

    EXPECT_FALSE(*c->ringOn);
    EXPECT_EQ(prefs.object("ringOn"), Value(false));
    EXPECT_EQ(*c->effect, Effect::steady);
    EXPECT_EQ(prefs.stringFor("effect"), "steady");
    EXPECT_TRUE(prefs.boolFor("oneSwitch"));
    EXPECT_FALSE(c->isOn());
    // With the ring switched off there is nothing to animate, so the frame loop must not be left
    // running after launch.
    EXPECT_FALSE(p.frameRuns());
    // The brightness is the LED's business.
    EXPECT_FALSE(prefs.hasObject("logo"));
}

// Runs each test once on an LED machine (false) and once on a ring machine (true), for the rules
// of the migration that both share.
struct Machines : ControllerState, ::testing::WithParamInterface<bool> {
    bool ring() const { return GetParam(); }
    void arrange() {
        // The LED machine reports 200 nits, so a migration that ran by mistake would show: it
        // would replace a stored 0.3 with about 0.6327.
        if (ring()) makeRingMachine(mac);
        else reportNits(mac, 200.0);
    }
};

// The first start migrates and sets "oneSwitch"; the second must then take the stored settings as
// they are. Even the old "enabled" key stays in place, since it is handled only as part of the
// migration.
TEST_P(Machines, SecondStartLeavesTheSettingsAlone) {
    arrange();
    start();
    // Shuts the first controller down before the preferences are edited, so the edits are seen
    // only by the next one.
    stop();
    ASSERT_TRUE(prefs.boolFor("oneSwitch"));

    // The user then picks a mode, a brightness and switches the ring on; an old setting shows up again.
    prefs.set("effect", "breathe");
    prefs.set("logo", 0.3);
    prefs.set("ringOn", true);
    prefs.set("enabled", false);

    start();
    EXPECT_EQ(*c->effect, Effect::breathe);
    EXPECT_EQ(prefs.stringFor("effect"), "breathe");
    EXPECT_EQ(*c->logo, 0.3);
    EXPECT_EQ(prefs.doubleFor("logo"), 0.3);
    EXPECT_TRUE(*c->ringOn);
    EXPECT_EQ(prefs.object("ringOn"), Value(true));
    EXPECT_TRUE(prefs.hasObject("enabled"));
}

// A stored "enabled" of true counts as already in use: the move is marked done and the old key
// dropped, but mode and brightness survive. "ringOn" is not written either; the ring is on merely
// because a missing key loads as true.
TEST_P(Machines, EnabledBeforeKeepsTheModeAndDropsTheOldSetting) {
    arrange();
    prefs.set("enabled", true);
    prefs.set("effect", "breathe");
    prefs.set("logo", 0.3);

    start();
    EXPECT_FALSE(prefs.hasObject("enabled"));
    EXPECT_TRUE(prefs.boolFor("oneSwitch"));
    EXPECT_EQ(*c->effect, Effect::breathe);
    EXPECT_EQ(prefs.stringFor("effect"), "breathe");
    EXPECT_EQ(*c->logo, 0.3);
    EXPECT_EQ(prefs.doubleFor("logo"), 0.3);
    EXPECT_TRUE(*c->ringOn);
    EXPECT_FALSE(prefs.hasObject("ringOn"));
}

// "enabled" of false is treated like no key at all: the mode goes to steady, and a ring machine
// ends with its ring off. The LED machine's ringOn keeps its default of true, hence the negation
// in the last check.
TEST_P(Machines, EnabledFalseIsRemovedAndMigrates) {
    arrange();
    prefs.set("enabled", false);
    prefs.set("effect", "breathe");

    start();
    EXPECT_FALSE(prefs.hasObject("enabled"));
    EXPECT_EQ(*c->effect, Effect::steady);
    EXPECT_EQ(*c->ringOn, !ring());
}

INSTANTIATE_TEST_SUITE_P(OneSwitch, Machines, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ring" : "led"; });

// ---- On and off --------------------------------------------------------------------------------------------

TEST_F(ControllerState, SetOnOnTheLedMachineSwitchesTheService) {
    start();
    LogoControllerProbe p(*c);
    ASSERT_TRUE(c->isOn());
    ASSERT_TRUE(p.directRuns());
    mac.clearWrites();

    // Already on, so the call must return before writing anything, neither to the service nor to
    // "logoTurnedOff".
    c->setOn(true);
    EXPECT_TRUE(mac.writes().empty());
    EXPECT_FALSE(prefs.hasObject("logoTurnedOff"));

    c->setOn(false);
    auto writes = accepted(mac);
    ASSERT_FALSE(writes.empty());
    // Only the first write is pinned down: the switch itself has to lead, and whatever the output
    // sends as it stops may follow.
    EXPECT_EQ(writes.front(), std::make_pair(std::string(bs::kBacklightMode), Value(int64_t{0})));
    EXPECT_TRUE(*c->logoOff);
    EXPECT_FALSE(c->isOn());
    EXPECT_EQ(prefs.object("logoTurnedOff"), Value(true));
    EXPECT_EQ(prefs.object("controlLogoOn"), Value(false));
    EXPECT_EQ(mac.led().mode, 0);
    // The output follows the switch.
    EXPECT_FALSE(p.directRuns());

    // Already off: nothing more is written.
    mac.clearWrites();
    c->setOn(false);
    EXPECT_TRUE(mac.writes().empty());

    c->setOn(true);
    writes = accepted(mac);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), std::make_pair(std::string(bs::kBacklightMode), Value(int64_t{2})));
    EXPECT_TRUE(c->isOn());
    EXPECT_TRUE(p.directRuns());
    EXPECT_EQ(prefs.object("logoTurnedOff"), Value(false));
    EXPECT_EQ(prefs.object("controlLogoOn"), Value(true));
    // The ring's switch stays out of it.
    EXPECT_TRUE(*c->ringOn);
    EXPECT_FALSE(prefs.hasObject("ringOn"));
}

// The same setOn() call goes to a different switch here: the ring's own setting and the frame
// loop, with the service's backlight mode left out.
TEST_F(ControllerState, SetOnOnTheRingMachineSwitchesTheRing) {
    makeRingMachine(mac);
    start(); // the first start leaves the ring off
    LogoControllerProbe p(*c);
    ASSERT_FALSE(c->isOn());
    // Removed from the store only; the controller still holds false. A redundant setOn(false) that
    // wrote anyway would then show up by bringing the key back.
    prefs.remove("ringOn");
    mac.clearWrites();

    c->setOn(false);
    EXPECT_FALSE(prefs.hasObject("ringOn"));

    c->setOn(true);
    EXPECT_TRUE(*c->ringOn);
    EXPECT_TRUE(c->isOn());
    EXPECT_EQ(prefs.object("ringOn"), Value(true));
    EXPECT_TRUE(p.frameRuns());

    c->setOn(false);
    EXPECT_FALSE(*c->ringOn);
    EXPECT_EQ(prefs.object("ringOn"), Value(false));
    EXPECT_FALSE(p.frameRuns());

    // The service's switch is never touched, and the LED's settings stay as they were.
    for (const auto& w : mac.writes()) EXPECT_NE(w.key, bs::kBacklightMode);
    EXPECT_FALSE(*c->logoOff);
    EXPECT_FALSE(prefs.hasObject("logoTurnedOff"));
    EXPECT_FALSE(prefs.hasObject("controlLogoOn"));
}

// setLogoTurnedOff() does not return early when the state already matches, unlike setOn(). A
// repeat writes the service and "logoTurnedOff" again and notifies `changed` again, so two calls
// count two changes; the widget's key and the control reload are tied to a real change and happen
// once.
TEST_F(ControllerState, TurningOffTwiceWritesTwiceButPublishesOnce) {
    start();
    mac.clearWrites();
    int changes = 0;
    auto counted = c->logoOff.changed.connect([&](const bool&) { ++changes; });

    c->setLogoTurnedOff(true);
    EXPECT_EQ(accepted(mac).front(), std::make_pair(std::string(bs::kBacklightMode), Value(int64_t{0})));
    EXPECT_TRUE(*c->logoOff);
    EXPECT_EQ(prefs.object("logoTurnedOff"), Value(true));
    EXPECT_EQ(prefs.object("controlLogoOn"), Value(false));
    EXPECT_EQ(tp.controlCenter.reloads(), std::vector<std::string>{platform::controls::kLogoKind});
    EXPECT_EQ(changes, 1);

    // Someone else set the widget's state and the stored switch in between: the second call puts back only
    // its own key.
    prefs.set("controlLogoOn", true);
    prefs.remove("logoTurnedOff");
    mac.clearWrites();

    c->setLogoTurnedOff(true);
    auto writes = accepted(mac);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), std::make_pair(std::string(bs::kBacklightMode), Value(int64_t{0})));
    EXPECT_EQ(prefs.object("logoTurnedOff"), Value(true));
    EXPECT_EQ(prefs.object("controlLogoOn"), Value(true));
    EXPECT_EQ(tp.controlCenter.reloads().size(), 1u);
    EXPECT_TRUE(*c->logoOff);
    // The value was true before and after, yet observers are told a second time.
    EXPECT_EQ(changes, 2);
}

// The parameter pairs a system version with whether the control is reloaded on it.
struct ControlCentre : ControllerState, ::testing::WithParamInterface<std::pair<platform::OsVersion, bool>> {};

TEST_P(ControlCentre, ReloadsTheControlOnlyFromMacOS26) {
    auto [os, reloads] = GetParam();
    mac.setOsVersion(os);
    start();
    // Launching must not reload the control, or the counts below would include it.
    ASSERT_TRUE(tp.controlCenter.reloads().empty());

    c->setLogoTurnedOff(true);
    c->setLogoTurnedOff(false);

    std::vector<std::string> expected;
    // One reload for each of the two switches; below version 26 the expected list stays empty.
    // 25.9.9 and 26.0.0 hold the boundary from both sides.
    if (reloads) expected.assign(2, platform::controls::kLogoKind);
    EXPECT_EQ(tp.controlCenter.reloads(), expected);
    // The widget's stored state follows on every system.
    EXPECT_EQ(prefs.object("controlLogoOn"), Value(true));
}

INSTANTIATE_TEST_SUITE_P(OnOff, ControlCentre,
                         ::testing::Values(std::pair{platform::OsVersion{15, 7, 0}, false},
                                           std::pair{platform::OsVersion{25, 9, 9}, false},
                                           std::pair{platform::OsVersion{26, 0, 0}, true},
                                           std::pair{platform::OsVersion{26, 1, 0}, true}),
                         [](const auto& info) {
                             // The patch number is left out of the name, so two versions that
                             // differ only there would give the same test name.
                             return "macOS" + std::to_string(info.param.first.major) + "_" +
                                    std::to_string(info.param.first.minor);
                         });

// Covers two ways to fail: the service refuses the write, which leaves an entry in its log, or
// there is no client to send it, which leaves none. `attempted` tells them apart.
struct FailedSwitchCase {
    const char* name;
    bool startOff;
    std::function<void(platform::testing::TestPlatform&)> breakService;
    bool attempted; // the refused write is in the service's log
};

std::ostream& operator<<(std::ostream& out, const FailedSwitchCase& c) { return out << c.name; }

struct FailedSwitch : ControllerState, ::testing::WithParamInterface<FailedSwitchCase> {};

auto refused() {
    return [](platform::testing::TestPlatform& tp) { tp.mac.setRefused(bs::kBacklightMode, true); };
}
auto noClient() {
    return [](platform::testing::TestPlatform& tp) {
        tp.mac.setFrameworkPresent(false);
        tp.reinstallMachine();
    };
}

const FailedSwitchCase kFailedSwitchCases[] = {
    {"refusedOff", false, refused(), true},
    {"refusedOn", true, refused(), true},
    {"noClientOff", false, noClient(), false},
    {"noClientOn", true, noClient(), false},
};

TEST_P(FailedSwitch, ChangesNothingAndSnapsTheSwitchBack) {
    const auto& param = GetParam();
    if (param.startOff) turnLogoOffInService(mac);
    start();
    ASSERT_EQ(*c->logoOff, param.startOff);
    // Broken only after the launch, so the controller has loaded the true state and the failure
    // hits just the switch under test.
    param.breakService(tp);
    mac.clearWrites();
    // The whole store is compared afterwards, so a failed switch may not leave a change under any
    // key, not merely the two it normally writes.
    auto before = *prefs.store().snapshot();
    size_t reloads = tp.controlCenter.reloads().size();

    std::vector<bool> published;
    auto seen = c->logoOff.changed.connect([&](const bool& off) { published.push_back(off); });
    c->setLogoTurnedOff(!param.startOff);

    // Exactly one notification, carrying the old value. The property never changed, but whatever
    // displays it has already moved to the new position and needs telling to go back.
    EXPECT_EQ(published, std::vector<bool>{param.startOff});
    EXPECT_EQ(*c->logoOff, param.startOff);
    EXPECT_EQ(*prefs.store().snapshot(), before);
    EXPECT_EQ(tp.controlCenter.reloads().size(), reloads);
    EXPECT_TRUE(mac.writtenKeys().empty());
    // writes() keeps refused attempts while writtenKeys() leaves them out, so a refused switch
    // shows one entry here and none in the line above.
    EXPECT_EQ(mac.writes().size(), param.attempted ? 1u : 0u);
    EXPECT_EQ(mac.led().mode, param.startOff ? 0 : 2);
}

INSTANTIATE_TEST_SUITE_P(OnOff, FailedSwitch, ::testing::ValuesIn(kFailedSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Crash repair ------------------------------------------------------------------------------------------

// The pulse's end and the mapping given back, as the repair writes them.
std::vector<std::pair<std::string, Value>> pulseRepair(bool switchOn) {
    // The order is part of the expectation, as lists are compared element by element. There are
    // nine writes with the switch and eight without.
    const auto& spring = quorkit::FadeSpring::apple;
    std::vector<std::pair<std::string, Value>> w{
        {bs::kSpringMass, Value(1.0)},
        {bs::kSpringStiffness, Value(spring.stiffness)},
        {bs::kSpringDamping, Value(spring.damping)},
        {bs::kSpringVelocity, Value(spring.velocity)},
        {bs::kPowerStateEvent, Value(int64_t{2})},
        {bs::kFadeDuration, Value(0.0)},
    };
    // Left out when the user had turned the LED off, so that repairing a crash does not light it
    // again.
    if (switchOn) w.emplace_back(bs::kBacklightMode, Value(int64_t{2}));
    // The mapping comes after the pulse has been ended and just before the closing power event.
    // The markers may go only after that last write.
    w.emplace_back(bs::kNitsMapping, rowsValue(quor::LogoHardware::appleMapping()));
    w.emplace_back(bs::kPowerStateEvent, Value(int64_t{1}));
    return w;
}

// Sent at the launch instant; kLightAgain follows 0.01 s later and sets the fade duration back to
// 0.
const std::vector<std::pair<std::string, Value>> kGoDark{
    {bs::kFadeDuration, Value(0.3)},
    {bs::kPowerStateEvent, Value(int64_t{4})},
};
const std::vector<std::pair<std::string, Value>> kLightAgain{
    {bs::kPowerStateEvent, Value(int64_t{2})},
    {bs::kFadeDuration, Value(0.0)},
};

std::vector<std::pair<std::string, Value>> prefix(const std::vector<std::pair<std::string, Value>>& all, size_t n) {
    // Limiting n to the list's size keeps the iterator in range. A log that is too short yields a
    // shorter list, which then fails an equality check instead of reading past the end.
    return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(n, all.size()))};
}

struct CrashRepair : ControllerState {
    // The accepted writes made after the launch instant, up to `until` seconds later.
    std::vector<std::pair<std::string, Value>> writesAfter(double launchedAt, double until) {
        // The window leaves out the launch instant itself and includes its end, with 1e-9 s of
        // slack for rounding. `launchedAt` has to be read before start(). Callers pass 0.02, which
        // takes in the delayed pair and ignores the ordinary output after it.
        std::vector<std::pair<std::string, Value>> out;
        for (const auto& w : mac.writes())
            if (w.accepted && w.at > launchedAt + 1e-9 && w.at <= launchedAt + until + 1e-9) {
                // Besides collecting, this checks the timing: a write inside the window that is
                // not at launch + 0.01 s fails the test.
                EXPECT_NEAR(w.at, launchedAt + 0.01, 1e-6) << w.key;
                out.emplace_back(w.key, w.value);
            }
        return out;
    }
};

struct PulseCase {
    const char* name;
    std::vector<const char*> markers;
    bool logoOff;
};

std::ostream& operator<<(std::ostream& out, const PulseCase& c) { return out << c.name; }

struct PulseRepair : CrashRepair, ::testing::WithParamInterface<PulseCase> {};

// Either marker alone calls for the full repair. With both set they are expected to go after the
// same nine writes.
const PulseCase kPulseCases[] = {
    {"pulsing", {"pulsing"}, false},
    {"levelOverridden", {"logoLevelOverridden"}, false},
    {"both", {"pulsing", "logoLevelOverridden"}, false},
    {"pulsingWhileTurnedOff", {"pulsing"}, true},
};

TEST_P(PulseRepair, EndsThePulseRestoresTheMappingThenRemovesTheMarkers) {
    const auto& param = GetParam();
    // Also empties the write log, so writesBefore counts from zero in the case that starts turned
    // off.
    if (param.logoOff) turnLogoOffInService(mac);
    for (const char* marker : param.markers) prefs.set(marker, true);
    PrefChanges changes(mac, {"pulsing", "logoLevelOverridden"});

    start();

    auto expected = pulseRepair(!param.logoOff);
    auto writes = accepted(mac);
    // Only the start of the log is compared, because the normal steady output follows the repair.
    EXPECT_EQ(prefix(writes, expected.size()), expected);
    EXPECT_EQ(mac.led().mode, param.logoOff ? 0 : 2);
    // Each marker goes once the mapping is back, not before.
    for (const char* marker : param.markers) {
        auto removed = changes.first(marker);
        ASSERT_TRUE(removed) << marker;
        EXPECT_FALSE(removed->present) << marker;
        // Equality against the raw log also shows that nothing else, not even a refused write,
        // came between the repair and the removal.
        EXPECT_EQ(removed->writesBefore, expected.size()) << marker;
    }
}

INSTANTIATE_TEST_SUITE_P(Launch, PulseRepair, ::testing::ValuesIn(kPulseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CrashRepair, NoMarkersNoRepair) {
    double launchedAt = t();
    start();
    // Goes past the 0.01 s at which a delayed second half of a repair would be sent.
    tp.loop.advance(0.05);
    auto writes = accepted(mac);
    // Neither the pulse's end nor the dark-then-light pair.
    EXPECT_NE(prefix(writes, 4), prefix(pulseRepair(true), 4));
    EXPECT_NE(prefix(writes, 2), kGoDark);
    EXPECT_TRUE(writesAfter(launchedAt, 0.02).empty());
    EXPECT_TRUE(mac.backlightWrites().empty());
}

// The repair is split over time: the dark pair goes out during launch, the light pair from a timer
// 0.01 s later. The marker is already gone after the first half, so the second half depends on the
// timer or on shutdown.
TEST_F(CrashRepair, DirectMusicGoesDarkThenLightsAtTheServicesLevel) {
    prefs.set("directMusic", true);
    double launchedAt = t();

    start();
    EXPECT_EQ(prefix(accepted(mac), 2), kGoDark);
    EXPECT_FALSE(prefs.hasObject("directMusic"));
    EXPECT_TRUE(writesAfter(launchedAt, 0.02).empty());

    tp.loop.advance(0.05);
    EXPECT_EQ(writesAfter(launchedAt, 0.02), kLightAgain);
    EXPECT_TRUE(mac.led().lit);
}

// Shutdown ends the engine's timers; a repair still halfway through is finished then, not left dark.
TEST_F(CrashRepair, DirectMusicRepairFinishesAtAnEarlyShutdown) {
    prefs.set("directMusic", true);
    start();
    ASSERT_EQ(prefix(accepted(mac), 2), kGoDark);
    // Leaves only what shutdown writes, so the light pair cannot be credited to the launch.
    mac.clearWrites();

    c->shutdown();
    auto writes = accepted(mac);
    // Guards the iterator arithmetic below, which would start before the beginning of a shorter
    // list.
    ASSERT_GE(writes.size(), kLightAgain.size());
    // The pair has to come last: other writes may precede it during shutdown, but none may follow
    // and undo it.
    EXPECT_EQ(decltype(writes)(writes.end() - static_cast<std::ptrdiff_t>(kLightAgain.size()), writes.end()),
              kLightAgain);
    EXPECT_TRUE(mac.led().lit);

    mac.clearWrites();
    // Passes the moment the timer would have fired, to show that the pair is not sent a second
    // time after shutdown.
    tp.loop.advance(0.05);
    EXPECT_TRUE(mac.writes().empty());
}

// Lighting again would overrule the user's own off switch, so neither half is sent and mode 0
// stays.
TEST_F(CrashRepair, DirectMusicWhileTurnedOffOnlyDropsTheMarker) {
    turnLogoOffInService(mac);
    prefs.set("directMusic", true);
    double launchedAt = t();

    start();
    tp.loop.advance(0.05);
    EXPECT_FALSE(prefs.hasObject("directMusic"));
    EXPECT_NE(prefix(accepted(mac), 2), kGoDark);
    EXPECT_TRUE(writesAfter(launchedAt, 0.02).empty());
    EXPECT_EQ(mac.led().mode, 0);
}

TEST_F(CrashRepair, PulseIsRepairedBeforeTheDarkThenLightPair) {
    prefs.set("pulsing", true);
    prefs.set("directMusic", true);
    PrefChanges changes(mac, {"pulsing", "directMusic"});
    double launchedAt = t();

    start();
    tp.loop.advance(0.05);

    auto pulse = pulseRepair(true);
    auto expected = pulse;
    // Nine pulse writes followed by the dark pair, eleven in a row at the launch instant. The
    // light pair is checked separately because it comes later.
    expected.insert(expected.end(), kGoDark.begin(), kGoDark.end());
    EXPECT_EQ(prefix(accepted(mac), expected.size()), expected);
    EXPECT_EQ(writesAfter(launchedAt, 0.02), kLightAgain);
    // The pulse's marker goes once its repair is written, the music's before its pair is sent.
    ASSERT_TRUE(changes.first("pulsing"));
    EXPECT_EQ(changes.first("pulsing")->writesBefore, pulse.size());
    ASSERT_TRUE(changes.first("directMusic"));
    // Both markers show nine writes, which places this removal between the last pulse write and
    // the first write of the dark pair.
    EXPECT_EQ(changes.first("directMusic")->writesBefore, pulse.size());
    EXPECT_FALSE(prefs.hasObject("directMusic"));
}

// With no client there is nothing to repair, but markers left behind would ask for the repair
// again at the next launch, so they are removed even though no write was made.
TEST_F(CrashRepair, WithoutTheClientTheMarkersStillGo) {
    mac.setFrameworkPresent(false);
    tp.reinstallMachine();
    prefs.set("pulsing", true);
    prefs.set("logoLevelOverridden", true);
    prefs.set("directMusic", true);
    PrefChanges changes(mac, {"pulsing", "logoLevelOverridden", "directMusic"});

    start();
    tp.loop.advance(0.05);

    EXPECT_TRUE(mac.writes().empty());
    for (const char* marker : {"pulsing", "logoLevelOverridden", "directMusic"}) {
        auto removed = changes.first(marker);
        ASSERT_TRUE(removed) << marker;
        EXPECT_FALSE(removed->present) << marker;
    }
    EXPECT_FALSE(prefs.hasObject("directMusic"));
}

TEST_F(CrashRepair, RestoreScreenPutsTheBuiltInBacklightBack) {
    prefs.set("restoreScreen", 0.4);
    // Baseline for the count of exactly one restore checked after the launch.
    ASSERT_EQ(mac.colorSyncRestores(), 0);

    start();

    auto backlight = mac.backlightWrites();
    ASSERT_FALSE(backlight.empty());
    // The preference holds a double and the backlight takes a float, so the comparison uses 0.4f;
    // the double 0.4 would not be equal to it.
    EXPECT_EQ(backlight.front(), std::make_pair(platform::SimMac::kBuiltInDisplay, 0.4f));
    EXPECT_EQ(mac.colorSyncRestores(), 1);
    EXPECT_FALSE(prefs.hasObject("restoreScreen"));
}

// The stored level is the only record of what to restore, so without the display it has to stay in
// the preferences until a launch finds the display again.
TEST_F(CrashRepair, RestoreScreenWaitsForABuiltInDisplay) {
    prefs.set("restoreScreen", 0.4);
    mac.unplugDisplay(platform::SimMac::kBuiltInDisplay);
    // Lets the unplugging be delivered before the controller starts, so the launch already sees a
    // machine without the built-in display.
    tp.loop.runPending();

    start();
    tp.loop.advance(1);

    EXPECT_TRUE(mac.backlightWrites().empty());
    EXPECT_EQ(mac.colorSyncRestores(), 0);
    EXPECT_EQ(prefs.object("restoreScreen"), Value(0.4));
    stop();

    // A later launch with the screen back finishes the job.
    mac.plugDisplay(platform::SimMac::kBuiltInDisplay, true);
    tp.loop.runPending();
    start();
    auto backlight = mac.backlightWrites();
    ASSERT_FALSE(backlight.empty());
    EXPECT_EQ(backlight.front(), std::make_pair(platform::SimMac::kBuiltInDisplay, 0.4f));
    EXPECT_FALSE(prefs.hasObject("restoreScreen"));
}

// Text is not parsed as a number, even when it reads like one. The value is neither used nor
// removed, in contrast to a number, whose key goes once the backlight has been restored.
TEST_F(CrashRepair, RestoreScreenThatIsNotANumberIsLeftAlone) {
    prefs.set("restoreScreen", "0.4");
    start();
    EXPECT_TRUE(mac.backlightWrites().empty());
    EXPECT_EQ(mac.colorSyncRestores(), 0);
    EXPECT_EQ(prefs.object("restoreScreen"), Value("0.4"));
}

} // namespace
