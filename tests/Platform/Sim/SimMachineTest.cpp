/*
 * Exercises the simulated Mac beyond its LED, from power, displays and windows to locking, system
 * facts, tools and administrator scripts. Tests set a fact or a failure through mac and read it
 * through the matching interface in tp.services, or act through the interface and look at what mac
 * recorded. Delivery differs by source: display callbacks come on another thread before the
 * plugging call returns, while screen, lock and workspace notices wait for the main loop, so those
 * tests call runPending before they look. Tests that take a whole service away install the machine
 * again first.
 */
#include "Platform/Sim/SimMac.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

using testing::TestPlatform;

// Built anew by gtest for each test, so failures switched on in one test need no undoing for the
// next. mac refers into tp, which therefore has to come first.
struct SimMachine : ::testing::Test {
    TestPlatform tp;
    SimMac& mac = tp.mac;
};

TEST_F(SimMachine, EveryServiceIsInstalled) {
    const Platform& p = tp.services;
    EXPECT_TRUE(p.brightness && p.registry && p.pwm && p.power && p.displays && p.displayBrightness &&
                p.screens && p.assertions && p.idleTime && p.lock && p.systemInfo && p.tools && p.workspace &&
                p.overlay);
    mac.setDisplayServicesPresent(false);
    mac.setOverlaysPresent(false);
    tp.reinstallMachine();
    // A service the Mac lacks is a null pointer, so users of tp.services have to test the pointer
    // before a call.
    EXPECT_EQ(tp.services.displayBrightness, nullptr);
    EXPECT_EQ(tp.services.overlay, nullptr);
}

TEST_F(SimMachine, PowerSources) {
    Power& power = *tp.services.power;
    // The charge is set as a fraction and reported as capacity: 0.5 becomes 50 out of 100.
    mac.setBattery(0.5);
    mac.setOnBattery(true);
    auto sources = power.powerSources();
    ASSERT_TRUE(sources && sources->asArray());
    ASSERT_EQ(sources->asArray()->size(), 1u);
    // Points into sources, which has to stay alive and unchanged while battery is used.
    const auto* battery = (*sources->asArray())[0].asDictionary();
    ASSERT_TRUE(battery);
    EXPECT_EQ(*battery->find(power::kType), Value(power::kInternalBattery));
    EXPECT_EQ(*battery->find(power::kCurrentCapacity), Value(50));
    EXPECT_EQ(*battery->find(power::kMaxCapacity), Value(100));
    EXPECT_EQ(power.providingSourceType(), power::kBatteryPower);

    // setOnBattery(true) from above is still in force, but without a battery it no longer counts.
    mac.setBattery(std::nullopt);
    EXPECT_TRUE(power.powerSources()->asArray()->empty());
    EXPECT_EQ(power.providingSourceType(), power::kACPower)
        << "no battery, so the power comes from the mains";
    mac.setProvidingSourceType(std::nullopt);
    EXPECT_FALSE(power.providingSourceType());
    // An override that holds a Value becomes the answer as it is, even in the wrong shape. One
    // that holds nothing makes the read itself fail, which is not the same as the empty list of a
    // Mac without a battery.
    mac.overridePowerSources(std::optional<Value>(Value("not a list")));
    EXPECT_EQ(power.powerSources(), Value("not a list"));
    mac.overridePowerSources(std::optional<Value>());
    EXPECT_FALSE(power.powerSources());

    mac.setThermalState(ThermalState::serious);
    EXPECT_EQ(power.thermalState(), ThermalState::serious);
    mac.setLowPowerMode(true);
    EXPECT_TRUE(power.lowPowerMode());
}

