/*
 * Keeps an in-memory table of registered keys and answers registration calls from it.
 * registerHotKey consults the refusals set by refuse, then the table itself, and logs the outcome.
 * press looks a combination up in the same table and calls the handler that installHandler stored,
 * so a refused key cannot be pressed.
 */
#include "Platform/Desktop/ScriptedHotKeys.h"

#include <algorithm>

namespace platform {

int32_t ScriptedHotKeys::installHandler(Handler handler) {
    handler_ = std::move(handler);
    ++handlersInstalled_;
    return 0;
}

int32_t ScriptedHotKeys::registerHotKey(uint32_t keyCode, uint32_t modifierMask, uint32_t signature,
                                        uint32_t id) {
    // The entry with this signature and id goes first, so an id can take its own combination
    // again; it stays gone if the new call is refused.
    std::erase_if(registered_, [&](const Registration& r) { return r.signature == signature && r.id == id; });
    Registration registration{keyCode, modifierMask, signature, id};
    int32_t status = 0;
    // A scripted refusal is looked up before the taken check, so its status wins when both apply.
    if (auto it = refusals_.find({keyCode, modifierMask}); it != refusals_.end())
        status = it->second;
    else if (std::any_of(registered_.begin(), registered_.end(), [&](const Registration& r) {
                 return r.keyCode == keyCode && r.modifiers == modifierMask;
             }))
        status = taken;
    attempts_.emplace_back(registration, status);
    if (status == 0) registered_.push_back(registration);
    return status;
}

void ScriptedHotKeys::unregisterHotKey(uint32_t signature, uint32_t id) {
    ++unregisterCalls_;
    std::erase_if(registered_, [&](const Registration& r) { return r.signature == signature && r.id == id; });
}

std::optional<std::string> ScriptedHotKeys::character(uint32_t keyCode) {
    auto it = characters_.find(keyCode);
    return it == characters_.end() ? std::nullopt : it->second;
}

void ScriptedHotKeys::refuse(uint32_t keyCode, uint32_t modifiers, int32_t status) {
    if (status == 0)
        refusals_.erase({keyCode, modifiers});
    else
        refusals_[{keyCode, modifiers}] = status;
}

void ScriptedHotKeys::setCharacter(uint32_t keyCode, std::optional<std::string> text) {
    characters_[keyCode] = std::move(text);
}

bool ScriptedHotKeys::press(uint32_t keyCode, uint32_t modifiers) {
    for (const Registration& r : registered_) {
        if (r.keyCode != keyCode || r.modifiers != modifiers) continue;
        if (handler_) {
            // A copy runs, so the handler may install another one meanwhile. Returning right after
            // it avoids walking a vector the handler may have changed.
            Handler handler = handler_;
            handler(r.signature, r.id);
        }
        return true;
    }
    return false;
}

} // namespace platform
