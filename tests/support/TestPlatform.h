#pragma once

#include "Platform/Audio/SimAudio.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Platform.h"
#include "Platform/Core/VirtualMainLoop.h"
#include "Platform/Desktop/Application.h"
#include "Platform/Desktop/ControlCenter.h"
#include "Platform/Desktop/ScriptedAlerts.h"
#include "Platform/Desktop/ScriptedHotKeys.h"
#include "Platform/Desktop/UrlOpener.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Sim/SimMac.h"
#include "tests/support/FakeLoginItems.h"
#include "tests/support/TempFolder.h"

namespace platform::testing {

// A fresh set of services for one test: a virtual clock and main loop, a captured log, preferences in memory
// and a fresh simulated Mac behind every machine service, and the simulated audio service and recording
// permission, the recorded application object and link opener, scripted modal alerts (which activate it first) and scripted
// hot keys. The Mac's home folder is a fresh empty folder, so nothing a test runs touches the real user's
// files (the agents' settings live there). It installs itself for its lifetime and puts back whatever was
// installed before.
class TestPlatform {
public:
    TestPlatform();
    ~TestPlatform();
    TestPlatform(const TestPlatform&) = delete;
    TestPlatform& operator=(const TestPlatform&) = delete;

    VirtualClock clock;
    VirtualMainLoop loop{clock};
    CapturingLogSink log;
    PreferencesRegistry preferences{PreferencesRegistry::memoryStores(), loop};
    SimMac mac{clock, loop, &preferences, &clock};
    TempFolder home;
    FakeLoginItems loginItems;
    RecordingControlCenter controlCenter;
    SimAudio audio{loop};
    SimRecordPermission recordPermission;
    // Modal alerts answered from a script; the time an answer says the alert stayed up passes on the virtual
    // loop.
    RecordingApplication application;
    ScriptedAlerts alerts{[this] { application.activate(); },
                          [this](double seconds) { loop.advance(seconds); }};
    ScriptedHotKeys hotKeys;
    // Links and mail drafts the interface opened.
    RecordingUrlOpener urlOpener;
    Platform services;

    // Points the machine services at `mac` again, after a test switched a service on or off.
    void reinstallMachine() { mac.install(services); }

private:
    // Holds a pointer to `services`, which the constructor fills in before anything runs.
    PlatformInstallation installation_{services};
};

} // namespace platform::testing