TEST_F(SimMachine, DisplaysPlugGammaAndBacklight) {
    Displays& displays = *tp.services.displays;
    // Each callback returns before plugDisplay does, so the list is only read after the change.
    std::mutex flagsMutex;
    std::vector<uint32_t> flags;
    // Hands out a copy made under the lock, so the checks never touch the list while a callback
    // may be adding to it.
    auto seen = [&] {
        std::lock_guard lock(flagsMutex);
        return flags;
    };
    std::atomic<bool> offMain{false};
    auto main = std::this_thread::get_id();
    auto watch = displays.onReconfigure([&](DisplayId, uint32_t f) {
        std::lock_guard lock(flagsMutex);
        flags.push_back(f);
        if (std::this_thread::get_id() != main) offMain = true;
    });
    using namespace platform::displays;
    EXPECT_EQ(displays.online(16), std::vector<DisplayId>{SimMac::kBuiltInDisplay});
    mac.plugDisplay(SimMac::kExternalDisplay);
    EXPECT_EQ(displays.online(16), (std::vector<DisplayId>{1, 2}));
    // The argument caps the length of the list: with two displays online, 1 gives just the first.
    EXPECT_EQ(displays.online(1), std::vector<DisplayId>{1});
    EXPECT_FALSE(displays.isBuiltIn(2));
    EXPECT_TRUE(displays.isBuiltIn(1));
    EXPECT_EQ(seen(), (std::vector<uint32_t>{kBeginConfiguration, kAdded})) << "a change is announced first";
    EXPECT_TRUE(offMain.load()) << "the window server calls back on a thread of its own";
    mac.setOnlineFails(true);
    // A failing query shows as an empty list, so a caller cannot tell it from having no displays.
    EXPECT_TRUE(displays.online(16).empty());
    mac.setOnlineFails(false);

    // Gamma: read what was set, refuse unequal or empty channels, restore every display to its profile.
    GammaSamples g;
    ASSERT_EQ(displays.gamma(1, displays.gammaCapacity(1), g), 0);
    EXPECT_EQ(g.red.size(), 256u);
    // Two samples a channel are fewer than the 256 read before; a shorter table is accepted as
    // long as the three channels are equally long.
    GammaSamples half{{0.0f, 0.5f}, {0.0f, 0.5f}, {0.0f, 0.5f}};
    EXPECT_EQ(displays.setGamma(1, half), 0);
    EXPECT_EQ(displays.setGamma(2, half), 0);
    GammaSamples uneven{{0.0f, 0.5f}, {0.0f}, {0.0f, 0.5f}};
    EXPECT_NE(displays.setGamma(1, uneven), 0);
    EXPECT_NE(displays.setGamma(1, GammaSamples{}), 0);
    // Still the table from before the two refused calls, so a refusal leaves the display as it
    // was.
    EXPECT_EQ(mac.gammaOf(1), half);
    displays.restoreColorSyncSettings();
    // 256 samples instead of 2 show that the table set above is gone, on display 1 and on display
    // 2.
    EXPECT_EQ(mac.gammaOf(1)->red.size(), 256u);
    EXPECT_EQ(mac.gammaOf(2)->red.size(), 256u);
    mac.setGammaReadFails(2, true);
    EXPECT_NE(displays.gamma(2, 1024, g), 0);
    mac.setGammaCapacity(2, 0);
    EXPECT_EQ(displays.gammaCapacity(2), 0u);

    DisplayBrightness& backlight = *tp.services.displayBrightness;
    EXPECT_TRUE(backlight.has(displaybrightness::kGet));
    // No real level is negative, so the values checked below have to come from the calls.
    float level = -1;
    // Too high a level is not an error: 1.7 is held to 1.0 and the call reports success.
    EXPECT_EQ(backlight.setBrightness(1, 1.7f), 0);
    EXPECT_EQ(backlight.getBrightness(1, level), 0);
    EXPECT_EQ(level, 1.0f);
    EXPECT_NE(backlight.getBrightness(2, level), 0) << "only the built-in panel has a backlight here";
    mac.pressBrightnessKeys(1, 0.25f);
    backlight.getBrightness(1, level);
    // Exact comparison is fine here, since 0.25 and 1.0 have exact float values.
    EXPECT_EQ(level, 0.25f);
    // Leaves the reading function in place and takes the setting one away, so the two can be
    // missing independently. Calling the missing one returns an error code.
    mac.setDisplayServicesFunctions(true, false);
    EXPECT_FALSE(backlight.has(displaybrightness::kSet));
    EXPECT_NE(backlight.setBrightness(1, 0.5f), 0);

    mac.unplugDisplay(2);
    EXPECT_EQ(seen(), (std::vector<uint32_t>{kBeginConfiguration, kAdded, kBeginConfiguration, kRemoved}));
    watch.disconnect();
    mac.plugDisplay(3);
    // Still the two calls from plugging and the two from unplugging display 2: display 3 came
    // after the disconnect and adds none.
    EXPECT_EQ(seen().size(), 4u);
}

