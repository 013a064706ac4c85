// The engine's start-up, its observers of sleep, the lock and the displays, the 2 s settings check, the agents'
// hooks at launch, and shutdown, against the simulated Mac on virtual time.
#include "Quor/Engine/LogoController.h"

#include "Platform/Machine/BrightnessService.h"
#include "Platform/Machine/WorkspaceEvents.h"
#include "Platform/Preferences/Preferences.h"
#include "Quor/Hardware/LogoHardware.h"
#include "QuorKit/AgentHooks.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/Quor/Engine/LogoControllerProbe.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace bs = platform::brightness;
namespace fs = std::filesystem;
using platform::SimMac;
using platform::Value;
using platform::WorkspaceEvent;
using platform::testing::TestPlatform;
using quor::LogoController;
using quor::LogoControllerProbe;

// The literal is above INT32_MAX, so the cast spells out the wrap to a negative status. Tests hand
// it to setCallStatus to have the simulated lid-sleep call refused.
constexpr int32_t kRefusedCall = static_cast<int32_t>(0xE00002BC);

// Parent folders come first because an ofstream does not create them. The stream is a temporary,
// so it is closed and its text is in the file before the function returns; whatever the file held
// before is replaced.
void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A missing file gives an empty string: the stream fails to open and the iterators meet at once.
// CodexHooksTest leans on this in its row without a file, where the text before and after the
// launch is compared.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A settings file as an earlier version of the application left it: one handler carrying the marker, with a
// link the current hooks no longer use.
std::string olderHooks(const std::string& agent) {
    // The agent's name goes into a link, so callers pass it already percent-encoded, as in
    // Claude%20Code. The theme key belongs to the user and not to the hooks; a test looks for it
    // after the rewrite to see that foreign settings survive.
    return R"({"theme": "dark", "hooks": {"Stop": [{"hooks": [{"type": "command", "command": "open -g 'quor://alert?from=)" +
           agent + R"('"}]}]}})";
}

void makeRingMachine(TestPlatform& tp) {
    enginetest::makeRingMachine(tp.mac);
}

// Keeps the order of the writes, so callers may compare positions or take the last one. Refused
// writes and those that carry a keyboard id are dropped; tests that want to prove total silence
// look at tp.mac.writes() itself instead.
std::vector<SimMac::Write> accepted(const TestPlatform& tp) {
    std::vector<SimMac::Write> out;
    for (const auto& w : tp.mac.writes())
        if (w.accepted && !w.keyboardId) out.push_back(w);
    return out;
}

size_t countKey(const std::vector<SimMac::Write>& writes, const std::string& key) {
    return static_cast<size_t>(std::count_if(writes.begin(), writes.end(), [&](const auto& w) { return w.key == key; }));
}

// Table rows print as their names.
template <class Row>
requires requires(const Row& r) { r.name; }
// The test framework finds this by argument-dependent lookup, since the rows live in the same
// namespace. The constraint limits it to types with a name member, so other parameter types keep
// their usual printing.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class LaunchTest : public ::testing::Test {
protected:
    // Built before the constructor body, which already writes preferences, and destroyed after the
    // locals of the test body. A controller held by a test is therefore let go before the
    // simulated machine goes away.
    TestPlatform tp;

    LaunchTest() {
        enginetest::notFirstRun();
    }

    // Runs the launch and then delivers what it queued without moving the clock on purpose, so the
    // delays in the tests can be counted from the launch. Tests that need to see the controller
    // between make and launch do these steps themselves.
    std::shared_ptr<LogoController> launched() {
        auto c = LogoController::make();
        c->launch();
        tp.loop.runPending();
        return c;
    }

    // Each refresh gives lid-closed sleep back while the marker says this run took it; with the call refused
    // the marker stays, so the calls count the refreshes.
    void countRefreshes() {
        // Call this after the launch: the launch handles the marker too, and its call would be
        // added to the count.
        platform::defaults().set("lidAwakeRequested", true);
        tp.mac.setCallStatus(kRefusedCall);
    }
    // Counts the calls since the machine was made, not since countRefreshes, so the number is
    // exact only if nothing called before. In the lock test it goes from 1 after locking to 2
    // after unlocking.
    size_t refreshes() const { return tp.mac.scalarCalls().size(); }

    // Counts every publication of the controller.
    struct Publications {
        int count = 0;
        platform::Connection connection;
    };
    // The counter lives on the heap because the slot keeps a raw pointer to it; returning the
    // unique_ptr moves the owner but not the counter. The connection is stored beside the count,
    // so the caller has one object to keep for as long as it counts.
    std::unique_ptr<Publications> countPublications(LogoController& c) {
        auto p = std::make_unique<Publications>();
        p->connection = c.objectWillChange.connect([raw = p.get()] { ++raw->count; });
        return p;
    }

    // Each display re-check publishes the lid once, changed or not.
    std::unique_ptr<Publications> countRechecks(LogoController& c) {
        auto p = std::make_unique<Publications>();
        p->connection = c.lidClosed.changed.connect([raw = p.get()](const bool&) { ++raw->count; });
        return p;
    }
};

// ---- Launch ------------------------------------------------------------------------------------------------

struct LidAtLaunch {
    const char* name;
    bool led;
    bool lidClosed;
    // Stands for two expectations at once: the lid is published as closed, and exactly one
    // clamshell update is written.
    bool handsLidBack;
};

class LaunchLidTest : public LaunchTest, public ::testing::WithParamInterface<LidAtLaunch> {};

