#pragma once

#include <functional>
#include <utility>

namespace quorkit {

// A completion that must run exactly once although several paths may answer it (an immediate failure, a
// time-out, the late answer of a blocked call): the first call runs it, later calls do nothing. Not
// thread-safe: every caller is on the main thread.
template <class T> class Once {
public:
    explicit Once(std::function<void(T)> callback) : callback_(std::move(callback)) {}

    // True when this call ran the callback. The callback is let go before it runs, so a callback that
    // answers again (directly or through a path it triggers) finds the Once done.
    bool call(T value) {
        if (!callback_) return false;
        auto callback = std::exchange(callback_, nullptr);
        callback(std::move(value));
        return true;
    }

    bool done() const { return !callback_; }

private:
    std::function<void(T)> callback_;
};

} // namespace quorkit
