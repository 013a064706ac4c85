/*
 * Builds the one-key read on snapshot() and keeps a store's change callbacks under ids, where one
 * mutex orders adding, removing and calling them.
 */
#include "Platform/Preferences/PreferenceStore.h"

namespace platform {

std::optional<Value> PreferenceStore::read(const std::string& key) {
    Snapshot contents = snapshot();
    // Copied out, because the pointer is good only while the snapshot lives.
    if (const Value* value = contents->find(key)) return *value;
    return std::nullopt;
}

Connection StoreWatchers::add(const std::shared_ptr<StoreWatchers>& self, std::function<void()> fn) {
    uint64_t id;
    {
        std::lock_guard lock(self->mutex_);
        id = self->nextId_++;
        self->callbacks_.emplace(id, std::move(fn));
    }
    // Held weakly, so a connection that outlives the list does nothing.
    return Connection([weak = std::weak_ptr<StoreWatchers>(self), id] {
        if (auto watchers = weak.lock()) {
            std::lock_guard lock(watchers->mutex_);
            watchers->callbacks_.erase(id);
        }
    });
}

void StoreWatchers::notify() {
    // Held across the calls: they only post, and removal must not overlap a call.
    std::lock_guard lock(mutex_);
    for (auto& [id, fn] : callbacks_)
        fn();
}

} // namespace platform