TEST_P(LaunchLidTest, HandsTheLidBackToTheServiceOnlyWhenAnLedMachineIsClosed) {
    const auto& row = GetParam();
    // Machine type and lid are set before the launch, because the launch is what reads them.
    if (!row.led) makeRingMachine(tp);
    tp.mac.setLidClosed(row.lidClosed);

    auto c = launched();
    tp.loop.advance(1.0);

    auto writes = accepted(tp);
    // For ringClosed this expects false although the machine's lid is shut: on a ring machine the
    // launch does not take up the lid, so nothing is published and nothing is handed back.
    EXPECT_EQ(*c->lidClosed, row.handsLidBack);
    if (!row.handsLidBack) {
        EXPECT_EQ(countKey(writes, bs::kClamshellUpdate), 0u);
        return;
    }
    ASSERT_EQ(countKey(writes, bs::kClamshellUpdate), 1u);
    // The keys that count as the light at work. The hand-back has to come before the first of
    // them, whichever it is.
    auto isLight = [](const SimMac::Write& w) {
        return w.key == bs::kFadeDuration || w.key == bs::kNitsMapping || w.key == bs::kPowerStateEvent;
    };
    auto handBack = std::find_if(writes.begin(), writes.end(), [](const auto& w) { return w.key == bs::kClamshellUpdate; });
    auto firstLight = std::find_if(writes.begin(), writes.end(), isLight);
    // Without this the order check would pass for a light that never wrote, since any found
    // position lies before end().
    ASSERT_NE(firstLight, writes.end()) << "the light never started";
    // Both iterators point into the same vector, which is in the order of writing, so less means
    // written earlier.
    EXPECT_LT(handBack, firstLight);
    EXPECT_EQ(handBack->value, Value(true));
}

