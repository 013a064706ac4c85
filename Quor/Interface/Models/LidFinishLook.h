#pragma once

#include "Quor/Hardware/LidColor.h"
#include "QuorKit/LidFinish.h"

namespace quor {

// How a lid finish is drawn: the lid's top-to-bottom gradient, the rim, and how the glowing mark sits on it
// (a light lid needs a stronger halo to show, and its unlit mark is a lighter grey).
struct LidFinishLook {
    LidColor::Rgb top;
    LidColor::Rgb bottom;
    // White rim, 1 pt inside the lid's edge.
    double rimOpacity;
    // The halo's strength (k) and the grey of the unlit mark (w0).
    double haloStrength;
    double unlitGrey;
};

LidFinishLook lidFinishLook(quorkit::LidFinish finish);

} // namespace quor
