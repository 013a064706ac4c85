/*
 * Holds the process's current service set in one atomic pointer, which borrows the set and never
 * owns it. Accessors abort with a message when a required pointer is null.
 */
#include "Platform/Core/Platform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
std::atomic<Platform*> installed{nullptr};

[[noreturn]] void missing(const char* what) {
    std::fprintf(stderr, "Velaquor: no %s installed\n", what);
    std::abort();
}
} // namespace

bool hasServices() { return installed.load() != nullptr; }

Platform& services() {
    Platform* p = installed.load();
    if (!p) missing("platform");
    return *p;
}

// Installations must end in reverse order: with B installed over A, ending B restores A.
PlatformInstallation::PlatformInstallation(Platform& platform) : previous_(installed.exchange(&platform)) {}
PlatformInstallation::~PlatformInstallation() { installed.store(previous_); }

Clock& clock() {
    Clock* c = services().clock;
    if (!c) missing("clock");
    return *c;
}

MainLoop& mainLoop() {
    MainLoop* m = services().mainLoop;
    if (!m) missing("main loop");
    return *m;
}

} // namespace platform
