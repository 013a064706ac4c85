/*
 * Keeps the simulated machine's state in two property lists inside one folder. Reads, writes and
 * the watcher of the outside state all go through a single PlistFileStore. The LED report takes
 * its own path: it is encoded to XML and replaces led.plist, and is read back with a size limit
 * and a type check. The folder is created before the store that works in it.
 */
#include "Platform/Sim/SimFolder.h"

#include "Platform/Core/AtomicFile.h"
#include "Platform/Preferences/PlistCoding.h"
#include "Platform/Preferences/PlistFileStore.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace platform {

namespace {
std::string fromEnvironment(const char* name) {
    // A variable that is set but empty counts as unset.
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string();
}

// A named pipe or device put in the folder's place is refused without blocking, like any file that is not one.
constexpr size_t kMaxFileBytes = 16 << 20;

std::optional<std::string> readWhole(const std::string& path) {
    FileReadResult read = readRegularFile(path, kMaxFileBytes);
    if (read.status != FileReadResult::Status::ok) return std::nullopt;
    return std::move(read.bytes);
}
} // namespace

std::string SimFolder::defaultPath() {
    if (auto dir = fromEnvironment("VELAQUOR_SIM_DIR"); !dir.empty()) return dir;
    std::string state = fromEnvironment("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored, as the XDG rules ask.
    if (state.empty() || state[0] != '/') {
        std::string home = fromEnvironment("HOME");
        state = (home.empty() ? std::string("/tmp") : home) + "/.local/state";
    }
    return state + "/velaquor/sim";
}

SimFolder::SimFolder(std::string path) : path_(std::move(path)) {
    // A failure only leaves usable_ false; the object and its store are still made, so callers
    // have to ask usable().
    usable_ = makeFolders(path_, 0700);
    machine_ = std::make_shared<PlistFileStore>(path_, "machine");
}

SimFolder::~SimFolder() = default;

Value::Dictionary SimFolder::machine() const {
    return *machine_->snapshot();
}

bool SimFolder::setMachine(const std::string& key, const std::optional<Value>& value) {
    return machine_->write(key, value);
}

bool SimFolder::setMachine(const Changes& changes) { return machine_->write(changes); }

Connection SimFolder::watchMachine(std::function<void()> fn) {
    return machine_->watchExternalChanges(std::move(fn));
}

bool SimFolder::writeLed(const Value::Dictionary& report) {
    // A report that cannot be encoded stops here and leaves the earlier led.plist as it was.
    auto node = plistcoding::encode(Value(report));
    if (!node) return false;
    return static_cast<bool>(replaceFile(path_ + "/led.plist", plistcoding::toXml(node.get()), 0644));
}

std::optional<Value::Dictionary> SimFolder::readLed() const {
    auto bytes = readWhole(path_ + "/led.plist");
    if (!bytes) return std::nullopt;
    auto node = plistcoding::parse(*bytes);
    // A property list may also have an array or a string at its root, which is no report.
    if (!node || plist_get_node_type(static_cast<plist_t>(node.get())) != PLIST_DICT) return std::nullopt;
    return plistcoding::decodeDictionary(static_cast<plist_t>(node.get()));
}

} // namespace platform
