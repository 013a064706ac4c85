#pragma once

#include "Platform/Core/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class Registry;

// One I/O registry entry handle. Move-only; released exactly once, when the last owner drops it (or on
// release()). An empty entry stands for "no such entry". Must not outlive the registry that made it.
class RegistryEntry {
public:
    RegistryEntry() = default;
    RegistryEntry(Registry* registry, uint32_t handle) : registry_(registry), handle_(handle) {}
    RegistryEntry(RegistryEntry&& other) noexcept
        : registry_(std::exchange(other.registry_, nullptr)), handle_(std::exchange(other.handle_, 0)) {}
    RegistryEntry& operator=(RegistryEntry&& other) noexcept {
        if (this != &other) {
            release();
            registry_ = std::exchange(other.registry_, nullptr);
            handle_ = std::exchange(other.handle_, 0);
        }
        return *this;
    }
    RegistryEntry(const RegistryEntry&) = delete;
    RegistryEntry& operator=(const RegistryEntry&) = delete;
    ~RegistryEntry() { release(); }

    explicit operator bool() const { return handle_ != 0; }
    // The 32-bit service handle (0 for an empty entry).
    uint32_t handle() const { return handle_; }
    inline void release();

private:
    Registry* registry_ = nullptr;
    uint32_t handle_ = 0;
};

// A user client opened on an entry. Move-only; closed once, on close() or destruction.
class RegistryConnection {
public:
    RegistryConnection() = default;
    RegistryConnection(Registry* registry, uint32_t handle) : registry_(registry), handle_(handle) {}
    RegistryConnection(RegistryConnection&& other) noexcept
        : registry_(std::exchange(other.registry_, nullptr)), handle_(std::exchange(other.handle_, 0)) {}
    RegistryConnection& operator=(RegistryConnection&& other) noexcept {
        if (this != &other) {
            close();
            registry_ = std::exchange(other.registry_, nullptr);
            handle_ = std::exchange(other.handle_, 0);
        }
        return *this;
    }
    RegistryConnection(const RegistryConnection&) = delete;
    RegistryConnection& operator=(const RegistryConnection&) = delete;
    ~RegistryConnection() { close(); }

    bool isOpen() const { return handle_ != 0; }
    // A scalar method call with 64-bit inputs and no outputs; returns its status (0 = success). A closed
    // connection answers a non-zero status.
    inline int32_t callScalar(uint32_t selector, const std::vector<uint64_t>& inputs);
    inline void close();

private:
    Registry* registry_ = nullptr;
    uint32_t handle_ = 0;
};

// The result of opening a user client: the status, and the connection when it is 0.
struct RegistryOpen {
    int32_t status = -1;
    RegistryConnection connection;
};

// The I/O registry. Thread-safe: the PWM guard reads it from its own queue.
class Registry {
public:
    virtual ~Registry() = default;

    // "IODeviceTree:/arm-io/pwm1/bklb-backlight" and the like; empty when there is none.
    virtual RegistryEntry entryAtPath(const std::string& path) = 0;
    // The first service whose name matches ("bklb-backlight"); empty when none.
    virtual RegistryEntry firstMatchingName(const std::string& name) = 0;
    // The first service of the class ("IOPMrootDomain"); empty when none.
    virtual RegistryEntry firstMatchingClass(const std::string& className) = 0;

    // All properties of the entry; nullopt when they cannot be read (a failure status).
    virtual std::optional<Value::Dictionary> properties(const RegistryEntry& entry) = 0;
    // One property; nullopt when missing or unreadable.
    virtual std::optional<Value> property(const RegistryEntry& entry, const std::string& key) = 0;

    // Opens a user client of the given connection type on the entry for this task.
    virtual RegistryOpen openUserClient(const RegistryEntry& entry, uint32_t type) = 0;

protected:
    friend class RegistryEntry;
    friend class RegistryConnection;
    virtual void releaseEntry(uint32_t handle) = 0;
    virtual int32_t callScalar(uint32_t connection, uint32_t selector, const std::vector<uint64_t>& inputs) = 0;
    virtual void closeConnection(uint32_t connection) = 0;
};

inline void RegistryEntry::release() {
    if (registry_ && handle_) registry_->releaseEntry(handle_);
    registry_ = nullptr;
    handle_ = 0;
}

inline int32_t RegistryConnection::callScalar(uint32_t selector, const std::vector<uint64_t>& inputs) {
    if (!registry_ || !handle_) return -1;
    return registry_->callScalar(handle_, selector, inputs);
}

inline void RegistryConnection::close() {
    if (registry_ && handle_) registry_->closeConnection(handle_);
    registry_ = nullptr;
    handle_ = 0;
}

// Names the system looks up, spelt once.
namespace registry {
inline constexpr const char* kLogoPath = "IODeviceTree:/arm-io/pwm1/bklb-backlight";
inline constexpr const char* kLogoNode = "bklb-backlight";
inline constexpr const char* kRootDomainClass = "IOPMrootDomain";
inline constexpr const char* kClamshellState = "AppleClamshellState";
inline constexpr const char* kHighPeriod = "high-period";
inline constexpr const char* kLowPeriod = "low-period";
inline constexpr const char* kEnabled = "enabled";
inline constexpr const char* kPwmFrequency = "pwm-frequency";
// The root domain's clamshell-sleep switch: one input, 1 disables lid-closed sleep, 0 enables it.
inline constexpr uint32_t kClamshellSleepSelector = 12;
} // namespace registry

} // namespace platform
