/*
 * Holds a preference domain as an immutable shared dictionary that each change copies and swaps,
 * with one mutex guarding it and the write log.
 */
#include "Platform/Preferences/MemoryStore.h"

namespace platform {

MemoryStore::MemoryStore(Value::Dictionary initial)
    : contents_(std::make_shared<const Value::Dictionary>(std::move(initial))) {}

PreferenceStore::Snapshot MemoryStore::snapshot() {
    std::lock_guard lock(mutex_);
    return contents_;
}

// Call with mutex_ held: this reads and replaces contents_ without locking.
void MemoryStore::apply(const std::string& key, const std::optional<Value>& value) {
    // Snapshots already handed out stay as they were.
    auto next = std::make_shared<Value::Dictionary>(*contents_);
    if (value)
        next->set(key, *value);
    else
        next->remove(key);
    contents_ = std::move(next);
}

bool MemoryStore::write(const std::string& key, const std::optional<Value>& value) {
    if (failWrites.load()) return false;
    std::lock_guard lock(mutex_);
    apply(key, value);
    // Logged even when the value is unchanged or the removed key was absent.
    writes_.push_back(Write{key, value});
    return true;
}

Connection MemoryStore::watchExternalChanges(std::function<void()> fn) {
    return StoreWatchers::add(watchers_, std::move(fn));
}

void MemoryStore::changeExternally(const std::string& key, const std::optional<Value>& value) {
    {
        std::lock_guard lock(mutex_);
        apply(key, value);
    }
    // Outside the lock, so that a watcher may call snapshot() or write(): mutex_ is not recursive.
    watchers_->notify();
}

std::vector<MemoryStore::Write> MemoryStore::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

void MemoryStore::clearWrites() {
    std::lock_guard lock(mutex_);
    writes_.clear();
}

} // namespace platform
