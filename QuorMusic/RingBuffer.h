#pragma once

// The one bounded ring of the music analysis module: a fixed array of N slots that never allocates, used two
// ways (see RingOrder). Frame histories (`Past`) store single precision and read double.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace quormusic {

// How a ring numbers its entries.
enum class RingOrder {
    // Entry i is the slot i mod N, written and read by the caller's own running index (a frame number): the
    // ring answers for the newest N indices and older ones alias newer ones. N must be a power of two, so
    // negative indices alias too, by two's complement. All zero at first.
    byIndex,
    // A queue of the newest N values pushed, entry 0 the oldest: pushing onto a full ring drops the oldest.
    oldestFirst,
};

// T is the value type callers read and write; Stored the slot type (a narrower Stored rounds on every write).
template <typename T, std::size_t N, RingOrder Order = RingOrder::oldestFirst, typename Stored = T>
class RingBuffer {
    static_assert(N > 0, "a ring needs a slot");
    static_assert(Order != RingOrder::byIndex || (N & (N - 1)) == 0,
                  "a ring read by index needs a power-of-two capacity");
    static constexpr bool narrowed = !std::is_same_v<T, Stored>;

    // Where the queue starts and how much of it is filled; nothing for a ring read by index.
    struct Queue {
        std::size_t head = 0;
        std::size_t count = 0;
    };
    struct NoQueue {};

public:
    static constexpr std::size_t capacity = N;
    static constexpr std::int64_t mask = static_cast<std::int64_t>(N) - 1;

    // ---- Read by index ----

    // Writable reference to one slot of a narrowed ring: assignment rounds to Stored, reading widens to T.
    class Slot {
    public:
        Slot& operator=(T v) {
            *p_ = static_cast<Stored>(v);
            return *this;
        }
        Slot& operator=(const Slot& other) { return *this = static_cast<T>(other); }
        operator T() const { return static_cast<T>(*p_); }

    private:
        friend class RingBuffer;
        explicit Slot(Stored* p) : p_(p) {}
        Stored* p_;
    };

    static constexpr std::size_t slot(std::int64_t i) requires(Order == RingOrder::byIndex) {
        return static_cast<std::size_t>(i & mask);
    }

    T operator[](std::int64_t i) const requires(Order == RingOrder::byIndex) {
        return static_cast<T>(slots_[slot(i)]);
    }
    decltype(auto) operator[](std::int64_t i) requires(Order == RingOrder::byIndex) {
        if constexpr (narrowed) {
            return Slot(&slots_[slot(i)]);
        } else {
            return (slots_[slot(i)]);
        }
    }
    // Named forms of the subscript, for call sites that prefer them.
    T get(std::int64_t i) const requires(Order == RingOrder::byIndex) {
        return static_cast<T>(slots_[slot(i)]);
    }
    void set(std::int64_t i, T v) requires(Order == RingOrder::byIndex) {
        slots_[slot(i)] = static_cast<Stored>(v);
    }

    // ---- Oldest first ----

    void push(T x) requires(Order == RingOrder::oldestFirst) {
        if (queue_.count == N) {
            queue_.head = (queue_.head + 1) % N;
            --queue_.count;
        }
        slots_[(queue_.head + queue_.count) % N] = static_cast<Stored>(x);
        ++queue_.count;
    }
    // Drops the oldest entry; the ring must not be empty.
    void popFront() requires(Order == RingOrder::oldestFirst) {
        queue_.head = (queue_.head + 1) % N;
        --queue_.count;
    }
    std::size_t size() const requires(Order == RingOrder::oldestFirst) { return queue_.count; }
    bool empty() const requires(Order == RingOrder::oldestFirst) { return queue_.count == 0; }
    bool full() const requires(Order == RingOrder::oldestFirst) { return queue_.count == N; }
    // Entry i, 0 = the oldest.
    const Stored& operator[](std::size_t i) const requires(Order == RingOrder::oldestFirst && !narrowed) {
        return slots_[(queue_.head + i) % N];
    }
    const Stored& front() const requires(Order == RingOrder::oldestFirst && !narrowed) {
        return slots_[queue_.head];
    }
    const Stored& back() const requires(Order == RingOrder::oldestFirst && !narrowed) {
        return slots_[(queue_.head + queue_.count - 1) % N];
    }

    // Oldest first, for range-for.
    class const_iterator {
    public:
        const Stored& operator*() const { return (*ring_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator&) const = default;

    private:
        friend class RingBuffer;
        const_iterator(const RingBuffer* ring, std::size_t i) : ring_(ring), i_(i) {}
        const RingBuffer* ring_;
        std::size_t i_;
    };
    const_iterator begin() const requires(Order == RingOrder::oldestFirst && !narrowed) { return {this, 0}; }
    const_iterator end() const requires(Order == RingOrder::oldestFirst && !narrowed) {
        return {this, queue_.count};
    }

    // ---- Both ----

    // Back to the start: a ring read by index all zero again, a queue empty.
    void clear() {
        if constexpr (Order == RingOrder::byIndex) {
            slots_.fill(Stored{});
        } else {
            queue_ = {};
        }
    }

private:
    std::array<Stored, N> slots_{};
    [[no_unique_address]] std::conditional_t<Order == RingOrder::oldestFirst, Queue, NoQueue> queue_{};
};

} // namespace quormusic
