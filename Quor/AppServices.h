#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Platform.h"
#include "Platform/Core/PosixMainLoop.h"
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
// watcher and a benchmark is in Options. Services the application adds later (HTTP, real spawns, the Qt loop)
// join here as members and options.
class AppServices final : public ProcessServices {
public:
    struct Options {
        // The epoll loop, for headless processes and benchmarks.
        enum class Loop { posix };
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

        // The Velaquor application: preferences on disk, the folder, the LED report.
        static Options application();
        // The lid watcher: as the application, but the application reports the LED.
        static Options lidWatcher();
        // A benchmark: preferences in memory, a captured log, no folder, and no home folder, so the engine
        // leaves the user's agent settings alone.
        static Options benchmark();
    };

    explicit AppServices(Options options);
    ~AppServices() override;
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    platform::Clock& clock() { return clock_; }
    platform::MainLoop& loop() { return *loop_; }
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
    std::unique_ptr<platform::PosixMainLoop> loop_;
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
