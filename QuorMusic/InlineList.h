#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <initializer_list>

namespace quormusic {

// A list of at most N values stored inline, so that results handed out once per frame never allocate.
// Appending to a full list is a programming error; the owners size N for their worst case.
template <typename T, std::size_t N> class InlineList {
public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;
    using reference = T&;
    using const_reference = const T&;

    static constexpr std::size_t capacity = N;

    InlineList() = default;
    InlineList(std::initializer_list<T> values) {
        for (const T& v : values)
            push_back(v);
    }

    void push_back(const T& value) {
        assert(size_ < N);
        if (size_ < N) items_[size_++] = value;
    }
    void clear() { size_ = 0; }
    // Removes the element at index i, keeping the order of the rest.
    void erase(std::size_t i) {
        if (i >= size_) return;
        for (std::size_t k = i + 1; k < size_; ++k)
            items_[k - 1] = items_[k];
        --size_;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == N; }

    T& operator[](std::size_t i) { return items_[i]; }
    const T& operator[](std::size_t i) const { return items_[i]; }
    T& front() { return items_[0]; }
    const T& front() const { return items_[0]; }
    T& back() { return items_[size_ - 1]; }
    const T& back() const { return items_[size_ - 1]; }

    T* begin() { return items_.data(); }
    T* end() { return items_.data() + size_; }
    const T* begin() const { return items_.data(); }
    const T* end() const { return items_.data() + size_; }

    friend bool operator==(const InlineList& a, const InlineList& b) {
        if (a.size_ != b.size_) return false;
        for (std::size_t i = 0; i < a.size_; ++i) {
            if (!(a.items_[i] == b.items_[i])) return false;
        }
        return true;
    }

private:
    std::array<T, N> items_{};
    std::size_t size_ = 0;
};

} // namespace quormusic
