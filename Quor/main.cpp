// The Velaquor executable. For now it installs the platform services every later part stands on (the system
// clock, the main loop, the log, the preferences on disk and the simulated Mac), checks that they work, and
// says what this build runs.
#include "Platform/Core/Platform.h"
#include "Platform/Preferences/Preferences.h"
#include "Quor/AppServices.h"
#include "Quor/Hardware/LogoHardware.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Started with "--watch-lid <pid>", this process is the lid watcher and never returns from here.
    quor::LogoHardware::runLidWatcherIfAsked(argc, argv, [] {
        return std::make_unique<quor::AppServices>(quor::AppServices::Options::lidWatcher());
    });

    bool demo = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--demo") == 0) demo = true;

    quor::AppServices services(quor::AppServices::Options::application());

    // Reading a key opens the application's domain, which sets aside a file that does not parse.
    bool welcomed = platform::defaults().boolFor("welcomed");
    std::printf("Velaquor%s: platform core running; preferences in %s/%s.plist (welcomed: %s).\n",
                demo ? " --demo" : "", platform::defaultPreferencesFolder().c_str(), platform::kAppDomain,
                welcomed ? "yes" : "no");
    std::printf("This build has no light engine, status item or windows yet; it exits now.\n");
    return 0;
}
