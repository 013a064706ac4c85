// Tracker::step allocates nothing (it runs in the audio thread). This binary replaces the global operator new.
#include "QuorMusic/Tracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

namespace {
std::atomic<long> allocations{0};
}

// The replacements pair malloc with free; GCC's inliner cannot see that and warns.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

__attribute__((noinline)) void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace quormusic {
namespace {

void run(bool wide) {
    auto tracker = std::make_unique<Tracker>(wide);
    auto low = std::make_unique<Tracker::Ring>();
    auto top = std::make_unique<Tracker::Ring>();
    const long before = allocations.load();
    for (std::int64_t n = 0; n < 8000; ++n) {
        // Pulses, a compound stretch, a tempo change and silence: inductions, placements, flips, flywheel.
        double l = 0.0;
        if (n < 3000) {
            l = (n % 50 == 0) ? 2.5 : (n % 50 == 25 ? 1.0 : 0.0);
        } else if (n < 6000) {
            const std::int64_t m = n % 240;
            l = (m == 0 || m == 120) ? 3.0 : ((m == 80 || m == 160) ? 1.0 : 0.0);
        }
        (*low)[n] = l;
        (*top)[n] = 0.3 * l;
        const Track t = tracker->step(n, static_cast<double>(static_cast<float>(1.3 * l)), *low, *top,
                                      n < 6000 ? 0.1 : 0.0);
        (void)t;
    }
    EXPECT_EQ(allocations.load() - before, 0);
}

TEST(TrackerNoAlloc, NarrowStepAllocatesNothing) {
    run(false);
}
TEST(TrackerNoAlloc, WideStepAllocatesNothing) {
    run(true);
}

} // namespace
} // namespace quormusic
