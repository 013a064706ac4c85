#pragma once

#include "QuorKit/LidFinish.h"

#include <array>

namespace quor::LidColor {

// An sRGB colour with its opacity.
struct Rgb {
    double red, green, blue, opacity;
    bool operator==(const Rgb&) const = default;
};

// This Mac's finish, asked of the system: "--demo" shows the dark finish whatever the machine.
quorkit::LidFinish detect();
// detect(), made once for the run.
quorkit::LidFinish current();
// The two stops of the gradient that fills the lid in the menu panel's picture.
std::array<Rgb, 2> lid(quorkit::LidFinish finish);

} // namespace quor::LidColor
