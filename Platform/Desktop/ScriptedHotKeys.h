#pragma once

#include "Platform/Desktop/HotKeys.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace platform {

// Hot keys without a window system: records every call, refuses the combinations it is told to, and presses
// a registered key on request. For tests and for a run without a display.
class ScriptedHotKeys final : public HotKeys {
public:
    struct Registration {
        uint32_t keyCode;
        uint32_t modifiers;
        uint32_t signature;
        uint32_t id;
        bool operator==(const Registration&) const = default;
    };

    int32_t installHandler(Handler handler) override;
    int32_t registerHotKey(uint32_t keyCode, uint32_t modifierMask, uint32_t signature, uint32_t id) override;
    void unregisterHotKey(uint32_t signature, uint32_t id) override;
    std::optional<std::string> character(uint32_t keyCode) override;

    // registerHotKey answers status for this combination (0 removes the refusal).
    void refuse(uint32_t keyCode, uint32_t modifiers, int32_t status = taken);
    void setCharacter(uint32_t keyCode, std::optional<std::string> text);
    // Runs the handler as a press of the registered combination would; false when none is registered.
    bool press(uint32_t keyCode, uint32_t modifiers);

    // What is registered now, in order of registration.
    const std::vector<Registration>& registered() const { return registered_; }
    // Every registerHotKey call, accepted or not, with its answer.
    const std::vector<std::pair<Registration, int32_t>>& attempts() const { return attempts_; }
    int handlersInstalled() const { return handlersInstalled_; }
    int unregisterCalls() const { return unregisterCalls_; }

private:
    Handler handler_;
    int handlersInstalled_ = 0;
    int unregisterCalls_ = 0;
    std::vector<Registration> registered_;
    std::vector<std::pair<Registration, int32_t>> attempts_;
    std::map<std::pair<uint32_t, uint32_t>, int32_t> refusals_;
    std::map<uint32_t, std::optional<std::string>> characters_;
};

} // namespace platform
