#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Platform.h"
#include "Platform/Core/PosixMainLoop.h"
#include "Platform/Desktop/ControlCenter.h"
#include "Platform/Desktop/FdWatch.h"
#include "Platform/Desktop/LoginItems.h"
#include "Platform/Desktop/QtMainLoop.h"
#include "Platform/Net/HttpClient.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Sim/SimFolder.h"
#include "Platform/Sim/SimMac.h"
#include "Quor/Hardware/LidWatcher.h"

#include <memory>
#include <optional>
#include <string>

namespace quor {

// The services one Velaquor process stands on, owned for the process's life: the system clock, the main loop,
// the log, the preferences, the simulated Mac over the simulation folder, and the platform::Platform that
// points at them, installed from construction to destruction. What differs between the application, the lid
// watcher and a benchmark is in Options. The application adds the Qt loop, HTTP through libcurl, real child
// processes, the login item and the control centre's stand-in; it installs its application object and alerts
// itself.
class AppServices final : public ProcessServices {
public:
    struct Options {
        // The epoll loop, for headless processes and benchmarks; the Qt loop for the application (made after
        // the Qt application object).
        enum class Loop { posix, qt };
        Loop loop = Loop::posix;
        // Files in defaultPreferencesFolder(), shared with every other process of the user, or in memory.
        enum class Preferences { disk, memory };
        Preferences preferences = Preferences::disk;
        // Lines to standard error, or kept for the caller (capturedLog()).
        enum class Log { standard, captured };
        Log log = Log::standard;
        // The simulated Mac takes its outside state from the simulation folder (SimFolder::defaultPath())...
        bool simFolder = true;
        // ... and reports its LED there. Only one process of a run may, or the reports overwrite each other.
        bool reportLed = true;
        // The simulated Mac's home folder; nullopt: $HOME.
        std::optional<std::string> home;
        // The simulated Mac runs our own executable for real (the lid watcher).
        bool realSpawns = false;
        // HTTP through libcurl (initialise the library before any thread starts).
        bool http = false;
        // Opening at login through the user's autostart folder, running this executable.
        bool loginItem = false;

        // The Velaquor application: the Qt loop, preferences on disk, the folder, the LED report, real
        // spawns, HTTP, the login item.
        static Options application();
        // The lid watcher: as the application, but the application reports the LED.
        static Options lidWatcher();
        // A benchmark: preferences in memory, a captured log, no folder, and no home folder, so the engine
        // leaves the user's agent settings alone.
        static Options benchmark();
    };

    // With Loop::qt, qtLoop is the loop to use when the caller needed it before the services (the URL intake
    // binds on it first thing); made here when null.
    explicit AppServices(Options options, std::unique_ptr<platform::QtMainLoop> qtLoop = nullptr);
    ~AppServices() override;
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    platform::Clock& clock() { return clock_; }
    platform::MainLoop& loop() { return *loop_; }
    // Watches a file descriptor on the main loop, whichever it is.
    platform::WatchFd fdWatcher();
    platform::PreferencesRegistry& preferences() { return *preferences_; }
    platform::SimMac& mac() { return *mac_; }
    // The installed set. A caller may point a service elsewhere (a measuring wrapper) before anything runs.
    platform::Platform& platform() { return platform_; }
    // The kept lines with Log::captured, else null.
    platform::CapturingLogSink* capturedLog() { return captured_; }
    // The simulation folder in use, else null.
    platform::SimFolder* simFolder() { return folder_.get(); }

    // Turns the main loop on this thread until quit() (at once when quit() came first).
    void run() override;
    // Thread-safe.
    void quit() override;

private:
    platform::SystemClock clock_;
    std::unique_ptr<platform::MainLoop> loop_;
    platform::PosixMainLoop* posix_ = nullptr;
    platform::QtMainLoop* qt_ = nullptr;
    std::unique_ptr<platform::HttpClient> http_;
    std::unique_ptr<platform::LoginItems> loginItems_;
    platform::RecordingControlCenter controlCenter_;
    std::unique_ptr<platform::LogSink> log_;
    platform::CapturingLogSink* captured_ = nullptr;
    std::unique_ptr<platform::PreferencesRegistry> preferences_;
    // Before the Mac: it must outlive the Mac's link to it.
    std::unique_ptr<platform::SimFolder> folder_;
    std::unique_ptr<platform::SimMac> mac_;
    platform::Platform platform_;
    std::optional<platform::PlatformInstallation> installation_;
};

} // namespace quor
