#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace platform {

// A one-time answer shared between threads: the first answer wins and later ones are dropped. Also builds lazy
// values once (get), so every caller sees the same result however many race for it.
template <class T>
class Once {
public:
    // True when this call gave the answer.
    bool answer(T value) {
        std::lock_guard lock(mutex_);
        if (value_) return false;
        value_.emplace(std::move(value));
        return true;
    }

    bool answered() const {
        std::lock_guard lock(mutex_);
        return value_.has_value();
    }

    std::optional<T> value() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    // The answer, building it with build() if nobody has answered yet. Racing callers wait for the one building.
    template <class Build>
    const T& get(Build&& build) {
        std::lock_guard lock(mutex_);
        if (!value_) value_.emplace(std::forward<Build>(build)());
        return *value_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<T> value_;
};

} // namespace platform
