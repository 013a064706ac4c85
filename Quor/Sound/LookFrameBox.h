#pragma once

#include "QuorMusic/LookEngine.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace quor {

// When the newest light frames were made: `host` is the monotonic clock's uptime in seconds at that moment,
// `ear` the seconds of audio the analysis engine had been given by then (the clock of every frame's `time`).
struct LookStamp {
    double host = 0;
    double ear = 0;
    friend bool operator==(const LookStamp&, const LookStamp&) = default;
};

// What a drain hands the light engine: the frames in the order they were made, and the latest stamp.
struct LookDrain {
    std::vector<quormusic::LookEngine::Frame> frames;
    std::optional<LookStamp> host;
};

// The analysis frames on their way from the audio callback to the main thread: at most `capacity`, the
// newest kept, in a fixed ring so that the callback never allocates. A frame whose light or time is not a
// finite number is stored dark (light 0) at the time of the frame before it, so nothing that is not a number
// reaches the drive. Thread-safe; each lock is held for a few copies.
class LookFrameBox {
public:
    static constexpr size_t capacity = 200;

    // Appends frames, dropping the oldest beyond the capacity, and replaces the stamp when one is given.
    void append(std::span<const quormusic::LookEngine::Frame> frames, std::optional<LookStamp> stamp);
    // Takes every frame; the stamp stays for the next drain.
    LookDrain take();
    // No frames and no stamp.
    void clear();

private:
    std::mutex mutex_;
    std::array<quormusic::LookEngine::Frame, capacity> ring_{};
    size_t first_ = 0;
    size_t count_ = 0;
    double lastTime_ = 0;
    std::optional<LookStamp> stamp_;
};

} // namespace quor
