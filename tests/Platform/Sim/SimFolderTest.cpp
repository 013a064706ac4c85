/*
 * Checks how simulated Macs and other stores share state through one folder, with machine.plist
 * for outside facts such as the lid and led.plist for the LED report. The first tests use
 * SimFolder alone: its default path, two stores on one directory, and pipes where the files should
 * be. The later ones attach a SimMac, change one side and look for the result on the other. A
 * change from another store arrives through a file watch and then the main loop, so those tests
 * wait with a bound, while the spacing of LED reports is stepped on the virtual clock.
 */
#include "Platform/Sim/SimFolder.h"
#include "Platform/Sim/SimMac.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

namespace platform {
namespace {

using testing::TempFolder;
using testing::TestPlatform;

// Waits in real time (bounded) for another store's change to arrive through inotify.
bool eventually(const std::function<bool()>& pred, double seconds = 5) {
    // The steady clock keeps the bound right even if the wall clock is set during the wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look after the deadline: a change that lands during the final sleep still counts,
    // and a bound of 0 still tests the predicate once.
    return pred();
}

TEST(SimFolder, DefaultPathFollowsTheEnvironment) {
    const char* savedSim = std::getenv("VELAQUOR_SIM_DIR");
    const char* savedState = std::getenv("XDG_STATE_HOME");
    // Copied because setenv and unsetenv may change or free the storage getenv pointed to. The two
    // pointers are used afterwards only to tell set from unset.
    std::string sim = savedSim ? savedSim : "", state = savedState ? savedState : "";
    ::setenv("VELAQUOR_SIM_DIR", "/tmp/sim-here", 1);
    EXPECT_EQ(SimFolder::defaultPath(), "/tmp/sim-here");
    ::unsetenv("VELAQUOR_SIM_DIR");
    ::setenv("XDG_STATE_HOME", "/tmp/state", 1);
    EXPECT_EQ(SimFolder::defaultPath(), "/tmp/state/velaquor/sim");
    ::setenv("XDG_STATE_HOME", "relative", 1);
    // A relative XDG_STATE_HOME is ignored and the path falls back to HOME, which has to be set
    // for this line, since a string cannot be built from null.
    EXPECT_EQ(SimFolder::defaultPath(), std::string(std::getenv("HOME")) + "/.local/state/velaquor/sim");
    // VELAQUOR_SIM_DIR is already unset at this point, so only a former value needs putting back.
    // XDG_STATE_HOME still holds "relative" and needs the else as well.
    if (savedSim) ::setenv("VELAQUOR_SIM_DIR", sim.c_str(), 1);
    if (savedState) ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    else ::unsetenv("XDG_STATE_HOME");
}

TEST(SimFolder, TwoStoresShareTheMachine) {
    TempFolder temp;
    SimFolder a(temp.path());
    SimFolder b(temp.path());
    ASSERT_TRUE(a.usable());
    // Atomic because eventually() only sleeps and runs no loop, so the callback has to come from
    // another thread.
    std::atomic<int> heard{0};
    auto watch = b.watchMachine([&] { heard += 1; });
    ASSERT_TRUE(a.setMachine("lidClosed", Value(true)));
    ASSERT_TRUE(a.setMachine("charge", Value(15)));
    // Asks for more than zero only: how many notices two quick writes give is left open.
    EXPECT_TRUE(eventually([&] { return heard.load() > 0; }));
    auto seen = b.machine();
    EXPECT_EQ(*seen.find("lidClosed"), Value(true));
    EXPECT_EQ(*seen.find("charge"), Value(15));
    // nullopt deletes the key. The store a sees that on its next read, without waiting for a
    // notice, so machine() does not depend on a watch.
    ASSERT_TRUE(b.setMachine("lidClosed", std::nullopt));
    EXPECT_FALSE(a.machine().contains("lidClosed"));
    EXPECT_TRUE(a.machine().contains("charge")) << "a write changes one key and keeps the others";

    Value::Dictionary report{{"mode", Value(2)}, {"appliedNits", Value(250.0)}};
    ASSERT_TRUE(a.writeLed(report));
    EXPECT_EQ(b.readLed(), report);
    struct stat st{};
    ASSERT_EQ(::stat((temp.path() + "/machine.plist").c_str(), &st), 0);
}

TEST(SimFolder, APipeInTheFilesPlaceIsReadAsNothingWithoutBlocking) {
    TempFolder temp;
    SimFolder folder(temp.path());
    ASSERT_EQ(::mkfifo((temp.path() + "/led.plist").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((temp.path() + "/machine.plist").c_str(), 0600), 0);
    // A blocking open of a pipe waits for a writer for ever: run the reads apart and give them a bound.
    std::atomic<bool> done{false};
    // Both results start as the opposite of what is expected, a present report and a dictionary
    // with a key, so the checks can pass only if the reads replaced them.
    std::optional<Value::Dictionary> led{Value::Dictionary{}};
    Value::Dictionary machine{{"x", Value(1)}};
    std::thread reader([&] {
        led = folder.readLed();
        machine = folder.machine();
        done = true;
    });
    bool finished = eventually([&] { return done.load(); }, 5);
    if (!finished) {
        // Release the blocked opens so the test can end.
        for (const char* name : {"/led.plist", "/machine.plist"}) {
            // Opening the write end lets a blocked open for reading return. O_NONBLOCK makes this
            // open fail at once, instead of hanging in turn, when nobody is at the other end.
            int fd = ::open((temp.path() + name).c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }
    // The join comes before the checks because led and machine are plain variables written by the
    // reader thread.
    reader.join();
    EXPECT_TRUE(finished) << "a read blocked on the pipe";
    // The two reads say "nothing" differently: no report at all for the LED, an empty dictionary
    // for the machine.
    EXPECT_FALSE(led.has_value());
    EXPECT_TRUE(machine.empty());
    struct stat st{};
    ASSERT_EQ(::lstat((temp.path() + "/led.plist").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "nothing is written in its place";
}

// Members are destroyed in reverse order, so tp goes before the folder its Mac was attached to,
// and the folder before the directory.
struct SimMacFolder : ::testing::Test {
    TempFolder temp;
    SimFolder folder{temp.path()};
    TestPlatform tp;
    SimMac& mac = tp.mac;
};

TEST_F(SimMacFolder, OutsideStateComesFromTheFolder) {
    folder.setMachine("lidClosed", Value(true));
    folder.setMachine("power", Value("battery"));
    folder.setMachine("charge", Value(15));
    folder.setMachine("thermalState", Value("serious"));
    folder.setMachine("model", Value("Mac16,12"));
    folder.setMachine("externalDisplay", Value(true));
    folder.setMachine("osVersion", Value("14.1.2"));
    // Every key was written before this and no loop runs before the checks, so attaching has to
    // load the state by itself.
    mac.attachFolder(folder);
    EXPECT_TRUE(mac.lidClosed());
    EXPECT_EQ(tp.services.power->providingSourceType(), power::kBatteryPower);
    EXPECT_EQ(tp.services.power->thermalState(), ThermalState::serious);
    EXPECT_TRUE(mac.hasDisplay(SimMac::kExternalDisplay));
    EXPECT_EQ(mac.osVersion(), (OsVersion{14, 1, 2}));
    auto bytes = mac.sysctl(systeminfo::kModel);
    // The answer ends with a NUL: "Mac16,12" is 8 characters, so the length 9 is given to keep the
    // NUL in the expected string.
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), std::string("Mac16,12\0", 9));

    // A change by another process (velaquor-sim) arrives through the watch and the main loop.
    SimFolder outside(temp.path());
    outside.setMachine("lidClosed", Value(false));
    EXPECT_TRUE(tp.loop.waitFor([&] { return !mac.lidClosed(); }, 5));
    mac.detachFolder();
}

TEST_F(SimMacFolder, LedReportIsCoalesced) {
    mac.attachFolder(folder);
    tp.loop.runPending();
    ASSERT_TRUE(folder.readLed()) << "attaching reports the LED once";
    // 0.1 s is longer than the 50 ms spacing, so the next change is free to be reported at once.
    tp.loop.advance(0.1);
    BrightnessService& service = *tp.services.brightness;
    service.setProperty(Value(0.0), brightness::kFadeDuration);
    service.setProperty(Value(0), brightness::kBacklightMode);
    tp.loop.runPending();
    EXPECT_EQ(*folder.readLed()->find("mode"), Value(0)) << "the first change in a while is reported at once";
    tp.loop.advance(0.01);
    service.setProperty(Value(2), brightness::kBacklightMode);
    tp.loop.runPending();
    EXPECT_EQ(*folder.readLed()->find("mode"), Value(0)) << "the next waits for the 50 ms spacing";
    // Counted from the last report, 0.01 + 0.039 = 0.049 s is still inside the 50 ms. The 0.002 s
    // after it makes 0.051 s, and the waiting report is written.
    tp.loop.advance(0.039);
    EXPECT_EQ(*folder.readLed()->find("mode"), Value(0));
    tp.loop.advance(0.002);
    EXPECT_EQ(*folder.readLed()->find("mode"), Value(2));

    // A fade is followed until it ends.
    service.setProperty(Value(1.0), brightness::kFadeDuration);
    service.setProperty(Value(4), brightness::kPowerStateEvent);
    // Half of the 1 s fade. The 0.6 s below brings it to 1.1 s, past the end, where the last
    // report has to be exactly 0 and not the level of some tick before it.
    tp.loop.advance(0.5);
    double mid = *folder.readLed()->find("appliedNits")->asNumber();
    EXPECT_GT(mid, 0);
    tp.loop.advance(0.6);
    EXPECT_EQ(*folder.readLed()->find("appliedNits"), Value(0.0));
    EXPECT_EQ(tp.loop.pendingCount(), 0u) << "nothing keeps ticking once the LED is still";

    // Sleeps and the clamshell switch are machine-wide: they go to machine.plist for the other processes.
    tp.services.tools->spawn(tools::kPmset, {tools::kSleepNow});
    tp.loop.advance(0.1);
    EXPECT_EQ(*folder.readLed()->find("sleepCount"), Value(1));
    EXPECT_EQ(*folder.machine().find("sleepCount"), Value(1));
    mac.detachFolder();
}

TEST_F(SimMacFolder, TheLogoSwitchOutlivesTheRunThatTurnedItOff) {
    mac.attachFolder(folder);
    tp.loop.runPending();
    ASSERT_TRUE(tp.services.brightness->setProperty(Value(0), brightness::kBacklightMode));
    // The change came right after the report made on attaching, so it has to wait out the spacing
    // before mode 0 is in the folder, the one thing the next Mac shares with this one.
    tp.loop.advance(0.1);
    mac.detachFolder();

    // The next run's Mac, and a lid watcher's beside it, which never reports the LED and takes nothing from it.
    VirtualClock nextClock;
    VirtualMainLoop nextLoop{nextClock};
    SimMac next(nextClock, nextLoop);
    SimMac watcher(nextClock, nextLoop);
    watcher.attachFolder(folder, /*reportLed=*/false);
    // 2 is the mode a new SimMac starts with; the 0 left in the folder is not taken over when
    // reportLed is false.
    EXPECT_EQ(watcher.copyProperty(brightness::kBacklightMode), Value(2));
    next.attachFolder(folder);
    // nextLoop has not run yet, so the stored mode is taken up during the attach itself.
    EXPECT_EQ(next.copyProperty(brightness::kBacklightMode), Value(0));
    ASSERT_TRUE(next.setProperty(Value(2), brightness::kBacklightMode));
    nextLoop.advance(0.1);
    EXPECT_EQ(*folder.readLed()->find("mode"), Value(2));
    watcher.detachFolder();
    next.detachFolder();
}

TEST_F(SimMacFolder, TheWatcherAndTheApplicationShareTheClamshellSwitch) {
    VirtualClock otherClock;
    VirtualMainLoop otherLoop{otherClock};
    SimMac other(otherClock, otherLoop);
    mac.attachFolder(folder);
    other.attachFolder(folder, /*reportLed=*/false); // as the lid watcher does
    tp.loop.runPending();
    auto report = folder.readLed();
    ASSERT_TRUE(report);
    other.setProperty(Value(0), brightness::kBacklightMode);
    // Well past the 50 ms spacing, so a report from the other Mac would have been written by now.
    otherLoop.advance(0.2);
    EXPECT_EQ(folder.readLed(), report) << "only the application writes the LED report";
    {
        // The switch is set as a program would do it: find the root domain, open a user client,
        // call the selector. 1 disables clamshell sleep and 0 allows it again. The entry and the
        // connection end with the braces, and the setting has to outlast them.
        RegistryEntry root = mac.firstMatchingClass(registry::kRootDomainClass);
        auto open = mac.openUserClient(root, 0);
        ASSERT_EQ(open.connection.callScalar(registry::kClamshellSleepSelector, {1}), 0);
    }
    // Only this thread drives both loops, so the other Mac's loop runs its watch delivery here.
    EXPECT_TRUE(otherLoop.waitFor([&] { return other.clamshellSleepDisabled(); }, 5));
    {
        RegistryEntry root = other.firstMatchingClass(registry::kRootDomainClass);
        auto open = other.openUserClient(root, 0);
        ASSERT_EQ(open.connection.callScalar(registry::kClamshellSleepSelector, {0}), 0);
    }
    // The way back: a Mac that does not report the LED can still change the shared switch for the
    // one that does.
    EXPECT_TRUE(tp.loop.waitFor([&] { return !mac.clamshellSleepDisabled(); }, 5));
    other.detachFolder();
    mac.detachFolder();
}

} // namespace
} // namespace platform
