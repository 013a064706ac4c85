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
    return platform::preferencesFolderPath() + "/" + platform::kAppDomain + ".plist";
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
