// The lid watcher as a process of its own: the simulated Mac shared through its folder, the preferences on disk,
// one thread on a Posix main loop.
#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Platform.h"
#include "Platform/Core/PosixMainLoop.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Sim/SimFolder.h"
#include "Platform/Sim/SimMac.h"
#include "Quor/Hardware/LidWatcher.h"
#include "Quor/Hardware/LogoHardware.h"

#include <cstdlib>

namespace quor::LogoHardware {

void runLidWatcherIfAsked(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    auto pid = lidWatcherPid(arguments);
    if (!pid) return;

    int status = 0;
    {
        platform::SystemClock clock;
        platform::PosixMainLoop loop;
        platform::StandardLogSink log;
        platform::PreferencesRegistry preferences(
            platform::PreferencesRegistry::plistFiles(platform::defaultPreferencesFolder()), loop);
        platform::Platform services{&clock, &loop, &log, &preferences};
        platform::SimMac mac(clock, loop, &preferences);
        platform::SimFolder folder(platform::SimFolder::defaultPath());
        // The application reports the LED; a second writer would overwrite its led.plist with this process's view.
        if (folder.usable()) mac.attachFolder(folder, /*reportLed=*/false);
        mac.install(services);
        platform::PlatformInstallation installation(services);

        LidWatcher watcher(*pid);
        watcher.onExit = [&](int code) {
            status = code;
            loop.quit();
        };
        watcher.begin();
        loop.run();
        mac.detachFolder();
    }
    std::exit(status);
}

} // namespace quor::LogoHardware
