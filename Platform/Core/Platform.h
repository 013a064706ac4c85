#pragma once

namespace platform {

class Clock;
class MainLoop;
class LogSink;
class PreferencesRegistry;
// Machine services (Platform/Machine), served by the simulated Mac.
class BrightnessService;
class Registry;
class PwmControllerFactory;
class Power;
class Displays;
class DisplayBrightness;
class Screens;
class PowerAssertions;
class IdleTime;
class Lock;
class SystemInfo;
class Tools;
class WorkspaceEvents;
class OverlayWindows;
// Audio (Platform/Audio).
class AudioService;
class RecordPermission;
// Other services.
class HttpClient;
class LoginItems;
class ControlCenter;
class Alerts;
class Application;
class HotKeys;
class StatusBar;
class UrlOpener;

// The set of services one process installs at start. The application installs the simulated Mac with the real
// Linux parts; every test installs a fresh set on a virtual clock. Services that later parts of the system
// add get a pointer here; a null pointer is a missing service and its caller's no-op path runs.
struct Platform {
    Clock* clock = nullptr;
    MainLoop* mainLoop = nullptr;
    LogSink* log = nullptr;
    PreferencesRegistry* preferences = nullptr;

    BrightnessService* brightness = nullptr;
    Registry* registry = nullptr;
    PwmControllerFactory* pwm = nullptr;
    Power* power = nullptr;
    Displays* displays = nullptr;
    DisplayBrightness* displayBrightness = nullptr;
    Screens* screens = nullptr;
    PowerAssertions* assertions = nullptr;
    IdleTime* idleTime = nullptr;
    Lock* lock = nullptr;
    SystemInfo* systemInfo = nullptr;
    Tools* tools = nullptr;
    WorkspaceEvents* workspace = nullptr;
    OverlayWindows* overlay = nullptr;

    AudioService* audio = nullptr;
    RecordPermission* recordPermission = nullptr;

    HttpClient* http = nullptr;
    LoginItems* loginItems = nullptr;
    ControlCenter* controlCenter = nullptr;
    Alerts* alerts = nullptr;
    Application* application = nullptr;
    HotKeys* hotKeys = nullptr;
    StatusBar* statusBar = nullptr;
    UrlOpener* urlOpener = nullptr;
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
