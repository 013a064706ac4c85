#pragma once

#include "Platform/Desktop/LoginItems.h"

#include <optional>
#include <string>
#include <vector>

namespace platform::testing {

// Login items as a test scripts them: a status, an optional error for the next calls, and the calls made.
class FakeLoginItems final : public LoginItems {
public:
    Status status() override { return status_; }
    std::optional<std::string> registerMain() override {
        calls.push_back("register");
        if (error) return error;
        status_ = Status::enabled;
        return std::nullopt;
    }
    std::optional<std::string> unregisterMain() override {
        calls.push_back("unregister");
        if (error) return error;
        status_ = Status::notRegistered;
        return std::nullopt;
    }

    void setStatus(Status status) { status_ = status; }
    std::optional<std::string> error;
    std::vector<std::string> calls;

private:
    Status status_ = Status::notRegistered;
};

} // namespace platform::testing
