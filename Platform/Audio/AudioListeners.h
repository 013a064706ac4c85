/*
 * Keeps a table of callbacks under one mutex and turns change reports into work on the main loop.
 * What is posted is an entry's id, not its function, so the entry is looked up again when its turn
 * comes and a removed one is skipped. Connections and posted work hold the table weakly and may
 * outlive this object.
 */
#pragma once

#include "Platform/Audio/AudioService.h"
#include "Platform/Core/MainLoop.h"

#include <map>
#include <memory>
#include <mutex>

namespace platform {

// Property listeners of a back end: notify() may run on any thread; every matching listener then runs on the
// main loop, unless its Connection was dropped before its turn came.
class AudioListeners {
public:
    explicit AudioListeners(MainLoop& loop) : loop_(loop), state_(std::make_shared<State>()) {}

    Connection add(AudioObjectId object, const PropertyAddress& address, std::function<void()> onChange) {
        if (!onChange) return {};
        std::lock_guard lock(state_->mutex);
        const uint64_t id = ++state_->next;
        state_->entries.emplace(id, Entry{object, address, std::move(onChange)});
        return Connection([weak = std::weak_ptr<State>(state_), id] {
            if (auto state = weak.lock()) {
                // Declared before the lock, so it is destroyed after the unlock: whatever the
                // callback captured is freed without the mutex held.
                std::function<void()> dropped;
                std::lock_guard lock(state->mutex);
                auto it = state->entries.find(id);
                if (it == state->entries.end()) return;
                dropped.swap(it->second.onChange);
                state->entries.erase(it);
            }
        });
    }

    void notify(AudioObjectId object, uint32_t selector) {
        std::lock_guard lock(state_->mutex);
        for (const auto& [id, entry] : state_->entries) {
            // Scope and element are not compared; object and selector decide alone.
            if (entry.object != object || entry.address.selector != selector) continue;
            loop_.post([weak = std::weak_ptr<State>(state_), id = id] {
                auto state = weak.lock();
                if (!state) return;
                std::function<void()> fn;
                {
                    std::lock_guard lock(state->mutex);
                    auto it = state->entries.find(id);
                    if (it == state->entries.end()) return;
                    // Copied so that it can run unlocked, which lets a listener add or drop
                    // connections, its own included.
                    fn = it->second.onChange;
                }
                fn();
            });
        }
    }

private:
    struct Entry {
        AudioObjectId object;
        PropertyAddress address;
        std::function<void()> onChange;
    };
    struct State {
        std::mutex mutex;
        std::map<uint64_t, Entry> entries;
        uint64_t next = 0;
    };

    MainLoop& loop_;
    std::shared_ptr<State> state_;
};

} // namespace platform