TEST_F(SimMachine, ScreensAndOverlayWindows) {
    Screens& screens = *tp.services.screens;
    ASSERT_EQ(screens.list().size(), 1u);
    ScreenInfo s = screens.list()[0];
    EXPECT_EQ(s.frame, (Rect{0, 0, 1512, 982}));
    EXPECT_EQ(*s.deviceDescription.find(screens::kScreenNumber), Value(1));
    int changes = 0;
    auto watch = screens.onParametersChanged([&] { changes += 1; });
    mac.setScreens({SimMac::makeScreen(1, 1728, 1117), SimMac::makeScreen(2, 2560, 1440, 1, 1728)});
    EXPECT_EQ(changes, 0) << "delivered on the main loop";
    tp.loop.runPending();
    // The whole list is replaced by one call, so there is one notice, not one for each screen.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(screens.list().size(), 2u);

    // The style is left at its defaults; the level and the collection behavior checked below are
    // those defaults.
    auto window = tp.services.overlay->makeWindow(OverlayStyle{});
    window->setFrame({0, 0, 1728, 1117});
    window->orderFront();
    GlowTree tree;
    tree.frame = {0, 0, 1728, 1117};
    // The strip ends flush with the frame: 1039 + 78 = 1117.
    tree.strips.push_back({{0, 1039, 1728, 78}, true, 2, {}});
    window->buildGlow(tree);
    window->setGlowOpacity(0.75, 1.0 / 30);
    // Puts 0.1 s between the two opacity changes, which the recorded times have to show.
    tp.clock.advance(0.1);
    window->setGlowOpacity(0, 0.4);
    window->orderOut();
    auto records = mac.overlays();
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    EXPECT_EQ(r.style.level, 25);
    EXPECT_EQ(r.style.collectionBehavior, 337u);
    EXPECT_EQ(r.frame.width, 1728);
    EXPECT_EQ(r.orderFrontCount, 1);
    EXPECT_EQ(r.orderOutCount, 1);
    EXPECT_FALSE(r.visible);
    EXPECT_EQ(r.glow, tree);
    ASSERT_EQ(r.opacities.size(), 2u);
    EXPECT_NEAR(r.opacities[1].at - r.opacities[0].at, 0.1, 1e-9);
    EXPECT_EQ(r.opacities[1].duration, 0.4);
    // The record outlives its window: destroying the window only clears alive, and the history
    // stays readable. records was taken earlier, so the list is fetched again.
    window.reset();
    EXPECT_FALSE(mac.overlays()[0].alive);
}

