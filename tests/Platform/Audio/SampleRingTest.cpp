/*
 * Checks that a ring of floats returns samples in order and exactly once, first on one thread
 * across the wrap, then with a writer and a reader running together. A write takes what fits and
 * returns that count, so the caller decides whether to lose the rest or send it again.
 */
#include "Platform/Audio/SampleRing.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using platform::SampleRing;

TEST(SampleRing, KeepsOrderAcrossTheWrapAndDropsWhatDoesNotFit) {
    SampleRing ring(8);
    const float first[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(ring.write(first, 6), 6u);
    float out[8] = {};
    EXPECT_EQ(ring.read(out, 4), 4u);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{1, 2, 3, 4}));

    const float second[8] = {7, 8, 9, 10, 11, 12, 13, 14};
    // 5 and 6 are still unread, so 8 - 2 = 6 places are free: 7 to 12 go in, and 13 and 14 are
    // dropped.
    EXPECT_EQ(ring.write(second, 8), 6u) << "room for six";
    EXPECT_EQ(ring.dropped(), 2u);
    EXPECT_EQ(ring.available(), 8u);
    EXPECT_EQ(ring.read(out, 8), 8u);
    EXPECT_EQ(std::vector<float>(out, out + 8), (std::vector<float>{5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(ring.read(out, 8), 0u);
}

TEST(SampleRing, ProducerAndConsumerThreadsSeeEverySampleOnceInOrder) {
    SampleRing ring(1024);
    constexpr size_t kTotal = 200000;
    std::thread producer([&] {
        std::vector<float> chunk(97);
        size_t next = 0;
        while (next < kTotal) {
            const size_t n = std::min(chunk.size(), kTotal - next);
            for (size_t i = 0; i < n; ++i)
                chunk[i] = float(next + i);
            next += ring.write(chunk.data(), n); // what did not fit is sent again
        }
    });
    std::vector<float> got;
    got.reserve(kTotal);
    float buffer[300];
    while (got.size() < kTotal) {
        const size_t n = ring.read(buffer, 300);
        got.insert(got.end(), buffer, buffer + n);
    }
    producer.join();
    // A float holds whole numbers exactly up to 2^24, so values below 200000 compare exactly.
    for (size_t i = 0; i < kTotal; ++i)
        ASSERT_EQ(got[i], float(i)) << i;
}
