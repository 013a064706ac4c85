#include "VelaquorControl/LogoState.h"

#include "Platform/Core/AtomicFile.h"
#include "Platform/Preferences/PlistCoding.h"
#include "Platform/Preferences/Preferences.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace velaquorcontrol::LogoState {

namespace {
constexpr const char* kKey = "controlLogoOn";
// A preferences file is a few kilobytes; a larger one is not read into memory.
constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;
} // namespace

std::string preferencesFile() {
    std::string config;
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the application ignores it.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        config = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !home[0]) {
            const passwd* entry = getpwuid(getuid());
            home = entry ? entry->pw_dir : "/tmp";
        }
        config = std::string(home) + "/.config";
    }
    return config + "/velaquor/" + platform::kAppDomain + ".plist";
}

bool isOn(const std::optional<platform::Value>& stored) {
    if (!stored || !stored->is(platform::Value::Kind::Bool)) return true;
    return *stored->asBool();
}

std::optional<platform::Value> storedValue(const std::string& path) {
    // The application's own store would move a file that does not parse aside; the control only reads.
    platform::FileReadResult file = platform::readRegularFile(path, kMaxFileBytes);
    if (file.status != platform::FileReadResult::Status::ok || file.bytes.empty()) return std::nullopt;
    platform::plistcoding::Node root = platform::plistcoding::parse(file.bytes);
    if (!root) return std::nullopt;
    std::optional<platform::Value> decoded = platform::plistcoding::decode(root.get());
    const platform::Value::Dictionary* entries = decoded ? decoded->asDictionary() : nullptr;
    if (!entries) return std::nullopt;
    const platform::Value* value = entries->find(kKey);
    if (!value) return std::nullopt;
    return *value;
}

bool isOn(const std::string& path) {
    return isOn(storedValue(path));
}

} // namespace velaquorcontrol::LogoState
