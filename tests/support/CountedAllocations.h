#pragma once

// Counts the allocations a measured step makes on its own thread. Include in exactly one source file of a
// test or benchmark executable: it replaces the global allocation functions. What the platform allocates
// inside the step (the simulated Mac's registry read-backs and its duty log) is counted aside, through the
// marked registry and PWM factory below.
#include "Platform/Machine/PwmController.h"
#include "Platform/Machine/Registry.h"
#include "Platform/Sim/SimMac.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace alloccount {

// Only a thread that sets counting is counted: the meters' and the guard's threads are not the step.
inline thread_local bool counting = false;
inline thread_local bool aside = false;
inline std::atomic<long> counted{0};
inline std::atomic<long> countedAside{0};

// A stretch whose allocations are the platform's.
class Aside {
public:
    Aside() : was_(aside) { aside = true; }
    ~Aside() { aside = was_; }
    Aside(const Aside&) = delete;
    Aside& operator=(const Aside&) = delete;

private:
    bool was_;
};

inline void* allocate(std::size_t size) {
    if (counting) (aside ? countedAside : counted).fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

// The simulated Mac's registry, with its reads marked as the platform's.
class MarkedRegistry final : public platform::Registry {
public:
    explicit MarkedRegistry(platform::SimMac& mac) : mac_(mac) {}
    platform::RegistryEntry entryAtPath(const std::string& p) override { return mac_.entryAtPath(p); }
    platform::RegistryEntry firstMatchingName(const std::string& n) override {
        return mac_.firstMatchingName(n);
    }
    platform::RegistryEntry firstMatchingClass(const std::string& c) override {
        return mac_.firstMatchingClass(c);
    }
    std::optional<platform::Value::Dictionary> properties(const platform::RegistryEntry& e) override {
        Aside aside;
        return mac_.properties(e);
    }
    std::optional<platform::Value> property(const platform::RegistryEntry& e, const std::string& k) override {
        Aside aside;
        return mac_.property(e, k);
    }
    platform::RegistryOpen openUserClient(const platform::RegistryEntry& e, uint32_t type) override {
        return mac_.openUserClient(e, type);
    }

protected:
    // Entries and connections are the simulated Mac's own, so these are never reached.
    void releaseEntry(uint32_t) override {}
    int32_t callScalar(uint32_t, uint32_t, const std::vector<uint64_t>&) override { return -1; }
    void closeConnection(uint32_t) override {}

private:
    platform::SimMac& mac_;
};

// The simulated controller logs every duty it is given: that log is the platform's too.
class MarkedController final : public platform::PwmController {
public:
    explicit MarkedController(std::unique_ptr<platform::PwmController> inner) : inner_(std::move(inner)) {}
    bool setDutyCycle(uint64_t fixed) override {
        Aside aside;
        return inner_->setDutyCycle(fixed);
    }

private:
    std::unique_ptr<platform::PwmController> inner_;
};

class MarkedPwm final : public platform::PwmControllerFactory {
public:
    explicit MarkedPwm(platform::SimMac& mac) : mac_(mac) {}
    std::unique_ptr<platform::PwmController> makeController(const platform::RegistryEntry& service) override {
        auto inner = mac_.makeController(service);
        return inner ? std::make_unique<MarkedController>(std::move(inner)) : nullptr;
    }

private:
    platform::SimMac& mac_;
};

} // namespace alloccount

// The replacements pair malloc with free; GCC's inliner cannot see that across them and warns.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

__attribute__((noinline)) void* operator new(std::size_t size) {
    return alloccount::allocate(size);
}
__attribute__((noinline)) void* operator new[](std::size_t size) {
    return alloccount::allocate(size);
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
