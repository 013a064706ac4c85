#pragma once

#include <functional>
#include <utility>

namespace platform {

// A registration that undoes itself: observers, fd watches and signal slots all hand one back, so nothing
// outlives the object it calls into.
class Connection {
public:
    Connection() = default;
    explicit Connection(std::function<void()> undo) : undo_(std::move(undo)) {}
    Connection(Connection&& other) noexcept : undo_(std::exchange(other.undo_, nullptr)) {}
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            disconnect();
            undo_ = std::exchange(other.undo_, nullptr);
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { disconnect(); }

    void disconnect() {
        if (auto undo = std::exchange(undo_, nullptr)) undo();
    }
    bool connected() const { return static_cast<bool>(undo_); }

private:
    std::function<void()> undo_;
};

} // namespace platform
