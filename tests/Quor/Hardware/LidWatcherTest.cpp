/*
 * Checks when the lid watcher puts the Mac to sleep, when it gives back the lid-awake request and
 * when it ends, all on a simulated Mac whose time moves only as the test advances it. A test
 * starts a watcher on the id of a recorded child, changes the lid, power, heat or display, runs
 * one-second passes and then reads the sleep count, the stored request and the exit status. A
 * change is noticed by the next pass, not at the moment it is made. The reading of the launch
 * arguments and the starting of the watcher process are checked as well.
 */
#include "Quor/Hardware/LidWatcher.h"
#include "Platform/Machine/Tools.h"
#include "Quor/Hardware/LogoHardware.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace hw = quor::LogoHardware;
using platform::SimMac;

namespace {

// The order of the members matters: mac refers into tp, and watcher comes last so that it is
// destroyed before the platform it runs on.
struct Watcher : ::testing::Test {
    platform::testing::TestPlatform tp;
    SimMac& mac = tp.mac;
    platform::Preferences& prefs = platform::defaults();
    int32_t app = 0;
    // Empty until the watcher calls onExit, so an empty value means it is still running and is
    // distinct from an exit with status 0.
    std::optional<int> exitStatus;
    std::unique_ptr<quor::LidWatcher> watcher;

