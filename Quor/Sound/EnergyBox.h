#pragma once

#include <cstdint>
#include <mutex>
#include <utility>

namespace quor {

// The squared samples an audio callback heard and their number, handed to the main thread's level reads.
// The lock is held for a few loads and stores only, so the callback never waits long.
class EnergyBox {
public:
    void add(double sum, int64_t count) {
        std::lock_guard lock(mutex_);
        sum_ += sum;
        count_ += count;
    }
    // What was added since the last take, leaving the box empty.
    std::pair<double, int64_t> take() {
        std::lock_guard lock(mutex_);
        return {std::exchange(sum_, 0.0), std::exchange(count_, 0)};
    }
    void clear() { take(); }

private:
    std::mutex mutex_;
    double sum_ = 0;
    int64_t count_ = 0;
};

} // namespace quor
