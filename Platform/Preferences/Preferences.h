#pragma once

#include "Platform/Core/Connection.h"
#include "Platform/Core/MainLoop.h"
#include "Platform/Core/Value.h"
#include "Platform/Preferences/PreferenceStore.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The application's own domain.
inline constexpr const char* kAppDomain = "co.ketterfold.velaquor";

// One preferences domain with the platform's user-defaults semantics.
//
// Reads work from any thread and see the store as it is now: a missing or ill-typed key reads as the default,
// and a non-finite stored real or date reads as missing everywhere, object() included. Writes go to the store
// at once. Observers run on the main loop: synchronously for a write made on the main thread, on a later turn
// for a write made on another thread, and for changes by other processes when the store reports them (the
// main thread then re-reads and calls the observers of the keys whose value differs from what observers last
// saw).
class Preferences {
public:
    Preferences(std::string domain, std::shared_ptr<PreferenceStore> store, MainLoop& loop);
    ~Preferences();
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    const std::string& domain() const { return domain_; }
    PreferenceStore& store() const { return *store_; }

    std::optional<Value> object(const std::string& key) const;
    bool hasObject(const std::string& key) const;
    // A Bool, a number that is not zero, or a string that reads as true (leading white space, an optional
    // sign and zeros, then Y, y, T, t or a digit 1-9); otherwise false.
    bool boolFor(const std::string& key) const;
    // A number truncated toward zero and saturated, a Bool as 0 or 1, a string's leading integer; otherwise
    // 0.
    int64_t integerFor(const std::string& key) const;
    // A number, a Bool as 0 or 1, a string's leading decimal number; otherwise 0.
    double doubleFor(const std::string& key) const;
    // A string, or a number's decimal text (a Bool as "1" or "0").
    std::optional<std::string> stringFor(const std::string& key) const;
    std::optional<Value::Bytes> dataFor(const std::string& key) const;
    std::optional<Date> dateFor(const std::string& key) const;
    std::optional<Value::Array> arrayFor(const std::string& key) const;
    std::optional<Value::Dictionary> dictionaryFor(const std::string& key) const;
    // An array of arrays of numbers; one element that is not a number fails the whole read.
    std::optional<std::vector<std::vector<double>>> doubleRows(const std::string& key) const;

    // False, with nothing changed and nothing notified, when the store refuses the write or the value holds a
    // non-finite number.
    bool set(const std::string& key, const Value& value);
    bool remove(const std::string& key);

    // Main thread only, and so is dropping the connection. fn runs when the key's value changes.
    [[nodiscard]] Connection observe(const std::string& key, std::function<void()> fn);
    // The preferences-changed notification: fn runs once for every change of one or more keys.
    [[nodiscard]] Connection observeAny(std::function<void()> fn);

private:
    struct Observer {
        std::optional<std::string> key; // nullopt: any key
        std::shared_ptr<const std::function<void()>> fn;
    };
    // Shared with closures that may outlive this object; they hold it weakly.
    struct Life {
        std::atomic<bool> reloadPending{false};
    };

    bool write(const std::string& key, const std::optional<Value>& value);
    Connection addObserver(std::optional<std::string> key, std::function<void()> fn);
    void startObserving();
    void noteChange(const std::string& key);
    void reloadAndNotify();
    void notify(const std::vector<std::string>& changedKeys);

    const std::string domain_;
    const std::shared_ptr<PreferenceStore> store_;
    MainLoop& loop_;
    std::shared_ptr<Life> life_ = std::make_shared<Life>();

    // Main thread only.
    std::map<uint64_t, Observer> observers_;
    uint64_t nextObserver_ = 1;
    bool observing_ = false;
    Value::Dictionary seen_; // what observers last saw, readable values only

    Connection storeWatch_; // last: dropped first, so no report arrives while the rest goes away
};

// Every domain the process uses, each made on first use and kept for the run.
class PreferencesRegistry {
public:
    using StoreFactory = std::function<std::shared_ptr<PreferenceStore>(const std::string& domain)>;

    PreferencesRegistry(StoreFactory makeStore, MainLoop& loop);
    ~PreferencesRegistry();
    PreferencesRegistry(const PreferencesRegistry&) = delete;
    PreferencesRegistry& operator=(const PreferencesRegistry&) = delete;

    // Thread-safe.
    Preferences& domain(const std::string& name);

    // A fresh MemoryStore per domain (tests, the simulated Mac).
    static StoreFactory memoryStores();
    // A PlistFileStore per domain in the folder.
    static StoreFactory plistFiles(std::string folder);

private:
    StoreFactory makeStore_;
    MainLoop& loop_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Preferences>> domains_;
};

// $XDG_CONFIG_HOME/velaquor, else $HOME/.config/velaquor; created (0700) if missing.
std::string defaultPreferencesFolder();
// The same folder's path, made or not (a reader that must write nothing asks this).
std::string preferencesFolderPath();

// A domain of the installed registry, and the application's own domain.
Preferences& preferences(const std::string& domain);
Preferences& defaults();

} // namespace platform