    void SetUp() override {
        // A recorded child of the simulated Mac stands for the running application.
        auto started = mac.spawn(*mac.executablePath(), {});
        ASSERT_TRUE(started.process);
        app = started.process->pid();
        ASSERT_EQ(mac.probe(app), platform::ProbeResult::alive);
        prefs.set("litWithLidClosed", true);
        // Five minutes are 300 s, and the tests find the sleep 360 s after the first closed pass,
        // thus 60 s beyond the setting.
        prefs.set("closedMinutes", int64_t{5});
    }
    void start(int32_t pid) {
        watcher = std::make_unique<quor::LidWatcher>(pid);
        // Set before begin, because begin itself reports the exit when the application is already
        // gone.
        watcher->onExit = [this](int status) { exitStatus = status; };
        watcher->begin();
    }
    // Makes both halves of a request, the stored marker and the machine's setting. A complete
    // give-back has to undo both.
    void requestAwake() {
        prefs.set("lidAwakeRequested", true);
        ASSERT_TRUE(hw::setClamshellSleepDisabled(true));
    }
    // Runs whole passes: the first pass is one second after the start.
    void passes(int n) { tp.loop.advance(n); }
};

TEST_F(Watcher, Arguments) {
    // The two results together tell three launches apart: asked with a pid is a watcher, asked
    // without a pid is a refusal, and not asked is an ordinary launch.
    struct Case {
        std::vector<std::string> arguments;
        bool asked;
        std::optional<int32_t> pid;
    };
    const Case cases[] = {
        {{"Velaquor", "--watch-lid", "123"}, true, 123},
        {{"--watch-lid", "7"}, true, 7}, // the executable's own slot is searched too
        {{"Velaquor", "--watch-lid", "12", "--watch-lid", "13"}, true, 12},
        {{"Velaquor", "--watch-lid", "2147483647"}, true, 2147483647},
        {{"Velaquor", "--watch-lid", "+123"}, true, 123}, // a leading sign is accepted
        // An ordinary launch: nothing after it, or a word that is not a decimal Int32.
        {{"Velaquor", "--watch-lid"}, false, std::nullopt},
        {{"Velaquor", "--demo"}, false, std::nullopt},
        {{"Velaquor", "--watch-lid", " 123"}, false, std::nullopt},
        {{"Velaquor", "--watch-lid", "0x10"}, false, std::nullopt},
        {{"Velaquor", "--watch-lid", "abc"}, false, std::nullopt},
        {{"Velaquor", "--watch-lid", "12x"}, false, std::nullopt},
        {{"Velaquor", "--watch-lid", "++5"}, false, std::nullopt},
        {{"Velaquor", "--watch-lid", "99999999999"}, false, std::nullopt},
        {{"Velaquor", "--watch-lid", ""}, false, std::nullopt},
        // Refused: a number that cannot be the application's id.
        {{"Velaquor", "--watch-lid", "0"}, true, std::nullopt},
        {{"Velaquor", "--watch-lid", "-1"}, true, std::nullopt},
        {{"Velaquor", "--watch-lid", "-5"}, true, std::nullopt},
        {{"Velaquor", "--watch-lid", "-2147483648"}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        hw::LidWatcherRequest request = hw::lidWatcherRequest(c.arguments);
        EXPECT_EQ(request.asked, c.asked) << c.arguments.back();
        EXPECT_EQ(request.pid, c.pid) << c.arguments.back();
        // A refusal text is present exactly when the watcher was asked for and no pid came out:
        // "0" gives a text, while "abc" and "123" give none.
        EXPECT_EQ(request.refusal.empty(), !c.asked || c.pid.has_value()) << c.arguments.back();
    }
    EXPECT_EQ(hw::lidWatcherRequest({"Velaquor", "--watch-lid", "0"}).refusal,
              "0 cannot be the application's process id");
    EXPECT_EQ(hw::lidWatcherRequest({"Velaquor", "--watch-lid", "-1"}).refusal,
              "-1 cannot be the application's process id");
}

TEST_F(Watcher, SleepsOncePerClosingPastTheLimit) {
    start(app);
    mac.setLidClosed(true);
    passes(1);
    // The first pass with the lid closed starts the count, so n passes after the closing span n -
    // 1 seconds.
    ASSERT_TRUE(watcher->closedSince());
    // These make 360 passes since the closing, which is 359 s on the count and one short of the
    // sleep.
    passes(359);
    EXPECT_EQ(mac.sleepCount(), 0);
    passes(1); // 360 s after the first closed pass
    EXPECT_EQ(mac.sleepCount(), 1);
    EXPECT_TRUE(watcher->fired());
    // The lid is still closed and the limit long past, yet fired holds back a second sleep until
    // the lid has been opened.
    passes(100);
    EXPECT_EQ(mac.sleepCount(), 1);

    // Opening resets; a new closing counts anew.
    mac.setLidClosed(false);
    passes(1);
    EXPECT_FALSE(watcher->closedSince());
    EXPECT_FALSE(watcher->fired());
    mac.setLidClosed(true);
    // The first of these passes only notes the new closing, so they reach 359 s and the one after
    // them reaches 360 s.
    passes(360);
    EXPECT_EQ(mac.sleepCount(), 1);
    passes(1);
    EXPECT_EQ(mac.sleepCount(), 2);
    EXPECT_FALSE(exitStatus);
}

TEST_F(Watcher, LimitHoldsAcrossSleep) {
    start(app);
    mac.setLidClosed(true);
    passes(1);
    // Asleep for the rest of the limit: the count goes on in boot time.
    tp.clock.sleep(400);
    // The count stands at 401 s on this pass, past the 360 s. A clock that stopped during sleep
    // would show just 1 s.
    passes(1);
    EXPECT_EQ(mac.sleepCount(), 1);
}

TEST_F(Watcher, SettingOffOrUnreadableLidResets) {
    start(app);
    mac.setLidClosed(true);
    // Each stretch of 200 passes stays below the limit, but the three together make 600. The sleep
    // count of 0 at the end therefore shows that both interruptions cleared the count.
    passes(200);
    prefs.set("litWithLidClosed", false);
    passes(1);
    EXPECT_FALSE(watcher->closedSince());
    prefs.set("litWithLidClosed", true);
    passes(200);
    // Without the root domain the lid's state cannot be read, and the watcher treats that like an
    // open lid: it drops the count and does not go on with the last known state.
    mac.setRootDomainPresent(false);
    passes(1);
    EXPECT_FALSE(watcher->closedSince());
    mac.setRootDomainPresent(true);
    passes(200);
    EXPECT_EQ(mac.sleepCount(), 0);
    EXPECT_EQ(mac.outstandingEntries(), 0);
}

TEST_F(Watcher, LongOnBatteryGivesBackAndSleeps) {
    prefs.set("litClosedOnPowerOnly", true);
    requestAwake();
    mac.setBattery(0.9);
    start(app);
    mac.setLidClosed(true);
    mac.setOnBattery(true);
    // The first pass starts the battery count, so nine passes reach 8 s of the 10 s that lead to
    // sleep.
    passes(9);
    // Back on mains before 10 s: the battery count starts again.
    mac.setOnBattery(false);
    passes(1);
    EXPECT_FALSE(watcher->batterySince());
    mac.setOnBattery(true);
    // Again 9 s on a new count. Had the earlier count gone on, these passes would have gone beyond
    // 10 s and the Mac would be asleep already.
    passes(10);
    EXPECT_EQ(mac.sleepCount(), 0);
    passes(1);
    EXPECT_EQ(mac.sleepCount(), 1);
    // This sleep also gives the request back, both the marker and the machine's setting, although
    // the application is still alive.
    EXPECT_FALSE(prefs.hasObject("lidAwakeRequested"));
    EXPECT_FALSE(mac.clamshellSleepDisabled());
}

TEST_F(Watcher, HeatSleepsAtOnce) {
    start(app);
    mac.setLidClosed(true);
    mac.setThermalState(platform::ThermalState::critical);
    // Critical heat waits for no count: the first pass that finds the lid closed sleeps the Mac,
    // against 360 s otherwise.
    passes(1);
    EXPECT_EQ(mac.sleepCount(), 1);
}

TEST_F(Watcher, ExternalDisplaySuspendsJudgingButNotTheCount) {
    mac.plugDisplay(SimMac::kExternalDisplay);
    start(app);
    mac.setLidClosed(true);
    mac.setThermalState(platform::ThermalState::critical);
    passes(1);
    // Reading the value without a check relies on the pass before it, which has noted the closing
    // even with the display attached.
    int64_t since = *watcher->closedSince();
    // Well past 360 s and critically hot, either of which would sleep the Mac if no display were
    // attached.
    passes(1000);
    EXPECT_EQ(mac.sleepCount(), 0);
    EXPECT_EQ(watcher->closedSince(), since);
    mac.unplugDisplay(SimMac::kExternalDisplay);
    // The first pass without the display judges again at once, with the count still running from
    // the original closing.
    passes(1);
    EXPECT_EQ(mac.sleepCount(), 1);
}

TEST_F(Watcher, ApplicationAlreadyGoneGivesBackAndExits) {
    requestAwake();
    mac.endChild(app);
    start(app);
    // No pass has run yet: the watcher looks for the application within begin and ends there.
    EXPECT_EQ(exitStatus, 0);
    EXPECT_FALSE(prefs.hasObject("lidAwakeRequested"));
    EXPECT_FALSE(mac.clamshellSleepDisabled());
}

TEST_F(Watcher, ApplicationEndingWhileWatched) {
    requestAwake();
    start(app);
    passes(3);
    EXPECT_FALSE(exitStatus);
    mac.endChild(app);
    // The end of the application is noticed by the next pass, so one is enough.
    passes(1);
    EXPECT_EQ(exitStatus, 0);
    EXPECT_FALSE(prefs.hasObject("lidAwakeRequested"));
}

TEST_F(Watcher, IdsThatNameNoOtherProcessAreNeverWatched) {
    // To POSIX calls 0 and -1 stand for groups of processes and not for one, and the watcher's own
    // id would be alive for as long as it watched. Each counts as an application already gone, so
    // begin ends at once with 0.
    for (int32_t pid : {0, -1, static_cast<int32_t>(::getpid())}) {
        // Without this the status of the previous id would satisfy the check for the next one.
        exitStatus.reset();
        start(pid);
        EXPECT_EQ(exitStatus, 0) << pid;
    }
}

TEST_F(Watcher, FailedGiveBackLeavesTheMarkerForTheNextLaunch) {
    requestAwake();
    // Comes after requestAwake, which needs the machine call to succeed. From here on such calls
    // fail, so the give-back does too.
    mac.setCallStatus(5);
    mac.endChild(app);
    start(app);
    EXPECT_EQ(exitStatus, 0);
    // The marker goes only with a successful give-back. If it were removed here, nothing stored
    // would tell that the machine's setting is still in force.
    EXPECT_TRUE(prefs.boolFor("lidAwakeRequested"));
}

TEST_F(Watcher, ParentGoneWaitsForTheDisplayToGo) {
    requestAwake();
    mac.plugDisplay(SimMac::kExternalDisplay);
    mac.endChild(app);
    start(app);
    // The application is gone from the start, but while the external display is attached the
    // watcher neither ends nor gives the request back.
    tp.loop.advance(10);
    EXPECT_FALSE(exitStatus);
    EXPECT_TRUE(prefs.boolFor("lidAwakeRequested"));
    mac.unplugDisplay(SimMac::kExternalDisplay);
    tp.loop.advance(2);
    EXPECT_EQ(exitStatus, 0);
    EXPECT_FALSE(prefs.hasObject("lidAwakeRequested"));
}

TEST_F(Watcher, ParentGoneLeavesTheRequestToAnotherInstance) {
    requestAwake();
    mac.plugDisplay(SimMac::kExternalDisplay);
    mac.endChild(app);
    start(app);
    tp.loop.advance(4);
    EXPECT_FALSE(exitStatus);
    // Any id other than this process's own will do: it makes the Mac report another running
    // instance.
    mac.setRunningInstances({static_cast<int32_t>(::getpid()) + 100000});
    tp.loop.advance(2);
    EXPECT_EQ(exitStatus, 0);
    // The watcher ends without touching the request, even though its own application is gone,
    // because the other instance may rely on it.
    EXPECT_TRUE(prefs.boolFor("lidAwakeRequested"));
}

TEST_F(Watcher, ParentGoneWithoutARequestExits) {
    mac.plugDisplay(SimMac::kExternalDisplay);
    mac.endChild(app);
    start(app);
    // With no request stored there is nothing to give back, so the watcher ends within begin and
    // does not wait for the display to go.
    EXPECT_EQ(exitStatus, 0);
}

TEST_F(Watcher, StartingTheWatcher) {
    mac.setExecutablePath(std::string("/opt/velaquor/Velaquor"));
    hw::startLidWatcher();
    hw::startLidWatcher(); // still running: not started twice
    auto requests = mac.spawnRequests();
    ASSERT_EQ(requests.size(), 2u); // the fixture's stand-in application, then the watcher
    EXPECT_EQ(requests[1].executable, "/opt/velaquor/Velaquor");
    // The process that calls startLidWatcher is the application to be watched, so it passes its
    // own id.
    EXPECT_EQ(requests[1].arguments,
              (std::vector<std::string>{"--watch-lid", std::to_string(static_cast<int32_t>(::getpid()))}));
    mac.endChild(requests[1].pid);
    // The watcher started before has ended, so this call starts a new one, the third request in
    // the list.
    hw::startLidWatcher();
    EXPECT_EQ(mac.spawnRequests().size(), 3u);

    // The running watcher has to end first, otherwise the next call would start nothing and the
    // failure would not be reached.
    mac.endChild(mac.spawnRequests()[2].pid);
    mac.setSpawnFails(true);
    hw::startLidWatcher();
    auto lines = tp.log.lines();
    // Exactly one line shows that the successful starts, and the call that found a watcher
    // running, logged nothing.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Velaquor: lid watcher: ")) << lines[0];
}

} // namespace
