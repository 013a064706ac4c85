/*
 * Checks a box that collects frames between drains. Appending keeps only the newest 200, take
 * hands them over in order and empties the box, and a stamp stays across drains until clear drops
 * it. Values that are not finite are replaced in frames and refused in stamps, so what take
 * returns can be used without further checks for them.
 */
#include "Quor/Sound/LookFrameBox.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using quor::LookFrameBox;
using quor::LookStamp;
using Frame = quormusic::LookEngine::Frame;

namespace {

// The index sets each frame apart by its time, so a frame can be traced back: index 100 gives time
// 1.01 and, as 100 divides by 4, a true third field.
std::vector<Frame> made(int from, int n) {
    std::vector<Frame> out;
    for (int i = from; i < from + n; ++i)
        out.push_back(Frame{0.01 * (i + 1), 0.5, i % 4 == 0, false});
    return out;
}

TEST(LookFrameBox, KeepsTheNewestTwoHundredInOrder) {
    LookFrameBox box;
    // 300 frames in uneven batches between two drains.
    box.append(made(0, 7), std::nullopt);
    box.append(made(7, 250), std::nullopt);
    box.append(made(257, 43), LookStamp{12.0, 3.0});
    auto drained = box.take();
    // 7 + 250 + 43 = 300 frames went in, so indices 0 to 99 are gone and 100 to 299 remain.
    ASSERT_EQ(drained.frames.size(), 200u);
    EXPECT_EQ(drained.frames.front(), made(100, 1).front());
    EXPECT_EQ(drained.frames.back(), made(299, 1).front());
    for (size_t i = 0; i < drained.frames.size(); ++i)
        EXPECT_EQ(drained.frames[i], made(100 + int(i), 1).front());
    EXPECT_EQ(drained.host, (LookStamp{12.0, 3.0}));
    // After a drain the box fills from empty again and the stamp stays.
    EXPECT_TRUE(box.take().frames.empty());
    box.append(made(300, 2), std::nullopt);
    auto next = box.take();
    EXPECT_EQ(next.frames, made(300, 2));
    EXPECT_EQ(next.host, (LookStamp{12.0, 3.0}));
}

TEST(LookFrameBox, NothingThatIsNotANumberGetsThrough) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    LookFrameBox box;
    std::vector<Frame> frames{{0.01, 0.4, false, false}, {nan, nan, true, false}, {0.03, inf, false, true}};
    box.append(frames, LookStamp{nan, 1});
    auto drained = box.take();
    // Bad frames are repaired, not dropped, so the count stays three and the flags survive.
    ASSERT_EQ(drained.frames.size(), 3u);
    EXPECT_EQ(drained.frames[1], (Frame{0.01, 0, true, false})); // dark, at the time before it
    EXPECT_EQ(drained.frames[2], (Frame{0.03, 0, false, true}));
    EXPECT_FALSE(drained.host); // a stamp that is not a number is not taken
}

TEST(LookFrameBox, ClearDropsFramesAndStamp) {
    LookFrameBox box;
    box.append(made(0, 5), LookStamp{1, 0.05});
    box.clear();
    auto drained = box.take();
    EXPECT_TRUE(drained.frames.empty());
    EXPECT_FALSE(drained.host);
}

} // namespace
