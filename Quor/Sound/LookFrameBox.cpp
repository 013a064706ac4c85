/*
 * Carries analysis frames between threads in a ring whose oldest entry sits at first_.
 */
#include "Quor/Sound/LookFrameBox.h"

#include <cmath>

namespace quor {

void LookFrameBox::append(std::span<const quormusic::LookEngine::Frame> frames,
                          std::optional<LookStamp> stamp) {
    std::lock_guard lock(mutex_);
    for (quormusic::LookEngine::Frame frame : frames) {
        // lastTime_ outlives the call and a take, so a bad first frame borrows the time of the
        // previous batch's last one.
        if (!std::isfinite(frame.time)) frame.time = lastTime_;
        if (!std::isfinite(frame.light)) frame.light = 0;
        lastTime_ = frame.time;
        if (count_ < capacity) {
            ring_[(first_ + count_) % capacity] = frame;
            ++count_;
        } else {
            // When full with first_ at 0, the 201st frame replaces slot 0 and first_ becomes 1, so
            // a take starts at the second frame.
            ring_[first_] = frame; // overwrite the oldest
            first_ = (first_ + 1) % capacity;
        }
    }
    if (stamp && std::isfinite(stamp->host) && std::isfinite(stamp->ear)) stamp_ = stamp;
}

LookDrain LookFrameBox::take() {
    LookDrain out;
    // Reserved before the lock so the callback never waits on an allocation.
    out.frames.reserve(capacity);
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < count_; ++i)
        out.frames.push_back(ring_[(first_ + i) % capacity]);
    first_ = 0;
    count_ = 0;
    out.host = stamp_;
    return out;
}

void LookFrameBox::clear() {
    std::lock_guard lock(mutex_);
    first_ = 0;
    count_ = 0;
    lastTime_ = 0;
    stamp_.reset();
}

} // namespace quor
