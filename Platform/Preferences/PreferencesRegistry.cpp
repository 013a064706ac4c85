/*
 * Maps domain names to Preferences objects made on first use, and works out which folder their
 * files belong in. A factory handed to the registry decides what backs a domain, memory or a
 * property list. The free functions at the end go through the registry installed in services(),
 * which must be there before the first call.
 */
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Platform.h"
#include "Platform/Preferences/MemoryStore.h"
#include "Platform/Preferences/PlistFileStore.h"
#include "Platform/Preferences/Preferences.h"

#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace platform {

PreferencesRegistry::PreferencesRegistry(StoreFactory makeStore, MainLoop& loop)
    : makeStore_(std::move(makeStore)), loop_(loop) {}

PreferencesRegistry::~PreferencesRegistry() = default;

Preferences& PreferencesRegistry::domain(const std::string& name) {
    std::lock_guard lock(mutex_);
    // A new name gives an empty slot, filled while the mutex is held so that two threads cannot
    // make two stores for one domain. The factory must therefore not call domain() itself. Entries
    // are never erased, so returned references last as long as the registry.
    auto& slot = domains_[name];
    if (!slot) slot = std::make_unique<Preferences>(name, makeStore_(name), loop_);
    return *slot;
}

PreferencesRegistry::StoreFactory PreferencesRegistry::memoryStores() {
    return [](const std::string&) { return std::make_shared<MemoryStore>(); };
}

PreferencesRegistry::StoreFactory PreferencesRegistry::plistFiles(std::string folder) {
    return [folder = std::move(folder)](const std::string& domain) {
        return std::make_shared<PlistFileStore>(folder, domain);
    };
}

std::string preferencesFolderPath() {
    std::string config;
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules say.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        // With /data/conf here the result is /data/conf/velaquor; with conf it comes from HOME.
        config = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !home[0]) {
            const passwd* entry = getpwuid(getuid());
            home = entry ? entry->pw_dir : "/tmp";
        }
        config = std::string(home) + "/.config";
    }
    return config + "/velaquor";
}

std::string defaultPreferencesFolder() {
    std::string folder = preferencesFolderPath();
    makeFolders(folder, 0700);
    return folder;
}

Preferences& preferences(const std::string& domain) {
    PreferencesRegistry* registry = services().preferences;
    if (!registry) {
        std::fprintf(stderr, "Velaquor: no preferences installed\n");
        std::abort();
    }
    return registry->domain(domain);
}

Preferences& defaults() {
    return preferences(kAppDomain);
}

} // namespace platform
