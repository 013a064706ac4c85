#pragma once

#include "Platform/Core/Connection.h"
#include "Platform/Core/Value.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// Where one preferences domain lives. Every member is thread-safe: the light engine reads from its tick,
// writes come from the main thread and from queues.
class PreferenceStore {
public:
    using Snapshot = std::shared_ptr<const Value::Dictionary>;

    virtual ~PreferenceStore() = default;

    // The whole domain as it is now (never null).
    virtual Snapshot snapshot() = 0;
    std::optional<Value> read(const std::string& key);
    // Sets (a value) or removes (nullopt) one key, durably, before returning; false when it could not.
    virtual bool write(const std::string& key, const std::optional<Value>& value) = 0;
    // fn runs on a thread of the store whenever another process may have changed the domain (own writes may
    // be reported too). It must only hand the news on, e.g. post to the main loop.
    virtual Connection watchExternalChanges(std::function<void()> fn) = 0;
};

// The change callbacks of one store. Removing one waits for a call in progress, so a callback never runs
// after its connection is gone.
class StoreWatchers {
public:
    static Connection add(const std::shared_ptr<StoreWatchers>& self, std::function<void()> fn);
    void notify();

private:
    std::mutex mutex_;
    std::map<uint64_t, std::function<void()>> callbacks_;
    uint64_t nextId_ = 1;
};

} // namespace platform
