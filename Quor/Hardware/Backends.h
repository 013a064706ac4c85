#pragma once

#include "Platform/Machine/Displays.h"
#include "Quor/Hardware/LogoBackend.h"
#include "QuorKit/GammaTable.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace quor {

// The built-in display's backlight level, written through a dead band, noticing when someone else changed it.
struct HardwareBrightness {
    platform::DisplayId display = 0;
    // The level last read or written.
    std::optional<float> last;
    // When the level last moved by more than 0.1 through set() (monotonic seconds); the distant past at first,
    // so the first look for an outside change is not held back.
    double lastJump = -std::numeric_limits<double>::infinity();

    void set(float level);
    // A change someone else made, once our own last jump has settled.
    std::optional<LogoBackend::BrightnessChange> externalChange();
};

// The built-in panel's luminance in nits for a backlight level.
namespace PanelNits {
double at(double level);
} // namespace PanelNits

// The stored picture gamma: a finite number above 0, else 2.2.
double pictureGamma();

// Lights the logo through the backlight: the backlight at the higher of the logo and screen levels, the picture
// scaled down so that it still looks as bright as the screen level asks.
class BrightnessBackend final : public LogoBackend {
public:
    explicit BrightnessBackend(platform::DisplayId display);

    // How far to scale the picture so a backlight at `hardware` looks like one at `screen`.
    static float gammaScale(float screen, float hardware);

    const std::string& name() const override { return name_; }
    bool canDimBelowScreen() const override { return false; }
    void start() override;
    void apply(float logo, float screen) override;
    std::optional<BrightnessChange> externalBrightnessChange() override { return hardware_.externalChange(); }
    void invalidate() override;
    void stop(float screen) override;

    const HardwareBrightness& hardware() const { return hardware_; }
    const std::optional<float>& lastScale() const { return lastScale_; }

private:
    void gammaStep(float scale);

    std::string name_ = "backlight";
    platform::DisplayId display_;
    HardwareBrightness hardware_;
    std::optional<quorkit::GammaTable> original_;
    std::optional<float> lastScale_;
};

// Keeps the backlight at the screen level and hands the logo level to an outside function.
class DirectBackend final : public LogoBackend {
public:
    // The outside function: display id and logo level; status 0 on success.
    using Hook = int32_t (*)(uint32_t display, float level);

    DirectBackend(platform::DisplayId display, Hook hook);

    const std::string& name() const override { return name_; }
    bool canDimBelowScreen() const override { return true; }
    void start() override;
    void apply(float logo, float screen) override;
    std::optional<BrightnessChange> externalBrightnessChange() override { return hardware_.externalChange(); }
    void invalidate() override;
    void stop(float screen) override;

    const HardwareBrightness& hardware() const { return hardware_; }

private:
    std::string name_ = "direct hook";
    platform::DisplayId display_;
    Hook hook_;
    HardwareBrightness hardware_;
    std::optional<float> lastLogo_;
};

} // namespace quor
