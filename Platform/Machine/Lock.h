#pragma once

#include "Platform/Core/Value.h"

#include <cstdint>
#include <optional>

namespace platform {

// The screen lock: the window server's session flag and the private libraries bound by name. Each call whose
// library or symbol is missing answers nullopt (or false). Thread-safe.
class Lock {
public:
    virtual ~Lock() = default;

    // CGSessionCopyCurrentDictionary; nullopt when there is no session dictionary.
    virtual std::optional<Value::Dictionary> currentSessionDictionary() = 0;
    // "MKBDeviceGetGracePeriod" called with an empty dictionary: its answer as it came (callers check that it is
    // a dictionary with "GracePeriod"); nullopt when the library or symbol is missing.
    virtual std::optional<Value> gracePeriodAnswer() = 0;
    // "SACScreenLockEnabled": its raw result (non-zero: the lock is on); nullopt when missing.
    virtual std::optional<int32_t> screenLockEnabled() = 0;
    // "SACLockScreenImmediate"; false when the library or symbol is missing (nothing was called).
    virtual bool lockScreenImmediate() = 0;

    // The Boolean under "CGSSessionScreenIsLocked"; false when the dictionary or the entry is missing.
    bool sessionScreenIsLocked() {
        auto session = currentSessionDictionary();
        if (!session) return false;
        const Value* locked = session->find(kSessionScreenIsLocked);
        if (!locked || !locked->is(Value::Kind::Bool)) return false;
        return *locked->asBool();
    }

    static constexpr const char* kSessionScreenIsLocked = "CGSSessionScreenIsLocked";
    static constexpr const char* kGracePeriod = "GracePeriod";
};

} // namespace platform
