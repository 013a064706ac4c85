#pragma once

#include "Platform/Core/Connection.h"
#include "Platform/Core/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class PlistFileStore;

// The simulated machine's folder, shared by every process of a run: machine.plist holds the outside state
// (lid, power, charge, ...; one key per change, under a file lock, replaced atomically) and led.plist the
// LED's outputs as the application's simulated Mac last reported them (replaced whole).
class SimFolder {
public:
    explicit SimFolder(std::string path);
    ~SimFolder();
    SimFolder(const SimFolder&) = delete;
    SimFolder& operator=(const SimFolder&) = delete;

    // $VELAQUOR_SIM_DIR, else $XDG_STATE_HOME/velaquor/sim, else $HOME/.local/state/velaquor/sim.
    static std::string defaultPath();

    const std::string& path() const { return path_; }
    bool usable() const { return usable_; }

    Value::Dictionary machine() const;
    // Sets (or removes, nullopt) one key of machine.plist; false when the file could not be written.
    bool setMachine(const std::string& key, const std::optional<Value>& value);
    // Sets or removes several keys in one replacement of the file, so no reader sees one without the others
    // (the power source with its charge). Same lock as the one-key write.
    using Changes = std::vector<std::pair<std::string, std::optional<Value>>>; // as PlistFileStore::Changes
    bool setMachine(const Changes& changes);
    // fn runs on a thread of the folder whenever machine.plist may have changed; it should only post.
    [[nodiscard]] Connection watchMachine(std::function<void()> fn);

    bool writeLed(const Value::Dictionary& report);
    std::optional<Value::Dictionary> readLed() const;

private:
    std::string path_;
    bool usable_ = false;
    std::shared_ptr<PlistFileStore> machine_;
};

} // namespace platform