TEST_F(SimMachine, AssertionsIdleAndLock) {
    PowerAssertions& a = *tp.services.assertions;
    uint32_t id = a.create(assertions::kPreventUserIdleDisplaySleep, 255, "Velaquor: Codex needs you");
    // 0 is the failure answer of create, as the forced failure below shows, so a real id is never
    // 0.
    EXPECT_NE(id, 0u);
    ASSERT_EQ(mac.assertions().size(), 1u);
    EXPECT_EQ(mac.assertions()[0].name, "Velaquor: Codex needs you");
    EXPECT_EQ(a.release(id), 0);
    // An id can be released once; the second release returns an error code.
    EXPECT_NE(a.release(id), 0);
    mac.setAssertionsFail(true);
    EXPECT_EQ(a.create(assertions::kPreventUserIdleDisplaySleep, 255, "x"), 0u);

    IdleTime& idle = *tp.services.idleTime;
    mac.setIdleSeconds(30);
    tp.clock.advance(5);
    // Idle time grows with the virtual clock: 30 s set plus 5 s passed makes 35.
    EXPECT_NEAR(idle.secondsSinceLastInput(), 35, 1e-6);
    mac.setIdleUnreadable(true);
    // An unreadable idle time is infinite, so it compares as longer than any limit.
    EXPECT_TRUE(std::isinf(idle.secondsSinceLastInput()));

    Lock& lock = *tp.services.lock;
    std::vector<std::string> heard;
    auto locked = tp.services.workspace->observeDistributed(workspace::kScreenIsLocked,
                                                            [&] { heard.push_back("locked"); });
    auto unlocked = tp.services.workspace->observeDistributed(workspace::kScreenIsUnlocked,
                                                              [&] { heard.push_back("unlocked"); });
    EXPECT_FALSE(lock.sessionScreenIsLocked());
    EXPECT_TRUE(lock.lockScreenImmediate());
    // The lock state changes at once, while the notice about it waits for the main loop. Code that
    // follows the notices therefore lags behind code that asks.
    EXPECT_TRUE(lock.sessionScreenIsLocked());
    EXPECT_EQ(mac.immediateLocks(), 1);
    tp.loop.runPending();
    mac.setScreenLocked(false);
    tp.loop.runPending();
    EXPECT_EQ(heard, (std::vector<std::string>{"locked", "unlocked"}));
    EXPECT_EQ(lock.gracePeriodAnswer(), Value(Value::Dictionary{{Lock::kGracePeriod, Value(0)}}));
    mac.setScreenLockEnabled(std::nullopt);
    EXPECT_FALSE(lock.screenLockEnabled());
    EXPECT_FALSE(lock.lockScreenImmediate()) << "the login framework is missing";
    mac.setSessionDictionaryPresent(false);
    mac.setScreenLocked(true);
    // The screen really is locked here, but without the session dictionary that cannot be seen,
    // and the answer is false.
    EXPECT_FALSE(lock.sessionScreenIsLocked());
}

TEST_F(SimMachine, WorkspaceEventsRunOnMainInRegistrationOrder) {
    std::vector<int> order;
    auto first = tp.services.workspace->observe(WorkspaceEvent::didWake, [&] { order.push_back(1); });
    // Registered between the two didWake observers: a 9 in the list would mean that events get
    // mixed up.
    auto other = tp.services.workspace->observe(WorkspaceEvent::willSleep, [&] { order.push_back(9); });
    auto second = tp.services.workspace->observe(WorkspaceEvent::didWake, [&] { order.push_back(2); });
    // The join makes sure the post has happened before the list is checked, so an empty list means
    // queued and not merely late.
    std::thread([&] { mac.postWorkspace(WorkspaceEvent::didWake); }).join();
    EXPECT_TRUE(order.empty()) << "a post from another thread only enqueues";
    tp.loop.runPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    second.disconnect();
    mac.postWorkspace(WorkspaceEvent::didWake);
    tp.loop.runPending();
    // Only the first observer adds its 1 again; the disconnected one is skipped.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 1}));
}

