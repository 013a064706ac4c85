// The Velaquor executable. For now it installs the platform services every later part stands on (the system
// clock, the main loop, the log and the preferences on disk), checks that they work, and says what this build runs.
#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Platform.h"
#include "Platform/Core/PosixMainLoop.h"
#include "Platform/Preferences/Preferences.h"
#include "Quor/Hardware/LogoHardware.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Started with "--watch-lid <pid>", this process is the lid watcher and never returns from here.
    quor::LogoHardware::runLidWatcherIfAsked(argc, argv);

    bool demo = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--demo") == 0) demo = true;

    platform::SystemClock clock;
    platform::PosixMainLoop loop;
    platform::StandardLogSink log;
    platform::PreferencesRegistry preferences(
        platform::PreferencesRegistry::plistFiles(platform::defaultPreferencesFolder()), loop);
    platform::Platform services{&clock, &loop, &log, &preferences};
    platform::PlatformInstallation installation(services);

    // Reading a key opens the application's domain, which sets aside a file that does not parse.
    bool welcomed = platform::defaults().boolFor("welcomed");
    std::printf("Velaquor%s: platform core running; preferences in %s/%s.plist (welcomed: %s).\n",
                demo ? " --demo" : "", platform::defaultPreferencesFolder().c_str(), platform::kAppDomain,
                welcomed ? "yes" : "no");
    std::printf("This build has no light engine, status item or windows yet; it exits now.\n");
    return 0;
}
