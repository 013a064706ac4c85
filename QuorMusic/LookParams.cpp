/*
 * Builds the tuning presets, starting from the defaults or an earlier preset and overriding single
 * fields.
 */
#include "QuorMusic/LookParams.h"

namespace quormusic {

const LookParams LookParams::newMix = [] { return LookParams{}; }();
const LookParams LookParams::onTheGrid = [] {
    LookParams p;
    p.grid = true;
    return p;
}();
const LookParams LookParams::widerBeat = [] {
    LookParams p;
    p.grid = true;
    p.wide = true;
    return p;
}();
const LookParams LookParams::application = [] {
    // Copies `widerBeat`, so it must stay defined below it: statics in one file initialise in
    // order of definition.
    LookParams p = widerBeat;
    p.burst = 15;
    return p;
}();

} // namespace quormusic
