#pragma once

#include "Platform/Core/Connection.h"

#include <functional>
#include <memory>
#include <vector>

namespace platform {

// A main-thread notification with any number of slots. Slots added during an emit wait for the next one; a slot
// disconnected during an emit is not called afterwards. Emitting from inside a slot is allowed.
template <class... Args>
class Signal {
public:
    using Slot = std::function<void(Args...)>;

    Signal() : slots_(std::make_shared<Slots>()) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    [[nodiscard]] Connection connect(Slot slot) {
        auto entry = std::make_shared<Entry>(Entry{std::move(slot), true});
        slots_->push_back(entry);
        std::weak_ptr<Slots> weak = slots_;
        return Connection([weak, entry] {
            entry->live = false;
            if (auto slots = weak.lock()) std::erase(*slots, entry);
        });
    }

    void emit(Args... args) const {
        auto snapshot = *slots_;
        for (const auto& entry : snapshot)
            if (entry->live) entry->slot(args...);
    }

    size_t slotCount() const { return slots_->size(); }

private:
    struct Entry {
        Slot slot;
        bool live;
    };
    using Slots = std::vector<std::shared_ptr<Entry>>;
    std::shared_ptr<Slots> slots_;
};

// An observable value with the platform's order: "will change" (with the new value) is sent before the value is
// stored, "changed" after. Every set notifies, equal or not, as the platform's published properties do; a refused
// change calls notifyChanged() so a bound control snaps back to the unchanged value. Main thread only.
template <class T>
class Published {
public:
    explicit Published(T initial = T{}, Signal<>* ownerWillChange = nullptr)
        : value_(std::move(initial)), owner_(ownerWillChange) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }
    operator const T&() const { return value_; }

    void set(T value) {
        if (owner_) owner_->emit();
        willChange.emit(value);
        value_ = std::move(value);
        changed.emit(value_);
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // Publishes the unchanged value: observers redraw from it.
    void notifyChanged() {
        if (owner_) owner_->emit();
        willChange.emit(value_);
        changed.emit(value_);
    }

    Signal<const T&> willChange;
    Signal<const T&> changed;

private:
    T value_;
    Signal<>* owner_;
};

} // namespace platform