INSTANTIATE_TEST_SUITE_P(Lid, LaunchLidTest,
                         ::testing::Values(LidAtLaunch{"ledClosed", true, true, true},
                                           LidAtLaunch{"ledOpen", true, false, false},
                                           LidAtLaunch{"ringClosed", false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LaunchTest, LogoOffInTheServiceIsPublishedAndStored) {
    ASSERT_TRUE(tp.mac.setProperty(Value(int64_t{0}), bs::kBacklightMode));
    auto c = LogoController::make();
    // Making the controller does not read the service: the logo is already off there, yet the
    // controller still says otherwise. The launch has to bring the news.
    ASSERT_FALSE(*c->logoOff);

    c->launch();
    tp.loop.runPending();

    EXPECT_TRUE(*c->logoOff);
    // The stored object itself is compared, so this asks for a written false and not merely for a
    // key that reads as false.
    EXPECT_EQ(platform::defaults().object("controlLogoOn"), Value(false));
    EXPECT_FALSE(LogoControllerProbe(*c).directRuns());
    EXPECT_EQ(tp.mac.led().mode, 0);
}

struct LidAwakeCase {
    const char* name;
    bool externalDisplay;
    int32_t callStatus;
    bool rootDomain;
    // Whether a call with the single input 0 is expected during the launch. Trying is not
    // succeeding: the refused row tries and still keeps the marker.
    bool triesToGiveBack;
    // Expected for the marker and for the machine alike. The two have to agree, or a later run
    // would either forget sleep that is still off or give back sleep it does not hold.
    bool keyKept;
};

class LidAwakeLaunchTest : public LaunchTest, public ::testing::WithParamInterface<LidAwakeCase> {};

TEST_P(LidAwakeLaunchTest, LidClosedSleepLeftOffByACrash) {
    const auto& row = GetParam();
    if (row.externalDisplay) tp.mac.plugDisplay(SimMac::kExternalDisplay);
    // What a crash with the lid-closed light on leaves behind.
    platform::defaults().set("lidAwakeRequested", true);
    // Taken while calls still succeed and the root domain is still there; the row's failures are
    // switched on only afterwards. Otherwise the refused and missing-domain rows would never reach
    // the state a crash leaves.
    ASSERT_TRUE(quor::LogoHardware::setClamshellSleepDisabled(true));
    // Remembered so that the search below skips the call just made to set the scene.
    size_t before = tp.mac.scalarCalls().size();
    tp.mac.setCallStatus(row.callStatus);
    tp.mac.setRootDomainPresent(row.rootDomain);

    auto c = launched();

    auto calls = tp.mac.scalarCalls();
    // Only calls from the launch onwards are searched. With the external display none is made
    // because the machine should stay awake, and without the root domain none arrives; in both
    // rows the marker stays for a later attempt.
    bool tried = std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end(),
                             [](const auto& call) { return call.inputs == std::vector<uint64_t>{0}; });
    EXPECT_EQ(tried, row.triesToGiveBack);
    EXPECT_EQ(platform::defaults().boolFor("lidAwakeRequested"), row.keyKept);
    // Sleep is back on exactly when the marker went.
    EXPECT_EQ(tp.mac.clamshellSleepDisabled(), row.keyKept);
}

INSTANTIATE_TEST_SUITE_P(
    Crash, LidAwakeLaunchTest,
    ::testing::Values(LidAwakeCase{"givenBack", false, 0, true, true, false},
                      LidAwakeCase{"externalDisplayKeepsItAwake", true, 0, true, false, true},
                      LidAwakeCase{"refusedCall", false, kRefusedCall, true, true, true},
                      LidAwakeCase{"noRootDomain", false, 0, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct StateAtLaunch {
    const char* name;
    // Runs before the controller exists, so the state can reach it only by being read at launch,
    // not through a notice.
    std::function<void(TestPlatform&)> setup;
    bool displayAsleep;
    bool screenLocked;
};

class LaunchStateTest : public LaunchTest, public ::testing::WithParamInterface<StateAtLaunch> {};

TEST_P(LaunchStateTest, ReadsSleepAndLockBeforeTheFirstRefresh) {
    const auto& row = GetParam();
    row.setup(tp);
    auto c = launched();
    LogoControllerProbe p(*c);
    EXPECT_EQ(p.displayAsleep(), row.displayAsleep);
    EXPECT_EQ(p.screenLocked(), row.screenLocked);
    EXPECT_EQ(p.directRuns(), !row.displayAsleep && !row.screenLocked);
    // Ties the probe's answer to what the machine saw: the level mapping is written exactly when
    // the direct path runs, so a light that is held back at launch must not have written a first
    // level either.
    EXPECT_EQ(countKey(accepted(tp), bs::kNitsMapping) > 0, p.directRuns());
}

INSTANTIATE_TEST_SUITE_P(
    Session, LaunchStateTest,
    ::testing::Values(StateAtLaunch{"awakeAndUnlocked", [](TestPlatform&) {}, false, false},
                      StateAtLaunch{"displayAsleep", [](TestPlatform& tp) { tp.mac.setMainDisplayAsleep(true); },
                                    true, false},
                      StateAtLaunch{"locked",
                                    [](TestPlatform& tp) {
                                        tp.mac.setScreenLocked(true);
                                        tp.loop.runPending(); // the notice goes before anyone listens
                                    },
                                    false, true},
                      StateAtLaunch{"lockedWithoutSessionDictionary",
                                    [](TestPlatform& tp) {
                                        tp.mac.setScreenLocked(true);
                                        tp.loop.runPending();
                                        // With the session dictionary gone the lock cannot be
                                        // read, and the row expects the light to run as if the
                                        // session were unlocked. The lock notice has already been
                                        // delivered to nobody, so it cannot correct this.
                                        tp.mac.setSessionDictionaryPresent(false);
                                    },
                                    false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LaunchTest, SecondLaunchDoesNothing) {
    tp.mac.setLidClosed(true);
    auto c = launched();
    tp.loop.advance(0.5);
    // The closed lid makes the first launch leave a visible write, so a repeated start-up would
    // show as a second one after the log is cleared.
    ASSERT_EQ(countKey(accepted(tp), bs::kClamshellUpdate), 1u);

    tp.mac.clearWrites();
    auto published = countPublications(*c);
    c->launch();
    tp.loop.runPending();

    EXPECT_TRUE(tp.mac.writes().empty());
    EXPECT_EQ(published->count, 0);
}

// The refreshes one will-sleep notice causes on a controller launched `launches` times.
size_t refreshesOnSleep(int launches) {
    // Each call has a platform of its own, so the two runs compared below share no calls,
    // preferences or observers.
    TestPlatform tp;
    auto c = LogoController::make();
    for (int i = 0; i < launches; ++i) c->launch();
    tp.loop.runPending();
    // Set once all launches are done and delivered, so the calls counted come from the sleep
    // notice alone.
    platform::defaults().set("lidAwakeRequested", true);
    tp.mac.setCallStatus(kRefusedCall);
    tp.mac.postWorkspace(WorkspaceEvent::willSleep);
    tp.loop.runPending();
    return tp.mac.scalarCalls().size();
}

TEST(LaunchTwiceTest, ObserversAreRegisteredOnce) {
    size_t once = refreshesOnSleep(1);
    // Guards the comparison: if the notice caused no refresh at all, both counts would be 0 and
    // equal for the wrong reason.
    EXPECT_GT(once, 0u);
    EXPECT_EQ(refreshesOnSleep(2), once);
}

// ---- Observers ---------------------------------------------------------------------------------------------

TEST_F(LaunchTest, LockingTwiceRefreshesOnceAndUnlockResumes) {
    auto c = launched();
    LogoControllerProbe p(*c);
    ASSERT_TRUE(p.directRuns());
    // Only from here do refreshes leave a trace, so the refresh of the launch is not in the counts
    // that follow.
    countRefreshes();

    tp.mac.setScreenLocked(true);
    tp.loop.runPending();
    EXPECT_TRUE(p.screenLocked());
    EXPECT_FALSE(p.directRuns());
    // The key is removed, not stored as false, when the light stops; on unlock it is written
    // again.
    EXPECT_FALSE(platform::defaults().hasObject("pulsing"));
    EXPECT_EQ(refreshes(), 1u);

    tp.mac.clearWrites();
    // Sends the notice alone, with the lock state unchanged. The controller has to compare with
    // what it already knows: a repeat must neither refresh nor write.
    tp.mac.postDistributed(platform::workspace::kScreenIsLocked);
    tp.loop.runPending();
    EXPECT_EQ(refreshes(), 1u);
    EXPECT_TRUE(tp.mac.writes().empty());

    tp.mac.setScreenLocked(false);
    tp.loop.runPending();
    EXPECT_FALSE(p.screenLocked());
    EXPECT_TRUE(p.directRuns());
    EXPECT_TRUE(platform::defaults().boolFor("pulsing"));
    EXPECT_EQ(refreshes(), 2u);
}

struct SleepCase {
    const char* name;
    WorkspaceEvent sleep;
    WorkspaceEvent wake;
    // Both kinds of sleep mark the display as asleep, but only the system's own sleep sets the
    // system flag. Each wake has to clear both.
    bool systemSleeps;
};

class SleepWakeTest : public LaunchTest, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(SleepWakeTest, SleepStopsTheLightAndWakeResumesIt) {
    const auto& row = GetParam();
    auto c = launched();
    LogoControllerProbe p(*c);
    ASSERT_TRUE(p.directRuns());

    tp.mac.postWorkspace(row.sleep);
    tp.loop.runPending();
    EXPECT_FALSE(p.directRuns());
    EXPECT_TRUE(p.displayAsleep());
    EXPECT_EQ(p.systemSleeping(), row.systemSleeps);
    EXPECT_FALSE(*c->pulsing);

    // Connected after the sleep and before the wake, so it counts only the re-check the wake
    // arranges.
    auto rechecks = countRechecks(*c);
    tp.mac.postWorkspace(row.wake);
    tp.loop.runPending();
    EXPECT_TRUE(p.directRuns());
    EXPECT_FALSE(p.displayAsleep());
    EXPECT_FALSE(p.systemSleeping());
    EXPECT_TRUE(*c->pulsing);

    // The displays may have changed while asleep: they are looked at again half a second later.
    tp.loop.advance(0.49);
    EXPECT_EQ(rechecks->count, 0);
    tp.loop.advance(0.02);
    EXPECT_EQ(rechecks->count, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Workspace, SleepWakeTest,
    ::testing::Values(SleepCase{"system", WorkspaceEvent::willSleep, WorkspaceEvent::didWake, true},
                      SleepCase{"screens", WorkspaceEvent::screensDidSleep, WorkspaceEvent::screensDidWake, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct BurstCase {
    const char* name;
    std::vector<double> gaps; // seconds between the display changes
    // Total re-checks after the whole sequence. The last one is due half a second after the last
    // change, which is why the test expects one fewer just before that moment.
    int rechecks;
};

class DisplayBurstTest : public LaunchTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(DisplayBurstTest, ChangesWithinHalfASecondAreCheckedOnce) {
    const auto& row = GetParam();
    auto c = launched();
    auto rechecks = countRechecks(*c);

    tp.loop.advance(0.1);
    bool plugged = false;
    // Alternates between plugging and unplugging, so every step is a real change of the displays
    // and not a repeated one.
    auto change = [&] {
        plugged = !plugged;
        if (plugged) tp.mac.plugDisplay(SimMac::kExternalDisplay);
        else tp.mac.unplugDisplay(SimMac::kExternalDisplay);
    };
    change();
    for (double gap : row.gaps) {
        tp.loop.advance(gap);
        change();
    }
    tp.loop.advance(0.49);
    // Each change restarts the half second. In threeInABurst the changes fall at 0, 0.2 and 0.4 s,
    // so nothing has run at 0.89 s and one re-check has by 0.91 s. In twoApart they fall at 0 and
    // 0.6 s: the first re-check runs at 0.5 s, before the second change, so the count is 1 at 1.09
    // s and 2 at 1.11 s.
    EXPECT_EQ(rechecks->count, row.rechecks - 1);
    tp.loop.advance(0.02);
    EXPECT_EQ(rechecks->count, row.rechecks);
    tp.loop.advance(1.0);
    EXPECT_EQ(rechecks->count, row.rechecks);
    // The external display never becomes the logo's display, whether the sequence ends with it
    // plugged in or not.
    EXPECT_EQ(*c->display, std::optional<uint32_t>(SimMac::kBuiltInDisplay));
}

INSTANTIATE_TEST_SUITE_P(Displays, DisplayBurstTest,
                         ::testing::Values(BurstCase{"threeInABurst", {0.2, 0.2}, 1},
                                           BurstCase{"twoApart", {0.6}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LaunchTest, ClosingTheLidOnAnExternalDisplayReattachesWithoutADisplay) {
    auto c = launched();
    LogoControllerProbe p(*c);
    quor::LogoBackend* output = p.backend();
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(*c->display, std::optional<uint32_t>(SimMac::kBuiltInDisplay));

    tp.loop.advance(0.1);
    tp.mac.plugDisplay(SimMac::kExternalDisplay);
    // Lets the re-check for the plugged display pass, so the next one belongs to the lid and the
    // lost built-in display alone.
    tp.loop.advance(0.9);
    // A re-check with the lid unchanged leaves the lid-closed limits alone.
    ASSERT_FALSE(p.externalDisplay());

    // The other display keeps the machine awake, and the window server takes the built-in one offline.
    tp.mac.setLidClosed(true);
    tp.mac.unplugDisplay(SimMac::kBuiltInDisplay);
    // Nothing may change before the re-check is due. The whole test ends 1.51 s after the launch,
    // ahead of the 2 s settings check, so the lid's new state below can only come from the display
    // re-check.
    tp.loop.advance(0.49);
    EXPECT_EQ(*c->display, std::optional<uint32_t>(SimMac::kBuiltInDisplay));
    EXPECT_FALSE(*c->lidClosed);
    EXPECT_TRUE(p.directRuns());

    tp.loop.advance(0.02);
    // The external display is still there, but it is no substitute for the built-in one: the
    // controller is left with no display and its light stops.
    EXPECT_FALSE(c->display->has_value());
    EXPECT_TRUE(*c->lidClosed);
    EXPECT_FALSE(p.directRuns());
    EXPECT_FALSE(*c->pulsing);
    // The lid-closed limits were looked at: they noticed the other display.
    EXPECT_TRUE(p.externalDisplay());
    // The output is made once and kept for the run.
    EXPECT_EQ(p.backend(), output);
}

TEST_F(LaunchTest, TheRingIsPlacedAgainInPlaceAfterADisplayChange) {
    makeRingMachine(tp);
    auto c = launched();
    LogoControllerProbe p(*c);
    ASSERT_TRUE(p.frameRuns());
    c->setScreen(0.4);
    ASSERT_EQ(tp.mac.overlays().size(), 1u);
    // A copy, not a reference, so its counters stay as they were before the display change.
    auto before = tp.mac.overlays()[0];

    tp.mac.plugDisplay(SimMac::kExternalDisplay);
    // Just past the half second after which a display change is looked at.
    tp.loop.advance(0.51);

    auto after = tp.mac.overlays()[0];
    EXPECT_TRUE(p.frameRuns());
    EXPECT_GT(after.setFrameCount, before.setFrameCount) << "the screen may have moved";
    // Neither stopped nor started again: the level to give the screen back is still the one in use.
    EXPECT_EQ(after.orderFrontCount, before.orderFrontCount);
    // Order-front and order-out counts that stand still show that the overlay was moved while
    // visible. A stop and restart would give the screen level back and then record the current one
    // as the user's.
    EXPECT_EQ(after.orderOutCount, before.orderOutCount);
    EXPECT_TRUE(platform::defaults().hasObject("restoreScreen"));
}

// ---- The settings check ------------------------------------------------------------------------------------

struct SettingChange {
    const char* name;
    // Prepares the controller before its publications are counted; whatever it publishes is not
    // held against the unchanged checks.
    std::function<void(LogoController&, TestPlatform&)> setup;
    std::function<void(TestPlatform&)> change;
    std::function<void(LogoController&)> check;
};

class SettingsCheckTest : public LaunchTest, public ::testing::WithParamInterface<SettingChange> {};

TEST_P(SettingsCheckTest, PublishesOnlyWhenAValueChanged) {
    const auto& row = GetParam();
    auto c = launched();
    row.setup(*c, tp);
    tp.loop.runPending();
    auto published = countPublications(*c);

    // Passes the checks at 2, 4, 6, 8 and 10 s and stops 0.1 s beyond the last one. That offset
    // places the change between two checks. The battery row begins 2 s later, which keeps the same
    // distance to the checks.
    tp.loop.advance(10.1);
    EXPECT_EQ(published->count, 0) << "an unchanged check publishes nothing";

    row.change(tp);
    // From 10.1 s this leads to 11.9 s, just short of the check at 12 s; the next 0.2 s crosses
    // it.
    tp.loop.advance(1.8);
    EXPECT_EQ(published->count, 0) << "nothing is read between the checks";
    tp.loop.advance(0.2);
    // More than zero, not exactly one: a single changed setting may stop the light as well and so
    // publish several values.
    EXPECT_GT(published->count, 0);
    row.check(*c);

    published->count = 0;
    // Three more checks read the same value again. They must publish nothing, so a value is
    // compared with the last one read and not with the one from the launch.
    tp.loop.advance(6.0);
    EXPECT_EQ(published->count, 0);
    row.check(*c);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsCheckTest,
    ::testing::Values(
        SettingChange{"lowPowerMode", [](LogoController&, TestPlatform&) {},
                      [](TestPlatform& tp) { tp.mac.setLowPowerMode(true); },
                      [](LogoController& c) {
                          EXPECT_TRUE(*c.lowPower);
                          EXPECT_FALSE(LogoControllerProbe(c).directRuns());
                      }},
        SettingChange{"logoSwitchedOffElsewhere", [](LogoController&, TestPlatform&) {},
                      [](TestPlatform& tp) { ASSERT_TRUE(tp.mac.setProperty(Value(int64_t{0}), bs::kBacklightMode)); },
                      [](LogoController& c) {
                          EXPECT_TRUE(*c.logoOff);
                          EXPECT_EQ(platform::defaults().object("controlLogoOn"), Value(false));
                          EXPECT_FALSE(LogoControllerProbe(c).directRuns());
                          EXPECT_FALSE(*c.pulsing);
                      }},
        SettingChange{"lidClosed", [](LogoController&, TestPlatform&) {},
                      [](TestPlatform& tp) { tp.mac.setLidClosed(true); },
                      [](LogoController& c) { EXPECT_TRUE(*c.lidClosed); }},
        SettingChange{"batteryWhileFollowingIt",
                      [](LogoController& c, TestPlatform& tp) {
                          tp.mac.setBattery(0.8);
                          c.setEffect(quor::Effect::battery);
                          ASSERT_TRUE(c.followsBattery());
                          tp.loop.advance(2.0); // the check takes the charge the mode now follows
                          // A fatal assertion inside a lambda leaves only the lambda. The test
                          // body would go on after it, with the failure already recorded.
                          ASSERT_EQ(*c.batteryCharge, std::optional<double>(0.8));
                      },
                      [](TestPlatform& tp) { tp.mac.setBattery(0.3); },
                      [](LogoController& c) { EXPECT_EQ(*c.batteryCharge, std::optional<double>(0.3)); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The agents' hooks at launch ---------------------------------------------------------------------------

TEST_F(LaunchTest, OlderHooksAreRewrittenAndCount) {
    // Built from the same home folder and executable path as the running application, so these
    // objects look at the files the launch rewrites and judge them by the same current command.
    auto claude = quorkit::AgentHooks::claudeCode(tp.home.path(),
                                                  quorkit::HookCommand::current(*tp.mac.executablePath()));
    auto codex =
        quorkit::AgentHooks::codex(tp.home.path(), quorkit::HookCommand::current(*tp.mac.executablePath()));
    writeFile(claude.fileURL(), olderHooks("Claude%20Code"));
    writeFile(codex.fileURL(), olderHooks("Codex"));
    platform::defaults().set("codexHeard", true);

    auto c = LogoController::make();
    // The older hooks are on disk, but making the controller does not look at them. The heard
    // flag, in contrast, is already loaded from the preferences.
    ASSERT_FALSE(*c->claudeCodeConnected);
    ASSERT_FALSE(*c->codexConnected);
    ASSERT_TRUE(*c->codexHeard);
    // The queue is not run afterwards: the hooks are rewritten and the connected flags set before
    // launch returns.
    c->launch();

    EXPECT_TRUE(claude.isInstalled());
    EXPECT_TRUE(codex.isInstalled());
    EXPECT_TRUE(*c->claudeCodeConnected);
    EXPECT_TRUE(*c->codexConnected);
    // Codex's hooks are new: it counts as heard only once it reports again.
    EXPECT_FALSE(*c->codexHeard);
    EXPECT_EQ(platform::defaults().object("codexHeard"), Value(false));
    // The user's own settings stay.
    EXPECT_NE(readFile(claude.fileURL()).find("\"theme\""), std::string::npos);
}

struct CodexAtLaunch {
    const char* name;
    std::function<void(const quorkit::AgentHooks&)> setup;
    bool connected;
    bool heard;
};

class CodexHooksTest : public LaunchTest, public ::testing::WithParamInterface<CodexAtLaunch> {};

// The heard flag vouches for the hooks now in the file. It has to fall when they are replaced and
// stay in the other rows, even where Codex is not connected at all.
TEST_P(CodexHooksTest, OnlyARewriteClearsCodexHeard) {
    const auto& row = GetParam();
    auto codex =
        quorkit::AgentHooks::codex(tp.home.path(), quorkit::HookCommand::current(*tp.mac.executablePath()));
    row.setup(codex);
    std::string before = readFile(codex.fileURL());
    platform::defaults().set("codexHeard", true);

    auto c = launched();

    EXPECT_EQ(*c->codexConnected, row.connected);
    EXPECT_EQ(*c->codexHeard, row.heard);
    EXPECT_EQ(platform::defaults().boolFor("codexHeard"), row.heard);
    // Checked only where no rewrite is expected. For the row without a file both texts are empty,
    // so a launch that created one with hooks would be noticed here.
    if (row.heard) {
        EXPECT_EQ(readFile(codex.fileURL()), before) << "a file that needs no update is left alone";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codex, CodexHooksTest,
    ::testing::Values(CodexAtLaunch{"older", [](const quorkit::AgentHooks& h) { writeFile(h.fileURL(), olderHooks("Codex")); },
                                    true, false},
                      CodexAtLaunch{"current", [](const quorkit::AgentHooks& h) { ASSERT_TRUE(h.install()); }, true,
                                    true},
                      CodexAtLaunch{"foreignOnly",
                                    [](const quorkit::AgentHooks& h) {
                                        // A valid hook of the user's own without the application's
                                        // marker. It neither counts as connected nor calls for an
                                        // update.
                                        writeFile(h.fileURL(),
                                                  R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "say done"}]}]}})");
                                    },
                                    false, true},
                      CodexAtLaunch{"none", [](const quorkit::AgentHooks&) {}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct HooksFailure {
    const char* name;
    // Makes the Claude Code update fail; the file still holds an older install.
    std::function<void(const quorkit::AgentHooks&)> breakIt;
    // Text the log line has to contain, so that the message tells the user which file stood in the
    // way.
    const char* namedFile;
};

class HooksFailureTest : public LaunchTest, public ::testing::WithParamInterface<HooksFailure> {};

// Claude Code's file is updated before Codex's, and a failure ends the update there. Codex's older
// file therefore stays byte for byte as it was, and its heard flag stays with it.
TEST_P(HooksFailureTest, AFailedClaudeCodeUpdateIsLoggedAndSkipsCodex) {
    const auto& row = GetParam();
    auto claude = quorkit::AgentHooks::claudeCode(tp.home.path(),
                                                  quorkit::HookCommand::current(*tp.mac.executablePath()));
    auto codex =
        quorkit::AgentHooks::codex(tp.home.path(), quorkit::HookCommand::current(*tp.mac.executablePath()));
    row.breakIt(claude);
    // Confirms that the broken file still asks for an update. Otherwise the launch would pass it
    // by and no failure would occur.
    ASSERT_TRUE(claude.needsUpdate());
    writeFile(codex.fileURL(), olderHooks("Codex"));
    std::string codexBefore = readFile(codex.fileURL());
    platform::defaults().set("codexHeard", true);

    auto c = LogoController::make();
    // Stale values: the launch reads both files again whatever happened.
    c->claudeCodeConnected = true;
    c->codexConnected = true;
    c->launch();
    tp.loop.runPending();

    const std::string prefix = "Velaquor: could not update the agent hooks: ";
    auto lines = tp.log.lines();
    auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    ASSERT_NE(line, lines.end());
    EXPECT_GT(line->size(), prefix.size()) << "the failure's description follows";
    EXPECT_NE(line->find(row.namedFile), std::string::npos) << *line;
    // One failure, one line: the skipped Codex update is not reported as a failure of its own.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }), 1);

    EXPECT_EQ(readFile(codex.fileURL()), codexBefore);
    EXPECT_TRUE(*c->codexHeard);
    EXPECT_TRUE(platform::defaults().boolFor("codexHeard"));
    // Both flags were set to true by hand above, so false can only come from reading the files
    // after the failed update.
    EXPECT_FALSE(*c->claudeCodeConnected);
    EXPECT_FALSE(*c->codexConnected);
}

INSTANTIATE_TEST_SUITE_P(
    Hooks, HooksFailureTest,
    ::testing::Values(
        HooksFailure{"eventIsNotAList",
                     [](const quorkit::AgentHooks& h) {
                         // Stop holds a string where a list belongs, so the hooks cannot be merged
                         // into it. SessionStart carries an older link, which is what makes the
                         // file count as needing an update.
                         writeFile(h.fileURL(),
                                   R"({"hooks": {"Stop": "x", "SessionStart": [{"hooks": [{"type": "command", "command": "open -g 'quor://old'"}]}]}})");
                     },
                     "settings.json"},
        HooksFailure{"backupCannotBeWritten",
                     [](const quorkit::AgentHooks& h) {
                         writeFile(h.fileURL(), olderHooks("Claude%20Code"));
                         // A folder where the backup goes: the file cannot be replaced safely.
                         fs::create_directories(h.backupURL() + "/keep");
                     },
                     "settings.json.quor-backup"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Shutdown ----------------------------------------------------------------------------------------------

TEST_F(LaunchTest, ShutdownEndsTheLightAndGivesTheMachineBack) {
    auto c = launched();
    LogoControllerProbe p(*c);
    // Gives the light time to write its level, so there is a mapping in force and a marker set for
    // the shutdown to take back.
    tp.loop.advance(1.0);
    ASSERT_TRUE(p.directRuns());
    ASSERT_TRUE(platform::defaults().boolFor("pulsing"));
    ASSERT_TRUE(platform::defaults().boolFor("logoLevelOverridden"));
    // A working agent has to be published as well as started before workingAgents shows it; only
    // then does the shutdown have a list to empty.
    p.agents().started("Claude Code");
    p.publishAgents();
    ASSERT_FALSE(c->workingAgents->empty());
    // Lid-closed sleep this run took and has not given back yet.
    platform::defaults().set("lidAwakeRequested", true);
    // The marker alone would not do: the machine's sleep is really switched off too, so the test
    // can see it come back on and not just the key disappear.
    ASSERT_TRUE(quor::LogoHardware::setClamshellSleepDisabled(true));
    tp.mac.clearWrites();

    c->shutdown();

    // The probe still works because shutdown only stops the controller; the test's pointer keeps
    // it alive.
    EXPECT_TRUE(p.shuttingDown());
    EXPECT_TRUE(c->workingAgents->empty());
    EXPECT_FALSE(p.directRuns());
    EXPECT_FALSE(*c->pulsing);
    EXPECT_FALSE(platform::defaults().hasObject("pulsing"));
    EXPECT_FALSE(platform::defaults().hasObject("logoLevelOverridden"));
    EXPECT_FALSE(platform::defaults().hasObject("lidAwakeRequested"));
    EXPECT_FALSE(tp.mac.clamshellSleepDisabled());

    auto writes = accepted(tp);
    ASSERT_FALSE(writes.empty());
    // The system's mapping is the last word, without an event to recompute the level.
    EXPECT_EQ(writes.back().key, bs::kNitsMapping);
    EXPECT_EQ(writes.back().value.asDoubleRows(), std::optional(quor::LogoHardware::appleMapping()));
    // Exactly one mapping is written on the way out. A level of the engine's written first and
    // then replaced would show up here as a second one.
    EXPECT_EQ(countKey(writes, bs::kNitsMapping), 1u);
    // Other power events are allowed while the light ends; only the one with the value 1 is ruled
    // out, since it would have the level computed afresh.
    EXPECT_FALSE(std::any_of(writes.begin(), writes.end(), [](const auto& w) {
        return w.key == bs::kPowerStateEvent && w.value == Value(int64_t{1});
    }));

    // Nothing of the light is left running.
    tp.mac.clearWrites();
    // Long enough for two of the 2 s settings checks, besides any frame or fade still queued.
    tp.loop.advance(5.0);
    EXPECT_TRUE(tp.mac.writes().empty());
}

struct KeptMappingCase {
    const char* name;
    // Whether the service can still be reached at shutdown. The engine's own bookkeeping must end
    // the same way in both rows; only the write depends on it.
    bool client;
};

class ShutdownKeptMappingTest : public LaunchTest, public ::testing::WithParamInterface<KeptMappingCase> {};

TEST_P(ShutdownKeptMappingTest, WithTheLogoOffTheMappingGoesBackWithoutLight) {
    const auto& row = GetParam();
    auto c = launched();
    LogoControllerProbe p(*c);
    tp.loop.advance(1.0);
    c->setLogoTurnedOff(true);
    tp.loop.runPending();
    // Turning the logo off stops the light but leaves the engine's mapping in the service, and the
    // marker with it. The shutdown has to give that back even though no light is running.
    ASSERT_TRUE(p.levelKept());
    ASSERT_TRUE(platform::defaults().boolFor("logoLevelOverridden"));
    if (!row.client) {
        // Taken away in the middle of the run, after the level was put in force, and then
        // installed again so that the change takes effect.
        tp.mac.setFrameworkPresent(false);
        tp.reinstallMachine();
    }
    tp.mac.clearWrites();

    c->shutdown();
    tp.loop.advance(1.0);

    EXPECT_FALSE(p.levelKept());
    EXPECT_EQ(p.keptNits(), std::nullopt);
    EXPECT_FALSE(platform::defaults().hasObject("logoLevelOverridden"));
    EXPECT_TRUE(*c->logoOff);
    auto writes = accepted(tp);
    if (!row.client) {
        // Looks at the unfiltered log, so not even an attempted write that was refused would pass.
        EXPECT_TRUE(tp.mac.writes().empty());
        return;
    }
    ASSERT_EQ(writes.size(), 1u) << "only the mapping: no event, and the logo stays off";
    EXPECT_EQ(writes[0].key, bs::kNitsMapping);
    EXPECT_EQ(writes[0].value.asDoubleRows(), std::optional(quor::LogoHardware::appleMapping()));
    EXPECT_EQ(tp.mac.led().mode, 0);
}

INSTANTIATE_TEST_SUITE_P(Shutdown, ShutdownKeptMappingTest,
                         ::testing::Values(KeptMappingCase{"withClient", true}, KeptMappingCase{"withoutClient", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The marker of the engine's level is the engine's to keep, written or not: without the service it is still
// set while the level would be in force and removed once it would be given back.
TEST_F(LaunchTest, WithoutTheServiceTheLevelIsStillMarkedAndUnmarked) {
    tp.mac.setFrameworkPresent(false);
    tp.reinstallMachine();
    auto c = launched();
    LogoControllerProbe p(*c);
    tp.loop.advance(1.0);
    // The direct path counts as running even though nothing can be written. That is why the marker
    // can follow the engine's state and not the result of a write.
    ASSERT_TRUE(p.directRuns());
    EXPECT_TRUE(platform::defaults().boolFor("logoLevelOverridden"));

    c->shutdown();
    EXPECT_FALSE(platform::defaults().hasObject("logoLevelOverridden"));
    // The log was never cleared, so this covers the launch, the running light and the shutdown
    // together.
    EXPECT_TRUE(tp.mac.writes().empty());
}

TEST_F(LaunchTest, SecondShutdownReturnsAtOnce) {
    auto c = launched();
    LogoControllerProbe p(*c);
    tp.loop.advance(1.0);
    c->shutdown();

    // What a second full run would end.
    p.agents().started("Codex");
    p.publishAgents();
    platform::defaults().set("lidAwakeRequested", true);
    ASSERT_TRUE(quor::LogoHardware::setClamshellSleepDisabled(true));
    // Read after the call that switches sleep off, which is itself recorded; from here on the
    // number must not move.
    size_t calls = tp.mac.scalarCalls().size();
    tp.mac.clearWrites();

    c->shutdown();

    EXPECT_TRUE(tp.mac.writes().empty());
    EXPECT_EQ(tp.mac.scalarCalls().size(), calls);
    // The agents, the sleep marker and the machine's calls all stay as they were planted. The
    // second call returns before any of the steps that would have cleared them.
    EXPECT_FALSE(c->workingAgents->empty());
    EXPECT_TRUE(platform::defaults().boolFor("lidAwakeRequested"));
}

TEST_F(LaunchTest, RingShutdownStopsTheRing) {
    makeRingMachine(tp);
    auto c = launched();
    LogoControllerProbe p(*c);
    ASSERT_FALSE(*c->hasLogo);
    ASSERT_TRUE(p.frameRuns());
    EXPECT_EQ(*c->backendName, "screen ring");
    // Setting the screen is what records the level to give back, so there is a restoreScreen key
    // for the shutdown to remove.
    c->setScreen(0.4);
    ASSERT_TRUE(platform::defaults().hasObject("restoreScreen"));
    tp.loop.advance(0.5);

    c->shutdown();
    // Read right after the shutdown and compared a second of virtual time later. An unchanged
    // number shows that no frame step was left in the queue.
    int64_t frame = p.frame();
    tp.loop.advance(1.0);

    EXPECT_FALSE(p.frameRuns());
    EXPECT_FALSE(platform::defaults().hasObject("restoreScreen"));
    EXPECT_EQ(p.frame(), frame);
}

// What could restart the light after shutdown: a state the light sat out before it, which a later event ends.
struct LaterEvent {
    const char* name;
    // Puts the light into a state it waits out; after then ends that state once the controller has
    // shut down. In a running controller the second event would start the light again.
    std::function<void(TestPlatform&)> before;
    std::function<void(TestPlatform&)> after;
};

class AfterShutdownTest : public LaunchTest, public ::testing::WithParamInterface<LaterEvent> {};

TEST_P(AfterShutdownTest, NothingIsWrittenAndNoMarkerIsSet) {
    const auto& row = GetParam();
    auto c = launched();
    LogoControllerProbe p(*c);
    tp.loop.advance(1.0);
    row.before(tp);
    // Longer than one 2 s check, so states without a notice, such as low power or the logo
    // switched off elsewhere, are also taken in before the shutdown.
    tp.loop.advance(2.5);
    c->shutdown();
    tp.loop.advance(1.0);
    ASSERT_FALSE(p.directRuns());
    ASSERT_FALSE(platform::defaults().hasObject("pulsing"));
    ASSERT_FALSE(platform::defaults().hasObject("logoLevelOverridden"));
    tp.mac.clearWrites();
    size_t calls = tp.mac.scalarCalls().size();

    row.after(tp);
    tp.loop.advance(10.0);

    // The streamed part is evaluated only when the expectation fails. The list then holds at least
    // one write, so front() has something to return.
    EXPECT_TRUE(tp.mac.writes().empty())
        << tp.mac.writes().size() << " writes, the first " << tp.mac.writes().front().key;
    EXPECT_EQ(tp.mac.scalarCalls().size(), calls);
    EXPECT_FALSE(p.directRuns());
    EXPECT_FALSE(*c->pulsing);
    EXPECT_FALSE(platform::defaults().hasObject("pulsing"));
    EXPECT_FALSE(platform::defaults().hasObject("logoLevelOverridden"));
}

INSTANTIATE_TEST_SUITE_P(
    Shutdown, AfterShutdownTest,
    ::testing::Values(LaterEvent{"wake", [](TestPlatform&) {},
                                 [](TestPlatform& tp) { tp.mac.postWorkspace(WorkspaceEvent::didWake); }},
                      LaterEvent{"systemWakesFromSleep",
                                 [](TestPlatform& tp) { tp.mac.postWorkspace(WorkspaceEvent::willSleep); },
                                 [](TestPlatform& tp) { tp.mac.postWorkspace(WorkspaceEvent::didWake); }},
                      LaterEvent{
                          "screensWake",
                          [](TestPlatform& tp) { tp.mac.postWorkspace(WorkspaceEvent::screensDidSleep); },
                          [](TestPlatform& tp) { tp.mac.postWorkspace(WorkspaceEvent::screensDidWake); }},
                      LaterEvent{"unlock", [](TestPlatform& tp) { tp.mac.setScreenLocked(true); },
                                 [](TestPlatform& tp) { tp.mac.setScreenLocked(false); }},
                      LaterEvent{"builtInDisplayBack",
                                 [](TestPlatform& tp) { tp.mac.unplugDisplay(SimMac::kBuiltInDisplay); },
                                 [](TestPlatform& tp) { tp.mac.plugDisplay(SimMac::kBuiltInDisplay, true); }},
                      LaterEvent{"lowPowerEnds", [](TestPlatform& tp) { tp.mac.setLowPowerMode(true); },
                                 [](TestPlatform& tp) { tp.mac.setLowPowerMode(false); }},
                      // Read by the 2 s check: the logo switched on again outside the application (that write
                      // is not the engine's).
                      LaterEvent{"logoSwitchedOnElsewhere",
                                 [](TestPlatform& tp) {
                                     ASSERT_TRUE(tp.mac.setProperty(Value(int64_t{0}), bs::kBacklightMode));
                                 },
                                 [](TestPlatform& tp) {
                                     ASSERT_TRUE(tp.mac.setProperty(Value(int64_t{2}), bs::kBacklightMode));
                                     // The simulated Mac logs this write as well. It is cleared so
                                     // that the log afterwards holds only what the controller
                                     // might do.
                                     tp.mac.clearWrites();
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Lifetime ----------------------------------------------------------------------------------------------

void postEverything(TestPlatform& tp) {
    // Each sleep is followed by its wake, the lock by an unlock and the plug by an unplug. The
    // machine ends where normal use leaves it, so the function can be called repeatedly.
    for (auto event : {WorkspaceEvent::willSleep, WorkspaceEvent::screensDidSleep, WorkspaceEvent::didWake,
                       WorkspaceEvent::screensDidWake})
        tp.mac.postWorkspace(event);
    tp.mac.setScreenLocked(true);
    tp.mac.setScreenLocked(false);
    tp.mac.plugDisplay(SimMac::kExternalDisplay);
    tp.mac.unplugDisplay(SimMac::kExternalDisplay);
}

TEST_F(LaunchTest, ControllersThatAreGoneHearNothing) {
    tp.loop.runPending();
    // The baseline before any controller exists. Comparing with it, and not with zero, allows for
    // steps the platform itself keeps queued.
    size_t idle = tp.loop.pendingCount();

    // The branches depend on i modulo 2, 3 and 4, which repeat together every 12 rounds, so 24
    // rounds go through each combination twice.
    for (int i = 0; i < 24; ++i) {
        auto c = LogoController::make();
        c->launch();
        tp.loop.advance(0.3);
        // Some go with work still queued: a display re-check, events not yet delivered.
        if (i % 3 == 0) tp.mac.plugDisplay(SimMac::kExternalDisplay);
        if (i % 3 == 1) tp.mac.unplugDisplay(SimMac::kExternalDisplay);
        if (i % 2 == 0) {
            // Even rounds end in order; odd rounds drop the controller without a shutdown and with
            // fresh notices queued. Destruction alone must be enough to detach it.
            c->shutdown();
        } else {
            tp.mac.postWorkspace(WorkspaceEvent::willSleep);
            tp.mac.setScreenLocked(i % 4 == 1);
        }
        // Drops the test's reference before the queue runs, so the notices and re-checks still
        // queued find their controller gone.
        c.reset();
        tp.loop.runPending();
    }
    // Outlasts the half-second re-check and the 2 s settings check, so leftovers of the loop have
    // fired before the log is cleared and the calls are counted.
    tp.loop.advance(3.0);
    tp.mac.clearWrites();
    size_t calls = tp.mac.scalarCalls().size();

    postEverything(tp);
    tp.loop.advance(3.0);
    // After the first round time moves on, which exposes delayed writes. After this one only due
    // work runs, so a re-check timer started by a surviving observer would still be waiting when
    // the queue is compared with the baseline.
    postEverything(tp);
    tp.loop.runPending();

    EXPECT_TRUE(tp.mac.writes().empty());
    EXPECT_EQ(tp.mac.scalarCalls().size(), calls);
    EXPECT_EQ(tp.loop.pendingCount(), idle) << "a timer or queued step outlived its controller";
}

} // namespace
