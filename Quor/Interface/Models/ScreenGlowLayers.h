#pragma once

namespace quor {

// The picture of a Mac without the logo: a dark screen whose edges glow like the screen-edge ring. Two white
// borders inside the picture's edge, blurred (the picture's clip cuts their outer halves, so the glow fades
// inward from the rim), at opacities that follow the level (cleaned and clamped to 0...1 as t).
struct ScreenGlowLayers {
    static constexpr double kTopGrey = 0.075;
    static constexpr double kBottomGrey = 0.045;
    static constexpr double kBandWidth = 14;
    static constexpr double kBandBlur = 12;
    static constexpr double kLineWidth = 3;
    static constexpr double kLineBlur = 3;
    static constexpr double kRimOpacity = 0.09;

    double t = 0;
    double bandOpacity = 0; // 0.7 t
    double lineOpacity = 0; // 0.45 t
};

ScreenGlowLayers screenGlowLayers(double level);

} // namespace quor
