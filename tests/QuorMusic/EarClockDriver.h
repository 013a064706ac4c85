#pragma once

// How a band ear's readings drive a beat clock, for the tests and the benchmark (the module itself holds no
// such driver: nothing in the application feeds a beat clock).

#include "QuorMusic/BeatClock.h"
#include "QuorMusic/Ear.h"

#include <vector>

namespace quormusic::earclock {

// One reading drives the clock in this order:
//  1. the accents the reading released, oldest first: they belong to onsets up to one accent window back, and
//     the induction and the beat scoring that the later calls may run read the accent history, so it is
//     brought up to date first;
//  2. the reading's onsets at the reading's time: the main onset, then the soft one (a frame never has both),
//     then the snare onset, so that the bass onset places the beat and the snare only refines its phase;
//  3. the tick with the reading's bass level and band vector, which fires predicted and planned beats, drops
//  or
//     silences a lock and runs the induction.
// Events are appended to `events` in the order the calls returned them.
inline void drive(BeatClock& clock, const Ear::Reading& reading, std::vector<BeatClock::Event>& events) {
    for (const Ear::Accent& a : reading.accents)
        clock.accent(a);
    auto keep = [&](const BeatClock::Events& e) { events.insert(events.end(), e.begin(), e.end()); };
    if (reading.onset) keep(clock.onset(reading.time));
    if (reading.softOnset) keep(clock.softOnset(reading.time));
    if (reading.snapOnset) keep(clock.snapOnset(reading.time));
    keep(clock.tick(reading.time, reading.level, reading.bands));
}

} // namespace quormusic::earclock
