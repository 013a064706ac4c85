#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Platform.h"
#include "Platform/Core/VirtualMainLoop.h"
#include "Platform/Preferences/Preferences.h"

namespace platform::testing {

// A fresh set of services for one test: a virtual clock and main loop, a captured log and preferences in memory.
// It installs itself for its lifetime and puts back whatever was installed before.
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
    Platform services;

private:
    // Holds a pointer to `services`, which the constructor fills in before anything runs.
    PlatformInstallation installation_{services};
};

} // namespace platform::testing
