#pragma once

namespace platform {

class Clock;
class MainLoop;
class LogSink;
class PreferencesRegistry;

// The set of services one process installs at start. The application installs the simulated Mac with the real
// Linux parts; every test installs a fresh set on a virtual clock. Services that later parts of the system add
// get a pointer here; a null pointer is a missing service and its caller's no-op path runs.
struct Platform {
    Clock* clock = nullptr;
    MainLoop* mainLoop = nullptr;
    LogSink* log = nullptr;
    PreferencesRegistry* preferences = nullptr;
};

bool hasServices();
// The installed set; aborts when none is installed (a start-up fault).
Platform& services();

// Installs a set for its lifetime and puts back the one it replaced.
class PlatformInstallation {
public:
    explicit PlatformInstallation(Platform& platform);
    ~PlatformInstallation();
    PlatformInstallation(const PlatformInstallation&) = delete;
    PlatformInstallation& operator=(const PlatformInstallation&) = delete;

private:
    Platform* previous_;
};

// Shorthands for the installed services.
Clock& clock();
MainLoop& mainLoop();

} // namespace platform