TEST_F(SimMachine, SystemInfo) {
    SystemInfo& info = *tp.services.systemInfo;
    auto bytes = info.sysctl(systeminfo::kModel);
    ASSERT_TRUE(bytes);
    // "Mac17,11" is 8 characters and the answer carries a closing NUL, so the expected string is
    // given the length 9.
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), std::string("Mac17,11\0", 9));
    // 0xFF is not valid UTF-8 and no NUL follows, so readers of the model must neither rely on a
    // terminator nor take the bytes for text.
    mac.setModelBytes(Value::Bytes{'M', 'a', 'c', 0xFF});
    EXPECT_EQ(info.sysctl(systeminfo::kModel)->size(), 4u) << "raw bytes, no terminating NUL";
    mac.setModelBytes(std::nullopt);
    EXPECT_FALSE(info.sysctl(systeminfo::kModel));
    EXPECT_FALSE(info.sysctl("hw.ncpu"));

    EXPECT_GE(info.osVersion(), (OsVersion{14, 2, 0}));
    mac.setOsVersion({14, 1, 9});
    // Versions compare number by number from the left: 14.1.9 is below 14.2.0 because 1 < 2
    // decides before the 9 is looked at.
    EXPECT_LT(info.osVersion(), (OsVersion{14, 2, 0}));
    EXPECT_EQ(info.gestaltAnswer(systeminfo::kEnclosureColor), Value(2));
    mac.setEnclosureColor(Value("1"));
    // The color is passed on in the type it was set in, so a reader may meet a number or a string.
    EXPECT_EQ(info.gestaltAnswer(systeminfo::kEnclosureColor), Value("1"));
    mac.setGestaltPresent(false);
    EXPECT_FALSE(info.gestaltAnswer(systeminfo::kEnclosureColor));

    // Not simulated: this is the id of the test process itself.
    EXPECT_EQ(info.pid(), static_cast<int32_t>(::getpid()));
    EXPECT_TRUE(info.executablePath());
    EXPECT_FALSE(info.arguments().empty());
    EXPECT_EQ(info.bundleIdentifier(), "co.ketterfold.velaquor");
    EXPECT_TRUE(info.bundleInfo("CFBundleShortVersionString"));
    EXPECT_FALSE(info.bundleResource("logo-lab", "command"));
    // Stored under the full file name, while bundleResource takes name and extension apart, so
    // "logo-lab" and "command" have to be joined with a dot.
    mac.setBundleResource("logo-lab.command", "/tmp/logo-lab.command");
    EXPECT_EQ(info.bundleResource("logo-lab", "command"), "/tmp/logo-lab.command");
    EXPECT_FALSE(info.reduceMotion());
}

TEST_F(SimMachine, ToolsOnlyRunTheSystemsCommands) {
    Tools& tools = *tp.services.tools;
    auto slept = tools.spawn(tools::kPmset, {tools::kSleepNow});
    ASSERT_TRUE(slept.process);
    // The sleep command comes back as a process that has already ended, so nobody has to wait for
    // it.
    EXPECT_FALSE(slept.process->isRunning());
    EXPECT_EQ(mac.sleepCount(), 1) << "only the simulated Mac sleeps";

    // The first pair is the permitted tool with another argument, the rest are other programs. A
    // refusal gives no process and an error text, and the sleep count stays at 1.
    for (auto [exe, args] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{{tools::kPmset, {"displaysleepnow"}},
                                                                       {"/usr/bin/sudo", {"true"}},
                                                                       {"/usr/bin/osascript", {"-e", "x"}},
                                                                       {"/usr/bin/pkexec", {"true"}}}) {
        auto r = tools.spawn(exe, args);
        EXPECT_FALSE(r.process) << exe;
        EXPECT_FALSE(r.error.empty());
    }
    EXPECT_EQ(mac.sleepCount(), 1);

    // Our own executable is recorded, not run, in a test; it runs until told otherwise.
    auto watcher = tools.spawn(*mac.executablePath(), {tools::kWatchLid, "123"});
    ASSERT_TRUE(watcher.process);
    EXPECT_TRUE(watcher.process->isRunning());
    EXPECT_EQ(tools.probe(watcher.process->pid()), ProbeResult::alive);
    // The process object stays valid after the child has ended, so its pid can still be asked for
    // and probed.
    mac.endChild(watcher.process->pid());
    EXPECT_EQ(tools.probe(watcher.process->pid()), ProbeResult::gone);
    auto requests = mac.spawnRequests();
    ASSERT_FALSE(requests.empty());
    // The newest request is at the back of the list.
    EXPECT_EQ(requests.back().arguments, (std::vector<std::string>{"--watch-lid", "123"}));
    // Now even our own executable, accepted above, gives no process.
    mac.setSpawnFails(true);
    EXPECT_FALSE(tools.spawn(*mac.executablePath(), {}).process);

    // 0 and the test's own pid are invalid rather than alive: probe is meant for another process.
    EXPECT_EQ(tools.probe(0), ProbeResult::invalid);
    EXPECT_EQ(tools.probe(static_cast<int32_t>(::getpid())), ProbeResult::invalid);
    mac.setRunningInstances({4242});
    EXPECT_EQ(tools.runningInstances("co.ketterfold.velaquor"), std::vector<int32_t>{4242});
    // The instances belong to our own bundle identifier; another one gets an empty list.
    EXPECT_TRUE(tools.runningInstances("com.example.other").empty());
}

