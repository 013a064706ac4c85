// After construction and a short warm-up, pushing audio allocates nothing: counted with a replaced global
// operator new (this file is a test binary of its own for that reason).
#include "QuorMusic/LookEngine.h"

#include "tests/support/music/Synth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <span>
#include <vector>

namespace {

// Switched on only around the pushes under test. Both variables are atomic because operator new
// can be called from any thread.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* allocate(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be mistaken for running out of memory, so an empty
    // request asks for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t align) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    const auto a = static_cast<std::size_t>(align);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 100 bytes
    // at alignment 64 become (100 + 63) / 64 * 64 = 128.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// This form reports failure by returning null. The exception from allocate() must be caught here,
// since letting it leave a noexcept function would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t align) { return allocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocateAligned(size, align); }
// free() takes memory from both malloc and aligned_alloc, so the delete forms can ignore size and
// alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace quormusic {
namespace {

// A groove, a build-up with its gap and drop, a tempo step, silence and a burst of non-finite samples.
std::vector<float> hardMusic() {
    musictest::Score s = musictest::groove({.bpm = 128, .seconds = 8, .clap = true, .chords = true});
    s.then(musictest::buildUpAndDrop({.bpm = 140}));
    s.then(musictest::tempoStep(120, 100, 8));
    s.rest(3);
    s.then(musictest::groove({.bpm = 96, .seconds = 6, .pattern = musictest::Groove::Pattern::backbeat}));
    auto audio = musictest::render(s, 48000, 2);
    musictest::poison(audio, 48000, 2, 20.0, 0.5);
    return audio;
}

TEST(LookEngineNoAlloc, PushAllocatesNothing) {
    const auto audio = hardMusic();
    const std::span<const float> all(audio);
    const std::size_t warmUp = 48000 * 2; // one second
    // p is a copy, so changing fast and burst below leaves the presets alone.
    for (LookEngine::Params p : {LookEngine::Params::widerBeat, LookEngine::Params::onTheGrid,
                                 LookEngine::Params::newMix}) {
        for (bool fast : {false, true}) {
            SCOPED_TRACE(testing::Message() << "grid " << p.grid << " wide " << p.wide << " fast " << fast);
            p.fast = fast;
            p.burst = 15;
            auto engine = LookEngine::make(48000, 2, p);
            ASSERT_TRUE(engine);
            long records = 0, frames = 0, pulses = 0;
            // Installed before counting starts, so any cost of storing the callback stays out of
            // the count.
            engine->onAnalysis = [&records](const LookEngine::Analysis&) { ++records; };
            // The sink only adds to counters. If it stored frames, its own allocations would be
            // blamed on the engine.
            const auto sink = [&](const LookEngine::Frame& f) {
                ++frames;
                pulses += f.pulse;
            };
            engine->push(all.first(warmUp), sink);

            // Clears what an earlier preset may have counted, so each run is judged alone.
            allocations = 0;
            counting = true;
            // 1024 samples are 512 stereo groups, slightly more than one 480-group frame, so block
            // and frame borders keep shifting against each other. The last block may be shorter.
            for (std::size_t at = warmUp; at < all.size(); at += 1024) {
                engine->push(all.subspan(at, std::min<std::size_t>(1024, all.size() - at)), sink);
                // Hit exactly once, because at moves from warmUp in steps of 1024. That is 608000
                // samples in, about 6.3 seconds, and puts setFeel under the count too.
                if (at == warmUp + 1024 * 500) engine->setFeel(0.1, 0.9);
            }
            // Counting stops before the checks, as the test framework may allocate for its
            // messages.
            counting = false;
            EXPECT_EQ(allocations.load(), 0);
            EXPECT_EQ(frames, engine->frames());
            EXPECT_EQ(records, frames);
            // Shows that the engine was really at work; an engine that did nothing would also
            // allocate nothing.
            EXPECT_GT(pulses, 50);
        }
    }
}

} // namespace
} // namespace quormusic
