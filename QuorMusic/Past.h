#pragma once

// The ring buffer `Past` that holds the per-frame histories of the analysis engine and is read by the beat
// tracker.

#include <array>
#include <cstddef>
#include <cstdint>

namespace quormusic {

// A ring of `Capacity` single-precision slots, all zero at first. Entry i lives in slot i & mask, so the ring
// answers for the newest `Capacity` indices and older indices alias newer ones (negative indices alias too,
// by two's complement). Reading widens the stored float to double; writing rounds the double to float.
// The capacity is fixed at compile time and must be a power of two (the module uses 4, 64, 512 and 1024).
template <std::size_t Capacity> struct Past {
    static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "Past capacity must be a power of two");

    static constexpr std::size_t capacity = Capacity;
    static constexpr std::int64_t mask = static_cast<std::int64_t>(Capacity) - 1;

    std::array<float, Capacity> buf{};

    // Writable reference to one slot: assignment rounds to single precision, reading widens to double.
    class Slot {
    public:
        Slot& operator=(double v) {
            *p_ = static_cast<float>(v);
            return *this;
        }
        Slot& operator=(const Slot& other) { return *this = static_cast<double>(other); }
        operator double() const { return static_cast<double>(*p_); }

    private:
        friend struct Past;
        explicit Slot(float* p) : p_(p) {}
        float* p_;
    };

    static constexpr std::size_t slot(std::int64_t i) { return static_cast<std::size_t>(i & mask); }

    double operator[](std::int64_t i) const { return static_cast<double>(buf[slot(i)]); }
    Slot operator[](std::int64_t i) { return Slot(&buf[slot(i)]); }

    // Named forms of the subscript, for call sites that prefer them.
    double get(std::int64_t i) const { return static_cast<double>(buf[slot(i)]); }
    void set(std::int64_t i, double v) { buf[slot(i)] = static_cast<float>(v); }

    // Back to all zero.
    void clear() { buf.fill(0.0f); }
};

} // namespace quormusic
