#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>

namespace platform {

// A fixed-capacity ring of samples for one producer thread (the sound server's callback) and one consumer
// (the meter queue). Neither side allocates, locks or waits; what does not fit is dropped and counted.
class SampleRing {
public:
    explicit SampleRing(size_t capacity)
        : capacity_(std::max<size_t>(capacity, 1)), data_(new float[capacity_]) {}

    size_t capacity() const { return capacity_; }

    // Producer: appends up to n samples read from `samples`, which need not be aligned; returns how many fit.
    size_t write(const void* samples, size_t n) {
        const size_t head = head_.load(std::memory_order_relaxed);
        const size_t tail = tail_.load(std::memory_order_acquire);
        const size_t count = std::min(n, capacity_ - (head - tail));
        if (count < n) dropped_.fetch_add(n - count, std::memory_order_relaxed);
        if (count == 0) return 0;
        const size_t at = head % capacity_;
        const size_t first = std::min(count, capacity_ - at);
        const auto* bytes = static_cast<const unsigned char*>(samples);
        std::memcpy(data_.get() + at, bytes, first * sizeof(float));
        std::memcpy(data_.get(), bytes + first * sizeof(float), (count - first) * sizeof(float));
        head_.store(head + count, std::memory_order_release);
        return count;
    }

    // Consumer: how many samples are waiting.
    size_t available() const {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed);
    }

    // Consumer: takes up to n samples, oldest first.
    size_t read(float* out, size_t n) {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        const size_t count = std::min(n, head_.load(std::memory_order_acquire) - tail);
        if (count == 0) return 0;
        const size_t at = tail % capacity_;
        const size_t first = std::min(count, capacity_ - at);
        std::memcpy(out, data_.get() + at, first * sizeof(float));
        std::memcpy(out + first, data_.get(), (count - first) * sizeof(float));
        tail_.store(tail + count, std::memory_order_release);
        return count;
    }

    // Samples dropped because the consumer fell behind.
    size_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    const size_t capacity_;
    std::unique_ptr<float[]> data_;
    std::atomic<size_t> head_{0}; // samples ever written
    std::atomic<size_t> tail_{0}; // samples ever read
    std::atomic<size_t> dropped_{0};
};

} // namespace platform
