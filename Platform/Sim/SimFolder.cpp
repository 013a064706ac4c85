#include "Platform/Sim/SimFolder.h"

#include "Platform/Core/AtomicFile.h"
#include "Platform/Preferences/PlistCoding.h"
#include "Platform/Preferences/PlistFileStore.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {
std::string fromEnvironment(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string();
}

// The preferences store's lock on one file: an exclusive flock on <file>.lock while the object lives.
class StoreLock {
public:
    explicit StoreLock(const std::string& file) {
        fd_ = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~StoreLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

std::optional<std::string> readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
} // namespace

std::string SimFolder::defaultPath() {
    if (auto dir = fromEnvironment("VELAQUOR_SIM_DIR"); !dir.empty()) return dir;
    std::string state = fromEnvironment("XDG_STATE_HOME");
    if (state.empty() || state[0] != '/') {
        std::string home = fromEnvironment("HOME");
        state = (home.empty() ? std::string("/tmp") : home) + "/.local/state";
    }
    return state + "/velaquor/sim";
}

SimFolder::SimFolder(std::string path) : path_(std::move(path)) {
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

bool SimFolder::setMachine(const Changes& changes) {
    if (changes.size() == 1) return setMachine(changes[0].first, changes[0].second);
    if (changes.empty()) return true;
    std::vector<std::pair<std::string, plistcoding::Node>> encoded;
    for (const auto& [key, value] : changes) {
        plistcoding::Node node;
        if (value) node = plistcoding::encode(*value);
        if (!plistcoding::isStorableKey(key) || (value && !node)) return false;
        encoded.emplace_back(key, std::move(node));
    }
    // A file that does not parse is set aside by the store, as a one-key write would.
    machine_->snapshot();
    const std::string& file = machine_->path();
    // The store's own protocol: under its lock, re-read the file, change the keys, replace it whole.
    StoreLock lock(file);
    if (!lock.held()) return false;
    plistcoding::Node root;
    if (auto bytes = readWhole(file)) {
        root = plistcoding::parse(*bytes);
        if (!root || plist_get_node_type(static_cast<plist_t>(root.get())) != PLIST_DICT) return false;
    } else {
        root = plistcoding::Node(plist_new_dict());
    }
    for (auto& [key, node] : encoded) {
        if (node)
            plist_dict_set_item(static_cast<plist_t>(root.get()), key.c_str(), node.release());
        else if (plist_dict_get_item(static_cast<plist_t>(root.get()), key.c_str()))
            plist_dict_remove_item(static_cast<plist_t>(root.get()), key.c_str());
    }
    return static_cast<bool>(replaceFile(file, plistcoding::toXml(static_cast<plist_t>(root.get())), 0600));
}

Connection SimFolder::watchMachine(std::function<void()> fn) {
    return machine_->watchExternalChanges(std::move(fn));
}

bool SimFolder::writeLed(const Value::Dictionary& report) {
    auto node = plistcoding::encode(Value(report));
    if (!node) return false;
    return static_cast<bool>(replaceFile(path_ + "/led.plist", plistcoding::toXml(node.get()), 0644));
}

std::optional<Value::Dictionary> SimFolder::readLed() const {
    std::ifstream in(path_ + "/led.plist", std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto node = plistcoding::parse(bytes);
    if (!node || plist_get_node_type(static_cast<plist_t>(node.get())) != PLIST_DICT) return std::nullopt;
    return plistcoding::decodeDictionary(static_cast<plist_t>(node.get()));
}

} // namespace platform
