#pragma once

#include "Platform/Preferences/PreferenceStore.h"

#include <atomic>
#include <vector>

namespace platform {

// A domain in memory, for tests and the simulated Mac: it logs every write and can be told to refuse them.
class MemoryStore final : public PreferenceStore {
public:
    struct Write {
        std::string key;
        std::optional<Value> value; // nullopt: removed
        bool operator==(const Write&) const = default;
    };

    explicit MemoryStore(Value::Dictionary initial = {});

    Snapshot snapshot() override;
    bool write(const std::string& key, const std::optional<Value>& value) override;
    Connection watchExternalChanges(std::function<void()> fn) override;

    // A change made as another process would make it: not in the write log, reported to the watchers.
    void changeExternally(const std::string& key, const std::optional<Value>& value);

    // The writes that took effect, in order.
    std::vector<Write> writes() const;
    void clearWrites();

    // While set, every write fails and changes nothing.
    std::atomic<bool> failWrites{false};

private:
    void apply(const std::string& key, const std::optional<Value>& value);

    mutable std::mutex mutex_;
    Snapshot contents_;
    std::vector<Write> writes_;
    std::shared_ptr<StoreWatchers> watchers_ = std::make_shared<StoreWatchers>();
};

} // namespace platform
