#pragma once

#include <optional>
#include <string>

namespace platform {

// The main application's login item (opening at login).
class LoginItems {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    virtual ~LoginItems() = default;
    virtual Status status() = 0;
    // An error text, or none when it worked.
    virtual std::optional<std::string> registerMain() = 0;
    virtual std::optional<std::string> unregisterMain() = 0;
};

} // namespace platform
