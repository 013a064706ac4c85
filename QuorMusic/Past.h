#pragma once

// The per-frame histories of the analysis engine, read by the beat tracker.

#include "QuorMusic/RingBuffer.h"

#include <cstddef>

namespace quormusic {

// A frame history: `Capacity` single-precision slots read by frame number (all zero at first, older frames
// aliasing newer ones, see RingOrder::byIndex). Reading widens the stored float to double; writing rounds the
// double to float, which halves the memory the engine's histories take. The module uses 4, 64, 512 and 1024.
template <std::size_t Capacity> using Past = RingBuffer<double, Capacity, RingOrder::byIndex, float>;

} // namespace quormusic
