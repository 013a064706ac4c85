#pragma once

#include "Quor/Interface/Models/InterfaceEngine.h"
#include "Quor/Interface/Models/LidMark.h"
#include "QuorKit/LidFinish.h"

namespace quor {

// A level as the pictures draw it: not finite (the LED's duty over its highest-so-far can be 0/0) is 0, then
// clamped to 0...1.
double pictureLevel(double level);

// Sizes shared by the lid and screen pictures, in points.
namespace lidpicture {
inline constexpr double kHeight = 132;
inline constexpr double kCornerRadius = 16;
inline constexpr double kDiscSize = 44;
} // namespace lidpicture

// One frame of the panel's picture of this Mac.
struct LidPreviewFrame {
    // The closed lid with its glowing mark (a Mac with the logo), or a dark screen with glowing edges.
    enum class Picture { lid, screen };
    Picture picture = Picture::lid;
    double level = 0;
    quorkit::LidFinish finish = quorkit::LidFinish::spaceBlack;
    LidMark mark = LidMark::appleLogo;

    bool operator==(const LidPreviewFrame&) const = default;
};

// The panel's live picture of the light: while the panel can be seen it samples the light's level every frame
// (at most 60 a second) and stands still otherwise, without reading the light at all.
class LidPreviewModel {
public:
    static constexpr double kFrameInterval = 1.0 / 60;
    static constexpr const char* kHelp = "Click to turn it on or off";

    explicit LidPreviewModel(InterfaceEngine& engine) : engine_(engine) {}

    // Reads the light's level anew (a hardware read on the LED): call once a frame, only while animating.
    LidPreviewFrame frame();
    // The frame before any reading: the right picture, unlit.
    LidPreviewFrame still() const;
    // Frames run only while the panel is open (or a demo run) and the picture itself is on screen.
    bool animates(bool visible) const { return visible && engine_.state().menuOpen; }

private:
    InterfaceEngine& engine_;
};

} // namespace quor
