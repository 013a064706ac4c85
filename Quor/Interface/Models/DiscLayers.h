#pragma once

#include "QuorKit/LidFinish.h"

namespace quor {

// The glowing mark at one light level, layer by layer (bottom to top: halo, wide bloom, tight bloom, outline,
// lit mark). The geometry is in multiples of the mark's edge length; the opacities follow the level, which is
// cleaned first (not finite reads as 0, then clamped to 0...1) and curved as e = level^1.6. At level 0 only
// the outline shows; the outline hands over to the solid mark until e reaches 0.1 (level ~0.237); from there
// the mark brightens from grey to white while the halo and blooms grow with e.
struct DiscLayers {
    // Geometry, times the mark's size.
    static constexpr double kHaloRadius = 2.2; // the halo circle and its gradient's end
    static constexpr double kHaloStartRadius =
        0.18; // the gradient's start, filled with its first stop inside
    static constexpr double kWideBloomBlur = 0.32;
    static constexpr double kTightBloomBlur = 0.09;
    static constexpr double kOutlineWidth = 0.03; // each of the 16 copies is moved this far
    static constexpr int kOutlineCopies = 16;
    static constexpr double kOutlineGroupOpacity = 0.5;
    // The sheen's white at the top-leading corner, before the level fades it.
    static constexpr double kSheenOpacity = 0.08;

    double e = 0;
    // Weight of the lit mark against the outline: min(e / 0.1, 1).
    double z = 0;
    // The halo's three evenly spaced stops: white at these opacities, then clear.
    double haloInnerOpacity = 0;
    double haloMiddleOpacity = 0;
    double wideBloomOpacity = 0;
    double tightBloomOpacity = 0;
    // The outline group is drawn only while z < 1, at 0.5 * (1 - z).
    bool outline = true;
    double outlineOpacity = 0;
    // The lit mark: an opaque grey (white level), its sheen at sheenOpacity * (1 - e), the whole at z.
    double markGrey = 0;
    double sheenOpacity = 0;
    double markOpacity = 0;
};

DiscLayers discLayers(double level, quorkit::LidFinish finish);

} // namespace quor
