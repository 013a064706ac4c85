#pragma once

#include <span>

namespace quormusic {

// One test of planned flash times.
namespace FlashSchedule {

// True when `time` is not after `heard`, or when a planned time lies less than 5 ms from it.
bool keeps(double time, std::span<const double> planned, double heard);

} // namespace FlashSchedule

} // namespace quormusic