TEST_F(SimMachine, AdministratorRunnerActsOnTheScriptsAction) {
    Tools& tools = *tp.services.tools;
    // The runner goes by the action the caller names; the wording of the script is the real platform's.
    const AdminScript lift{AdminAction::liftBrightnessLimits, "any wording"};
    const AdminScript restore{AdminAction::restoreBrightnessLimits, "other wording"};

    auto& domain = tp.preferences.domain(brightness::kDomain);
    // An action the runner does not know ends in an error as long as no answer is forced.
    EXPECT_EQ(tools.runAsAdministrator(
                  {AdminAction::other, "do shell script \"rm -rf /\" with administrator privileges"}),
              AdminResult::runError);
    mac.setAdminAnswer(AdminResult::ran); // even a forced answer acts on no unknown script
    EXPECT_EQ(tools.runAsAdministrator({AdminAction::other, "anything"}), AdminResult::ran);
    EXPECT_FALSE(domain.hasObject(brightness::kLuxToMinNits));

    mac.setAdminAnswer(AdminResult::runError); // the user cancels the password prompt
    EXPECT_EQ(tools.runAsAdministrator(lift), AdminResult::runError);
    EXPECT_FALSE(domain.hasObject(brightness::kLuxToMinNits));
    mac.setAdminAnswer(AdminResult::notMade);
    EXPECT_EQ(tools.runAsAdministrator(lift), AdminResult::notMade);
    // Takes the forced answer back; from here the runner acts on the scripts and answers by
    // itself.
    mac.setAdminAnswer(std::nullopt);
    int starts = mac.brightnessDaemonStarts();
    EXPECT_EQ(tools.runAsAdministrator(lift), AdminResult::ran);
    EXPECT_EQ(tools.runAsAdministrator(lift), AdminResult::ran) << "lifting twice is fine";
    // Each lift restarts the daemon, the repeated one too; the restore below adds the third
    // restart.
    EXPECT_EQ(mac.brightnessDaemonStarts(), starts + 2);
    EXPECT_EQ(domain.doubleRows(brightness::kLuxToMaxNits),
              (std::vector<std::vector<double>>{{0, 1000}, {3.4e38, 1000}}));
    EXPECT_EQ(tools.runAsAdministrator(restore), AdminResult::ran);
    EXPECT_FALSE(domain.hasObject(brightness::kLuxToMinNits));
    EXPECT_FALSE(domain.hasObject(brightness::kLuxToMaxNits));
    EXPECT_EQ(mac.brightnessDaemonStarts(), starts + 3);

    auto runs = mac.adminRuns();
    // Two unknown actions, two lifts with a forced failure, two real lifts and one restore:
    // requests are recorded whether or not they had an effect.
    ASSERT_EQ(runs.size(), 7u);
    EXPECT_EQ(runs.back().action, AdminAction::restoreBrightnessLimits);
    EXPECT_EQ(runs.back().source, "other wording");
}

} // namespace
} // namespace platform
