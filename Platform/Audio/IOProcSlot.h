#pragma once

#include "Platform/Audio/AudioService.h"
#include "Platform/Core/SerialQueue.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace platform {

// One IOProc's block and the queue it runs on, shared by the back ends. Deliveries are posted to the queue
// tagged with the run they belong to; a delivery whose run has ended (stop, or stop and start again) is
// dropped, so a stopped IOProc never hears stale audio.
class IOProcSlot {
public:
    IOProcSlot(SerialQueue& queue, IOBlock block) : queue_(queue), block_(std::move(block)) {}

    SerialQueue& queue() { return queue_; }

    // The current run's number; 0 while stopped.
    uint64_t run() const { return running_.load(std::memory_order_acquire); }
    void begin() { running_.store(++runs_, std::memory_order_release); }

    // Ends the run and returns once no call of the block is under way (unless called on the block's own
    // queue, where waiting would never end).
    void end() {
        running_.store(0, std::memory_order_release);
        if (!queue_.isCurrent()) std::lock_guard wait(callMutex_);
    }

    // Drops the block; later deliveries do nothing.
    void release() {
        end();
        IOBlock dropped;
        std::lock_guard lock(callMutex_);
        dropped.swap(block_);
    }

    // On the queue: calls the block if `run` is still the current run.
    void call(uint64_t run, AudioBufferList buffers) {
        std::lock_guard lock(callMutex_);
        if (run == 0 || running_.load(std::memory_order_acquire) != run || !block_) return;
        block_(buffers);
    }

private:
    SerialQueue& queue_;
    IOBlock block_;
    std::mutex callMutex_;
    uint64_t runs_ = 0; // changed only by the owner, under its own lock
    std::atomic<uint64_t> running_{0};
};

} // namespace platform
